// Host images: every load is a fresh copy with globals of its own.
#include <HostLoader.h>
#include <HostMachineTest.h>

#include <HostMachineException.h>
#include <link.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_LOADER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HOST_LOADER_TEST_ASAN 1
#endif
#if defined(HOST_LOADER_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

class HostImageTest : public host::MachineTest {
 protected:
  std::unique_ptr<host::LoadedImage> Load() {
    std::string Error;
    auto Image = host::LoadImageFromFile(GLOBALS_PROBE_IMAGE, Vm.Ops(), &Error);
    EXPECT_NE(Image, nullptr) << Error;
    return Image;
  }
};

// Loads from a read copy, or maps the file itself unless an instance of it
// is loaded (File: the image's path, or another name of it).
class HostImageLoadTest : public host::MachineTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<host::LoadedImage> Load(const std::string &File = GLOBALS_PROBE_IMAGE) {
    std::string Error;
    auto Image = GetParam() ? host::LoadHostImageFile(File, Vm.Ops(), &Error)
                            : host::LoadImageFromFile(File, Vm.Ops(), &Error);
    EXPECT_NE(Image, nullptr) << Error;
    return Image;
  }
};

TEST_P(HostImageLoadTest, EachLoadHasItsOwnGlobals) {
  auto First = Load();
  auto Second = Load();
  ASSERT_TRUE(First && Second);
  EXPECT_EQ(First->Kind(), host::ImageKind::HostSharedObject);
  // Declared an application, as its PE32+ twin says in its header.
  EXPECT_EQ(First->Subsystem(), 10);
  EXPECT_NE(First->ImageBase(), Second->ImageBase());
  for (const auto *Image : {First.get(), Second.get()}) {
    auto Entry = reinterpret_cast<uintptr_t>(Image->EntryPoint());
    auto Base = reinterpret_cast<uintptr_t>(Image->ImageBase());
    EXPECT_TRUE(Entry >= Base && Entry < Base + Image->ImageSize());
  }

  EXPECT_EQ(First->EntryPoint()(nullptr, nullptr), 1u);
  EXPECT_EQ(First->EntryPoint()(nullptr, nullptr), 2u);
  EXPECT_EQ(Second->EntryPoint()(nullptr, nullptr), 1u);
  EXPECT_EQ(First->EntryPoint()(nullptr, nullptr), 3u);

  // An image loaded after another was unloaded starts afresh too.
  First.reset();
  auto Third = Load();
  ASSERT_TRUE(Third);
  EXPECT_EQ(Third->EntryPoint()(nullptr, nullptr), 1u);
  EXPECT_EQ(Second->EntryPoint()(nullptr, nullptr), 2u);

  // Another name of a loaded file (a link to it) is no way to share it.
  const std::string Link = ::testing::TempDir() + "globals-probe-link.so";
  std::remove(Link.c_str());
  ASSERT_EQ(::symlink(GLOBALS_PROBE_IMAGE, Link.c_str()), 0);
  auto Linked = Load(Link);
  std::remove(Link.c_str());
  ASSERT_TRUE(Linked);
  EXPECT_EQ(Linked->EntryPoint()(nullptr, nullptr), 1u);
  EXPECT_EQ(Third->EntryPoint()(nullptr, nullptr), 2u);

  // Once every instance is gone, the file is loaded afresh.
  Second.reset();
  Third.reset();
  Linked.reset();
  auto Fourth = Load();
  ASSERT_TRUE(Fourth);
  EXPECT_EQ(Fourth->EntryPoint()(nullptr, nullptr), 1u);
}

INSTANTIATE_TEST_SUITE_P(FromCopyOrFile, HostImageLoadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &Info) {
                           return Info.param ? "FromFile" : "FromCopy";
                         });

// Whether AddressSanitizer keeps the program away from the range (a red zone
// between an image's globals): the checks then refuse it whatever the
// mapping says.
bool SanitizerPoisoned(void *Address, size_t Size) {
#if defined(HOST_LOADER_TEST_ASAN)
  return __asan_region_is_poisoned(Address, Size) != nullptr;
#else
  (void)Address;
  (void)Size;
  return false;
#endif
}

// The kernel's own view of an address: the access letters ("rw-p") of the
// mapping of /proc/self/maps that holds it, empty when none does; Low and
// High (when given) get that mapping's bounds.
std::string MappedAccess(uintptr_t Address, uintptr_t *MappingLow = nullptr, uintptr_t *MappingHigh = nullptr) {
  std::ifstream Maps("/proc/self/maps");
  std::string Line;
  while (std::getline(Maps, Line)) {
    std::istringstream Fields(Line);
    uintptr_t Low = 0, High = 0;
    char Dash = 0;
    std::string Access;
    Fields >> std::hex >> Low >> Dash >> High >> Access;
    if (Address >= Low && Address < High) {
      if (MappingLow != nullptr) {
        *MappingLow = Low;
      }
      if (MappingHigh != nullptr) {
        *MappingHigh = High;
      }
      return Access;
    }
  }
  return "";
}

// Whether a mapping that holds the address is writable (false when none
// holds it).
bool MappedWritable(uintptr_t Address) {
  const std::string Access = MappedAccess(Address);
  return Access.size() > 1 && Access[1] == 'w';
}

