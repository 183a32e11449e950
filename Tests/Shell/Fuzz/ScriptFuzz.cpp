// A whole script run by the Shell: the script text is the fuzzer's bytes,
// run with -exit from a small FAT volume in memory mapped as fs0:. The run
// must end (a budget of pool allocations, one or more per command line, then
// Ctrl-C: the Shell's own execution break ends every script), must not
// crash, and must write nothing outside its volume (the volume's device
// refuses any access beyond its end; nothing else is writable).
//
// The Shell's code is linked into this program and started through its
// constructor and destructor lists on a new platform for every input, as
// the host loader would start a fresh copy of the image (an image loaded
// and unloaded again cannot carry the fuzzer's coverage counters).
#include <HostConsoles.h>
#include <HostDevicePath.h>
#include <HostFatVolume.h>
#include <HostHii.h>
#include <HostPcdStandIn.h>
#include <HostPlatform.h>
#include <HostUnicodeCollation.h>
#include <Library/ImageEntryLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UnicodeCollation.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Pool allocations a run may make before Ctrl-C is pressed for it.
constexpr uint64_t kAllocationBudget = 20000;

// EFI_SHELL_PROTOCOL's GUID.
constexpr EFI_GUID kShellProtocolGuid = {0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};

EFI_BOOT_SERVICES *gBoot = nullptr;
EFI_ALLOCATE_POOL gRealAllocatePool = nullptr;
uint64_t gAllocations = 0;

// Counts allocations; past the budget every allocation signals the Shell's
// execution break, so that each script level sees it.
EFI_STATUS EFIAPI CountingAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (++gAllocations > kAllocationBudget) {
    EFI_SHELL_PROTOCOL *Shell = nullptr;
    if (!EFI_ERROR(gBoot->LocateProtocol(const_cast<EFI_GUID *>(&kShellProtocolGuid), nullptr,
                                         reinterpret_cast<VOID **>(&Shell))) &&
        Shell->ExecutionBreak != nullptr) {
      gBoot->SignalEvent(Shell->ExecutionBreak);
    }
  }
  return gRealAllocatePool(Type, Size, Buffer);
}

// Keys for whatever asks for one (pause, a prompt): always 'q', so that a
// question gets its answer and a pause ends its script.
class EndlessKeys : public host::KeySource {
 public:
  std::optional<host::KeyStroke> Next() override { return host::KeyStroke{0, u'q', 0}; }
  bool Exhausted() const override { return false; }
};

// A reset would end the run in the middle of the Shell; the reset command
// goes on (with success) when the firmware's ResetSystem returns.
VOID EFIAPI IgnoreReset(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *) {}

// An empty FAT12 volume of 2048 sectors of 512 bytes (1 MiB): one reserved
// sector, two FATs of 6 sectors, a root folder of 64 entries, a sector per
// cluster.
std::vector<uint8_t> EmptyVolume() {
  std::vector<uint8_t> Disk(2048 * 512, 0);
  const uint8_t Boot[] = {0xEB, 0x3C, 0x90, 'F', 'U', 'Z', 'Z', 'V', 'O', 'L', ' ', 0x00, 0x02, 1, 1, 0, 2, 64, 0,
                          0x00, 0x08, 0xF8, 6, 0};
  std::memcpy(Disk.data(), Boot, sizeof(Boot));
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  for (size_t Fat : {512u, 512u * 7}) {
    Disk[Fat] = 0xF8;
    Disk[Fat + 1] = 0xFF;
    Disk[Fat + 2] = 0xFF;
  }
  return Disk;
}

// A device over Disk that refuses every access beyond its end.
host::FatDevice MemoryDevice(std::vector<uint8_t> &Disk) {
  host::FatDevice Device;
  Device.Size = Disk.size();
  Device.Read = [&Disk](uint64_t Offset, void *Buffer, size_t Length) {
    if (Offset > Disk.size() || Length > Disk.size() - Offset) {
      std::abort();
    }
    std::memcpy(Buffer, Disk.data() + Offset, Length);
    return true;
  };
  Device.Write = [&Disk](uint64_t Offset, const void *Buffer, size_t Length) {
    if (Offset > Disk.size() || Length > Disk.size() - Offset) {
      std::abort();
    }
    std::memcpy(Disk.data() + Offset, Buffer, Length);
    return true;
  };
  return Device;
}

