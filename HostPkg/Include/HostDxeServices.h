// The DXE services table of the host platform. What is cheap to stand in is
// real: the memory space map (built from boot services' memory map, gaps as
// non-existent), the I/O space map (the 64 KiB of ports), and a dispatcher
// that never has anything to dispatch. Adding, allocating, freeing and
// removing space, and changing attributes or capabilities, answer
// EFI_UNSUPPORTED.
//
// As with the runtime services, the last constructed object is the live one.
#pragma once

#include <Pi/PiDxeCis.h>

#include <vector>

namespace host {

class DxeServices {
 public:
  // The address bits of the memory space; the map covers all of it.
  static constexpr unsigned kMemoryAddressBits = 48;

  // Boot services give the memory map and the pool for returned maps.
  explicit DxeServices(EFI_BOOT_SERVICES *BootServices);
  ~DxeServices();
  DxeServices(const DxeServices &) = delete;
  DxeServices &operator=(const DxeServices &) = delete;

  EFI_DXE_SERVICES *Table() { return &Table_; }

  // The services behind the table's members of the same names.
  EFI_STATUS GetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **Map) const;
  EFI_STATUS GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                      EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) const;
  EFI_STATUS GetIoSpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **Map) const;
  EFI_STATUS GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor) const;

 private:
  // The memory space map as it is now; false when the memory map could not
  // be read.
  bool MemorySpace(std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> &Map) const;

  EFI_BOOT_SERVICES *BootServices_;
  EFI_DXE_SERVICES Table_{};
  DxeServices *Previous_ = nullptr;
};

}  // namespace host
