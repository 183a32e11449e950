// Reading a caller's string: what lies before the terminator is read, at any
// alignment and across pages, and a string that runs into memory the caller
// may not read ends the run at the first character it cannot read.
#include <HostMachineException.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALLER_STRING_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CALLER_STRING_TEST_ASAN 1
#endif

namespace {

constexpr size_t kPage = 4096;
constexpr const char *kService = "TEST.String";

// Two readable pages followed by one that no access reaches; nothing of it
// is known to the platform, so every page is asked about.
struct Pages {
  uint8_t *Base;
  Pages() {
    void *Made = mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Made == MAP_FAILED || mprotect(static_cast<uint8_t *>(Made) + 2 * kPage, kPage, PROT_NONE) != 0) {
      std::abort();
    }
    Base = static_cast<uint8_t *>(Made);
  }
  ~Pages() { munmap(Base, 3 * kPage); }
  uint8_t *End() const { return Base + 2 * kPage; }
};

// Writes Count characters 'a', 'b', ... at At (any alignment), and a
// terminator after them when asked.
std::u16string Put(uint8_t *At, size_t Count, bool Terminated) {
  std::u16string Text;
  for (size_t Index = 0; Index < Count; Index++) {
    Text += static_cast<char16_t>(u'a' + Index % 26);
  }
  std::memcpy(At, Text.data(), 2 * Count);
  if (Terminated) {
    std::memset(At + 2 * Count, 0, 2);
  }
  return Text;
}

std::string FaultAt(const void *Address) {
  char Text[160];
  std::snprintf(Text, sizeof Text,
                "machine exception in an image: TEST.String was given the address 0x%" PRIXPTR
                ", which no memory of the machine backs for reading",
                reinterpret_cast<uintptr_t>(Address));
  return Text;
}

TEST(CallerString, WhatPrecedesTheTerminatorIsRead) {
  Pages Memory;
  struct Case {
    const char *What;
    size_t Offset;  // of the first byte from the pages' start
    size_t Count;   // characters before the terminator
    uint64_t Limit;
    bool Read;
  } Cases[] = {
      {"empty", 0, 0, 100, true},
      {"short", 6, 5, 100, true},
      {"longer than one run, across a page", kPage - 700, 900, 10000, true},
      {"at an odd address, a character across the pages", kPage - 301, 400, 10000, true},
      {"ending at the last bytes before unreadable memory", 2 * kPage - 2 - 2 * 1500, 1500, 10000, true},
      {"odd, ending one byte before unreadable memory", 2 * kPage - 3 - 2 * 1500, 1500, 10000, true},
      {"exactly at the limit", 10, 600, 600, true},
      {"one past the limit", 10, 601, 600, false},
      {"the largest limit", 10, 5, UINT64_MAX, true},
  };
  for (const Case &Each : Cases) {
    const std::u16string Text = Put(Memory.Base + Each.Offset, Each.Count, true);
    std::u16string Out = u"stale";
    EXPECT_EQ(Each.Read, host::ReadCallerString(kService, reinterpret_cast<const char16_t *>(Memory.Base + Each.Offset),
                                                Each.Limit, Out))
        << Each.What;
    if (Each.Read) {
      EXPECT_EQ(Text, Out) << Each.What;
    }
  }
}

TEST(CallerString, AStringRunningIntoUnreadableMemoryEndsTheRun) {
  Pages Memory;
  // Even: the first character of the unreadable page; odd: the character
  // that begins on the last byte of the readable one.
  for (size_t Offset : {size_t{2 * kPage - 600}, size_t{2 * kPage - 601}}) {
    uint8_t *Start = Memory.Base + Offset;
    Put(Start, (Memory.End() - Start) / 2, false);
    const uint8_t *Bad = Start + (Memory.End() - Start) / 2 * 2;
    EXPECT_EXIT(
        {
          std::u16string Out;
          host::ReadCallerString(kService, reinterpret_cast<const char16_t *>(Start), 100000, Out);
        },
        testing::ExitedWithCode(host::kMachineExceptionStatus), FaultAt(Bad))
        << Offset;
  }
}

#if defined(CALLER_STRING_TEST_ASAN)
// Under AddressSanitizer a heap block's end is as far as a caller's string
// may run: the characters before it are read, the one across it is refused.
TEST(CallerString, AStringRunningPastItsHeapBlockEndsTheRun) {
  for (size_t Size : {size_t{10}, size_t{9}, size_t{1001}}) {
    auto *Block = static_cast<uint8_t *>(std::malloc(Size));
    Put(Block, Size / 2, false);
    EXPECT_EXIT(
        {
          std::u16string Out;
          host::ReadCallerString(kService, reinterpret_cast<const char16_t *>(Block), 100000, Out);
        },
        testing::ExitedWithCode(host::kMachineExceptionStatus), FaultAt(Block + Size / 2 * 2))
        << Size;
    // Terminated inside the block, it is read.
    const std::u16string Text = Put(Block, (Size - 2) / 2, true);
    std::u16string Out;
    EXPECT_TRUE(host::ReadCallerString(kService, reinterpret_cast<const char16_t *>(Block), 100000, Out));
    EXPECT_EQ(Text, Out);
    std::free(Block);
  }
}
#endif

}  // namespace
