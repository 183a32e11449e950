// The FAT volume on images that the distribution's mkfs.fat and mtools make:
// what mtools wrote reads back through the file protocol, what the volume
// writes reads back with mtools and passes fsck.fat, and damaged boot
// sectors and cluster chains give clear errors.
#include <HostFatVolume.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using host::FatDevice;
using host::FatVolume;

std::string Shell(const std::string &Command, int *Status = nullptr) {
  std::string Out;
  FILE *Pipe = ::popen((Command + " 2>&1").c_str(), "r");
  char Buffer[4096];
  size_t Got;
  while (Pipe != nullptr && (Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    Out.append(Buffer, Got);
  }
  const int Raw = Pipe != nullptr ? ::pclose(Pipe) : -1;
  if (Status != nullptr) {
    *Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  }
  return Out;
}

bool HaveTools() {
  int Status;
  Shell("for Tool in mkfs.fat mcopy fsck.fat; do command -v $Tool || exit 1; done", &Status);
  return Status == 0;
}

std::string Pattern(size_t Size, unsigned Seed) {
  std::string Bytes(Size, '\0');
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = char((Index * 131 + Seed) % 251);
  }
  return Bytes;
}

// A FAT image made by mkfs.fat, seeded by mtools, and a volume mounted on
// it through a file descriptor.
class FatImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) {
      GTEST_FAIL() << "mkfs.fat, mtools or fsck.fat missing (Tools/install-deps.sh installs them)";
    }
    // A parameterised test's name holds a '/' ("Name/0"): the folder is
    // one level, so that TearDown removes all of it.
    std::string Name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(Name.begin(), Name.end(), '/', '-');
    Work = fs::temp_directory_path() / ("fat-volume-" + std::to_string(::getpid()) + "-" + Name);
    fs::remove_all(Work);
    fs::create_directories(Work);
    Image = (Work / "fat.img").string();
  }
  void TearDown() override {
    Volume.reset();
    if (Fd >= 0) {
      ::close(Fd);
    }
    if (!Work.empty()) {
      fs::remove_all(Work);
    }
  }

  // mkfs.fat of a Kilobytes image with the FAT type Bits.
  void Make(int Bits, int Kilobytes, int SectorsPerCluster = 4) {
    int Status;
    const std::string Out = Shell("mkfs.fat -C -F " + std::to_string(Bits) + " -s " +
                                      std::to_string(SectorsPerCluster) + " -n TESTVOL " + Image + " " +
                                      std::to_string(Kilobytes),
                                  &Status);
    ASSERT_EQ(Status, 0) << Out;
  }
  // An mtools command on the image ("mcopy", "-s a ::b").
  std::string M(const std::string &Tool, const std::string &Arguments, int *Status = nullptr) {
    return Shell("MTOOLS_SKIP_CHECK=1 " + Tool + " -i " + Image + " " + Arguments, Status);
  }
  void Put(const std::string &Name, const std::string &Bytes, const std::string &Target) {
    std::ofstream(Work / Name, std::ios::binary) << Bytes;
    int Status;
    const std::string Out = M("mcopy", "'" + (Work / Name).string() + "' '::" + Target + "'", &Status);
    ASSERT_EQ(Status, 0) << Out;
  }
  std::string Get(const std::string &Name) { return M("mtype", "'::" + Name + "'"); }
  void ExpectClean() {
    int Status;
    const std::string Out = Shell("fsck.fat -n " + Image, &Status);
    EXPECT_EQ(Status, 0) << Out;
  }

  void Mount(bool ReadOnly = false) {
    std::string Error;
    ASSERT_TRUE(Open(Error, ReadOnly)) << Error;
  }
  bool Open(std::string &Error, bool ReadOnly = false) {
    Volume.reset();
    if (Fd >= 0) {
      ::close(Fd);
    }
    Fd = ::open(Image.c_str(), O_RDWR);
    FatDevice Device;
    const int Descriptor = Fd;
    Device.Read = [Descriptor](uint64_t Offset, void *Buffer, size_t Size) {
      return ::pread(Descriptor, Buffer, Size, off_t(Offset)) == ssize_t(Size);
    };
    Device.Write = [Descriptor](uint64_t Offset, const void *Buffer, size_t Size) {
      return ::pwrite(Descriptor, Buffer, Size, off_t(Offset)) == ssize_t(Size);
    };
    Device.Size = fs::file_size(Image);
    Device.ReadOnly = ReadOnly;
    Device.Clock = [] {
      EFI_TIME Now{};
      Now.Year = 2024;
      Now.Month = 1;
      Now.Day = 31;
      Now.Hour = 12;
      Now.Minute = 30;
      return std::optional<EFI_TIME>(Now);
    };
    Volume = FatVolume::Mount(std::move(Device), Error);
    return Volume != nullptr;
  }

  EFI_FILE_PROTOCOL *Root() {
    EFI_FILE_PROTOCOL *Handle = nullptr;
    EXPECT_EQ(Volume->Protocol()->OpenVolume(Volume->Protocol(), &Handle), EFI_SUCCESS);
    return Handle;
  }
  EFI_STATUS OpenAt(EFI_FILE_PROTOCOL *From, const std::u16string &Name, UINT64 Mode, UINT64 Attributes,
                    EFI_FILE_PROTOCOL **Handle) {
    return From->Open(From, Handle, const_cast<CHAR16 *>(Name.c_str()), Mode, Attributes);
  }
  // The whole of a file, or the status that stopped the read.
  EFI_STATUS ReadAll(const std::u16string &Name, std::string &Bytes) {
    EFI_FILE_PROTOCOL *Top = Root(), *File = nullptr;
    EFI_STATUS Status = OpenAt(Top, Name, EFI_FILE_MODE_READ, 0, &File);
    Top->Close(Top);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    Bytes.clear();
    for (;;) {
      char Buffer[3000];
      UINTN Size = sizeof(Buffer);
      Status = File->Read(File, &Size, Buffer);
      if (Status != EFI_SUCCESS || Size == 0) {
        break;
      }
      Bytes.append(Buffer, Size);
    }
    File->Close(File);
    return Status;
  }
  EFI_STATUS WriteNew(const std::u16string &Name, const std::string &Bytes) {
    EFI_FILE_PROTOCOL *Top = Root(), *File = nullptr;
    EFI_STATUS Status =
        OpenAt(Top, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0, &File);
    Top->Close(Top);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    UINTN Size = Bytes.size();
    Status = File->Write(File, &Size, const_cast<char *>(Bytes.data()));
    File->Close(File);
    return Status;
  }
  // The names a folder lists, in order.
  std::vector<std::u16string> List(const std::u16string &Name) {
    EFI_FILE_PROTOCOL *Top = Root(), *Folder = nullptr;
    std::vector<std::u16string> Names;
    EXPECT_EQ(OpenAt(Top, Name, EFI_FILE_MODE_READ, 0, &Folder), EFI_SUCCESS);
    Top->Close(Top);
    if (Folder == nullptr) {
      return Names;
    }
    for (;;) {
      alignas(8) uint8_t Buffer[1024];
      UINTN Size = sizeof(Buffer);
      if (Folder->Read(Folder, &Size, Buffer) != EFI_SUCCESS || Size == 0) {
        break;
      }
      Names.emplace_back(reinterpret_cast<const char16_t *>(Buffer + SIZE_OF_EFI_FILE_INFO));
    }
    Folder->Close(Folder);
    return Names;
  }

  fs::path Work;
  std::string Image;
  int Fd = -1;
  std::unique_ptr<FatVolume> Volume;
};

