// PCI as the driver model sees it: a root bridge with the PCI root bridge I/O
// protocol over a PCI bus (the configuration-space fixture) and the
// machine's memory and I/O ports, and the PCI I/O protocol of one function
// below it.
#pragma once

#include <HostBootServices.h>
#include <HostDevicePath.h>
#include <HostMachine.h>
#include <HostPci.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Uefi.h>

#include <cstdint>
#include <set>
#include <vector>

namespace host {

#pragma pack(push, 1)
// An ACPI QWORD address space descriptor, as Configuration and
// GetBarAttributes return them, and the end tag that closes a list.
struct AcpiAddressSpace {
  uint8_t Descriptor;  // 0x8A
  uint16_t Length;     // 0x2B
  uint8_t ResourceType;  // 0 memory, 1 I/O, 2 bus numbers
  uint8_t GeneralFlags;
  uint8_t SpecificFlags;
  uint64_t Granularity;
  uint64_t Minimum;
  uint64_t Maximum;
  uint64_t TranslationOffset;
  uint64_t AddressLength;
};
struct AcpiEndTag {
  uint8_t Descriptor;  // 0x79
  uint8_t Checksum;
};
#pragma pack(pop)

// A PCI root bridge on its own handle (PciRoot(Uid) with the root bridge
// I/O protocol). Configuration accesses go to the bus; memory accesses to
// pool and pages the boot services gave out go to that memory, all others
// to the machine's MMIO map, as I/O accesses go to its ports.
class PciRootBridge {
 public:
  PciRootBridge(BootServices &Boot, PciBus &Bus, Machine *Vm, uint32_t Uid = 0, uint8_t LastBus = 0xFF);
  ~PciRootBridge();
  PciRootBridge(const PciRootBridge &) = delete;
  PciRootBridge &operator=(const PciRootBridge &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  const DevicePathBytes &Path() const { return Path_; }
  static PciRootBridge *From(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This);

  // The protocol's members.
  EFI_STATUS Poll(bool Memory, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINT64 Mask,
                  UINT64 Value, UINT64 Delay, UINT64 *Result);
  EFI_STATUS Access(int Space, bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                    UINTN Count, VOID *Buffer);
  EFI_STATUS CopyMem(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, UINT64 Destination, UINT64 Source, UINTN Count);
  EFI_STATUS Map(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress, UINTN *NumberOfBytes,
                 EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping);
  EFI_STATUS Unmap(VOID *Mapping);
  EFI_STATUS AllocateBuffer(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages, VOID **HostAddress,
                            UINT64 Attributes);
  EFI_STATUS FreeBuffer(UINTN Pages, VOID *HostAddress);
  EFI_STATUS GetAttributes(UINT64 *Supports, UINT64 *Attributes);
  EFI_STATUS SetAttributes(UINT64 Attributes, UINT64 *ResourceBase, UINT64 *ResourceLength);
  EFI_STATUS Configuration(VOID **Resources);

  // The access spaces of Access.
  static constexpr int kMemory = 0, kIo = 1, kConfiguration = 2;

 private:
  struct Instance {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol;
    PciRootBridge *Owner;
  };
  // One access of Size bytes (1, 2, 4 or 8).
  bool Read(int Space, UINT64 Address, uint8_t Size, uint64_t &Value);
  bool Write(int Space, UINT64 Address, uint8_t Size, uint64_t Value);
  // Whether [Address, Address + Size) lies in memory the boot services gave.
  bool InMemory(UINT64 Address, uint64_t Size) const;

  BootServices &Boot_;
  PciBus &Bus_;
  Machine *Vm_;
  uint8_t LastBus_;
  Instance Instance_;
  DevicePathBytes Path_;
  EFI_HANDLE Handle_ = nullptr;
  UINT64 Attributes_ = 0;
  std::set<void *> Mappings_;
  struct {
    AcpiAddressSpace Bus, Io, Memory;
    AcpiEndTag End;
  } Resources_{};
};

// The PCI I/O protocol of one function below a root bridge.
class PciIoDevice {
 public:
  PciIoDevice(BootServices &Boot, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge, uint8_t Bus, uint8_t Device,
              uint8_t Function);
  ~PciIoDevice();
  PciIoDevice(const PciIoDevice &) = delete;
  PciIoDevice &operator=(const PciIoDevice &) = delete;

  EFI_PCI_IO_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  uint8_t Bus() const { return Bus_; }
  uint8_t Device() const { return Device_; }
  uint8_t Function() const { return Function_; }
  static PciIoDevice *From(EFI_PCI_IO_PROTOCOL *This);

  EFI_STATUS Config(bool Write, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer);
  EFI_STATUS Access(bool Memory, bool Write, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                    UINTN Count, VOID *Buffer);
  EFI_STATUS Poll(bool Memory, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset, UINT64 Mask,
                  UINT64 Value, UINT64 Delay, UINT64 *Result);
  EFI_STATUS CopyMem(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestinationBar, UINT64 DestinationOffset,
                     UINT8 SourceBar, UINT64 SourceOffset, UINTN Count);
  EFI_STATUS GetLocation(UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function);
  EFI_STATUS Attributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes, UINT64 *Result);
  EFI_STATUS GetBarAttributes(UINT8 BarIndex, UINT64 *Supports, VOID **Resources);
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge() { return RootBridge_; }

 private:
  struct Instance {
    EFI_PCI_IO_PROTOCOL Protocol;
    PciIoDevice *Owner;
  };
  // The address a BAR decodes at (memory or I/O), or false when the BAR is
  // not there or not of that kind.
  bool BarBase(UINT8 BarIndex, bool Memory, UINT64 &Base);

  BootServices &Boot_;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge_;
  uint8_t Bus_, Device_, Function_;
  Instance Instance_;
};

}  // namespace host
