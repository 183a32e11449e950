// The image services on a whole platform: what LoadImage, StartImage, Exit
// and UnloadImage accept and answer, the loaded-image protocol, loading from
// a simple file system, and ExitBootServices.
#include <HostCrc32.h>
#include <HostPlatform.h>
#include <gtest/gtest.h>

#include <Guid/EventGroup.h>
#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

#include <HostCallerMemoryTest.h>
#include <HostMachineException.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "PlatformSelfTest.h"

namespace host {
namespace {

// The bytes are read unformatted up to the end of the stream. A file that cannot be opened gives
// an empty vector and no error, which is why SetUp checks that the child is not empty.
std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

// Each test gets a platform of its own, so handles, images and variables do not carry over from
// one test to the next.
class ImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    Made = Platform::Create({.DebugLog = nullptr}, Error);
    ASSERT_NE(Made, nullptr) << Error;
    Boot = Made->Table()->BootServices;
    // The firmware's own image handle serves as the parent, since LoadImage refuses a parent that
    // is not an image.
    Firmware = Made->Images().FirmwareHandle();
    Child = ReadBytes(CHILD_IMAGE);
    ASSERT_FALSE(Child.empty());
    // The child looks for the protocol its parent installs.
    Shared.ParentImage = Firmware;
    EFI_GUID Guid = PLATFORM_SELF_TEST_PROTOCOL_GUID;
    ASSERT_EQ(Boot->InstallProtocolInterface(&SharedHandle, &Guid, EFI_NATIVE_INTERFACE, &Shared), EFI_SUCCESS);
  }
  void TearDown() override {
    EFI_GUID Guid = PLATFORM_SELF_TEST_PROTOCOL_GUID;
    // TearDown runs even when SetUp has failed, and then there may be no platform to clean up.
    if (Made != nullptr) {
      Boot->UninstallProtocolInterface(SharedHandle, &Guid, &Shared);
      // A fault recorded by the machine fails the test even if all its expectations held.
      // ADD_FAILURE does not stop the loop, so all the faults are listed.
      for (const auto &Fault : Made->Vm().Faults()) {
        ADD_FAILURE() << "machine fault: " << Fault;
      }
    }
  }

  // The image comes from the buffer, so Path merely records where it is said to be from. A failed
  // load is reported by EXPECT and gives a null handle, because ASSERT cannot be used in a
  // function that returns a value.
  EFI_HANDLE LoadChild(EFI_DEVICE_PATH_PROTOCOL *Path = nullptr) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Boot->LoadImage(FALSE, Firmware, Path, Child.data(), Child.size(), &Handle), EFI_SUCCESS);
    return Handle;
  }
  // Null means the handle has no loaded-image protocol. The tests use this to ask whether an image
  // is still loaded. The result belongs to the image and must not be used after an unload.
  EFI_LOADED_IMAGE_PROTOCOL *Loaded(EFI_HANDLE Handle) {
    VOID *Interface = nullptr;
    EFI_GUID Guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    return Boot->HandleProtocol(Handle, &Guid, &Interface) == EFI_SUCCESS
               ? static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)
               : nullptr;
  }

  std::unique_ptr<Platform> Made;
  // Kept apart from the system table, whose own BootServices field becomes null at
  // ExitBootServices, while TearDown still needs the services.
  EFI_BOOT_SERVICES *Boot = nullptr;
  EFI_HANDLE Firmware = nullptr;
  std::vector<uint8_t> Child;
  // Shared with the child through the installed protocol: the child raises ChildRuns here, and the
  // tests read it. It stays installed until TearDown.
  PLATFORM_SELF_TEST_PROTOCOL Shared{};
  // It also serves as an example of a valid handle that is not an image.
  EFI_HANDLE SharedHandle = nullptr;
};

