// The shell libraries' test Shell.
#include "ShellLibFixture.h"

#include <HostDevicePath.h>
#include <Library/FileHandleLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/SimpleFileSystem.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace test {
namespace {

// Builds a shell environment around the running test and serves its protocol calls from a
// temporary host folder. The protocol functions are plain functions without an object, so they
// reach the fixture through this pointer, which the constructor sets before anything else and the
// destructor clears last. File opens by name, creation and file lists all pass through
// OpenOnVolume, which turns a shell name into a path on the volume. The constructor installs the
// services before it starts the libraries that look for them, and the destructor ends the
// libraries before it takes the services away.
ShellLibTest *Active = nullptr;

// Folds the letters A to Z alone; other characters must match exactly.
bool SameNoCase(const std::u16string &Left, const std::u16string &Right) {
  if (Left.size() != Right.size()) {
    return false;
  }
  for (size_t Index = 0; Index < Left.size(); Index++) {
    auto Lower = [](char16_t C) { return C >= u'A' && C <= u'Z' ? char16_t(C + 32) : C; };
    if (Lower(Left[Index]) != Lower(Right[Index])) {
      return false;
    }
  }
  return true;
}

//
// Standard output on the console, and the NUL file.
//
EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CloseNothing(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
// Size counts bytes, so 4 bytes make two characters. The buffer need not end in a null, hence the
// copy, whose c_str() supplies one. Size is left as it came, which reports the whole write as
// done.
EFI_STATUS EFIAPI ConsoleWrite(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *Buffer) {
  std::u16string Text(static_cast<const char16_t *>(Buffer), *Size / sizeof(CHAR16));
  return Active->Out.OutputString(Text.c_str());
}
// Leaving Size untouched tells the caller that everything was written.
EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_SUCCESS; }

// Makes a file that can just be written and closed. The value initialisation leaves members not
// named here null.
EFI_FILE_PROTOCOL MakeFile(EFI_FILE_WRITE Write) {
  EFI_FILE_PROTOCOL File{};
  File.Revision = EFI_FILE_PROTOCOL_REVISION;
  File.Open = reinterpret_cast<EFI_FILE_OPEN>(&Unsupported);
  File.Close = CloseNothing;
  File.Delete = reinterpret_cast<EFI_FILE_DELETE>(&Unsupported);
  File.Read = reinterpret_cast<EFI_FILE_READ>(&Unsupported);
  File.Write = Write;
  File.GetPosition = reinterpret_cast<EFI_FILE_GET_POSITION>(&Unsupported);
  File.SetPosition = reinterpret_cast<EFI_FILE_SET_POSITION>(&Unsupported);
  File.GetInfo = reinterpret_cast<EFI_FILE_GET_INFO>(&Unsupported);
  File.SetInfo = reinterpret_cast<EFI_FILE_SET_INFO>(&Unsupported);
  File.Flush = reinterpret_cast<EFI_FILE_FLUSH>(&Unsupported);
  return File;
}

// Both files are static and shared by the tests, which is why closing them does nothing.
EFI_FILE_PROTOCOL gConsoleFile = MakeFile(ConsoleWrite);
EFI_FILE_PROTOCOL gNulFile = MakeFile(NulWrite);

//
// The Shell protocol's members that the libraries use, over "fs0:".
//
EFI_STATUS OpenOnVolume(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode, UINT64 Attributes) {
  std::u16string Text(Name);
  // Recorded as the caller gave it, before the current directory is added and even if the open
  // then fails.
  Active->OpenedNames.push_back(Text);
  if (SameNoCase(Text, u"NUL") || SameNoCase(Text, u"NULL")) {
    *Handle = &gNulFile;
    return EFI_SUCCESS;
  }
  // A name without a map opens in the current directory (from its map's
  // root when it starts with '\'), as the Shell's own open does.
  const auto Cwd = Active->Environment.find(u"cwd");
  // With cwd "fs0:\dir", "a.txt" becomes "fs0:\dir\a.txt", while "\a.txt" keeps just the map and
  // becomes "fs0:\a.txt". Without a cwd, a name that has no map falls through to EFI_NOT_FOUND.
  if (Text.find(u':') == std::u16string::npos && Cwd != Active->Environment.end()) {
    Text = !Text.empty() && Text[0] == u'\\' ? Cwd->second.substr(0, Cwd->second.find(u':') + 1) + Text
                                             : Cwd->second + u"\\" + Text;
  }
  if (Text.size() < 4 || !SameNoCase(Text.substr(0, 4), u"fs0:")) {
    return EFI_NOT_FOUND;
  }
  // The path on the volume, separators collapsed as the Shell cleans a path.
  std::u16string Rest;
  // Separators at the start or after another one are dropped, and the step below removes a
  // trailing one: "fs0:\a\\b\" leaves "a\b".
  for (char16_t Char : Text.substr(4)) {
    if (Char == u'\\' && (Rest.empty() || Rest.back() == u'\\')) {
      continue;
    }
    Rest.push_back(Char);
  }
  if (!Rest.empty() && Rest.back() == u'\\') {
    Rest.pop_back();
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = Active->Volume->OpenRoot(&Root);
  // An empty path means the volume's root, so the root handle itself goes to the caller, who must
  // close it.
  if (EFI_ERROR(Status) || Rest.empty()) {
    *Handle = Root;
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, const_cast<CHAR16 *>(Rest.c_str()), Mode, Attributes);
  // The opened file is a handle of its own, so the root can be closed whether or not the open
  // succeeded.
  Root->Close(Root);
  *Handle = EFI_ERROR(Status) ? nullptr : File;
  return Status;
}

EFI_STATUS EFIAPI FakeOpenFileByName(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 Mode) {
  return OpenOnVolume(Name, Handle, Mode, 0);
}

// Creation asks for read and write as well, because UEFI accepts the create mode just in that
// combination.
EFI_STATUS EFIAPI FakeCreateFile(CONST CHAR16 *Name, UINT64 Attributes, SHELL_FILE_HANDLE *Handle) {
  return OpenOnVolume(Name, Handle, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, Attributes);
}

// The pointer leads into the Environment map and holds until that entry is changed or removed.
CONST CHAR16 *EFIAPI FakeGetEnv(CONST CHAR16 *Name) {
  auto Found = Active->Environment.find(Name);
  return Found == Active->Environment.end() ? nullptr : Found->second.c_str();
}

// The map name is ignored: there is one current directory, the "cwd" variable.
CONST CHAR16 *EFIAPI FakeGetCurDir(CONST CHAR16 *) { return FakeGetEnv(u"cwd"); }

CONST EFI_DEVICE_PATH_PROTOCOL *EFIAPI FakeGetDevicePathFromMap(CONST CHAR16 *Mapping) {
  return SameNoCase(Mapping, u"fs0:") ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Active->VolumePath.data())
                                      : nullptr;
}

// Appends one record for Path, taken literally without expanding wildcards. The caller supplies an
// initialised list head, and the record owns its handle, both names and the file information until
// FakeFreeFileList releases them.
EFI_STATUS EFIAPI FakeOpenFileList(CHAR16 *Path, UINT64 Mode, EFI_SHELL_FILE_INFO **List) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = OpenOnVolume(Path, &Handle, Mode, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Record = static_cast<EFI_SHELL_FILE_INFO *>(AllocateClearedPool(sizeof(EFI_SHELL_FILE_INFO)));
  Record->FullName = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Path), Path));
  // Ends up after the last separator or colon: "fs0:\dir\a.txt" gives "a.txt", and a path without
  // either is its own file name.
  const CHAR16 *Last = Path;
  for (const CHAR16 *Char = Path; *Char != 0; Char++) {
    if (*Char == u'\\' || *Char == u':') {
      Last = Char + 1;
    }
  }
  Record->FileName = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Last), Last));
  Record->Handle = Handle;
  Record->Info = GetFileInfo(Handle);
  InsertListTail(&(*List)->Link, &Record->Link);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreeFileList(EFI_SHELL_FILE_INFO **List) {
  // The first node is fetched anew on each pass because the record that held the links has just
  // been released.
  while (!IsListEmpty(&(*List)->Link)) {
    auto *Record = BASE_CR(GetFirstNode(&(*List)->Link), EFI_SHELL_FILE_INFO, Link);
    RemoveListEntry(&Record->Link);
    CloseFileHandle(Record->Handle);
    ReleasePool(const_cast<CHAR16 *>(Record->FullName));
    ReleasePool(const_cast<CHAR16 *>(Record->FileName));
    if (Record->Info != nullptr) {
      ReleasePool(Record->Info);
    }
    ReleasePool(Record);
  }
  // The head is released too, so it must come from pool and not from the stack.
  ReleasePool(*List);
  *List = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeRemoveDuplicates(EFI_SHELL_FILE_INFO **) { return EFI_SUCCESS; }
VOID EFIAPI FakeEnablePageBreak() { Active->PageBreakEnabled = true; }

}  // namespace

