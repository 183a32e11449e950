// The Shell core's test platform.
#include "ShellCoreFixture.h"

#include <HostDevicePath.h>
#include <Library/BaseLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/SimpleFileSystem.h>

#include <unistd.h>

#include "Shell.h"
#include "ShellEnvVar.h"
#include "ShellInfo.h"
#include "ShellManParser.h"
#include "ShellProtocol.h"

// Members whose families the Shell image brings; the core's tests only need
// them to exist. Weak, so that the real ones win wherever they are linked.
__attribute__((weak)) EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *, CHAR16 *, CHAR16 **, EFI_STATUS *) {
  return EFI_UNSUPPORTED;
}
__attribute__((weak)) EFI_STATUS EFIAPI ShellLineEditor(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  // A size of zero tells a caller that looks at the count, and not just the status, that no input
  // came.
  if (BufferSize != nullptr) {
    *BufferSize = 0;
  }
  return EFI_UNSUPPORTED;
}
// The output pointer is left unwritten, so a caller must go by the status.
__attribute__((weak)) EFI_STATUS ManPageRead(const CHAR16 *, const CHAR16 *, const CHAR16 *, CHAR16 **) {
  return EFI_NOT_FOUND;
}

namespace test {

// Widens char by char, so it holds for ASCII only: where char is signed, byte 0x80 would become
// 0xFF80.
std::u16string U16(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// NULL gives an empty string, and the text ends at the first zero character, also for the overload
// below, which passes c_str().
std::string Narrow(const CHAR16 *Text) {
  std::string Result;
  for (; Text != nullptr && *Text != 0; Text++) {
    Result.push_back(static_cast<char>(*Text));
  }
  return Result;
}

std::string Narrow(const std::u16string &Text) { return Narrow(Text.c_str()); }

host::DevicePathBytes PathOf(std::initializer_list<host::DevicePathBytes> Nodes) {
  // An empty list gives just this end path; otherwise each round appends to the result so far,
  // which keeps the nodes in list order.
  host::DevicePathBytes Path = host::EndDevicePath();
  for (const host::DevicePathBytes &Node : Nodes) {
    Path = host::AppendToPath(Path, Node);
  }
  return Path;
}

ShellCoreTest::ShellCoreTest() {
  static int Counter = 0;
  // The process id separates test processes running side by side, the counter the fixtures within
  // one: the second fixture of process 812 gets "shell-core-812-1".
  Scratch = std::filesystem::temp_directory_path() /
            ("shell-core-" + std::to_string(getpid()) + "-" + std::to_string(Counter++));
  // Process ids are reused, so a run that ended early may have left a folder of this name.
  std::filesystem::remove_all(Scratch);
  std::filesystem::create_directories(Scratch);

  Install(gEfiDevicePathToTextProtocolGuid, host::DevicePathToTextProtocol(), Devices);
  // Text piles up over the whole test; one that wants only later output must clear Console first.
  Out.OnText = [this](std::u16string_view Text) { Console += Text; };
  ErrOut.OnText = [this](std::u16string_view Text) { ErrorConsole += Text; };
  St.ConOut = Out.Protocol();
  St.StdErr = ErrOut.Protocol();
  RefreshTableCrc();

  // This global outlives each fixture. Clearing it also zeroes its list links, so the heads must
  // be initialised afterwards.
  ShellInfoObject = {};
  InitListHead(&ShellInfoObject.BufferToFreeList);
  InitListHead(&ShellInfoObject.OldShellList);
  InitListHead(&mShellEnvList);
  mShellProtocolInstance.ExecutionBreak = nullptr;
  // A failed EXPECT is recorded and the remaining steps still run.
  EXPECT_EQ(ShellLibConstructor(Image, &St), EFI_SUCCESS);
  EXPECT_EQ(ShellCommandLibConstructor(Image, &St), EFI_SUCCESS);
  EXPECT_EQ(HandleParsingLibConstructor(Image, &St), EFI_SUCCESS);

  ShellInfoObject.RootShellInstance = TRUE;
  ShellInfoObject.NewShellParametersProtocol = &Parameters;
  Install(gEfiShellParametersProtocolGuid, &Parameters, Image);
  EXPECT_EQ(ShellInstallProtocol(), EFI_SUCCESS);
  EXPECT_EQ(ShellLibAttach(), EFI_SUCCESS);
  EXPECT_EQ(ShellBuildEnvList(ShellEnvList()), EFI_SUCCESS);
  Mark = Boot.AllocationMark();
}

void ShellCoreTest::RefreshTableCrc() {
  UINT32 Crc = 0;
  // The checksum field lies inside the range being summed and must count as zero there.
  St.Hdr.CRC32 = 0;
  Boot.Table()->CalculateCrc32(&St, St.Hdr.HeaderSize, &Crc);
  St.Hdr.CRC32 = Crc;
}

ShellCoreTest::~ShellCoreTest() {
  if (CheckAsserts) {
    EXPECT_EQ(Asserts(), std::vector<std::string>{}) << "no assertion fails in the Shell core";
  }
  EndCommand();
  ShellFreeEnvList(ShellEnvList());
  ShellLibDetach(Image);
  // Skipped when the protocol was never installed, as there is then nothing to restore.
  if (ShellInfoObject.NewEfiShellProtocol != nullptr) {
    ShellRestoreOldShells(ShellInfoObject.NewEfiShellProtocol);
    gBS->CloseEvent(mShellProtocolInstance.ExecutionBreak);
    mShellProtocolInstance.ExecutionBreak = nullptr;
  }
  ShellUnregisterKeys();
  Uninstall(Image, gEfiShellParametersProtocolGuid, &Parameters);
  // The libraries end in the reverse of their starting order.
  HandleParsingLibDestructor(Image, &St);
  ShellCommandLibDestructor(Image, &St);
  ShellLibDestructor(Image, &St);
  ShellInfoObject = {};
  // Members are destroyed only after this body, so the volumes are let go here, before their
  // folders are deleted.
  Volumes_.clear();
  std::filesystem::remove_all(Scratch);
}

void ShellCoreTest::EndCommand() { ShellEndCommandBuffers(nullptr); }

EFI_HANDLE ShellCoreTest::AddFolderVolume(const host::DevicePathBytes &DevicePath, std::filesystem::path *Folder) {
  std::filesystem::path Where = Scratch / ("volume" + std::to_string(Volumes_.size()));
  std::filesystem::create_directories(Where);
  host::FolderVolumeOptions Options;
  Options.Folder = Where.string();
  // The metadata sits beside the folder, as "volume0.meta" next to "volume0", so it is not a file
  // on the volume itself, yet goes with Scratch.
  Options.MetadataFile = Where.string() + ".meta";
  std::string Error;
  Volumes_.push_back(host::FolderVolume::Open(Options, Error));
  EXPECT_TRUE(Volumes_.back()) << Error;
  // The handle gets a raw pointer into this copy, which therefore has to last as long as the
  // fixture; the unique_ptr keeps the object in place when Paths_ grows.
  Paths_.push_back(std::make_unique<host::DevicePathBytes>(DevicePath));
  EFI_HANDLE Handle = Install(gEfiSimpleFileSystemProtocolGuid, Volumes_.back()->Protocol());
  Install(gEfiDevicePathProtocolGuid, Paths_.back()->data(), Handle);
  if (Folder != nullptr) {
    *Folder = Where;
  }
  return Handle;
}

EFI_HANDLE ShellCoreTest::AddBlockDevice(const host::DevicePathBytes &DevicePath) {
  Paths_.push_back(std::make_unique<host::DevicePathBytes>(DevicePath));
  // Value-initialised, so its function pointers are null: code may find the protocol on the handle
  // but must not call it.
  Blocks_.push_back(std::make_unique<EFI_BLOCK_IO_PROTOCOL>());
  EFI_HANDLE Handle = Install(gEfiBlockIoProtocolGuid, Blocks_.back().get());
  Install(gEfiDevicePathProtocolGuid, Paths_.back()->data(), Handle);
  return Handle;
}

}  // namespace test