TEST_F(ImagesTest, LoadImageRefusals) {
  std::vector<uint8_t> Garbage(4096, 0x5A);
  std::vector<uint8_t> Malformed = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 2, 0};  // shorter than a node
  auto Missing = FileDevicePath(u"\\Nowhere.so");
  EFI_HANDLE Handle = nullptr;
  // A row keeps its other arguments good where it can, so the status belongs to the fault named in
  // What. A null buffer without a path is EFI_NOT_FOUND, while a real buffer of size 0 is
  // EFI_LOAD_ERROR. The malformed path is refused even though the buffer beside it holds a good
  // image.
  struct Case {
    const char *What;
    EFI_HANDLE Parent;
    VOID *Path;
    VOID *Buffer;
    UINTN Size;
    EFI_HANDLE *Out;
    EFI_STATUS Expected;
  } Cases[] = {
      {"no handle to return", Firmware, nullptr, Child.data(), Child.size(), nullptr, EFI_INVALID_PARAMETER},
      {"a parent that is no image", SharedHandle, nullptr, Child.data(), Child.size(), &Handle,
       EFI_INVALID_PARAMETER},
      {"neither buffer nor path", Firmware, nullptr, nullptr, 0, &Handle, EFI_NOT_FOUND},
      {"an empty buffer", Firmware, nullptr, Child.data(), 0, &Handle, EFI_LOAD_ERROR},
      {"no image format", Firmware, nullptr, Garbage.data(), Garbage.size(), &Handle, EFI_LOAD_ERROR},
      {"a malformed path", Firmware, Malformed.data(), Child.data(), Child.size(), &Handle, EFI_INVALID_PARAMETER},
      {"a file nobody has", Firmware, Missing.data(), nullptr, 0, &Handle, EFI_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Boot->LoadImage(FALSE, Case.Parent, static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Case.Path), Case.Buffer,
                              Case.Size, Case.Out),
              Case.Expected)
        << Case.What;
  }
  // A refusal must leave no half-loaded image behind, whichever step it came from.
  EXPECT_EQ(Made->Images().LoadedCount(), 0u);
}

// A wild path, source buffer or out-parameter ends the run as a machine
// exception that names the service; an image handle at an odd address is
// served.
TEST_F(ImagesTest, WildPointersEndTheRunAndOddOnesAreServed) {
  uint8_t *Wild = test::CallerMemoryForDeathTests().Unmapped + 0x300;
  auto *ReadOnly = static_cast<uint8_t *>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  EFI_HANDLE Handle = nullptr;
  // The calls run in the child process of EXPECT_EXIT, including the LoadChild in the last case,
  // so that image never exists in the parent and needs no unload here.
  const struct {
    const char *What;
    std::function<void()> Call;
    const char *Report;
  } Cases[] = {
      {"a wild source buffer", [&] { Boot->LoadImage(FALSE, Firmware, nullptr, Wild, 4096, &Handle); },
       "LoadImage was given the address 0x[0-9A-F]+, which no memory of the machine backs for reading"},
      {"a wild path",
       [&] {
         // The source buffer is good, so this shows that the path is read even when the image does
         // not have to be fetched through it.
         Boot->LoadImage(FALSE, Firmware, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Wild), Child.data(),
                         Child.size(), &Handle);
       },
       "LoadImage was given the address 0x[0-9A-F]+, which no memory of the machine backs for reading"},
      {"a read-only handle",
       [&] {
         Boot->LoadImage(FALSE, Firmware, nullptr, Child.data(), Child.size(), reinterpret_cast<EFI_HANDLE *>(ReadOnly));
       },
       "LoadImage was given the address 0x[0-9A-F]+, which no memory of the machine backs for writing"},
      {"a read-only exit data size",
       [&] { Boot->StartImage(LoadChild(), reinterpret_cast<UINTN *>(ReadOnly), nullptr); },
       "StartImage was given the address 0x[0-9A-F]+, which no memory of the machine backs for writing"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EXIT(Case.Call(), testing::ExitedWithCode(kMachineExceptionStatus),
                std::string("hostvm: machine exception in an image: ") + Case.Report)
        << Case.What;
  }
  munmap(ReadOnly, 4096);
  alignas(8) uint8_t Odd[16] = {};
  ASSERT_EQ(Boot->LoadImage(FALSE, Firmware, nullptr, Child.data(), Child.size(), reinterpret_cast<EFI_HANDLE *>(Odd + 1)),
            EFI_SUCCESS);
  // The handle is copied out bytewise, since it lies at an address that is misaligned for a
  // pointer. Using it afterwards proves that it was stored whole.
  std::memcpy(&Handle, Odd + 1, sizeof Handle);
  ASSERT_NE(Loaded(Handle), nullptr);
  EXPECT_EQ(Boot->UnloadImage(Handle), EFI_SUCCESS);
}