ShellLibTest *ActiveShellTest() { return Active; }

// Widens byte by byte, which is right for ASCII but does not decode UTF-8.
std::u16string U16(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// A null pointer gives an empty string. Characters are cut to one byte, so text beyond ASCII does
// not survive.
std::string Narrow(const CHAR16 *Text) {
  std::string Result;
  for (; Text != nullptr && *Text != 0; Text++) {
    Result.push_back(static_cast<char>(*Text));
  }
  return Result;
}

ShellLibTest::ShellLibTest() {
  Active = this;
  static int Counter = 0;
  // The process id keeps test programs running side by side apart, and the counter separates the
  // tests within one process.
  Folder = std::filesystem::temp_directory_path() /
           ("shell-lib-" + std::to_string(getpid()) + "-" + std::to_string(Counter++));
  // A folder left by an earlier process with the same id would otherwise bring its files into this
  // test.
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder / "volume");
  host::FolderVolumeOptions Options;
  Options.Folder = (Folder / "volume").string();
  // Kept beside the volume's folder and not in it, so it does not appear among the volume's files.
  Options.MetadataFile = (Folder / "volume.meta").string();
  std::string Error;
  Volume = host::FolderVolume::Open(Options, Error);
  EXPECT_TRUE(Volume) << Error;
  // The closing end node is required: code that walks a device path goes from node to node until
  // it meets one.
  VolumePath = {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0, 7, 0, 0, 0,
                END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  VolumeHandle = Install(gEfiSimpleFileSystemProtocolGuid, Volume->Protocol());
  // Placed on the volume's own handle, so that the file system and its device path are found
  // together.
  Install(gEfiDevicePathProtocolGuid, VolumePath.data(), VolumeHandle);

  Install(gEfiDevicePathToTextProtocolGuid, host::DevicePathToTextProtocol(), Devices);
  In = std::make_unique<host::TextInput>(Boot, &KeySource);
  St.ConOut = Out.Protocol();
  St.ConIn = In->Protocol();
  Hii = std::make_unique<host::HiiServices>(Boot.Table());
  // The HII protocols have to be installed before the library constructor below looks for them.
  EXPECT_EQ(Hii->Install(), EFI_SUCCESS);
  EXPECT_EQ(UefiHiiServicesLibConstructor(Image, &St), EFI_SUCCESS);

  Shell.GetEnv = FakeGetEnv;
  Shell.GetCurDir = FakeGetCurDir;
  Shell.GetDevicePathFromMap = FakeGetDevicePathFromMap;
  Shell.OpenFileList = FakeOpenFileList;
  Shell.FreeFileList = FakeFreeFileList;
  Shell.RemoveDupInFileList = FakeRemoveDuplicates;
  Shell.EnablePageBreak = FakeEnablePageBreak;
  Shell.OpenFileByName = FakeOpenFileByName;
  Shell.CreateFile = FakeCreateFile;
  // These file functions work on the handle's own protocol members, so they serve volume files as
  // well as the console and NUL files.
  Shell.CloseFile = CloseFileHandle;
  Shell.GetFileInfo = GetFileInfo;
  Shell.SetFileInfo = SetFileInfo;
  Shell.ReadFile = ReadFile;
  Shell.WriteFile = WriteFile;
  Shell.DeleteFile = DeleteFile;
  Shell.GetFilePosition = GetFilePosition;
  Shell.SetFilePosition = SetFilePosition;
  Shell.FlushFile = FlushFile;
  Shell.GetFileSize = GetFileSize;
  Shell.MajorVersion = 2;
  Shell.MinorVersion = 2;
  EXPECT_EQ(Boot.CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &Shell.ExecutionBreak), EFI_SUCCESS);
  ConsoleFile = &gConsoleFile;
  Parameters.StdOut = ConsoleFile;
  // Fills Argv and Argc before the parameters protocol is installed, so a library never finds it
  // without a command word.
  SetArguments({u"cmd"});
  Install(gEfiShellProtocolGuid, &Shell, Image);
  Install(gEfiShellParametersProtocolGuid, &Parameters, Image);

  EXPECT_EQ(ShellLibConstructor(Image, &St), EFI_SUCCESS);
  EXPECT_EQ(HandleParsingLibConstructor(Image, &St), EFI_SUCCESS);
  EXPECT_EQ(ShellCommandLibConstructor(Image, &St), EFI_SUCCESS);
  EXPECT_EQ(ShellLibAttach(), EFI_SUCCESS);
  // Taken last, so that what the libraries allocated while starting lies before the mark.
  Mark = Boot.AllocationMark();
}