// The caller-memory checks know a loaded image's segments without asking the
// kernel, and answer as the kernel would: every segment readable, writable
// exactly where it is mapped writable (not its code, nor what the dynamic
// loader made read-only after relocation).
TEST_F(HostImageTest, CallerChecksOfItsSegmentsAnswerAsTheKernel) {
  auto Image = Load();
  ASSERT_TRUE(Image);
  struct Probe {
    uintptr_t Low, High;
    std::vector<uintptr_t> Addresses;
  } Found{reinterpret_cast<uintptr_t>(Image->ImageBase()),
          reinterpret_cast<uintptr_t>(Image->ImageBase()) + Image->ImageSize(), {}};
  dl_iterate_phdr(
      [](dl_phdr_info *Info, size_t, void *Data) {
        auto *P = static_cast<Probe *>(Data);
        for (ElfW(Half) Index = 0; Index < Info->dlpi_phnum; Index++) {
          const ElfW(Phdr) &Segment = Info->dlpi_phdr[Index];
          const uintptr_t Low = Info->dlpi_addr + Segment.p_vaddr;
          if (Segment.p_type != PT_LOAD || Low < P->Low || Low >= P->High || Segment.p_memsz == 0) {
            continue;
          }
          for (uintptr_t At = Low; At < Low + Segment.p_memsz; At += 4096) {
            P->Addresses.push_back(At);
          }
          P->Addresses.push_back(Low + Segment.p_memsz - 8);
        }
        return 0;
      },
      &Found);
  ASSERT_FALSE(Found.Addresses.empty());
  bool SawWritable = false, SawReadOnly = false;
  for (uintptr_t At : Found.Addresses) {
    auto *Byte = reinterpret_cast<void *>(At);
    if (SanitizerPoisoned(Byte, 8)) {
      continue;
    }
    const bool Writable = MappedWritable(At);
    SawWritable |= Writable;
    SawReadOnly |= !Writable;
    EXPECT_TRUE(host::CallerCanRead(Byte, 8)) << std::hex << At;
    EXPECT_EQ(host::CallerCanWrite(Byte, 8), Writable) << std::hex << At;
  }
  EXPECT_TRUE(SawWritable && SawReadOnly);
}

// The heap below the program's break and the main thread's stack are known
// without asking the kernel, and answered as the kernel would: a block in
// the heap, a local, both ends of each readable and writable, the bytes just
// outside them as the kernel maps them.
TEST(CallerMemoryTest, HeapAndStackAnswerAsTheKernel) {
  void *Block = std::malloc(64);
  volatile uint64_t Local = 0;
  const auto Break = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t HeapLow = 0, HeapHigh = 0, StackLow = 0, StackHigh = 0;
  std::vector<uintptr_t> Addresses = {reinterpret_cast<uintptr_t>(Block), Break - 8, Break, Break + 4096};
  if (!MappedAccess(Break - 8, &HeapLow, &HeapHigh).empty() && HeapHigh == Break) {
    Addresses.push_back(HeapLow);
    Addresses.push_back(HeapLow - 8);
  }
  const auto Here = reinterpret_cast<uintptr_t>(&Local);
  if (!MappedAccess(Here, &StackLow, &StackHigh).empty()) {
    Addresses.insert(Addresses.end(), {Here, StackHigh - 8, StackHigh, StackHigh - 16});
  }
  for (uintptr_t At : Addresses) {
    auto *Byte = reinterpret_cast<void *>(At);
    if (At == 0 || SanitizerPoisoned(Byte, 8)) {
      continue;
    }
    const std::string Access = MappedAccess(At);
    EXPECT_EQ(host::CallerCanRead(Byte, 8), !Access.empty() && Access[0] == 'r') << std::hex << At;
    EXPECT_EQ(host::CallerCanWrite(Byte, 8), Access.size() > 1 && Access[1] == 'w') << std::hex << At;
  }
  std::free(Block);
}

TEST(LoaderTest, RefusesWhatIsNoImage) {
  const struct {
    const char *Name;
    std::string Bytes;
    const char *Expected;
  } kCases[] = {
      {"empty", "", "empty image"},
      {"text", "hello, world", "neither a host image (ELF) nor a PE32+ image (MZ)"},
      {"broken ELF", std::string("\x7F" "ELF\x02\x01\x01", 7) + std::string(64, '\0'), "dlopen: "},
      {"MZ alone", "MZ", "not a PE image: no MZ header"},
  };
  for (const auto &Case : kCases) {
    std::string Error;
    auto Image = host::LoadImageFromBuffer(reinterpret_cast<const uint8_t *>(Case.Bytes.data()), Case.Bytes.size(),
                                           nullptr, &Error);
    EXPECT_EQ(Image, nullptr) << Case.Name;
    EXPECT_NE(Error.find(Case.Expected), std::string::npos) << Case.Name << ": " << Error;
  }
  std::string Error;
  EXPECT_EQ(host::LoadImageFromFile("/nonexistent/image.efi", nullptr, &Error), nullptr);
  EXPECT_EQ(Error, "/nonexistent/image.efi: cannot open");
}

}  // namespace
