// Firmware volumes and files: the walk over a volume's files in every state,
// checksums, file information, searches by name across volumes, and files
// that claim more than their volume holds.
#include "PeiFixture.h"
#include "TestVolume.h"

#include <algorithm>
#include <memory>

namespace kindra_test {
namespace {

class FwVol : public PeiFixture {
 protected:
  EFI_FIRMWARE_VOLUME_HEADER *Add(const TestVolume &Volume) {
    Volumes.push_back(std::make_unique<Bytes>(Volume.Build()));
    return AddVolume(*Volumes.back());
  }
  // The names of the files a search by type finds, in order.
  std::vector<EFI_GUID> Walk(EFI_FIRMWARE_VOLUME_HEADER *Volume, EFI_FV_FILETYPE Type) {
    std::vector<EFI_GUID> Names;
    EFI_PEI_FILE_HANDLE File = nullptr;
    while (!EFI_ERROR((*Services())->FfsFindNextFile(Services(), Type, Volume, &File))) {
      Names.push_back(static_cast<EFI_FFS_FILE_HEADER *>(File)->Name);
    }
    EXPECT_EQ(nullptr, File);
    return Names;
  }

  std::vector<std::unique_ptr<Bytes>> Volumes;
  EFI_GUID F1 = TestGuid(1), F2 = TestGuid(2), F3 = TestGuid(3), F4 = TestGuid(4);
};

bool Same(const std::vector<EFI_GUID> &Found, std::initializer_list<EFI_GUID> Expected) {
  return Found.size() == Expected.size() &&
         std::equal(Found.begin(), Found.end(), Expected.begin(),
                    [](const EFI_GUID &L, const EFI_GUID &R) { return std::memcmp(&L, &R, 16) == 0; });
}

TEST_F(FwVol, TheWalkStepsOverDeletedAndUnfinishedFiles) {
  TestVolume V;
  TestFile Deleted{F2, EFI_FV_FILETYPE_PEIM, Section(EFI_SECTION_RAW, Bytes(5, 1))};
  Deleted.State |= EFI_FILE_DELETED;
  // A header still under construction counts as its header only: the next
  // file starts right after it.
  TestFile Unfinished{F3, EFI_FV_FILETYPE_PEIM, {}};
  Unfinished.State = EFI_FILE_HEADER_CONSTRUCTION;
  V.Files = {{F1, EFI_FV_FILETYPE_PEIM, Section(EFI_SECTION_RAW, {1})}, Deleted, Unfinished,
             {F4, EFI_FV_FILETYPE_DRIVER, {}}, {TestGuid(5), EFI_FV_FILETYPE_FFS_PAD, {}},
             {TestGuid(6), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {}}};
  EFI_FIRMWARE_VOLUME_HEADER *Volume = Add(V);
  EXPECT_TRUE(Same(Walk(Volume, EFI_FV_FILETYPE_ALL), {F1, F4, TestGuid(6)}));
  EXPECT_TRUE(Same(Walk(Volume, 0xFF), {F1, TestGuid(6)}));
  EXPECT_TRUE(Same(Walk(Volume, EFI_FV_FILETYPE_DRIVER), {F4}));
}

TEST_F(FwVol, ErasePolarityOneInvertsTheState) {
  TestVolume V;
  V.Attributes |= EFI_FVB2_ERASE_POLARITY;
  V.Files = {{F1, EFI_FV_FILETYPE_PEIM, {}}};
  EFI_FIRMWARE_VOLUME_HEADER *Volume = Add(V);
  auto *File = reinterpret_cast<EFI_FFS_FILE_HEADER *>(reinterpret_cast<uint8_t *>(Volume) + 72);
  EXPECT_EQ(0xF8, File->State);
  EXPECT_TRUE(Same(Walk(Volume, EFI_FV_FILETYPE_ALL), {F1}));
}

TEST_F(FwVol, ChecksumsAreChecked) {
  TestVolume Good;
  Good.Files = {{F1, EFI_FV_FILETYPE_PEIM, Section(EFI_SECTION_RAW, {1, 2, 3})}};
  Good.Files[0].Attributes = FFS_ATTRIB_CHECKSUM;
  EXPECT_TRUE(Same(Walk(Add(Good), EFI_FV_FILETYPE_ALL), {F1}));

  // Without the checksum attribute the file checksum must be 0xAA; a spoilt
  // byte ends the search, and so does a spoilt header.
  for (size_t Spoilt : {17u, 16u}) {
    TestVolume V;
    V.Files = {{F1, EFI_FV_FILETYPE_PEIM, {}}};
    Volumes.push_back(std::make_unique<Bytes>(V.Build()));
    (*Volumes.back())[72 + Spoilt] ^= 0x01;
    EXPECT_TRUE(Same(Walk(AddVolume(*Volumes.back()), EFI_FV_FILETYPE_ALL), {}));
  }
  EXPECT_EQ(2u, Vm.DebuggerWaits);
}

// The data sum reads eight bytes at a time in blocks of 1024: lengths on
// both sides of a word and of a block, of bytes all ones (the largest sums)
// and of mixed bytes, are summed right, and a spoilt first or last byte is
// found.
TEST_F(FwVol, DataChecksumsOfEveryLengthAreChecked) {
  UINT32 Spoilt = 0;
  for (size_t Length : {1u, 7u, 8u, 9u, 1023u, 1024u, 1025u, 4099u}) {
    for (bool AllOnes : {true, false}) {
      Bytes Data(Length);
      for (size_t Index = 0; Index < Length; Index++) {
        Data[Index] = AllOnes ? 0xFF : static_cast<uint8_t>(Index * 37 + 11);
      }
      TestVolume V;
      V.Files = {{F1, EFI_FV_FILETYPE_PEIM, Data}};
      V.Files[0].Attributes = FFS_ATTRIB_CHECKSUM;
      Private.FvCount = 0;  // the foundation knows six volumes at most
      EXPECT_TRUE(Same(Walk(Add(V), EFI_FV_FILETYPE_ALL), {F1})) << Length;
      for (size_t At : {size_t{0}, Length - 1}) {
        Private.FvCount = 0;
        Volumes.push_back(std::make_unique<Bytes>(V.Build()));
        (*Volumes.back())[72 + 24 + At] ^= 0x10;
        EXPECT_TRUE(Same(Walk(AddVolume(*Volumes.back()), EFI_FV_FILETYPE_ALL), {})) << Length << " at " << At;
        Spoilt++;
      }
    }
  }
  EXPECT_EQ(Spoilt, Vm.DebuggerWaits);
}

TEST_F(FwVol, FilesAreBoundedByTheirVolume) {
  // The last file claims 0x10000 bytes of a 0x2000-byte volume; searching
  // past the first file reads nothing beyond the volume.
  TestVolume V;
  V.Length = 0x2000;
  V.Files = {{F1, EFI_FV_FILETYPE_PEIM, {}}, {F2, EFI_FV_FILETYPE_PEIM, Bytes(0x100, 0)}};
  Volumes.push_back(std::make_unique<Bytes>(V.Build()));
  Bytes &Image = *Volumes.back();
  Image[96 + 22] = 0x01;  // F2's size: 0x10000 + its own
  // The header checksum made right again for the new size.
  uint8_t Sum = 0;
  for (int Index = 0; Index < 24; Index++) {
    if (Index != 16 && Index != 17 && Index != 23) Sum = static_cast<uint8_t>(Sum + Image[96 + Index]);
  }
  Image[96 + 16] = static_cast<uint8_t>(-Sum);
  EFI_FIRMWARE_VOLUME_HEADER *Volume = AddVolume(Image);
  EXPECT_TRUE(Same(Walk(Volume, EFI_FV_FILETYPE_ALL), {F1}));
  EFI_FV_FILE_INFO Info;
  EXPECT_EQ(EFI_INVALID_PARAMETER, (*Services())->FfsGetFileInfo(Image.data() + 96, &Info));
}

TEST_F(FwVol, LargeFilesOnlyInFfs3Volumes) {
  TestFile Large{F2, EFI_FV_FILETYPE_PEIM, Bytes(0x1000000, 0)};
  Large.Large = true;
  TestVolume Ffs2, Ffs3;
  Ffs2.Length = Ffs3.Length = 0x1002000;
  Ffs2.Files = {{F1, EFI_FV_FILETYPE_PEIM, {}}, Large, {F3, EFI_FV_FILETYPE_PEIM, {}}};
  Ffs3.Files = Ffs2.Files;
  Ffs3.Ffs3 = true;
  EXPECT_TRUE(Same(Walk(Add(Ffs2), EFI_FV_FILETYPE_ALL), {F1, F3}));
  EXPECT_NE(std::string::npos, Debug().find("Found a FFS3 formatted file: A0000002-1234-5678-0102-030405060702 in a "
                                            "non-FFS3 formatted FV.\n"));
  EXPECT_TRUE(Same(Walk(Add(Ffs3), EFI_FV_FILETYPE_ALL), {F1, F2, F3}));
}

TEST_F(FwVol, FileInformationDescribesTheFile) {
  TestVolume V;
  V.Files = {{F1, EFI_FV_FILETYPE_PEIM, Section(EFI_SECTION_RAW, {9, 9})}};
  V.Files[0].Attributes = FFS_ATTRIB_FIXED | (5 << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT);
  EFI_FIRMWARE_VOLUME_HEADER *Volume = Add(V);
  EFI_PEI_FILE_HANDLE File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->FfsFindNextFile(Services(), EFI_FV_FILETYPE_PEIM, Volume, &File));
  EFI_FV_FILE_INFO2 Info;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->FfsGetFileInfo2(File, &Info));
  EXPECT_EQ(EFI_FV_FILETYPE_PEIM, Info.FileType);
  EXPECT_EQ(12u | EFI_FV_FILE_ATTRIB_FIXED | EFI_FV_FILE_ATTRIB_MEMORY_MAPPED, Info.FileAttributes);
  EXPECT_EQ(static_cast<uint8_t *>(File) + 24, Info.Buffer);
  EXPECT_EQ(6u, Info.BufferSize);
  EXPECT_EQ(EFI_INVALID_PARAMETER, (*Services())->FfsGetFileInfo(Ram, reinterpret_cast<EFI_FV_FILE_INFO *>(&Info)));