ShellLibTest::~ShellLibTest() {
  ShellCommandLibDestructor(Image, &St);
  HandleParsingLibDestructor(Image, &St);
  ShellLibDestructor(Image, &St);
  // A file still redirected at the end of a test belongs to the volume and must be closed before
  // the volume goes.
  if (RedirectedFile != nullptr) {
    CloseFileHandle(RedirectedFile);
  }
  Boot.CloseEvent(Shell.ExecutionBreak);
  Hii.reset();
  In.reset();
  Volume.reset();
  // The folder is removed after the volume that works on it has been destroyed.
  std::filesystem::remove_all(Folder);
  Active = nullptr;
}

// The texts are stored first and the pointers taken afterwards, because Argv points into the
// stored strings. Those strings must not be moved or resized until the next call replaces them.
void ShellLibTest::SetArguments(std::vector<std::u16string> Arguments) {
  ArgumentTexts_ = std::move(Arguments);
  ArgumentPointers_.clear();
  for (auto &Text : ArgumentTexts_) {
    ArgumentPointers_.push_back(Text.data());
  }
  Parameters.Argv = ArgumentPointers_.data();
  Parameters.Argc = ArgumentPointers_.size();
}

void ShellLibTest::WriteHostFile(const std::string &Path, const std::string &Bytes) {
  std::ofstream(Folder / "volume" / Path, std::ios::binary) << Bytes;
}