struct Layout {
  int Bits;
  int Kilobytes;
  FatVolume::Kind Kind;
};

class FatKinds : public FatImage, public ::testing::WithParamInterface<Layout> {};

// What mtools wrote reads back, names long and short in their case, and a
// file over many clusters whole; what the volume writes (a long-named file
// across clusters in a new folder, a rename, a delete, a truncation) reads
// back with mtools, and fsck.fat finds the volume consistent.
TEST_P(FatKinds, ReadsWhatMtoolsWroteAndWritesWhatMtoolsReads) {
  const Layout Kind = GetParam();
  ASSERT_NO_FATAL_FAILURE(Make(Kind.Bits, Kind.Kilobytes, Kind.Bits == 32 ? 1 : 4));
  const std::string Big = Pattern(50000, 7);
  Put("hello", "hello, world\r\n", "hello.txt");
  Put("readme", "READ ME\r\n", "README.TXT");
  Put("long", "a long name\r\n", "A File With A Long Name.text");
  Put("big", Big, "big.bin");
  M("mmd", "::Docs");
  Put("note", "a note\r\n", "Docs/Note.txt");
  ASSERT_NO_FATAL_FAILURE(Mount());
  EXPECT_EQ(Volume->Type(), Kind.Kind);

  EXPECT_EQ(List(u"\\"), (std::vector<std::u16string>{u"hello.txt", u"README.TXT", u"A File With A Long Name.text",
                                                       u"big.bin", u"Docs"}));
  EXPECT_EQ(List(u"\\docs"), (std::vector<std::u16string>{u".", u"..", u"Note.txt"}));
  std::string Bytes;
  EXPECT_EQ(ReadAll(u"\\HELLO.TXT", Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, "hello, world\r\n");
  EXPECT_EQ(ReadAll(u"a file with a long name.TEXT", Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, "a long name\r\n");
  EXPECT_EQ(ReadAll(u"\\AFILEW~1.TEX", Bytes), EFI_SUCCESS) << "the generated short name opens the file too";
  EXPECT_EQ(ReadAll(u"\\big.bin", Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, Big);
  EXPECT_EQ(ReadAll(u"\\Docs\\..\\Docs\\.\\note.txt", Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, "a note\r\n");
  EXPECT_EQ(ReadAll(u"\\nothing.txt", Bytes), EFI_NOT_FOUND);

  // A new folder with a long-named file over many clusters, a short-named
  // one in lower case, a rename, a delete and a truncation.
  EFI_FILE_PROTOCOL *Top = Root(), *Folder = nullptr, *File = nullptr;
  ASSERT_EQ(OpenAt(Top, u"New Folder", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                   EFI_FILE_DIRECTORY, &Folder),
            EFI_SUCCESS);
  Folder->Close(Folder);
  const std::string Written = Pattern(70001, 3);
  EXPECT_EQ(WriteNew(u"\\New Folder\\Written across clusters.bin", Written), EFI_SUCCESS);
  EXPECT_EQ(WriteNew(u"\\New Folder\\small.txt", "small\r\n"), EFI_SUCCESS);
  ASSERT_EQ(OpenAt(Top, u"README.TXT", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0, &File), EFI_SUCCESS);
  alignas(8) uint8_t Info[512];
  UINTN Size = sizeof(Info);
  ASSERT_EQ(File->GetInfo(File, const_cast<EFI_GUID *>(&gEfiFileInfoGuid), &Size, Info), EFI_SUCCESS);
  const std::u16string NewName = u"Renamed read me.txt";
  std::memcpy(Info + SIZE_OF_EFI_FILE_INFO, NewName.c_str(), (NewName.size() + 1) * 2);
  reinterpret_cast<EFI_FILE_INFO *>(Info)->Size = SIZE_OF_EFI_FILE_INFO + (NewName.size() + 1) * 2;
  reinterpret_cast<EFI_FILE_INFO *>(Info)->FileSize = 4;
  EXPECT_EQ(File->SetInfo(File, const_cast<EFI_GUID *>(&gEfiFileInfoGuid), sizeof(Info), Info), EFI_SUCCESS);
  File->Close(File);
  ASSERT_EQ(OpenAt(Top, u"hello.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0, &File), EFI_SUCCESS);
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  ASSERT_EQ(OpenAt(Top, u"Docs", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0, &File), EFI_SUCCESS);
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE) << "a folder with an entry stays";
  Top->Close(Top);
  EXPECT_EQ(Volume->OpenFiles(), 0u);
  Volume.reset();

  EXPECT_EQ(Get("New Folder/Written across clusters.bin"), Written);
  EXPECT_EQ(Get("New Folder/small.txt"), "small\r\n");
  EXPECT_EQ(Get("Renamed read me.txt"), "READ");
  const std::string Root = M("mdir", "-b ::/");
  EXPECT_EQ(Root.find("hello.txt"), std::string::npos) << Root;
  EXPECT_EQ(Root.find("README.TXT"), std::string::npos) << Root;
  EXPECT_NE(M("mdir", "::/New\\ Folder").find("small    txt"), std::string::npos)
      << "a short name in one case needs no long name: " << M("mdir", "::/New\\ Folder");
  ExpectClean();
}

// SetInfo with the file-system information or the volume label sets the
// label in the root folder's label entry and the boot sector (mlabel reads
// it, fsck.fat finds the volume clean, the backup boot sector included);
// an empty label takes it away, and labels a FAT volume cannot hold are
// refused with nothing changed.
TEST_P(FatKinds, SetInfoSetsTheVolumeLabel) {
  const Layout Kind = GetParam();
  ASSERT_NO_FATAL_FAILURE(Make(Kind.Bits, Kind.Kilobytes, Kind.Bits == 32 ? 1 : 4));
  ASSERT_NO_FATAL_FAILURE(Mount());
  EFI_FILE_PROTOCOL *Top = Root();
  const auto SetLabel = [&](const std::u16string &Label) {
    std::vector<uint8_t> Record((Label.size() + 1) * 2, 0);
    std::memcpy(Record.data(), Label.data(), Label.size() * 2);
    return Top->SetInfo(Top, const_cast<EFI_GUID *>(&gEfiFileSystemVolumeLabelInfoIdGuid), Record.size(),
                        Record.data());
  };
  const auto SetSystemInfo = [&](const std::u16string &Label) {
    std::vector<uint8_t> Record(SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * 2, 0);
    EFI_FILE_SYSTEM_INFO Fixed{};
    Fixed.Size = Record.size();
    std::memcpy(Record.data(), &Fixed, SIZE_OF_EFI_FILE_SYSTEM_INFO);
    std::memcpy(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.data(), Label.size() * 2);
    return Top->SetInfo(Top, const_cast<EFI_GUID *>(&gEfiFileSystemInfoGuid), Record.size(), Record.data());
  };
  const auto Shown = [&] {
    alignas(8) uint8_t Buffer[64];
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(Top->GetInfo(Top, const_cast<EFI_GUID *>(&gEfiFileSystemVolumeLabelInfoIdGuid), &Size, Buffer),
              EFI_SUCCESS);
    return std::u16string(reinterpret_cast<const char16_t *>(Buffer));
  };
  EXPECT_EQ(SetSystemInfo(u"new label"), EFI_SUCCESS);
  EXPECT_EQ(Shown(), u"NEW LABEL");
  EXPECT_NE(M("mlabel", "-s ::").find("Volume label is NEW LABEL"), std::string::npos) << M("mlabel", "-s ::");
  ExpectClean();
  for (const std::u16string Bad : {u"TWELVE CHARS", u"A*B", u"A.B", u" LEAD", u"caf\u00e9"}) {
    EXPECT_EQ(SetLabel(Bad), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(Shown(), u"NEW LABEL");
  EXPECT_EQ(SetLabel(u""), EFI_SUCCESS);
  EXPECT_EQ(Shown(), u"");
  EXPECT_NE(M("mlabel", "-s ::").find("has no label"), std::string::npos) << M("mlabel", "-s ::");
  ExpectClean();
  // A volume without a label entry gets one in a free slot.
  EXPECT_EQ(SetLabel(u"ESP"), EFI_SUCCESS);
  EXPECT_NE(M("mlabel", "-s ::").find("Volume label is ESP"), std::string::npos) << M("mlabel", "-s ::");
  ExpectClean();
  Top->Close(Top);
  ASSERT_NO_FATAL_FAILURE(Mount(true));
  Top = Root();
  EXPECT_EQ(SetLabel(u"OTHER"), EFI_WRITE_PROTECTED);
  Top->Close(Top);
}

INSTANTIATE_TEST_SUITE_P(Types, FatKinds,
                         ::testing::Values(Layout{12, 2048, FatVolume::Kind::Fat12},
                                           Layout{16, 16384, FatVolume::Kind::Fat16},
                                           Layout{32, 40960, FatVolume::Kind::Fat32}),
                         [](const auto &Info) { return "Fat" + std::to_string(Info.param.Bits); });

// A folder that outgrows its cluster gets another; the fixed root of FAT16
// fills up with EFI_VOLUME_FULL; a file the free space cannot hold is
// refused whole, and nothing on the volume changes.
TEST_F(FatImage, FoldersGrowAndAFullVolumeRefusesWholeWrites) {
  ASSERT_NO_FATAL_FAILURE(Make(16, 16384));
  ASSERT_NO_FATAL_FAILURE(Mount());
  EFI_FILE_PROTOCOL *Top = Root(), *Folder = nullptr;
  ASSERT_EQ(OpenAt(Top, u"many", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY,
                   &Folder),
            EFI_SUCCESS);
  Folder->Close(Folder);
  for (int Index = 0; Index < 150; Index++) {
    ASSERT_EQ(WriteNew(u"\\many\\a rather long file name number " + std::u16string(1, char16_t(u'A' + Index % 26)) +
                           std::u16string(1, char16_t(u'a' + Index / 26)),
                       "x"),
              EFI_SUCCESS)
        << Index;
  }
  EXPECT_EQ(List(u"\\many").size(), 152u);
  // The root of this volume holds 512 slots: a name of 26 characters takes 3.
  EFI_STATUS Status = EFI_SUCCESS;
  int Made = 0;
  while (Status == EFI_SUCCESS && Made < 600) {
    Status = WriteNew(u"root entry with a long name" + std::u16string(1, char16_t(u'A' + Made % 26)) +
                          std::u16string(1, char16_t(u'A' + Made / 26)),
                      "");
    Made += Status == EFI_SUCCESS ? 1 : 0;
  }
  EXPECT_EQ(Status, EFI_VOLUME_FULL);
  EXPECT_EQ(Made, (512 - 1) / 4) << "the label takes one slot, each entry four";
  const uint32_t Free = Volume->FreeClusters();
  EXPECT_EQ(WriteNew(u"\\many\\too big", std::string(size_t(Free + 1) * Volume->ClusterBytes(), 'z')),
            EFI_VOLUME_FULL);
  EXPECT_EQ(Volume->FreeClusters(), Free);
  Top->Close(Top);
  Volume.reset();
  const std::string Listing = M("mdir", "-b ::/many");
  EXPECT_NE(Listing.find("too big"), std::string::npos) << "the entry was made before the write failed";
  EXPECT_EQ(M("mtype", "'::/many/too big'"), "");
  ExpectClean();
}

// Boot sectors that do not describe a FAT volume on the device are refused
// with the reason.
TEST_F(FatImage, DamagedBootSectorsAreRefusedWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(Make(16, 16384));
  std::string Pristine;
  {
    std::ifstream In(Image, std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    Pristine = Bytes.str();
  }
  struct Damage {
    const char *What;
    size_t Offset;
    std::vector<uint8_t> Bytes;
    const char *Reason;
  };
  const Damage Cases[] = {
      {"no signature", 510, {0, 0}, "no FAT boot sector"},
      {"no jump", 0, {0}, "no FAT boot sector"},
      {"bytes per sector 0", 11, {0, 0}, "bad bytes per sector"},
      {"bytes per sector 513", 11, {1, 2}, "bad bytes per sector"},
      {"sectors per cluster 3", 13, {3}, "bad sectors per cluster"},
      {"no reserved sectors", 14, {0, 0}, "no reserved sectors"},
      {"no FATs", 16, {0}, "no reserved sectors"},
      {"more sectors than the image", 19, {0xFF, 0xFF}, "do not fit the device"},
      {"FAT too small", 22, {1, 0}, "FAT is too small"},
      {"FATs fill the volume", 22, {0xFF, 0xFF}, "no data sectors"},
      {"no root folder", 17, {0, 0}, "without a root folder"},
  };
  for (const Damage &Case : Cases) {
    SCOPED_TRACE(Case.What);
    std::string Bytes = Pristine;
    std::memcpy(&Bytes[Case.Offset], Case.Bytes.data(), Case.Bytes.size());
    std::ofstream(Image, std::ios::binary | std::ios::trunc) << Bytes;
    std::string Error;
    EXPECT_FALSE(Open(Error));
    EXPECT_NE(Error.find(Case.Reason), std::string::npos) << Error;
  }
}

// A chain that loops, leaves the volume, or ends before the file's size
// makes reads and writes fail with EFI_VOLUME_CORRUPTED, and nothing is
// written.
TEST_F(FatImage, BrokenClusterChainsAreCorruptedVolumes) {
  ASSERT_NO_FATAL_FAILURE(Make(16, 16384));
  Put("file", Pattern(3 * 2048, 1), "file.bin");  // three clusters of 2 KiB
  ASSERT_NO_FATAL_FAILURE(Mount());
  ASSERT_EQ(Volume->ClusterBytes(), 2048u);
  // The file's first cluster: the first FAT16 entry in use after the two
  // reserved ones.
  uint8_t Boot[64];
  ASSERT_EQ(::pread(Fd, Boot, sizeof(Boot), 0), ssize_t(sizeof(Boot)));
  const off_t Fat = off_t(Boot[14] | Boot[15] << 8) * 512;
  uint8_t Entries[64];
  ASSERT_EQ(::pread(Fd, Entries, sizeof(Entries), Fat), ssize_t(sizeof(Entries)));
  uint16_t First = 2;
  while (First < 32 && (Entries[First * 2] | Entries[First * 2 + 1]) == 0) {
    First++;
  }
  ASSERT_LT(First, 32);
  struct Break {
    const char *What;
    uint16_t Second;  // the value of the file's second cluster's entry
  };
  const Break Cases[] = {{"a loop", First}, {"out of range", 0xFFF0}, {"a free cluster", 0}, {"ends early", 0xFFFF}};
  for (const Break &Case : Cases) {
    SCOPED_TRACE(Case.What);
    const uint8_t Value[2] = {uint8_t(Case.Second), uint8_t(Case.Second >> 8)};
    ASSERT_EQ(::pwrite(Fd, Value, 2, Fat + (First + 1) * 2), 2);
    ASSERT_NO_FATAL_FAILURE(Mount());
    std::string Bytes;
    EXPECT_EQ(ReadAll(u"file.bin", Bytes), EFI_VOLUME_CORRUPTED);
    EFI_FILE_PROTOCOL *Top = Root(), *File = nullptr;
    ASSERT_EQ(OpenAt(Top, u"file.bin", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0, &File), EFI_SUCCESS);
    UINTN Size = 4;
    EXPECT_EQ(File->Write(File, &Size, const_cast<char *>("abcd")), EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
    Top->Close(Top);
    EXPECT_EQ(List(u"\\"), std::vector<std::u16string>{u"file.bin"});
  }
}


// A FAT12 volume in memory whose folders the test writes slot by slot: 2048
// sectors of 512 bytes, a cluster a sector, a root folder of 64 slots.
class HandMadeFolders : public ::testing::Test {
 protected:
  static constexpr size_t kRoot = (1 + 2 * 6) * 512;
  static constexpr size_t kData = kRoot + 64 * 32;

  HandMadeFolders() : Disk(2048 * 512, 0) {
    const uint8_t Boot[] = {0xEB, 0x3C, 0x90, 'H', 'A', 'N', 'D', 'M', 'A', 'D', 'E', 0x00, 0x02, 1, 1, 0, 2, 64, 0,
                            0x00, 0x08, 0xF8, 6, 0};
    std::memcpy(Disk.data(), Boot, sizeof(Boot));
    Disk[510] = 0x55;
    Disk[511] = 0xAA;
    // Clusters 2 and 3 hold the folder SUB.
    const uint8_t Fat[] = {0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF};
    std::memcpy(&Disk[512], Fat, sizeof(Fat));
    std::memcpy(&Disk[512 * 7], Fat, sizeof(Fat));
  }

  // The checksum of a short name, as long-name slots carry it.
  static uint8_t Checksum(const char *Short) {
    uint8_t Sum = 0;
    for (int Index = 0; Index < 11; Index++) {
      Sum = uint8_t(((Sum & 1) << 7) + (Sum >> 1) + uint8_t(Short[Index]));
    }
    return Sum;
  }
  // Writes a short entry at slot Slot of the folder at Offset.
  void Short(size_t Offset, size_t Slot, const char *Name, uint8_t Attributes, uint32_t Size, uint8_t Case = 0,
             uint16_t Cluster = 0) {
    uint8_t *Raw = &Disk[Offset + Slot * 32];
    std::memcpy(Raw, Name, 11);
    Raw[11] = Attributes;
    Raw[12] = Case;
    Raw[26] = uint8_t(Cluster);
    Raw[27] = uint8_t(Cluster >> 8);
    for (int Byte = 0; Byte < 4; Byte++) {
      Raw[28 + Byte] = uint8_t(Size >> (8 * Byte));
    }
  }
  // Writes the long-name slots of Name from slot Slot on (last piece first),
  // with the checksum Sum; returns the slot after them.
  size_t Long(size_t Offset, size_t Slot, std::u16string_view Name, uint8_t Sum) {
    const size_t Pieces = (Name.size() + 12) / 13;
    static constexpr size_t kPlaces[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t Piece = Pieces; Piece >= 1; Piece--, Slot++) {
      uint8_t *Raw = &Disk[Offset + Slot * 32];
      Raw[0] = uint8_t(Piece | (Piece == Pieces ? 0x40 : 0));
      Raw[11] = 0x0F;
      Raw[13] = Sum;
      for (size_t Index = 0; Index < 13; Index++) {
        const size_t At = (Piece - 1) * 13 + Index;
        const uint16_t Char = At < Name.size() ? Name[At] : At == Name.size() ? 0 : 0xFFFF;
        Raw[kPlaces[Index]] = uint8_t(Char);
        Raw[kPlaces[Index] + 1] = uint8_t(Char >> 8);
      }
    }
    return Slot;
  }

  std::unique_ptr<FatVolume> Mount() {
    FatDevice Device;
    Device.Size = Disk.size();
    Device.Read = [this](uint64_t Offset, void *Buffer, size_t Size) {
      if (Offset > Disk.size() || Size > Disk.size() - Offset) {
        return false;
      }
      std::memcpy(Buffer, &Disk[Offset], Size);
      return true;
    };
    Device.Write = [this](uint64_t Offset, const void *Buffer, size_t Size) {
      if (Offset > Disk.size() || Size > Disk.size() - Offset) {
        return false;
      }
      std::memcpy(&Disk[Offset], Buffer, Size);
      return true;
    };
    std::string Error;
    auto Volume = FatVolume::Mount(std::move(Device), Error);
    EXPECT_NE(Volume, nullptr) << Error;
    return Volume;
  }

  std::vector<uint8_t> Disk;
};

// A name is found by its long name or its short name in any case; deleted
// entries, long names whose checksum or order is wrong, and everything after
// the end mark are not entries; a folder's entries run on into its next
// cluster, a long name's slots too.
TEST_F(HandMadeFolders, LookUpByNameFindsTheLiveEntryItNames) {
  size_t Slot = 0;
  Short(kRoot, Slot++, "SUB        ", 0x10, 0, 0, 2);
  Slot = Long(kRoot, Slot, u"Readme.Long", Checksum("README~1LON"));
  Short(kRoot, Slot++, "README~1LON", 0x20, 11);
  // A deleted file of the same name as a live one after it.
  Slot = Long(kRoot, Slot, u"Target.txt", Checksum("TARGET  TXT"));
  Disk[kRoot + (Slot - 1) * 32] = 0xE5;
  Short(kRoot, Slot++, "TARGET  TXT", 0x20, 99);
  Disk[kRoot + (Slot - 1) * 32] = 0xE5;
  Slot = Long(kRoot, Slot, u"Target.txt", Checksum("TARGET  TXT"));
  Short(kRoot, Slot++, "TARGET  TXT", 0x20, 7);
  // A long name whose checksum is another short name's.
  Slot = Long(kRoot, Slot, u"Wrong.Name", Checksum("ANOTHER NAM"));
  Short(kRoot, Slot++, "WRONG~1 NAM", 0x20, 5);
  // A long name of two slots whose last one is missing: the short name
  // stands.
  Slot = Long(kRoot, Slot, u"Broken.Long.Name", Checksum("BROKEN~1NAM")) - 1;
  Short(kRoot, Slot++, "BROKEN~1NAM", 0x20, 4);
  Short(kRoot, Slot++, "LOWER   TXT", 0x20, 3, 0x18);
  Short(kRoot, Slot++, "LABEL      ", 0x08, 0);
  Slot++;  // the end mark
  Short(kRoot, Slot++, "HIDDEN  TXT", 0x20, 2);
  // SUB: ".", "..", free slots to the end of its first cluster but two,
  // a long name across the clusters, one more entry in the second.
  const size_t Sub = kData;
  Short(Sub, 0, ".          ", 0x10, 0, 0, 2);
  Short(Sub, 1, "..         ", 0x10, 0);
  for (size_t Free = 2; Free < 14; Free++) {
    Disk[Sub + Free * 32] = 0xE5;
  }
  Slot = Long(Sub, 14, u"Across.Clusters.Name", Checksum("ACROSS~1NAM"));
  Short(Sub, Slot++, "ACROSS~1NAM", 0x20, 42);
  Short(Sub, Slot++, "LAST    TXT", 0x20, 1);

  auto Volume = Mount();
  ASSERT_NE(Volume, nullptr);
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(Volume->Protocol()->OpenVolume(Volume->Protocol(), &Root), EFI_SUCCESS);
  struct Case {
    const char16_t *Path;
    EFI_STATUS Status;
    const char16_t *Name;  // as the information record names it
    uint64_t Size;
  };
  const Case Cases[] = {
      {u"readme.long", EFI_SUCCESS, u"Readme.Long", 11},
      {u"README~1.LON", EFI_SUCCESS, u"Readme.Long", 11},
      {u"TARGET.TXT", EFI_SUCCESS, u"Target.txt", 7},
      {u"Wrong.Name", EFI_NOT_FOUND, nullptr, 0},
      {u"wrong~1.nam", EFI_SUCCESS, u"WRONG~1.NAM", 5},
      {u"Broken.Long.Name", EFI_NOT_FOUND, nullptr, 0},
      {u"BROKEN~1.NAM", EFI_SUCCESS, u"BROKEN~1.NAM", 4},
      {u"LOWER.TXT", EFI_SUCCESS, u"lower.txt", 3},
      {u"LABEL", EFI_NOT_FOUND, nullptr, 0},
      {u"hidden.txt", EFI_NOT_FOUND, nullptr, 0},
      {u"SUB\\across.clusters.NAME", EFI_SUCCESS, u"Across.Clusters.Name", 42},
      {u"\\sub\\ACROSS~1.NAM", EFI_SUCCESS, u"Across.Clusters.Name", 42},
      {u"SUB\\last.txt", EFI_SUCCESS, u"LAST.TXT", 1},
      {u"SUB\\..\\sub\\.\\LAST.TXT", EFI_SUCCESS, u"LAST.TXT", 1},
      {u"SUB\\missing", EFI_NOT_FOUND, nullptr, 0},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(std::string(Each.Path, Each.Path + std::char_traits<char16_t>::length(Each.Path)));
    EFI_FILE_PROTOCOL *File = nullptr;
    ASSERT_EQ(Root->Open(Root, &File, const_cast<CHAR16 *>(Each.Path), EFI_FILE_MODE_READ, 0), Each.Status);
    if (File == nullptr) {
      continue;
    }
    alignas(8) uint8_t Info[512];
    UINTN Size = sizeof(Info);
    ASSERT_EQ(File->GetInfo(File, const_cast<EFI_GUID *>(&gEfiFileInfoGuid), &Size, Info), EFI_SUCCESS);
    const auto *Record = reinterpret_cast<const EFI_FILE_INFO *>(Info);
    EXPECT_EQ(std::u16string(Record->FileName), Each.Name);
    EXPECT_EQ(Record->FileSize, Each.Size);
    File->Close(File);
  }
  // A listing walks the same slots: every live entry, in order.
  for (const auto &[Folder, Names] :
       {std::pair<const char16_t *, std::vector<std::u16string>>{
            u"\\", {u"SUB", u"Readme.Long", u"Target.txt", u"WRONG~1.NAM", u"BROKEN~1.NAM", u"lower.txt"}},
        {u"SUB", {u".", u"..", u"Across.Clusters.Name", u"LAST.TXT"}}}) {
    EFI_FILE_PROTOCOL *Handle = nullptr;
    ASSERT_EQ(Root->Open(Root, &Handle, const_cast<CHAR16 *>(Folder), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    std::vector<std::u16string> Listed;
    for (;;) {
      alignas(8) uint8_t Buffer[512];
      UINTN Size = sizeof(Buffer);
      if (Handle->Read(Handle, &Size, Buffer) != EFI_SUCCESS || Size == 0) {
        break;
      }
      Listed.emplace_back(reinterpret_cast<const EFI_FILE_INFO *>(Buffer)->FileName);
    }
    EXPECT_EQ(Listed, Names);
    Handle->Close(Handle);
  }
  Root->Close(Root);
}

}  // namespace
