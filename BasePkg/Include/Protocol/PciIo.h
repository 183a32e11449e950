// The PCI I/O protocol: one PCI function's configuration space, its BARs'
// memory and I/O, DMA mappings, location and attributes.
#pragma once

#include <Uefi/UefiSpec.h>

// Gives a driver access to one PCI function without knowing where its registers or buffers sit on
// the bus. Register accesses name a BAR index and an offset, and configuration accesses an offset
// alone. A DMA transfer goes through Map, which yields the address to program into the device, and
// ends with Unmap. Decoding and bus mastering are switched on through Attributes, normally before
// the first register access or transfer.
#define EFI_PCI_IO_PROTOCOL_GUID \
  { 0x4CF5B200, 0x68B8, 0x4CA5, { 0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A } }

extern const EFI_GUID gEfiPciIoProtocolGuid;

struct EFI_PCI_IO_PROTOCOL;

// The order is part of the encoding. The low two bits give the unit size as 1 << (Width & 3)
// bytes, and Width >> 2 gives the kind: 0 advances both address and buffer, 1 (FIFO) keeps the
// address, 2 (fill) keeps the buffer. EfiPciIoWidthFifoUint16 is 5, so 5 & 3 = 1 means 2 bytes and
// 5 >> 2 = 1 means FIFO.
typedef enum : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
} EFI_PCI_IO_PROTOCOL_WIDTH;

// The BAR index that passes the offset through as an address.
#define EFI_PCI_IO_PASS_THROUGH_BAR 0xFF

// Directions are seen from the device: BusMasterRead has it read system memory, as when sending
// data, and BusMasterWrite has it fill system memory. A common buffer is used by the CPU and the
// device at the same time.
typedef enum : UINT32 {
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
} EFI_PCI_IO_PROTOCOL_OPERATION;

// Set replaces the whole attribute set, whereas Enable and Disable touch just the bits passed in.
// Get and Supported deliver their answer through Result.
typedef enum : UINT32 {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
} EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION;

//
// Attributes of a function.
//
#define EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO   0x0001
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO               0x0002
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO       0x0004
#define EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY           0x0008
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO               0x0010
#define EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO       0x0020
#define EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO     0x0040
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE 0x0080
// IO, MEMORY and BUS_MASTER correspond to the enable bits in the function's command register; a
// driver that needs all three passes 0x100 | 0x200 | 0x400 = 0x700.
#define EFI_PCI_IO_ATTRIBUTE_IO                   0x0100
#define EFI_PCI_IO_ATTRIBUTE_MEMORY               0x0200
#define EFI_PCI_IO_ATTRIBUTE_BUS_MASTER           0x0400
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED        0x0800
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE       0x1000
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE      0x2000
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM         0x4000
#define EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE   0x8000
// The _16 forms ask for full 16-bit decoding of the legacy ports, where the plain forms also cover
// their 10-bit aliases.
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO_16            0x10000
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16    0x20000
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO_16            0x40000

// Reads a BAR's register until (value & Mask) == Value or Delay (100 ns
// units) passes; EFI_TIMEOUT with the last value read in *Result.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(EFI_PCI_IO_PROTOCOL *This,
                                                            EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                                            UINT64 Offset, UINT64 Mask, UINT64 Value,
                                                            UINT64 Delay, UINT64 *Result);

// Count accesses of Width at Offset within a BAR.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_IO_MEM)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT8 BarIndex, UINT64 Offset, UINTN Count,
                                                       VOID *Buffer);

// A pair of pointers embedded by value in the protocol, so a call reads PciIo->Mem.Read(PciIo,
// ...) and the pair takes two slots in the layout.
typedef struct {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
} EFI_PCI_IO_PROTOCOL_ACCESS;

// Count accesses of Width at Offset of the function's configuration space.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID *Buffer);

typedef struct {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
} EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS;

// Copies Count units between two places of the function's BARs.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_COPY_MEM)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                         UINT8 DestBarIndex, UINT64 DestOffset,
                                                         UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count);

// *NumberOfBytes can come back smaller than requested, in which case the caller maps and transfers
// the rest in further rounds. Program *DeviceAddress, not HostAddress, into the device, as the two
// may differ. Keep *Mapping for Unmap. A common buffer has to come from AllocateBuffer and be
// mapped whole.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_MAP)(EFI_PCI_IO_PROTOCOL *This,
                                                    EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                                                    UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress,
                                                    VOID **Mapping);

// For a BusMasterWrite, call this before the CPU reads the data: the driver may have used an
// intermediate buffer that is copied back here.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_UNMAP)(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping);

// Pages are 4 KiB, so 5000 bytes need 2. The memory still has to be mapped before the device can
// use it.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER)(EFI_PCI_IO_PROTOCOL *This, EFI_ALLOCATE_TYPE Type,
                                                                EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                                VOID **HostAddress, UINT64 Attributes);

// Takes the same Pages and HostAddress as the allocation, after the buffer has been unmapped.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_FREE_BUFFER)(EFI_PCI_IO_PROTOCOL *This, UINTN Pages,
                                                            VOID *HostAddress);

// Pushes writes posted by the device out of the bridges into system memory; it doesn't replace
// Unmap.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_FLUSH)(EFI_PCI_IO_PROTOCOL *This);

// Where the function sits: segment, bus, device and function numbers.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION)(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber,
                                                             UINTN *BusNumber, UINTN *DeviceNumber,
                                                             UINTN *FunctionNumber);

// Gets, sets, enables, disables or lists the supported attributes.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_ATTRIBUTES)(EFI_PCI_IO_PROTOCOL *This,
                                                           EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                                           UINT64 Attributes, UINT64 *Result);

// A BAR's attributes and, in new pool, its ACPI address space descriptor.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES)(EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex,
                                                                   UINT64 *Supports, VOID **Resources);

// *Offset and *Length go in as the range wanted within the BAR and come back as the range actually
// changed, which may be larger.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES)(EFI_PCI_IO_PROTOCOL *This, UINT64 Attributes,
                                                                   UINT8 BarIndex, UINT64 *Offset,
                                                                   UINT64 *Length);

struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM        PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM        PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS             Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS             Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS      Pci;
  EFI_PCI_IO_PROTOCOL_COPY_MEM           CopyMem;
  EFI_PCI_IO_PROTOCOL_MAP                Map;
  EFI_PCI_IO_PROTOCOL_UNMAP              Unmap;
  EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER    AllocateBuffer;
  EFI_PCI_IO_PROTOCOL_FREE_BUFFER        FreeBuffer;
  EFI_PCI_IO_PROTOCOL_FLUSH              Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION       GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES         Attributes;
  EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES GetBarAttributes;
  EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES SetBarAttributes;
  // Size in bytes of the option ROM copy at RomImage; 0 when the function has none.
  UINT64                                 RomSize;
  VOID                                   *RomImage;
};

// Counts the pointers ahead of RomSize: 12 single ones and three Read/Write pairs, 12 + 3 * 2 =
// 18, or offset 144 with 8-byte pointers. Callers reach members by offset, so adding or dropping
// one would shift those after it. Swapping two members of equal size would still pass.
static_assert(OFFSET_OF(EFI_PCI_IO_PROTOCOL, RomSize) == 18 * sizeof(VOID *), "PCI I/O member order");
