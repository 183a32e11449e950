// Sections: instances across encapsulation sections, GUID-defined sections
// with and without their extraction PPI, the cache of decoded sections, and
// sections that claim more than their file.
#include "PeiFixture.h"
#include "TestVolume.h"

#include <Library/PeiHobLib.h>
#include <Ppi/Decompress.h>
#include <Ppi/GuidedSectionExtraction.h>

#include <memory>

namespace kindra_test {
namespace {

// A "decompression" of stored data: the sections after the compression
// header, as they are.
unsigned gDecompressions;
// Input is the whole section, so the output begins behind its 9-byte header and is that much
// shorter. Nothing is allocated: the result points into the volume and is valid as long as the
// volume is.
EFIAPI EFI_STATUS Store(const EFI_PEI_DECOMPRESS_PPI *, const EFI_COMPRESSION_SECTION *Input, VOID **Output,
                        UINTN *OutputSize) {
  // The count tells the tests whether a section was decoded again or came from the cache.
  gDecompressions++;
  *Output = const_cast<EFI_COMPRESSION_SECTION *>(Input) + 1;
  *OutputSize = SECTION_SIZE(Input) - sizeof(EFI_COMPRESSION_SECTION);
  return EFI_SUCCESS;
}
EFI_PEI_DECOMPRESS_PPI gStore = {Store};

unsigned gExtractions;
// Like Store, this returns a pointer into its input, here from DataOffset on. It reports the image
// as signed, so a test can tell its status from the 0 of an untouched section.
EFIAPI EFI_STATUS Extract(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *, const VOID *Input, VOID **Output,
                          UINTN *OutputSize, UINT32 *Authentication) {
  gExtractions++;
  auto *Guided = static_cast<const EFI_GUID_DEFINED_SECTION *>(Input);
  *Output = reinterpret_cast<UINT8 *>(const_cast<VOID *>(Input)) + Guided->DataOffset;
  *OutputSize = SECTION_SIZE(Input) - Guided->DataOffset;
  *Authentication = EFI_AUTH_STATUS_IMAGE_SIGNED;
  return EFI_SUCCESS;
}
EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI gExtract = {Extract};

Bytes Compressed(const Bytes &Inner) {
  // These 5 bytes and the 4 that Section puts in front make up the 9-byte EFI_COMPRESSION_SECTION
  // header. The type byte stays 0, which stands for not compressed.
  Bytes Data(5, 0);  // UncompressedLength, CompressionType
  uint32_t Length = static_cast<uint32_t>(Inner.size());
  std::memcpy(Data.data(), &Length, 4);
  Append(Data, Inner);
  return Section(EFI_SECTION_COMPRESSION, Data);
}

Bytes Guided(const EFI_GUID &Definition, uint16_t Attributes, const Bytes &Inner) {
  Bytes Data = GuidBytes(Definition);
  // The data follows the 4-byte section header, the 16-byte GUID and two 16-bit fields: 4 + 16 + 2
  // + 2 = 24.
  uint16_t DataOffset = 24;
  // Only the low byte of Attributes is stored, so the flags passed must fit in 8 bits.
  Data.insert(Data.end(), {static_cast<uint8_t>(DataOffset), 0, static_cast<uint8_t>(Attributes), 0});
  Append(Data, Inner);
  return Section(EFI_SECTION_GUID_DEFINED, Data);
}

class Sections_ : public PeiFixture {
 protected:
  void SetUp() override {
    PeiFixture::SetUp();
    gDecompressions = gExtractions = 0;
  }
  EFI_PEI_FILE_HANDLE FileWith(const Bytes &Data, bool Ffs3 = false) {
    // A volume of its own holding one file of Data.
    TestVolume V;
    V.Ffs3 = Ffs3;
    V.Files = {{TestGuid(1), EFI_FV_FILETYPE_PEIM, Data}};
    Volumes.push_back(std::make_unique<Bytes>(V.Build()));
    // A volume without an extended header has its first file directly behind the 72-byte header,
    // and a file handle is the address of the file's header.
    return reinterpret_cast<uint8_t *>(AddVolume(*Volumes.back())) + 72;
  }
  // One volume holding a file for each of the sections given.
  std::vector<EFI_PEI_FILE_HANDLE> FilesWith(const std::vector<Bytes> &Data) {
    TestVolume V;
    V.Length = 0x10000;
    for (size_t Index = 0; Index < Data.size(); Index++) {
      V.Files.push_back({TestGuid(static_cast<UINT8>(Index)), EFI_FV_FILETYPE_PEIM, Data[Index]});
    }
    Volumes.push_back(std::make_unique<Bytes>(V.Build()));
    auto *Base = reinterpret_cast<uint8_t *>(AddVolume(*Volumes.back()));
    std::vector<EFI_PEI_FILE_HANDLE> Files;
    size_t Offset = 72;
    for (const Bytes &D : Data) {
      Files.push_back(Base + Offset);
      // This repeats the layout of TestVolume::Build: a 24-byte header, the data, then padding to
      // 8 bytes. A 14-byte section makes a file of 38 bytes, so the next one starts 40 bytes
      // later.
      Offset += (24 + D.size() + 7) / 8 * 8;
    }
    return Files;
  }
  EFI_STATUS Find(EFI_PEI_FILE_HANDLE File, EFI_SECTION_TYPE Type, UINTN Instance, const UINT8 **Data,
                  UINT32 *Authentication = nullptr) {
    // The service is given a place for the status even when the caller does not want it.
    UINT32 Ignored;
    return (*Services())->FindSectionData3(Services(), Type, Instance, File, (VOID **)Data,
                                           Authentication != nullptr ? Authentication : &Ignored);
  }
  void InstallPpi(const EFI_GUID *Guid, VOID *Ppi) {
    Descriptors.push_back(std::make_unique<EFI_PEI_PPI_DESCRIPTOR>(
        EFI_PEI_PPI_DESCRIPTOR{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, Guid, Ppi}));
    // ASSERT_EQ needs a void function and on failure leaves only this helper, not the calling
    // test.
    ASSERT_EQ(EFI_SUCCESS, (*Services())->InstallPpi(Services(), Descriptors.back().get()));
  }