// Writes the script to the volume's root as fuzz.nsh.
void PutScript(host::FatVolume &Volume, const uint8_t *Data, size_t Size) {
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *Script = nullptr;
  if (Volume.OpenRoot(&Root) != EFI_SUCCESS ||
      Root->Open(Root, &Script, const_cast<CHAR16 *>(u"fuzz.nsh"),
                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0) != EFI_SUCCESS) {
    std::abort();
  }
  UINTN Written = Size;
  if (Script->Write(Script, &Written, const_cast<uint8_t *>(Data)) != EFI_SUCCESS || Written != Size) {
    std::abort();
  }
  Script->Close(Script);
  Root->Close(Root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 8192) {
    return 0;
  }
  static const std::vector<uint8_t> Empty = EmptyVolume();
  std::vector<uint8_t> Disk = Empty;

  host::PlatformOptions Options;
  Options.VirtualClock = true;
  Options.DebugLog = nullptr;
  std::string Error;
  auto Platform = host::Platform::Create(Options, Error);
  if (!Platform) {
    std::abort();
  }
  {
    auto Pcd = host::InstallPcdStandIn(*Platform);
    auto Hii = host::InstallHii(*Platform);
    auto &Boot = Platform->Boot();
    host::BindDevicePathProtocols(Boot.Table());
    EFI_HANDLE Services = nullptr;
    Boot.InstallProtocolInterface(&Services, &gEfiDevicePathUtilitiesProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::DevicePathUtilitiesProtocol());
    Boot.InstallProtocolInterface(&Services, &gEfiDevicePathToTextProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::DevicePathToTextProtocol());
    Boot.InstallProtocolInterface(&Services, &gEfiDevicePathFromTextProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::DevicePathFromTextProtocol());
    Boot.InstallProtocolInterface(&Services, &gEfiUnicodeCollation2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::UnicodeCollation2Protocol());
    EndlessKeys Keys;
    // A small frame buffer: filling a full-size one on every input costs
    // more than most scripts.
    host::Consoles Console(Boot, &Keys, host::TextOutput::DefaultModes(), {{64, 48}});
    Console.Attach(Platform->Table());

    auto Volume = host::FatVolume::Mount(MemoryDevice(Disk), Error);
    if (!Volume) {
      std::abort();
    }
    PutScript(*Volume, Data, Size);
    static const EFI_GUID kVolumeGuid = {0x6C1B3E55, 0x0F4A, 0x4B8E, {0x9D, 0x21, 0x5A, 0x77, 0x13, 0xC2, 0x8E, 0x40}};
    const auto Path = host::AppendToPath(host::EndDevicePath(), host::VendorNode(HARDWARE_DEVICE_PATH, kVolumeGuid));
    EFI_HANDLE VolumeHandle = nullptr;
    Boot.InstallProtocolInterface(&VolumeHandle, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE,
                                  Volume->Protocol());
    Boot.InstallProtocolInterface(&VolumeHandle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                  const_cast<uint8_t *>(Path.data()));

    // The Shell's image handle, with the load options of a run of the script.
    static std::u16string CommandLine;
    CommandLine = u"Shell.efi -nomap -noversion -exit fs0:\\fuzz.nsh";
    EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};
    LoadedImage.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    LoadedImage.SystemTable = Platform->Table();
    LoadedImage.LoadOptions = CommandLine.data();
    LoadedImage.LoadOptionsSize = static_cast<UINT32>((CommandLine.size() + 1) * sizeof(char16_t));
    LoadedImage.ImageCodeType = EfiLoaderCode;
    LoadedImage.ImageDataType = EfiLoaderData;
    EFI_HANDLE Image = nullptr;
    Boot.InstallProtocolInterface(&Image, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &LoadedImage);

    HostMachineBind(Platform->Vm().Ops());
    gBoot = Boot.Table();
    gRealAllocatePool = gBoot->AllocatePool;
    gAllocations = 0;
    gBoot->AllocatePool = CountingAllocatePool;
    EFI_RUNTIME_SERVICES *Runtime = Platform->Table()->RuntimeServices;
    const EFI_RESET_SYSTEM RealReset = Runtime->ResetSystem;
    Runtime->ResetSystem = IgnoreReset;
    if (!EFI_ERROR(RunLibraryConstructors(Image, Platform->Table()))) {
      RunImageEntry(Image, Platform->Table());
      RunLibraryDestructors(Image, Platform->Table());
    }
    Runtime->ResetSystem = RealReset;
    gBoot->AllocatePool = gRealAllocatePool;
    Boot.UninstallProtocolInterface(Image, &gEfiLoadedImageProtocolGuid, &LoadedImage);
    Console.Detach(Platform->Table());
    Boot.UninstallProtocolInterface(VolumeHandle, &gEfiDevicePathProtocolGuid, const_cast<uint8_t *>(Path.data()));
    Boot.UninstallProtocolInterface(VolumeHandle, &gEfiSimpleFileSystemProtocolGuid, Volume->Protocol());
  }
  Platform.reset();
  return 0;
}