TEST_F(ImagesTest, EveryStartRunsAFreshCopyWithItsLoadedImageProtocol) {
  static char16_t Options[] = u"child";
  auto Path = FileDevicePath(u"\\Child.so");
  // Two rounds in one platform start from the same bytes. State that leaked from the first copy
  // would show in the second as a start count of 2.
  for (UINTN Round = 1; Round <= 2; Round++) {
    EFI_HANDLE Handle = LoadChild(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()));
    EFI_LOADED_IMAGE_PROTOCOL *Info = Loaded(Handle);
    ASSERT_NE(Info, nullptr);
    EXPECT_EQ(Info->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
    EXPECT_EQ(Info->ParentHandle, Firmware);
    EXPECT_EQ(Info->SystemTable, Made->Table());
    EXPECT_EQ(Info->DeviceHandle, nullptr);  // The path names no device.
    ASSERT_NE(Info->FilePath, nullptr);
    // The path names no device, so nothing is split off and FilePath equals the path that was
    // passed in. The loaded-image device path below gives the same bytes for the same reason.
    EXPECT_EQ(std::memcmp(Info->FilePath, Path.data(), Path.size()), 0);
    EXPECT_EQ(Info->ImageCodeType, EfiLoaderCode);
    EXPECT_EQ(Info->ImageDataType, EfiLoaderData);
    EXPECT_NE(Info->ImageBase, nullptr);
    EXPECT_GT(Info->ImageSize, 0u);
    VOID *Full = nullptr;
    EFI_GUID PathGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
    ASSERT_EQ(Boot->HandleProtocol(Handle, &PathGuid, &Full), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(Full, Path.data(), Path.size()), 0);
    Info->LoadOptions = Options;
    // The size is in bytes and includes the terminator: six units of two bytes make 12. Without
    // options the child fails, as the next test shows.
    Info->LoadOptionsSize = sizeof Options;

    // StartImage returns the status the child ended with, here its own start count, and hands over
    // the exit data through these two. Info belongs to the image and must not be used after the
    // start.
    UINTN DataSize = 0;
    CHAR16 *Data = nullptr;
    // The child counts its starts in a global: 1 in every fresh copy.
    EXPECT_EQ(Boot->StartImage(Handle, &DataSize, &Data), 1u);
    // Shared lives in the parent, so this count goes on from 1 to 2 while the child's own global
    // begins anew.
    EXPECT_EQ(Shared.ChildRuns, Round);
    ASSERT_NE(Data, nullptr);
    EXPECT_EQ(std::u16string(Data), u"bye");
    // Four units with the terminator, so 8 bytes: the size counts bytes, not characters.
    EXPECT_EQ(DataSize, sizeof(u"bye"));
    // The exit data outlives the image that made it. It comes from pool, and the caller has to
    // free it.
    EXPECT_EQ(Boot->FreePool(Data), EFI_SUCCESS);
    // An application is gone once it has ended.
    EXPECT_EQ(Loaded(Handle), nullptr);
    // The handle value is stale by now, and a second start must be refused and not run what was
    // there before.
    EXPECT_EQ(Boot->StartImage(Handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(Made->Images().LoadedCount(), 0u);
}

TEST_F(ImagesTest, ExitAndUnloadOfImagesThatAreNotRunning) {
  // A failing entry (no load options) unloads the image too.
  EFI_HANDLE Failing = LoadChild();
  // StartImage gives this same status for a handle that is no image. That LoadChild succeeded and
  // the image is gone afterwards shows that here it came from the child's entry.
  EXPECT_EQ(Boot->StartImage(Failing, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Loaded(Failing), nullptr);

  // Exit of an image that was loaded and never started unloads it.
  EFI_HANDLE Waiting = LoadChild();
  // Exit returns to its caller here because the image is not running. There is no start to go back
  // to, only an image to unload.
  EXPECT_EQ(Boot->Exit(Waiting, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Loaded(Waiting), nullptr);
  EFI_HANDLE Unused = LoadChild();
  EXPECT_EQ(Boot->UnloadImage(Unused), EFI_SUCCESS);
  EXPECT_EQ(Loaded(Unused), nullptr);

  // The firmware's handle is a real image and good as a parent, yet it cannot be started, exited
  // or unloaded. The other rows are a stale handle, a live handle of another kind and null.
  struct Case {
    const char *What;
    EFI_HANDLE Handle;
  } Refused[] = {
      {"an unloaded image", Unused},
      {"a handle that is no image", SharedHandle},
      {"the firmware itself", Firmware},
      {"no handle", nullptr},
  };
  for (const auto &Case : Refused) {
    EXPECT_EQ(Boot->Exit(Case.Handle, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER) << Case.What;
    EXPECT_EQ(Boot->UnloadImage(Case.Handle), EFI_INVALID_PARAMETER) << Case.What;
    EXPECT_EQ(Boot->StartImage(Case.Handle, nullptr, nullptr), EFI_INVALID_PARAMETER) << Case.What;
  }
}

// A simple file system with one file, for LoadImage by device path.
struct OneFileVolume {
  // The callbacks are static and find their state through Self, as the protocol's functions have
  // no context argument. Self must point at the live volume before LoadImage can reach them.
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Volume{EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  // Root and File start with all their function pointers null. The test fills in the ones the
  // loader uses, so a call to another one would go through a null pointer.
  EFI_FILE_PROTOCOL Root{};
  EFI_FILE_PROTOCOL File{};
  std::vector<uint8_t> Bytes;
  // One position is enough because there is one file. Opening it again rewinds it.
  size_t Position = 0;
  // Counts open handles on the root as well as on the file, so 0 after a load means that both were
  // closed.
  int OpenFiles = 0;

  static OneFileVolume *Self;
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Out) {
    Self->OpenFiles++;
    *Out = &Self->Root;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **Out, CHAR16 *Name, UINT64 Mode, UINT64) {
    // The file opens only from the root, under its full path and for reading. Another name or mode
    // is answered as if the file did not exist.
    if (This != &Self->Root || std::u16string(Name) != u"\\EFI\\Child.so" || Mode != EFI_FILE_MODE_READ) {
      return EFI_NOT_FOUND;
    }
    Self->OpenFiles++;
    Self->Position = 0;
    *Out = &Self->File;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *) {
    Self->OpenFiles--;
    return EFI_SUCCESS;
  }
  // The count is the least of what is asked for, what is left and 1000. A 2500-byte file read with
  // a large buffer comes as 1000, 1000, 500 and then 0, which marks the end. A loader that took
  // the first read for the whole file would get a truncated image.
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *Buffer) {
    // Short reads, as a device may give them.
    const size_t Count = std::min<size_t>({*Size, Self->Bytes.size() - Self->Position, 1000});
    std::memcpy(Buffer, Self->Bytes.data() + Self->Position, Count);
    Self->Position += Count;
    *Size = Count;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
    if (std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) != 0) {
      return EFI_UNSUPPORTED;
    }
    // The info structure ends in the file name, whose 18 bytes include the terminator. A caller
    // with too small a buffer is told the size and is expected to call again.
    const UINTN Needed = SIZE_OF_EFI_FILE_INFO + sizeof(u"Child.so");
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
    // The times and attributes stay zero. What is set is the structure's size, the file's size and
    // the name.
    std::memset(Info, 0, Needed);
    Info->Size = Needed;
    Info->FileSize = Self->Bytes.size();
    std::memcpy(Info->FileName, u"Child.so", sizeof(u"Child.so"));
    *Size = Needed;
    return EFI_SUCCESS;
  }
};
OneFileVolume *OneFileVolume::Self;

TEST_F(ImagesTest, LoadsFromASimpleFileSystemByDevicePath) {
  OneFileVolume Volume;
  // Set before the volume is installed, since its callbacks use Self without a check.
  OneFileVolume::Self = &Volume;
  Volume.Bytes = Child;
  Volume.Root.Open = OneFileVolume::Open;
  Volume.Root.Close = OneFileVolume::Close;
  Volume.File.Close = OneFileVolume::Close;
  Volume.File.Read = OneFileVolume::Read;
  Volume.File.GetInfo = OneFileVolume::GetInfo;
  // The volume's device path: a vendor node, then the end.
  std::vector<uint8_t> DevicePath(sizeof(VENDOR_DEVICE_PATH) + END_DEVICE_PATH_LENGTH, 0);
  // Type, subtype and the low byte of the length. The high byte stays zero, as the node's length
  // fits in one byte.
  DevicePath[0] = HARDWARE_DEVICE_PATH, DevicePath[1] = HW_VENDOR_DP, DevicePath[2] = sizeof(VENDOR_DEVICE_PATH);
  DevicePath[sizeof(VENDOR_DEVICE_PATH)] = END_DEVICE_PATH_TYPE;
  DevicePath[sizeof(VENDOR_DEVICE_PATH) + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  DevicePath[sizeof(VENDOR_DEVICE_PATH) + 2] = END_DEVICE_PATH_LENGTH;
  EFI_HANDLE Device = nullptr;
  EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID, FsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  // The first install creates the handle and the second adds to it. Both are needed: the device
  // path lets LoadImage find the device, and the file system lets it read the file.
  ASSERT_EQ(Boot->InstallProtocolInterface(&Device, &PathGuid, EFI_NATIVE_INTERFACE, DevicePath.data()), EFI_SUCCESS);
  ASSERT_EQ(Boot->InstallProtocolInterface(&Device, &FsGuid, EFI_NATIVE_INTERFACE, &Volume.Volume), EFI_SUCCESS);

  // Two file-path nodes, opened one after the other.
  auto File = FileDevicePath(u"\\EFI\\Child.so");
  // The device path's end node is cut off so that the file's nodes follow directly. File brings
  // its own end node; with the first one left in, the path would end before the file name.
  std::vector<uint8_t> Full(DevicePath.begin(), DevicePath.end() - END_DEVICE_PATH_LENGTH);
  Full.insert(Full.end(), File.begin(), File.end());
  EFI_HANDLE Handle = nullptr;
  // Without a source buffer the bytes can come only through the volume's callbacks.
  ASSERT_EQ(Boot->LoadImage(FALSE, Firmware, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Full.data()), nullptr, 0,
                            &Handle),
            EFI_SUCCESS);
  EXPECT_EQ(Volume.OpenFiles, 0);  // Everything it opened was closed.
  EFI_LOADED_IMAGE_PROTOCOL *Info = Loaded(Handle);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->DeviceHandle, Device);
  // Here the path does name a device, so FilePath is just the part behind the device's own nodes.
  EXPECT_EQ(std::memcmp(Info->FilePath, File.data(), File.size()), 0);
  EXPECT_EQ(Boot->UnloadImage(Handle), EFI_SUCCESS);

  auto Other = FileDevicePath(u"\\EFI\\Other.so");
  std::vector<uint8_t> Wrong(DevicePath.begin(), DevicePath.end() - END_DEVICE_PATH_LENGTH);
  Wrong.insert(Wrong.end(), Other.begin(), Other.end());
  EXPECT_EQ(Boot->LoadImage(FALSE, Firmware, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Wrong.data()), nullptr, 0,
                            &Handle),
            EFI_NOT_FOUND);
  // The root had to be opened to find out that the file is missing, so the failing load must close
  // it too.
  EXPECT_EQ(Volume.OpenFiles, 0);
  // The interfaces are locals of this test and have to leave the database before they go out of
  // scope.
  Boot->UninstallProtocolInterface(Device, &FsGuid, &Volume.Volume);
  Boot->UninstallProtocolInterface(Device, &PathGuid, DevicePath.data());
}

TEST_F(ImagesTest, AFolderDeviceGivesItsFilesAndNothingOutsideIt) {
  // The process id keeps test runs that share the temporary directory apart.
  const auto Folder = std::filesystem::temp_directory_path() / ("image-folder-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Folder / "Sub" / "Deeper");
  std::filesystem::copy_file(CHILD_IMAGE, Folder / "Sub" / "Child.so", std::filesystem::copy_options::overwrite_existing);
  const EFI_HANDLE Device = Made->ImageFolder((Folder / "Sub").string());
  ASSERT_NE(Device, nullptr);
  // The same folder under another spelling gives the same handle, so the folder is compared by its
  // resolved path and not by its text.
  EXPECT_EQ(Made->ImageFolder((Folder / "Sub" / "Deeper" / "..").string()), Device);
  // The names with .. are refused although they lead back to Child.so, with backslashes and with
  // forward slashes alike. The subfolder and the root itself exist but are not files.
  struct Case {
    const char16_t *Name;
    EFI_STATUS Expected;
  } Cases[] = {
      {u"\\Child.so", EFI_SUCCESS},
      {u"Deeper\\..\\Child.so", EFI_NOT_FOUND},
      {u"\\Deeper/../Child.so", EFI_NOT_FOUND},
      {u"..\\Sub\\Child.so", EFI_NOT_FOUND},
      {u"\\Deeper", EFI_NOT_FOUND},
      {u"\\", EFI_NOT_FOUND},
      {u"\\Missing.so", EFI_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    auto Path = Made->ImageFilePath(Device, Case.Name);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Boot->LoadImage(FALSE, Firmware, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0,
                              &Handle),
              Case.Expected)
        << std::filesystem::path(std::u16string(Case.Name)).string();
    // Only a row that loaded has something to undo. The device check ties the image to the folder
    // it came from.
    if (Handle != nullptr) {
      EXPECT_EQ(Loaded(Handle)->DeviceHandle, Device);
      Boot->UnloadImage(Handle);
    }
  }
  std::filesystem::remove_all(Folder);
}

TEST(CanonicalPath, ResolvesAsTheStandardLibraryDoes) {
  const auto Folder = std::filesystem::temp_directory_path() / ("canonical-" + std::to_string(::getpid()));
  // Link is an absolute link to a folder and FileLink a relative one to a file, which resolves
  // from the folder that holds the link. Missing is never created.
  std::filesystem::create_directories(Folder / "Real" / "Deeper");
  std::ofstream(Folder / "Real" / "File") << "x";
  std::filesystem::create_directory_symlink(Folder / "Real", Folder / "Link");
  std::filesystem::create_symlink("Real/File", Folder / "FileLink");
  // Where a link is followed by .., the link is resolved first: Link/Deeper/../File ends at
  // Real/File. The list also covers missing tails, names below a regular file, trailing
  // separators, a doubled leading slash, the root and the empty path. The two relative paths
  // depend on the current directory.
  const std::filesystem::path Cases[] = {
      Folder / "Real" / "File",
      Folder / "Link" / "File",
      Folder / "FileLink",
      Folder / "Link" / "Deeper" / ".." / "File",
      Folder / "Link" / "Missing" / "More",
      Folder / "Real" / "File" / "Below",
      std::filesystem::relative(Folder / "Link", std::filesystem::current_path()),
      std::filesystem::relative(Folder / "Real" / "File", std::filesystem::current_path()),
      Folder / "Real" / "Deeper" / ".." / "." / "File",
      Folder / "Real" / "Deeper" / "",
      Folder / "Real" / "Deeper" / "..",
      Folder / "Real" / "File" / "",
      Folder / "Real" / "File" / "..",
      std::filesystem::path("/" + (Folder / "Real" / "File").string()),
      "/",
      "/..",
      "",
  };
  // The library's own answer is the expected value, so no results are written down here. Taking an
  // error code keeps it from throwing; on an error it returns an empty path, and CanonicalPath has
  // to do the same.
  for (const auto &Case : Cases) {
    std::error_code Ignored;
    EXPECT_EQ(CanonicalPath(Case), std::filesystem::weakly_canonical(Case, Ignored)) << Case;
  }
  std::filesystem::remove_all(Folder);
}

// A regular file that this process cannot open: one without permissions,
// or for root, who opens those, a write-only attribute of the kernel's.
std::filesystem::path UnopenableFile(const std::filesystem::path &Folder) {
  // Permissions do not stop root from reading a file, so the locked copy is useful only to other
  // users.
  if (::geteuid() != 0) {
    const auto File = Folder / "Locked.so";
    std::filesystem::copy_file(CHILD_IMAGE, File, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(File, std::filesystem::perms::none);
    return File;
  }
  const std::filesystem::path Attribute = "/sys/bus/platform/uevent";
  std::error_code Failed;
  // The attribute is used only if it exists here and opening it really fails. The error code keeps
  // a missing /sys from throwing.
  if (std::filesystem::is_regular_file(Attribute, Failed) && !std::ifstream(Attribute).is_open()) {
    return Attribute;
  }
  // An empty path tells the caller that there is no such file, and the test is then skipped.
  return {};
}

// A file that cannot be opened is refused with the reason, never loaded as an
// empty image.
TEST_F(ImagesTest, AFolderFileThatCannotBeOpenedIsRefused) {
  const auto Folder = std::filesystem::temp_directory_path() / ("image-locked-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Folder);
  const auto File = UnopenableFile(Folder);
  if (File.empty()) {
    // GTEST_SKIP returns from the test at once, so the folder has to be removed first.
    std::filesystem::remove_all(Folder);
    GTEST_SKIP() << "no file here that this process cannot open";
  }
  // The device is made from the file's own parent, because the file may be the kernel's attribute
  // and not lie in Folder at all.
  const EFI_HANDLE Device = Made->ImageFolder(File.parent_path().string());
  auto Path = Made->ImageFilePath(Device, u"\\" + File.filename().u16string());
  EFI_HANDLE Handle = nullptr;
  // The file exists, so the answer must differ from the EFI_NOT_FOUND of a missing one.
  EXPECT_EQ(Boot->LoadImage(FALSE, Firmware, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), nullptr, 0,
                            &Handle),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Made->Images().LastLoadError(), "the image file cannot be opened");
  // The locked copy can still be deleted, since that depends on the permissions of the folder and
  // not on those of the file.
  std::filesystem::remove_all(Folder);
}

// A global, because the notify function is registered without a context. Nothing resets it, so the
// 0 and 1 expected below count from the start of the process.
UINTN gExitBootServicesSeen;
void EFIAPI SeeExitBootServices(EFI_EVENT, VOID *) { gExitBootServicesSeen++; }

TEST_F(ImagesTest, ExitBootServicesTakesTheCurrentMapKeyAndLeavesTheRuntimeView) {
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SeeExitBootServices, nullptr,
                                &gEfiEventExitBootServicesGuid, &Event),
            EFI_SUCCESS);
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  std::vector<uint8_t> Map;
  EFI_STATUS Status;
  // The first pass offers 1024 bytes. If the map needs 1500, Size comes back as 1500 and the next
  // pass offers 2524, with spare room in case the map has grown meanwhile.
  do {
    Map.resize(Size + 1024);
    Size = Map.size();
    Status = Boot->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                                &Version);
  } while (Status == EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Status, EFI_SUCCESS);
  // A wrong key must change nothing: no event is signalled and the table keeps its boot services,
  // so the caller can try again.
  EXPECT_EQ(Boot->ExitBootServices(Firmware, Key + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gExitBootServicesSeen, 0u);
  EXPECT_NE(Made->Table()->BootServices, nullptr);

  EFI_GUID Vendor = {1};
  char16_t Name[] = u"BootOnly";
  // The variable has boot-service access only, so it must vanish from view at the exit. Key was
  // taken before this call and is used after it, so setting the variable must leave the key valid.
  ASSERT_EQ(Made->Table()->RuntimeServices->SetVariable(Name, &Vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1,
                                                       const_cast<char *>("x")),
            EFI_SUCCESS);
  ASSERT_EQ(Boot->ExitBootServices(Firmware, Key), EFI_SUCCESS);
  EXPECT_EQ(gExitBootServicesSeen, 1u);
  EFI_SYSTEM_TABLE *Table = Made->Table();
  // The table stays at its address for the runtime, but its boot-time fields are cleared.
  EXPECT_EQ(Table->BootServices, nullptr);
  EXPECT_EQ(Table->ConOut, nullptr);
  // The checksum is defined over the table with its own CRC field as zero. A copy is used so that
  // the live table is not altered. A match shows the checksum was renewed after the fields were
  // cleared.
  EFI_SYSTEM_TABLE Copy = *Table;
  Copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Crc32(&Copy, sizeof Copy), Table->Hdr.CRC32);
  // One byte is exactly the size of the stored value, so the answer cannot be due to a short
  // buffer.
  UINTN DataSize = 1;
  char Data;
  EXPECT_EQ(Table->RuntimeServices->GetVariable(Name, &Vendor, nullptr, &DataSize, &Data), EFI_NOT_FOUND);
  // This goes through the saved pointer, as the table no longer offers the boot services.
  Boot->CloseEvent(Event);
}

}  // namespace
}  // namespace host
