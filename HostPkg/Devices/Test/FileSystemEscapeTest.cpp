// No route leads out of the mapped folder: "..", links (to files, to
// folders, absolute, back up the tree), host path syntax, and a folder
// swapped for a link while it is open, deep in the tree too. Every attempt fails and nothing
// outside the folder is read, made, moved or changed.
#include "FileSystemFixture.h"

namespace host::test {
namespace {

class Escape : public FolderVolumeTest {
 protected:
  Escape() {
    HostWrite(Base / "outside.txt", "secret");
    fs::create_directory(Base / "outdir");
    HostWrite(Base / "outdir" / "secret2.txt", "secret2");
    HostWrite(Folder / "inside.txt", "inside");
    fs::create_directory(Folder / "sub");
    fs::create_symlink("../outside.txt", Folder / "link-out");
    fs::create_symlink("../outdir", Folder / "linkdir");
    fs::create_symlink("/etc", Folder / "abslink");
    fs::create_symlink("../..", Folder / "sub" / "uplink");
    Mount();
  }

  // Everything outside the folder, as it was made.
  void ExpectOutsideUntouched() {
    EXPECT_EQ("secret", HostRead(Base / "outside.txt"));
    EXPECT_EQ("secret2", HostRead(Base / "outdir" / "secret2.txt"));
    std::vector<std::string> Names;
    for (auto &Entry : fs::directory_iterator(Base)) {
      Names.push_back(Entry.path().filename().string());
    }
    for (auto &Entry : fs::directory_iterator(Base / "outdir")) {
      Names.push_back(Entry.path().filename().string());
    }
    std::sort(Names.begin(), Names.end());
    // The volume's own metadata file may be beside the folder; nothing else.
    std::erase(Names, ".vol.volume");
    EXPECT_EQ((std::vector<std::string>{"outdir", "outside.txt", "secret2.txt", "vol"}), Names);
  }
};

TEST_F(Escape, NoNameOpensAnythingOutside) {
  const std::u16string Names[] = {
      u"..\\outside.txt",        u"\\..\\outside.txt",          u"sub\\..\\..\\outside.txt",
      u"..\\..\\..\\..\\etc\\passwd", u"link-out",              u"linkdir",
      u"linkdir\\secret2.txt",   u"abslink\\passwd",            u"sub\\uplink",
      u"sub\\uplink\\outside.txt", u"/etc/passwd",              u"\\etc\\passwd",
      u"../outside.txt",         u"sub/../../outside.txt",      u"...",
      u". .\\outside.txt",       u"..\\.vol.volume",            u"..",
  };
  for (const auto &Name : Names) {
    for (UINT64 Mode : {kRead, kReadWrite}) {
      EFI_FILE_PROTOCOL *Handle = nullptr;
      const EFI_STATUS Status = Open(Name, Mode, &Handle);
      EXPECT_NE(EFI_SUCCESS, Status) << std::string(Name.begin(), Name.end());
    }
  }
  // Absolute host paths are names inside the volume like any other.
  const std::string Absolute = (Base / "outside.txt").string();
  std::u16string AsName;
  for (char Char : Absolute) {
    AsName += Char == '/' ? u'\\' : static_cast<char16_t>(Char);
  }
  EXPECT_EQ(EFI_NOT_FOUND, OpenStatus(AsName));
  // Links are not entries: the folder shows only what is really in it.
  EXPECT_EQ((std::vector<std::string>{"inside.txt", "sub"}), List(Root));
  EFI_FILE_PROTOCOL *Sub;
  ASSERT_EQ(EFI_SUCCESS, Open(u"sub", kRead, &Sub));
  EXPECT_EQ((std::vector<std::string>{".", ".."}), List(Sub));
  ExpectOutsideUntouched();
}

TEST_F(Escape, NothingIsMadeOrMovedOutside) {
  struct Case {
    std::u16string Name;
    UINT64 Attributes;
    EFI_STATUS Expected;
  } Creates[] = {
      {u"..\\evil.txt", 0, EFI_NOT_FOUND},
      {u"\\..\\evil.txt", 0, EFI_NOT_FOUND},
      {u"..\\evildir", EFI_FILE_DIRECTORY, EFI_NOT_FOUND},
      {u"linkdir\\evil.txt", 0, EFI_NOT_FOUND},
      {u"sub\\uplink\\evil.txt", 0, EFI_NOT_FOUND},
      {u"../evil.txt", 0, EFI_INVALID_PARAMETER},
      {u"link-out", 0, EFI_ACCESS_DENIED},  // taken by a link the volume does not show
      {u"linkdir", EFI_FILE_DIRECTORY, EFI_ACCESS_DENIED},
  };
  for (const auto &C : Creates) {
    EXPECT_EQ(C.Expected, OpenStatus(C.Name, kCreate, C.Attributes)) << std::string(C.Name.begin(), C.Name.end());
  }
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(EFI_SUCCESS, Open(u"inside.txt", kReadWrite, &File));
  struct Rename {
    std::u16string Name;
    EFI_STATUS Expected;
  } Renames[] = {
      {u"..\\moved.txt", EFI_NOT_FOUND},
      {u"\\..\\moved.txt", EFI_NOT_FOUND},
      {u"linkdir\\moved.txt", EFI_NOT_FOUND},
      {u"sub\\uplink\\moved.txt", EFI_NOT_FOUND},
      {u"../moved.txt", EFI_INVALID_PARAMETER},
      {u"link-out", EFI_ACCESS_DENIED},
  };
  for (const auto &R : Renames) {
    EXPECT_EQ(R.Expected, SetInfo(File, WithName(InfoBytes(File), R.Name))) << std::string(R.Name.begin(), R.Name.end());
  }
  EXPECT_EQ("inside", HostRead(Folder / "inside.txt"));
  EXPECT_TRUE(fs::is_symlink(Folder / "link-out"));
  ExpectOutsideUntouched();
}

TEST_F(Escape, AFolderSwappedForALinkWhileOpenLeadsNowhere) {
  EFI_FILE_PROTOCOL *Sub;
  ASSERT_EQ(EFI_SUCCESS, Open(u"sub", kReadWrite, &Sub));
  fs::remove_all(Folder / "sub");
  fs::create_symlink("../outdir", Folder / "sub");
  EXPECT_EQ(EFI_NOT_FOUND, OpenStatus(u"secret2.txt", kRead, 0, Sub));
  EXPECT_EQ(EFI_NOT_FOUND, OpenStatus(u"made.txt", kCreate, 0, Sub));
  EXPECT_EQ(EFI_NOT_FOUND, OpenStatus(u"sub\\secret2.txt"));
  UINTN Size = 1024;
  alignas(8) uint8_t Buffer[1024];
  EXPECT_EQ(EFI_DEVICE_ERROR, Sub->Read(Sub, &Size, Buffer));
  Forget(Sub);
  EXPECT_EQ(EFI_WARN_DELETE_FAILURE, Sub->Delete(Sub));
  EXPECT_TRUE(fs::is_symlink(Folder / "sub"));
  ExpectOutsideUntouched();
}

// A handle so deep that its path takes more than one look-up of the host
// (27 names of 149 characters) still opens what is below it, and a folder
// on its way swapped for a link, in the first stretch of the path or the
// last, leads nowhere until the folder is back.
TEST_F(Escape, ADeepHandleFollowsItsPathAndNoLinkOnTheWay) {
  constexpr int kLevels = 27;
  auto NameOf = [](int Level) { return std::string(149, static_cast<char>('a' + Level % 26)) + (Level >= 26 ? "z" : ""); };
  fs::path Deep = Folder;
  std::u16string VolumeName;
  for (int Level = 0; Level < kLevels; Level++) {
    Deep /= NameOf(Level);
    fs::create_directory(Deep);
    const std::string Name = NameOf(Level);
    VolumeName += (Level != 0 ? u"\\" : u"") + std::u16string(Name.begin(), Name.end());
  }
  HostWrite(Deep / "inside.txt", "inside");
  EFI_FILE_PROTOCOL *Bottom, *File;
  ASSERT_EQ(EFI_SUCCESS, Open(VolumeName, kRead, &Bottom));
  ASSERT_EQ(EFI_SUCCESS, Open(u"inside.txt", kRead, &File, 0, Bottom));
  EXPECT_EQ("inside", ReadText(File));
  for (int Swapped : {3, kLevels - 1}) {
    fs::path Real = Folder, Mirror = Base / "mirror";
    for (int Level = 0; Level <= Swapped; Level++) {
      Real /= NameOf(Level);
    }
    fs::create_directory(Mirror);
    fs::path Inside = Mirror;
    for (int Level = Swapped + 1; Level < kLevels; Level++) {
      Inside /= NameOf(Level);
      fs::create_directory(Inside);
    }
    HostWrite(Inside / "inside.txt", "secret");
    fs::rename(Real, Base / "kept");
    fs::create_directory_symlink(Mirror, Real);
    EXPECT_EQ(EFI_NOT_FOUND, OpenStatus(u"inside.txt", kRead, 0, Bottom)) << Swapped;
    EXPECT_EQ(EFI_NOT_FOUND, OpenStatus(VolumeName + u"\\inside.txt")) << Swapped;
    fs::remove(Real);
    fs::rename(Base / "kept", Real);
    fs::remove_all(Mirror);
    ASSERT_EQ(EFI_SUCCESS, Open(u"inside.txt", kRead, &File, 0, Bottom)) << Swapped;
    EXPECT_EQ("inside", ReadText(File));
  }
}

}  // namespace
}  // namespace host::test
