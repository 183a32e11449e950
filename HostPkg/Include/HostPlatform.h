// The host platform as a whole: the machine model with its chipset and
// clock, the boot services, the runtime services over a variable store and
// a real-time clock, the system table with the HOB list and the DXE services
// table in its configuration table, and the image services. A runner builds
// one, puts image files on it and starts them.
//
// One platform lives at a time (the service tables take no instance).
#pragma once

#include <HostBootServices.h>
#include <HostChipset.h>
#include <HostClock.h>
#include <HostDxeServices.h>
#include <HostHobList.h>
#include <HostImages.h>
#include <HostKeyScript.h>
#include <HostLoader.h>
#include <HostMachine.h>
#include <HostRuntimeServices.h>
#include <HostSystemTable.h>
#include <HostTime.h>
#include <HostVariableStore.h>
#include <HostVariables.h>

#include <csetjmp>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct PlatformOptions {
  // The variable store file; empty for a fresh store in memory, or for
  // SharedStore when that is given (a store that outlives the platform,
  // such as the one a machine keeps across its resets).
  std::string VariablesFile;
  VariableStore *SharedStore = nullptr;
  VariableLimits Limits;
  // A real-time clock fixed at a time; none for the host's clock.
  std::optional<EFI_TIME> FixedClock;
  // Timers on the machine's virtual clock, which jumps to the next deadline
  // while the code waits or polls; else on the host's clock.
  bool VirtualClock = false;
  // Where the debug port's text is echoed (null: kept in memory only).
  std::FILE *DebugLog = stderr;
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  // The host bridge that tells the machine type (0x29C0 or 0x1237).
  uint16_t HostBridgeDeviceId = 0x29C0;
  // The DXE phase of a boot: the machine's RAM as the phase before left it
  // mapped at its physical addresses (none: 1 GiB of fresh RAM from 1 MiB
  // up), the parts of it already taken and of what memory type, and its HOB
  // list, which the configuration table hands on instead of the platform's.
  struct MemoryRange {
    uint64_t Base = 0;
    uint64_t Size = 0;
    EFI_MEMORY_TYPE Type = EfiConventionalMemory;
  };
  std::vector<MemoryRange> Ram;
  std::vector<MemoryRange> Taken;
  const void *HobList = nullptr;
};

// How a run of an image ended.
struct RunOutcome {
  enum class Ending {
    Returned,   // StartImage returned Status (the entry returned or Exit)
    Reset,      // ResetSystem ended the run: see Reset
    NotLoaded,  // the image could not be read or loaded: see Error
  };
  Ending How = Ending::Returned;
  EFI_STATUS Status = EFI_SUCCESS;
  std::optional<ResetRequest> Reset;
  std::string Error;
};

class Platform {
 public:
  // Builds a platform; null with a one-line reason in Error when the
  // variable store cannot be used.
  static std::unique_ptr<Platform> Create(const PlatformOptions &Options, std::string &Error);
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // The machine's memory at a fixed physical address, which scripts reach
  // with mm and dmem: reserved pages, there when the address was free.
  static constexpr uint64_t kMachineMemoryBase = 0x10000000;
  static constexpr uint64_t kMachineMemorySize = 1 << 20;
  // The machine's RAM, which pages are carved from and the memory map shows.
  static constexpr uint64_t kRamBase = 0x100000;
  static constexpr uint64_t kRamSize = (1ULL << 30) - kRamBase;
  // Where the chipset puts the PCI Express configuration window.
  static constexpr uint64_t kPciExpressWindow = 0x80000000;
  static constexpr uint64_t kPciExpressWindowSize = 0x10000000;

  Machine &Vm() { return Vm_; }
  VirtualClock &Clock() { return Clock_; }
  BootServices &Boot() { return Boot_; }
  RuntimeServices &Runtime() { return Runtime_; }
  Variables &Vars() { return Vars_; }
  ImageServices &Images() { return *Images_; }
  HobList &Hobs() { return Hobs_; }
  // The machine's chipset (its PCI bus is where devices plug in).
  Chipset &Chips() { return Chipset_; }
  SystemTable &System() { return System_; }
  EFI_SYSTEM_TABLE *Table() { return System_.Table(); }
  // The keys that the consoles give, first key first.
  KeyQueue &Keys() { return Keys_; }
  // Things worth telling the user about the set-up (a store file whose
  // unfinished last write was dropped), one line each.
  const std::vector<std::string> &Notes() const { return Notes_; }
  // Runs when an image has exited boot services: the machine is that
  // image's now, and nothing of the platform but the runtime services is
  // left to it (hostvm ends the run there).
  std::function<void()> OnTakenOver;

  // A device standing for a host folder of image files: LoadImage reads the
  // file that the file-path nodes after the device's path name, inside that
  // folder only. The same folder gives the same device.
  EFI_HANDLE ImageFolder(const std::string &Folder);
  // The device path of a file in a folder device.
  std::vector<uint8_t> ImageFilePath(EFI_HANDLE Folder, std::u16string_view Name);

  // Loads an image file from its folder's device (or from DevicePath, when
  // given: the image's file on a volume), gives it CommandLine (UCS-2 with
  // its terminator) as load options, and starts it.
  RunOutcome Run(const std::string &ImagePath, const std::u16string &CommandLine,
                 std::vector<uint8_t> DevicePath = {});

 private:
  Platform(const PlatformOptions &Options, std::unique_ptr<VariableStore> Store);
  EFI_STATUS ReadFolderFile(EFI_HANDLE Device, const EFI_DEVICE_PATH_PROTOCOL *File, std::vector<uint8_t> &Bytes,
                            std::string &HostFile);

  struct Folder {
    std::string Path;
    EFI_HANDLE Handle = nullptr;
    std::vector<uint8_t> DevicePath;
  };
  class MachineTime;
  uint64_t MachineMemory_ = 0;
  // Code that images put in the RAM runs as theirs does.
  std::vector<std::unique_ptr<MachineCodeRange>> RamCode_;

  // In the order of construction; destroyed the other way round.
  Machine Vm_;
  VirtualClock Clock_;
  Chipset Chipset_;
  std::unique_ptr<VariableStore> Store_;
  Variables Vars_;
  RealTimeClock RealTime_;
  RuntimeServices Runtime_;
  SystemTable System_;
  BootServices Boot_;
  std::unique_ptr<MachineTime> MachineTime_;
  HobList Hobs_;
  DxeServices Dxe_;
  std::unique_ptr<ImageServices> Images_;
  std::vector<std::unique_ptr<Folder>> Folders_;
  // Load options given to images; a deque, so that they never move.
  std::deque<std::u16string> LoadOptions_;
  KeyQueue Keys_;
  std::vector<std::string> Notes_;
  std::jmp_buf ResetJump_;
};

// The path with every link, "." and ".." resolved, as
// std::filesystem::weakly_canonical gives it; a path that exists is
// resolved by the C library, in half the system calls, or when it holds
// no link at all, confirmed by the kernel in one look-up.
std::filesystem::path CanonicalPath(const std::filesystem::path &Path);

}  // namespace host
