// The HOB list that the host platform hands to DXE images through the
// configuration table: the phase hand-off HOB with the boot mode, any GUID
// HOBs the platform adds, and the end-of-list HOB.
#pragma once

#include <Pi/PiHob.h>

#include <cstdint>

namespace host {

class HobList {
 public:
  // Room for the list; it never moves, as images keep its address.
  static constexpr size_t kCapacity = 64 * 1024;

  explicit HobList(EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION);
  ~HobList();
  HobList(const HobList &) = delete;
  HobList &operator=(const HobList &) = delete;

  // The first HOB, as the configuration table gives it.
  VOID *Address() { return Storage_; }
  EFI_HOB_HANDOFF_INFO_TABLE *HandOff() { return reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Storage_); }

  // Appends a GUID HOB carrying Size bytes of Data (before the end HOB);
  // returns its data, or null when the list has no room for it.
  VOID *AddGuidHob(const EFI_GUID &Name, const VOID *Data, UINT16 Size);

 private:
  // Writes the end-of-list HOB at Offset and updates the hand-off HOB.
  void Close(size_t Offset);

  // Pages of zeros from the kernel, touched only where HOBs are written.
  uint64_t *Storage_;
  size_t EndOffset_ = 0;
};

}  // namespace host