  EFI_FV_INFO VolumeInfo;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->FfsGetVolumeInfo(Volume, &VolumeInfo));
  EXPECT_EQ(Volume, VolumeInfo.FvStart);
  EXPECT_EQ(0x4000u, VolumeInfo.FvSize);
  EXPECT_TRUE(CompareGuid(&gEfiFirmwareFileSystem2Guid, &VolumeInfo.FvFormat));
}

TEST_F(FwVol, SearchByNameFindsTheFirstVolumeThatHoldsTheFile) {
  EFI_GUID Name = TestGuid(9);
  TestVolume First, Second;
  First.Files = {{F1, EFI_FV_FILETYPE_PEIM, {}}};
  Second.Files = {{F1, EFI_FV_FILETYPE_PEIM, {}}, {F2, EFI_FV_FILETYPE_PEIM, {}}};
  Second.Name = &Name;
  EFI_FIRMWARE_VOLUME_HEADER *One = Add(First);
  EFI_FIRMWARE_VOLUME_HEADER *Two = Add(Second);
  const EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi = &gPeiFfs2FwVol.Ppi;
  EFI_PEI_FV_HANDLE Volume = nullptr;
  EFI_PEI_FILE_HANDLE File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Ppi->FindFileByName(Ppi, &F2, &Volume, &File));
  EXPECT_EQ(Two, Volume);
  Volume = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Ppi->FindFileByName(Ppi, &F1, &Volume, &File));
  EXPECT_EQ(One, Volume);
  Volume = One;
  EXPECT_EQ(EFI_NOT_FOUND, Ppi->FindFileByName(Ppi, &F2, &Volume, &File));
  EXPECT_EQ(nullptr, File);
  EXPECT_EQ(EFI_SUCCESS, (*Services())->FfsFindFileByName(&F2, Two, &File));
  EFI_FV_INFO Info;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->FfsGetVolumeInfo(Two, &Info));
  EXPECT_TRUE(CompareGuid(&Name, &Info.FvName));
  EFI_PEI_FV_HANDLE Found;
  EXPECT_EQ(EFI_SUCCESS, (*Services())->FfsFindNextVolume(Services(), 1, &Found));
  EXPECT_EQ(Two, Found);
  EXPECT_EQ(EFI_NOT_FOUND, (*Services())->FfsFindNextVolume(Services(), 2, &Found));
}

TEST_F(FwVol, AnExtendedHeaderMayLieAtAnyOffset) {
  // The extended header one byte further on: read as bytes, it still names
  // the volume and places the first file.
  EFI_GUID Name = TestGuid(9);
  TestVolume V;
  V.Name = &Name;
  V.Files = {{F1, EFI_FV_FILETYPE_PEIM, {}}};
  Volumes.push_back(std::make_unique<Bytes>(V.Build()));
  Bytes &Image = *Volumes.back();
  std::memmove(&Image[73], &Image[72], 20);
  Image[52] = 73;
  EFI_FIRMWARE_VOLUME_HEADER *Volume = AddVolume(Image);
  EXPECT_TRUE(Same(Walk(Volume, EFI_FV_FILETYPE_ALL), {F1}));
  EFI_FV_INFO Info;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->FfsGetVolumeInfo(Volume, &Info));
  EXPECT_TRUE(CompareGuid(&Name, &Info.FvName));
}

}  // namespace
}  // namespace kindra_test
