// PE32+ images: relocated away from their link base, protected, entered with
// the UEFI calling convention; malformed relocations refused.
#include "PeBuilder.h"

#include <HostLoader.h>
#include <HostMachineTest.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using host::test::PeBuilder;

std::unique_ptr<host::LoadedImage> LoadBuffer(const std::vector<uint8_t> &File, const HOST_MACHINE_OPS *Ops,
                                              std::string *Error) {
  return host::LoadImageFromBuffer(File.data(), File.size(), Ops, Error);
}

// Code that returns the value a pointer in .data points at:
//   mov rax, [rip + (data - next)]; mov rax, [rax]; ret
PeBuilder PointerChase() {
  PeBuilder B;
  uint32_t Text = B.RvaOf(0);
  uint32_t Data = B.RvaOf(1);
  int32_t Displacement = static_cast<int32_t>(Data - (Text + 7));
  std::vector<uint8_t> Code = {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0x48, 0x8B, 0x00, 0xC3};
  std::memcpy(&Code[3], &Displacement, 4);
  B.Add(".text", host::test::kCode, Code);
  // The pointer, then the value it points at (link-time address).
  std::vector<uint8_t> Values(16);
  uint64_t Pointer = B.ImageBase + Data + 8;
  uint64_t Value = 0x1122334455667788;
  std::memcpy(&Values[0], &Pointer, 8);
  std::memcpy(&Values[8], &Value, 8);
  B.Add(".data", host::test::kWritable, Values);
  return B;
}

TEST(PeLoaderTest, RelocatesAwayFromTheLinkBase) {
  PeBuilder B = PointerChase();
  B.AddRelocations({B.RvaOf(1)});
  std::string Error;
  auto Image = LoadBuffer(B.Build(), nullptr, &Error);
  ASSERT_NE(Image, nullptr) << Error;
  EXPECT_EQ(Image->Kind(), host::ImageKind::Pe32Plus);
  EXPECT_EQ(Image->Subsystem(), 10);
  EXPECT_NE(reinterpret_cast<uint64_t>(Image->ImageBase()), B.ImageBase);
  EXPECT_EQ(Image->ImageSize(), B.RvaOf(B.Sections.size()));
  EXPECT_EQ(Image->EntryPoint()(nullptr, nullptr), 0x1122334455667788u);
}

TEST(PeLoaderTest, RefusesBadRelocationsAndImports) {
  const struct {
    const char *Name;
    std::function<void(PeBuilder &)> Spoil;
    const char *Expected;
  } kCases[] = {
      {"unknown type", [](PeBuilder &B) { B.AddRelocations({B.RvaOf(1)}, 3); },
       "unsupported base relocation type 3 at 0x2000"},
      {"past the image", [](PeBuilder &B) { B.AddRelocations({B.RvaOf(2) + 0xFFC}); },
       "base relocation at 0x3FFC reaches past the image size 0x4000"},
      {"block size",
       [](PeBuilder &B) {
         B.AddRelocations({B.RvaOf(1)});
         B.Sections.back().Data[4] = 0x40;
       },
       "has a bad size 0x40"},
      {"directory outside the image", [](PeBuilder &B) { B.Directories[5] = {0x3000, 0x2000}; },
       "data directory 5 at 0x3000 size 0x2000 lies outside the image"},
      {"imports", [](PeBuilder &B) { B.Directories[1] = {B.RvaOf(1), 20}; },
       "the image imports from other images"},
      {"stripped", [](PeBuilder &B) { B.FileCharacteristics |= 1; },
       "relocations were stripped: it cannot be moved from its link base 0x140000000"},
  };
  for (const auto &Case : kCases) {
    PeBuilder B = PointerChase();
    Case.Spoil(B);
    std::string Error;
    EXPECT_EQ(LoadBuffer(B.Build(), nullptr, &Error), nullptr) << Case.Name;
    EXPECT_NE(Error.find(Case.Expected), std::string::npos) << Case.Name << ": " << Error;
  }
}

// Sections are taken as firmware takes them: one at an address that is no
// multiple of the section alignment (after the section before it), but not
// one that overlaps that section.
TEST(PeLoaderTest, SectionsMayBeUnalignedButNeverOverlap) {
  const auto WithSectionAt = [](uint32_t Address) {
    PeBuilder B = PointerChase();
    B.AddRelocations({B.RvaOf(1)});
    const uint32_t Appended = B.Add(".sbat", host::test::kReadOnly, {'s', 'b', 'a', 't'});
    std::vector<uint8_t> File = B.Build();
    // Section 4's header: the section table follows the 240-byte optional
    // header; its address is 12 bytes in.
    uint32_t Pe;
    std::memcpy(&Pe, &File[0x3C], 4);
    std::memcpy(&File[Pe + 24 + 240 + 3 * 40 + 12], &Address, 4);
    EXPECT_EQ(Appended, B.RvaOf(3));
    return File;
  };
  const uint32_t RelocEnd = PointerChase().RvaOf(2) + 12;
  std::string Error;
  auto Image = LoadBuffer(WithSectionAt(RelocEnd + 0x34), nullptr, &Error);
  ASSERT_NE(Image, nullptr) << Error;
  EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t *>(Image->ImageBase()) + RelocEnd + 0x34, "sbat", 4));
  EXPECT_EQ(Image->EntryPoint()(nullptr, nullptr), 0x1122334455667788u);
  EXPECT_EQ(LoadBuffer(WithSectionAt(RelocEnd - 4), nullptr, &Error), nullptr);
  EXPECT_NE(Error.find("overlaps the headers or the section before it"), std::string::npos) << Error;
}

