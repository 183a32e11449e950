// The foundation's own loader on a firmware flavour image in a volume: in
// place before permanent memory exists, copied and relocated into pages
// afterwards, and the TE section preferred over the PE32 one.
#include "PeiFixture.h"

#include <FvWriter.h>
#include <PeImage.h>
#include <XipImage.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kindra_test {
namespace {

constexpr UINTN kVolumeSize = 0x40000;

class ImageLoading : public PeiFixture {
 protected:
  void SetUp() override {
    PeiFixture::SetUp();
    std::ifstream In(std::filesystem::path(FIRMWARE_BUILD_DIR) / "Tests/Images/BaseSelfTest/BaseSelfTest.efi",
                     std::ios::binary);
    Pe.assign(std::istreambuf_iterator<char>(In), {});
    Volume = static_cast<UINT8 *>(std::aligned_alloc(0x10000, kVolumeSize));
    Memory = static_cast<UINT8 *>(std::aligned_alloc(0x10000, 0x100000));
  }
  void TearDown() override {
    std::free(Volume);
    std::free(Memory);
    PeiFixture::TearDown();
  }

  // A boot volume at Volume holding one module whose sections are made by
  // Sections(the address where the first section's data will lie).
  // Temporary RAM is the first quarter of Memory.
  EFI_PEI_FILE_HANDLE BootWith(const std::function<std::vector<fvwriter::Section>(uint64_t)> &Sections,
                               uint64_t TrialAddress = 0x100000) {
    auto Build = [&](uint64_t Address, std::vector<uint64_t> *Offsets) {
      fvwriter::Volume V;
      V.Size = kVolumeSize;
      V.Files = {fvwriter::SectionFile(fvwriter::Guid::FromEfi(TestGuid(1)), EFI_FV_FILETYPE_PEIM, Sections(Address))};
      return fvwriter::BuildVolume(V, Offsets);
    };
    // The first build finds where the file's data lies; the second places
    // the image there.
    std::vector<uint64_t> Offsets;
    Build(TrialAddress, &Offsets);
    std::vector<uint64_t> SectionOffsets;
    fvwriter::JoinSections(Sections(TrialAddress), &SectionOffsets);
    DataAddress = reinterpret_cast<uint64_t>(Volume) + Offsets[0] + SectionOffsets[0];
    fvwriter::Bytes Image = Build(DataAddress, nullptr);
    std::memcpy(Volume, Image.data(), Image.size());
    SecCoreData.BootFirmwareVolumeBase = Volume;
    SecCoreData.BootFirmwareVolumeSize = kVolumeSize;
    SecCoreData.TemporaryRamBase = SecCoreData.PeiTemporaryRamBase = Memory;
    SecCoreData.TemporaryRamSize = 0x40000;
    SecCoreData.PeiTemporaryRamSize = 0x20000;
    SecCoreData.StackBase = Memory + 0x20000;
    SecCoreData.StackSize = 0x20000;
    InitializeFoundation(&Private, &SecCoreData);
    return Volume + Offsets[0] - 24;
  }

  fvwriter::Bytes Pe;
  UINT8 *Volume = nullptr;
  UINT8 *Memory = nullptr;
  uint64_t DataAddress = 0;
};

#define SKIP_WITHOUT_FIRMWARE()                                                    \
  if (Pe.empty()) {                                                                \
    GTEST_SKIP() << "firmware images not built in " FIRMWARE_BUILD_DIR;            \
  }

TEST_F(ImageLoading, AModuleRunsInPlaceUntilMemoryIsInstalled) {
  SKIP_WITHOUT_FIRMWARE();
  host::pe::Headers Reference;
  ASSERT_TRUE(host::pe::ParseHeaders(Pe, &Reference, nullptr));
  EFI_PEI_FILE_HANDLE File = BootWith([&](uint64_t Address) {
    return std::vector<fvwriter::Section>{fvwriter::Pe32Section(fvwriter::MakeXipPe(Pe, Address), 0x1000)};
  });
  EFI_PHYSICAL_ADDRESS ImageAddress = 0, EntryPoint = 0;
  UINT64 ImageSize = 0;
  UINT32 Authentication = 0;
  ASSERT_EQ(EFI_SUCCESS, LoadPeimImage(&Private, File, &ImageAddress, &ImageSize, &EntryPoint, &Authentication));
  EXPECT_EQ(DataAddress, ImageAddress);
  EXPECT_EQ(DataAddress + Reference.EntryPoint, EntryPoint);
  EXPECT_NE(std::string::npos, Debug().find("Loading PEIM at 0x"));

  // With permanent memory the same module is copied into pages and runs
  // there, relocated.
  Private.PeiMemoryInstalled = TRUE;
  Phit()->EfiFreeMemoryTop = reinterpret_cast<UINT64>(Memory) + 0x100000;
  Phit()->EfiMemoryTop = Phit()->EfiFreeMemoryTop;
  ASSERT_EQ(EFI_SUCCESS, LoadPeimImage(&Private, File, &ImageAddress, &ImageSize, &EntryPoint, &Authentication));
  EXPECT_GE(ImageAddress, reinterpret_cast<UINT64>(Memory));
  EXPECT_LT(ImageAddress, reinterpret_cast<UINT64>(Memory) + 0x100000);
  EXPECT_EQ(0u, ImageAddress % 0x1000);
  EXPECT_EQ(ImageAddress + Reference.EntryPoint, EntryPoint);
  EXPECT_EQ(Reference.SizeOfImage, ImageSize);
  // Every DIR64 target of the copy points into the copy.
  fvwriter::Bytes Copy(reinterpret_cast<UINT8 *>(ImageAddress), reinterpret_cast<UINT8 *>(ImageAddress) + ImageSize);
  std::string Error;
  ASSERT_TRUE(host::pe::ForEachRelocation(
      Copy, Reference,
      [&](uint32_t Rva) {
        uint64_t Target;
        std::memcpy(&Target, &Copy[Rva], 8);
        EXPECT_GE(Target, ImageAddress);
        EXPECT_LT(Target, ImageAddress + ImageSize);
      },
      &Error))
      << Error;
}

TEST_F(ImageLoading, ATeSectionIsPreferredOverAPe32One) {
  SKIP_WITHOUT_FIRMWARE();
  fvwriter::TePlacement Placement = fvwriter::TePlacementOf(Pe);
  EFI_PEI_FILE_HANDLE File = BootWith(
      [&](uint64_t Address) {
        return std::vector<fvwriter::Section>{
            fvwriter::TeSection(fvwriter::MakeXipTe(Pe, Address), Placement.Alignment, Placement.Offset),
            fvwriter::Pe32Section(Pe, 0x1000)};
      },
      0x100000 + Placement.Offset);
  EFI_PHYSICAL_ADDRESS ImageAddress = 0, EntryPoint = 0;
  UINT64 ImageSize = 0;
  UINT32 Authentication = 0;
  ASSERT_EQ(EFI_SUCCESS, LoadPeimImage(&Private, File, &ImageAddress, &ImageSize, &EntryPoint, &Authentication));
  EXPECT_EQ(DataAddress, ImageAddress);
  EXPECT_EQ('V', *reinterpret_cast<UINT8 *>(ImageAddress));
  EXPECT_EQ('Z', *reinterpret_cast<UINT8 *>(ImageAddress + 1));
}

}  // namespace
}  // namespace kindra_test
