// The host platform's DXE phase after a PEI phase: the platform's memory,
// HOB list and boot mode taken from the HOB list that the PEI phase handed
// to the DXE loader, and the dispatcher of the DXE volumes that the list
// names.
#pragma once

#include <HostFirmwareVolume.h>
#include <HostPlatform.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host {

// What the DXE phase takes from the HOB list.
struct DxeHandOff {
  // The platform's RAM, what of it is taken, the list and its boot mode.
  std::vector<PlatformOptions::MemoryRange> Ram;
  std::vector<PlatformOptions::MemoryRange> Taken;
  const void *HobList = nullptr;
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  // The firmware volumes of the volume HOBs, in the list's order.
  std::vector<std::pair<uint64_t, uint64_t>> Volumes;
};

// Reads the HOB list: system memory of the resource HOBs inside Mapped (the
// memory the machine has at its physical addresses), the memory allocation
// HOBs and the PEI phase's own memory (the list and what it allocated) as
// taken, and the volume HOBs. False with a one-line reason when the list
// is malformed or gives no RAM or no volume.
bool ReadDxeHandOff(const void *HobList, const std::vector<std::pair<uint64_t, uint64_t>> &Mapped,
                    DxeHandOff &HandOff, std::string &Error);

// Puts the hand-off into the options of the DXE phase's platform.
void ApplyDxeHandOff(const DxeHandOff &HandOff, PlatformOptions &Options);

// The DXE dispatcher: the volumes' drivers loaded and started in the order
// their dependency expressions allow, each once, until none is left that
// can be (the a-priori file's drivers first). A driver without an
// expression depends on nothing more than the host platform gives; one whose
// expression is BEFORE or AFTER another starts right before or right after
// that one. SOR is taken as nothing more: the drivers never wait for a
// schedule request.
class DxeDispatcher {
 public:
  explicit DxeDispatcher(Platform &Vm) : Platform_(Vm) {}

  // Publishes a volume (the firmware volume protocol on a handle with its
  // device path) and queues its drivers. False when it cannot be.
  bool AddVolume(std::unique_ptr<FirmwareVolume> Volume);
  // Runs the dispatch loop; each driver's start and result go to the debug
  // port. Returns the number of drivers started.
  size_t Dispatch();
  // The drivers that were never dispatched, by name.
  std::vector<std::string> Undispatched() const;

 private:
  struct Driver {
    FirmwareVolume *Volume;
    EFI_HANDLE VolumeHandle;
    EFI_GUID Name;
    std::string Label;
    std::vector<uint8_t> Depex;
    bool Done = false;
  };
  static bool Placed(const Driver &Each, uint8_t Op, const EFI_GUID &Name);
  bool Ready(const Driver &Each) const;
  void Start(Driver &Each);
  size_t StartPlaced(Driver &Each);

  Platform &Platform_;
  std::vector<std::unique_ptr<FirmwareVolume>> Volumes_;
  std::vector<Driver> Drivers_;
};

}  // namespace host