// An image that does not declare itself NX compatible may write into its
// own code, as firmware that maps it writable and executable allows.
TEST(PeLoaderTest, AnImageWithoutNxMayWriteItsCode) {
  PeBuilder B;
  // lea rax, [rip - 7]; mov byte [rax + 10], 0xC3; mov eax, 7; ret
  B.Add(".text", host::test::kCode,
        {0x48, 0x8D, 0x05, 0xF9, 0xFF, 0xFF, 0xFF, 0xC6, 0x40, 0x0A, 0xC3, 0xB8, 0x07, 0, 0, 0, 0xC3});
  B.DllCharacteristics = 0;
  std::string Error;
  auto Image = LoadBuffer(B.Build(), nullptr, &Error);
  ASSERT_NE(Image, nullptr) << Error;
  EXPECT_EQ(Image->EntryPoint()(nullptr, nullptr) & 0xFFFFFFFF, 7u);
}

// Hands a fresh heap block to an image that keeps it in its data: called
// out of line, so that no copy of the pointer stays in the caller's frame.
__attribute__((noinline)) void GiveBlock(const host::LoadedImage &Image) {
  Image.EntryPoint()(new char[64], nullptr);
}

// A heap block that only an image's data points at is in use, not leaked.
TEST(PeLoaderTest, ImageDataHoldsHeapBlocksForTheLeakChecker) {
  if (__lsan_do_recoverable_leak_check == nullptr) {
    GTEST_SKIP() << "built without the leak checker";
  }
  // mov [rip + (data - next)], rcx; ret
  PeBuilder B;
  int32_t Displacement = static_cast<int32_t>(B.RvaOf(1) - (B.RvaOf(0) + 7));
  std::vector<uint8_t> Code = {0x48, 0x89, 0x0D, 0, 0, 0, 0, 0xC3};
  std::memcpy(&Code[3], &Displacement, 4);
  B.Add(".text", host::test::kCode, Code);
  uint32_t Data = B.Add(".data", host::test::kWritable, std::vector<uint8_t>(8));
  std::string Error;
  auto Image = LoadBuffer(B.Build(), nullptr, &Error);
  ASSERT_NE(Image, nullptr) << Error;
  GiveBlock(*Image);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  char *Block;
  std::memcpy(&Block, static_cast<const uint8_t *>(Image->ImageBase()) + Data, sizeof Block);
  delete[] Block;
}

// Code that writes to its own .text: refused by the page protection, and
// the fault is no port access, so it crashes as it would without the trap.
TEST(PeLoaderDeathTest, CodeIsNotWritableAndOtherFaultsStillCrash) {
  const struct {
    const char *Name;
    std::vector<uint8_t> Code;
  } kCases[] = {
      // lea rax, [rip - 7]; mov byte [rax], 0; ret
      {"write to code", {0x48, 0x8D, 0x05, 0xF9, 0xFF, 0xFF, 0xFF, 0xC6, 0x00, 0x00, 0xC3}},
      // mov rax, cr0; ret: privileged, but nothing the trap performs
      {"control register", {0x0F, 0x20, 0xC0, 0xC3}},
      // xor eax, eax; mov rax, [rax]; ret
      {"null pointer", {0x31, 0xC0, 0x48, 0x8B, 0x00, 0xC3}},
  };
  host::Machine Vm;
  for (const auto &Case : kCases) {
    PeBuilder B;
    B.Add(".text", host::test::kCode, Case.Code);
    std::string Error;
    auto Image = LoadBuffer(B.Build(), Vm.Ops(), &Error);
    ASSERT_NE(Image, nullptr) << Error;
    EXPECT_DEATH(Image->EntryPoint()(nullptr, nullptr), "") << Case.Name;
  }
}

// The firmware flavour's own images, run by the host through the loader.
class FirmwareImageTest : public host::MachineTest {
 protected:
  std::unique_ptr<host::LoadedImage> Load(const char *Relative) {
    std::filesystem::path Path = std::filesystem::path(FIRMWARE_BUILD_DIR) / Relative;
    if (!std::filesystem::exists(Path)) {
      return nullptr;
    }
    std::string Error;
    auto Image = host::LoadImageFromFile(Path, Vm.Ops(), &Error);
    EXPECT_NE(Image, nullptr) << Error;
    return Image;
  }
};

#define SKIP_WITHOUT_FIRMWARE(Image)                                                                     \
  if (!Image) {                                                                                          \
    GTEST_SKIP() << "firmware images not built in " FIRMWARE_BUILD_DIR                                   \
                 << " (cmake --preset firmware && cmake --build build/firmware, or set FIRMWARE_BUILD_DIR)"; \
  }

TEST_F(FirmwareImageTest, BaseSelfTestWritesToTheDebugPort) {
  auto Image = Load("Tests/Images/BaseSelfTest/BaseSelfTest.efi");
  SKIP_WITHOUT_FIRMWARE(Image);
  EXPECT_EQ(Image->Subsystem(), 10);
  EXPECT_EQ(Image->EntryPoint()(nullptr, nullptr), 0u);
  EXPECT_EQ(Vm.DebugOutput(), "BaseSelfTest\n");
}

TEST_F(FirmwareImageTest, GlobalsProbeIsRelocatedAndKeepsItsOwnGlobals) {
  auto First = Load("Tests/Images/GlobalsProbe/GlobalsProbe.efi");
  SKIP_WITHOUT_FIRMWARE(First);
  auto Second = Load("Tests/Images/GlobalsProbe/GlobalsProbe.efi");
  ASSERT_TRUE(Second);
  EXPECT_EQ(First->EntryPoint()(nullptr, nullptr), 1u);
  EXPECT_EQ(First->EntryPoint()(nullptr, nullptr), 2u);
  EXPECT_EQ(Second->EntryPoint()(nullptr, nullptr), 1u);
}

}  // namespace