// A missing file reads as an empty string, just like an empty one; HostExists tells the two apart.
std::string ShellLibTest::ReadHostFile(const std::string &Path) const {
  std::ifstream File(Folder / "volume" / Path, std::ios::binary);
  std::stringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

void ShellLibTest::MakeHostFolder(const std::string &Path) {
  std::filesystem::create_directories(Folder / "volume" / Path);
}

bool ShellLibTest::HostExists(const std::string &Path) const {
  return std::filesystem::exists(Folder / "volume" / Path);
}

// The previous file is closed first in both directions. Tests pass an empty name before reading
// the file back, so that its contents are complete on the host.
void ShellLibTest::RedirectOutput(const std::u16string &FileName) {
  if (RedirectedFile != nullptr) {
    CloseFileHandle(RedirectedFile);
    RedirectedFile = nullptr;
  }
  if (FileName.empty()) {
    Parameters.StdOut = ConsoleFile;
    return;
  }
  // Goes through OpenOnVolume and therefore adds the full name to OpenedNames.
  EXPECT_EQ(FakeCreateFile((u"fs0:\\" + FileName).c_str(), 0, &RedirectedFile), EFI_SUCCESS);
  Parameters.StdOut = RedirectedFile;
}

void ShellLibTest::Type(const std::string &Script) {
  std::string Error;
  EXPECT_TRUE(host::ParseKeyScript(Script, Keys, Error)) << Error;
  // A console input looks for keys only while its source has some left:
  // a new one takes the new keys.
  St.ConIn = nullptr;
  // This assignment destroys the old input, whose protocol ConIn pointed to; that is why ConIn is
  // emptied before and set again after.
  In = std::make_unique<host::TextInput>(Boot, &KeySource);
  St.ConIn = In->Protocol();
}

}  // namespace test