  // The volume records and file handles point into these images, so they are kept until the test
  // ends.
  std::vector<std::unique_ptr<Bytes>> Volumes;
  // The database keeps each descriptor's address; allocating them one by one keeps it stable while
  // the vector grows.
  std::vector<std::unique_ptr<EFI_PEI_PPI_DESCRIPTOR>> Descriptors;
  EFI_GUID Codec = TestGuid(7);
};

TEST_F(Sections_, InstancesCountAcrossCompressionSections) {
  EFI_PEI_FILE_HANDLE File =
      FileWith(Sections({Compressed(Section(EFI_SECTION_PE32, {'a'})), Section(EFI_SECTION_PE32, {'b'})}));
  const UINT8 *Data = nullptr;
  // Without the decompression PPI the compressed section is invisible.
  ASSERT_EQ(EFI_SUCCESS, Find(File, EFI_SECTION_PE32, 0, &Data));
  // With the first section skipped, instance 0 is 'b'. Once the PPI is installed the same instance
  // number means 'a', and 'b' becomes instance 1.
  EXPECT_EQ('b', *Data);
  InstallPpi(&gEfiPeiDecompressPpiGuid, &gStore);
  ASSERT_EQ(EFI_SUCCESS, Find(File, EFI_SECTION_PE32, 0, &Data));
  EXPECT_EQ('a', *Data);
  ASSERT_EQ(EFI_SUCCESS, Find(File, EFI_SECTION_PE32, 1, &Data));
  EXPECT_EQ('b', *Data);
  EXPECT_EQ(EFI_NOT_FOUND, Find(File, EFI_SECTION_PE32, 2, &Data));
  // Decoded once, then found in the cache.
  EXPECT_EQ(1u, gDecompressions);
}

TEST_F(Sections_, GuidDefinedSectionsWithoutTheirPpi) {
  const struct {
    const char *Name;
    uint16_t Attributes;
    bool Found;
    UINT32 Authentication;
  } Cases[] = {
      {"in place", 0, true, 0},
      {"in place, signed but not tested", EFI_GUIDED_SECTION_AUTH_STATUS_VALID, true, 0x06},
      {"needs processing", EFI_GUIDED_SECTION_PROCESSING_REQUIRED, false, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EFI_PEI_FILE_HANDLE File = FileWith(Guided(Codec, Case.Attributes, Section(EFI_SECTION_RAW, {'r'})));
    const UINT8 *Data = nullptr;
    // The preset 0xFF is none of the expected values, so a status that was never written cannot
    // pass for 0.
    UINT32 Authentication = 0xFF;
    EFI_STATUS Status = Find(File, EFI_SECTION_RAW, 0, &Data, &Authentication);
    ASSERT_EQ(Case.Found ? EFI_SUCCESS : EFI_NOT_FOUND, Status);
    if (Case.Found) {
      EXPECT_EQ('r', *Data);
      // The signed case expects 0x06: image signed (0x02) together with not tested (0x04).
      EXPECT_EQ(Case.Authentication, Authentication);
    }
  }
}

TEST_F(Sections_, AnExtractionPpiCountsOnlyWhenTheHobNamesIt) {
  EFI_PEI_FILE_HANDLE File =
      FileWith(Guided(Codec, EFI_GUIDED_SECTION_PROCESSING_REQUIRED, Section(EFI_SECTION_RAW, {'x'})));
  InstallPpi(&Codec, &gExtract);
  const UINT8 *Data = nullptr;
  // The PPI alone is not enough. The section's GUID must also have a GUID HOB whose data is that
  // same GUID, which the next step adds.
  EXPECT_EQ(EFI_NOT_FOUND, Find(File, EFI_SECTION_RAW, 0, &Data));
  ASSERT_NE(nullptr, AddGuidHobWithData(&Codec, &Codec, sizeof Codec));
  UINT32 Authentication = 0;
  ASSERT_EQ(EFI_SUCCESS, Find(File, EFI_SECTION_RAW, 0, &Data, &Authentication));
  EXPECT_EQ('x', *Data);
  EXPECT_EQ(EFI_AUTH_STATUS_IMAGE_SIGNED, Authentication);
  // One extraction in all: the failed search before the HOB existed never called the PPI.
  EXPECT_EQ(1u, gExtractions);
}

TEST_F(Sections_, TheSeventeenthDecodedSectionReplacesTheOldest) {
  InstallPpi(&gEfiPeiDecompressPpiGuid, &gStore);
  std::vector<Bytes> Data17;
  for (int Index = 0; Index < 17; Index++) {
    // Each section holds its own index as its only byte, so a wrong cache entry would show in the
    // data.
    Data17.push_back(Compressed(Section(EFI_SECTION_RAW, {static_cast<uint8_t>(Index)})));
  }
  std::vector<EFI_PEI_FILE_HANDLE> Files = FilesWith(Data17);
  for (int Index = 0; Index < 17; Index++) {
    const UINT8 *Data = nullptr;
    ASSERT_EQ(EFI_SUCCESS, Find(Files[Index], EFI_SECTION_RAW, 0, &Data));
    EXPECT_EQ(Index, *Data);
  }
  // The cache holds 16 sections. The seventeenth went into slot 0, the oldest, and NextIndex moved
  // on to 1.
  EXPECT_EQ(16u, Private.SectionCache.Count);
  EXPECT_EQ(1u, Private.SectionCache.NextIndex);
  // An entry is known by the address of its encoded section, which here lies right behind the
  // 24-byte file header.
  EXPECT_EQ(static_cast<UINT8 *>(Files[16]) + 24, Private.SectionCache.Section[0]);
  const UINT8 *Data = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Find(Files[0], EFI_SECTION_RAW, 0, &Data));
  // File 0 lost its slot and is decoded again, 17 + 1 = 18. That takes slot 1 and not slot 0, so
  // file 16 is still cached and the count stays at 18.
  EXPECT_EQ(18u, gDecompressions);
  ASSERT_EQ(EFI_SUCCESS, Find(Files[16], EFI_SECTION_RAW, 0, &Data));
  EXPECT_EQ(18u, gDecompressions);
}

TEST_F(Sections_, SectionsAreBoundedByTheirFile) {
  // A section that claims more than its file, one of size 0, and an
  // extended header in an FFS2 volume: none is followed or read past.
  Bytes TooLarge = Sections({Section(EFI_SECTION_PE32, {'a'}), Section(EFI_SECTION_RAW, Bytes(8, 'z'))});
  // The first section takes 5 bytes and is padded to 8, so the second starts at 8. Its true size
  // is 4 + 8 = 0x0C, and byte 9 is the middle byte of that size.
  TooLarge[8 + 1] = 0x10;  // the raw section's size: 0x100C
  Bytes Zero = Sections({Section(EFI_SECTION_PE32, {'a'}), Section(EFI_SECTION_RAW, {})});
  Zero[8] = Zero[9] = Zero[10] = 0;
  const UINT8 *Data = nullptr;
  EXPECT_EQ(EFI_NOT_FOUND, Find(FileWith(TooLarge), EFI_SECTION_RAW, 0, &Data));
  EXPECT_EQ(EFI_NOT_FOUND, Find(FileWith(Zero), EFI_SECTION_RAW, 0, &Data));
  // The count covers both searches above: together they stopped at the debugger once.
  EXPECT_EQ(1u, Vm.DebuggerWaits);
  EFI_PEI_FILE_HANDLE Extended = FileWith(Sections({Section(EFI_SECTION_RAW, {'e'}, true)}));
  EXPECT_EQ(EFI_NOT_FOUND, Find(Extended, EFI_SECTION_RAW, 0, &Data));
  EXPECT_NE(std::string::npos, Debug().find("Found a FFS3 formatted section in a non-FFS3 formatted FV.\n"));
  // The same section bytes are found in an FFS3 volume, so the volume's format decides and not the
  // section.
  ASSERT_EQ(EFI_SUCCESS, Find(FileWith(Sections({Section(EFI_SECTION_RAW, {'e'}, true)}), true), EFI_SECTION_RAW,
                              0, &Data));
  EXPECT_EQ('e', *Data);
}

TEST_F(Sections_, EncapsulationIsFollowedSixteenLevelsDeep) {
  // GUID-defined sections searched in place, one inside the other; deeper
  // than 16 levels the search stops instead of exhausting the stack.
  auto Nested = [&](int Levels) {
    Bytes Inner = Section(EFI_SECTION_RAW, {'n'});
    for (int Level = 0; Level < Levels; Level++) {
      Inner = Guided(Codec, 0, Inner);
    }
    return Inner;
  };
  const UINT8 *Data = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Find(FileWith(Nested(16)), EFI_SECTION_RAW, 0, &Data));
  EXPECT_EQ('n', *Data);
  // One level too many looks like a missing section to the caller, with no error code of its own.
  EXPECT_EQ(EFI_NOT_FOUND, Find(FileWith(Nested(17)), EFI_SECTION_RAW, 0, &Data));
}

}  // namespace
}  // namespace kindra_test
