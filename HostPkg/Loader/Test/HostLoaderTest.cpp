// Host images: every load is a fresh copy with globals of its own.
#include <HostLoader.h>
#include <HostMachineTest.h>

#include <gtest/gtest.h>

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

TEST_F(HostImageTest, EachLoadHasItsOwnGlobals) {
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
