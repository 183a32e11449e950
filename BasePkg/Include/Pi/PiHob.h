// Hand-off blocks: the records the PEI phase leaves for DXE, in one list of
// 8-byte aligned records closed by an end-of-list HOB.
#pragma once

#include <Uefi/UefiMultiPhase.h>
#include <Pi/PiBootMode.h>

//
// HOB types.
//
#define EFI_HOB_TYPE_HANDOFF             0x0001
// The memory allocation HOB variants share this one type value; a reader tells stack, BSP store
// and module records apart by the GUID in the allocation header's Name.
#define EFI_HOB_TYPE_MEMORY_ALLOCATION   0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION      0x0004
#define EFI_HOB_TYPE_FV                  0x0005
#define EFI_HOB_TYPE_CPU                 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL         0x0007
#define EFI_HOB_TYPE_FV2                 0x0009
#define EFI_HOB_TYPE_LOAD_PEIM_UNUSED    0x000A
#define EFI_HOB_TYPE_UEFI_CAPSULE        0x000B
#define EFI_HOB_TYPE_FV3                 0x000C
// Marks a HOB as retired in place. The record keeps its HobLength, so a walk still steps over it
// and the HOBs after it need not move.
#define EFI_HOB_TYPE_UNUSED              0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST     0xFFFF

// The header every HOB starts with; HobLength counts the whole HOB.
typedef struct {
  UINT16 HobType;
  // Being 16 bits wide and a multiple of 8 to keep the next HOB aligned, the length can be at most
  // 65528 (0xFFF8). It must never be 0, since GET_NEXT_HOB would then return the same HOB and a
  // walk would not end.
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

//
// The phase hand-off information table: the first HOB of the list.
//
#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

// The addresses are 64-bit integers rather than pointers, so the layout is the same for a 32-bit
// PEI and a 64-bit DXE: 8 + 4 + 4 + 5 * 8 = 56 bytes.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32                 Version;
  EFI_BOOT_MODE          BootMode;
  EFI_PHYSICAL_ADDRESS   EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS   EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS   EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS   EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS   EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;

//
// Memory allocations.
//
typedef struct {
  EFI_GUID             Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64               MemoryLength;
  EFI_MEMORY_TYPE      MemoryType;
  // Fills the descriptor to 16 + 8 + 8 + 4 + 4 = 40 bytes, which makes the plain allocation HOB 48
  // bytes long, a multiple of 8.
  UINT8                Reserved[4];
} EFI_HOB_MEMORY_ALLOCATION_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER           Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION;

typedef struct {
  EFI_HOB_GENERIC_HEADER           Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION_STACK;

typedef struct {
  EFI_HOB_GENERIC_HEADER           Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION_BSP_STORE;

// The first 48 bytes match EFI_HOB_MEMORY_ALLOCATION, so code that only needs the range and memory
// type can read a module record through the plain struct.
typedef struct {
  EFI_HOB_GENERIC_HEADER           Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER MemoryAllocationHeader;
  EFI_GUID                         ModuleName;
  EFI_PHYSICAL_ADDRESS             EntryPoint;
} EFI_HOB_MEMORY_ALLOCATION_MODULE;

//
// Resource descriptors.
//
typedef UINT32 EFI_RESOURCE_TYPE;

#define EFI_RESOURCE_SYSTEM_MEMORY        0x00000000
#define EFI_RESOURCE_MEMORY_MAPPED_IO     0x00000001
#define EFI_RESOURCE_IO                   0x00000002
#define EFI_RESOURCE_FIRMWARE_DEVICE      0x00000003
#define EFI_RESOURCE_MEMORY_MAPPED_IO_PORT 0x00000004
#define EFI_RESOURCE_MEMORY_RESERVED      0x00000005
#define EFI_RESOURCE_IO_RESERVED          0x00000006
#define EFI_RESOURCE_MEMORY_UNACCEPTED    0x00000007
// One past the last resource type, for range checks; it has to move up when a type is added.
#define EFI_RESOURCE_MAX_MEMORY_TYPE      0x00000008

typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;

#define EFI_RESOURCE_ATTRIBUTE_PRESENT                 0x00000001
#define EFI_RESOURCE_ATTRIBUTE_INITIALIZED             0x00000002
#define EFI_RESOURCE_ATTRIBUTE_TESTED                  0x00000004
#define EFI_RESOURCE_ATTRIBUTE_SINGLE_BIT_ECC          0x00000008
#define EFI_RESOURCE_ATTRIBUTE_MULTIPLE_BIT_ECC        0x00000010
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_1          0x00000020
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_2          0x00000040
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED          0x00000080
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED         0x00000100
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED     0x00000200
// The cacheability bits can be set together to list the modes a range supports: all four from here
// to WRITE_BACK_CACHEABLE give 0x3C00.
#define EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE             0x00000400
#define EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE       0x00000800
#define EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE 0x00001000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE    0x00002000
#define EFI_RESOURCE_ATTRIBUTE_16_BIT_IO               0x00004000
#define EFI_RESOURCE_ATTRIBUTE_32_BIT_IO               0x00008000
#define EFI_RESOURCE_ATTRIBUTE_64_BIT_IO               0x00010000
#define EFI_RESOURCE_ATTRIBUTE_UNCACHED_EXPORTED       0x00020000
#define EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTED     0x00040000
#define EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTABLE   0x00080000
// The PROTECTABLE bits say that a protection can be applied, the PROTECTED bits that it is in
// force, so a test for one does not answer the other.
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTABLE        0x00100000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTABLE       0x00200000
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTABLE   0x00400000
#define EFI_RESOURCE_ATTRIBUTE_PERSISTENT              0x00800000
#define EFI_RESOURCE_ATTRIBUTE_PERSISTABLE             0x01000000
#define EFI_RESOURCE_ATTRIBUTE_MORE_RELIABLE           0x02000000

typedef struct {
  EFI_HOB_GENERIC_HEADER      Header;
  EFI_GUID                    Owner;
  EFI_RESOURCE_TYPE           ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  // The range covers PhysicalStart up to, but not including, PhysicalStart + ResourceLength. For
  // the I/O resource types these are port numbers, not memory addresses.
  EFI_PHYSICAL_ADDRESS        PhysicalStart;
  UINT64                      ResourceLength;
} EFI_HOB_RESOURCE_DESCRIPTOR;

//
// A GUID HOB: a GUID-named record whose data follows the header.
//
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID               Name;
} EFI_HOB_GUID_TYPE;

//
// Firmware volumes.
//
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS   BaseAddress;
  UINT64                 Length;
} EFI_HOB_FIRMWARE_VOLUME;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS   BaseAddress;
  UINT64                 Length;
  EFI_GUID               FvName;
  EFI_GUID               FileName;
} EFI_HOB_FIRMWARE_VOLUME2;

// BaseAddress and Length sit at the same offsets in all three volume HOBs, but the names do not:
// FvName is at offset 24 in EFI_HOB_FIRMWARE_VOLUME2 and at 32 here, after the status, the flag
// and padding. Choose the struct by HobType before reading them.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS   BaseAddress;
  UINT64                 Length;
  UINT32                 AuthenticationStatus;
  BOOLEAN                ExtractedFv;
  EFI_GUID               FvName;
  EFI_GUID               FileName;
} EFI_HOB_FIRMWARE_VOLUME3;

//
// The processor's address widths.
//
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  // Both widths are counts of address bits: 48 means a space of 2^48 bytes.
  UINT8                  SizeOfMemorySpace;
  UINT8                  SizeOfIoSpace;
  UINT8                  Reserved[6];
} EFI_HOB_CPU;

// The pool memory itself follows the header inside the HOB, so the 16-bit HobLength limits one
// allocation to 65528 - 8 = 65520 bytes.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
} EFI_HOB_MEMORY_POOL;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS   BaseAddress;
  UINT64                 Length;
} EFI_HOB_UEFI_CAPSULE;

// A HOB seen as any of its kinds.
typedef union {
  // All members share one pointer value. Check Header->HobType before using a typed member, since
  // nothing in the union records which kind is valid.
  EFI_HOB_GENERIC_HEADER              *Header;
  EFI_HOB_HANDOFF_INFO_TABLE          *HandoffInformationTable;
  EFI_HOB_MEMORY_ALLOCATION           *MemoryAllocation;
  EFI_HOB_MEMORY_ALLOCATION_BSP_STORE *MemoryAllocationBspStore;
  EFI_HOB_MEMORY_ALLOCATION_STACK     *MemoryAllocationStack;
  EFI_HOB_MEMORY_ALLOCATION_MODULE    *MemoryAllocationModule;
  EFI_HOB_RESOURCE_DESCRIPTOR         *ResourceDescriptor;
  EFI_HOB_GUID_TYPE                   *Guid;
  EFI_HOB_FIRMWARE_VOLUME             *FirmwareVolume;
  EFI_HOB_FIRMWARE_VOLUME2            *FirmwareVolume2;
  EFI_HOB_FIRMWARE_VOLUME3            *FirmwareVolume3;
  EFI_HOB_CPU                         *Cpu;
  EFI_HOB_MEMORY_POOL                 *Pool;
  EFI_HOB_UEFI_CAPSULE                *Capsule;
  UINT8                               *Raw;
} EFI_PEI_HOB_POINTERS;

//
// Walking the list. The macros take a HOB as any pointer or as the union
// above; each reads the header through a converted pointer value, never
// by reinterpreting the argument's own storage, so the optimiser's
// aliasing rules hold.
//
inline EFI_HOB_GENERIC_HEADER *HobGenericHeader(const VOID *HobStart) {
  // Takes any object pointer through the implicit conversion to const VOID * and drops the const,
  // so the macros also allow writing to a HOB. A null pointer is not caught.
  return (EFI_HOB_GENERIC_HEADER *)HobStart;
}
// Chosen when the union itself is passed. Passing its address would select the overload above and
// read the union's own storage as a HOB.
inline EFI_HOB_GENERIC_HEADER *HobGenericHeader(const EFI_PEI_HOB_POINTERS &HobStart) {
  return HobStart.Header;
}
#define GET_HOB_TYPE(HobStart)   (HobGenericHeader(HobStart)->HobType)
#define GET_HOB_LENGTH(HobStart) (HobGenericHeader(HobStart)->HobLength)
// A HOB at 0x1000 with length 48 leads to 0x1030. The argument is evaluated twice, so it must have
// no side effects. Test END_OF_HOB_LIST first, because no HOB follows the terminator.
#define GET_NEXT_HOB(HobStart)   (VOID *)((UINT8 *)HobGenericHeader(HobStart) + GET_HOB_LENGTH(HobStart))
#define END_OF_HOB_LIST(HobStart) (GET_HOB_TYPE(HobStart) == (UINT16)EFI_HOB_TYPE_END_OF_HOB_LIST)
// The data starts 8 + 16 = 24 bytes into the HOB and so is 8-byte aligned too. The type is not
// checked here; the caller must know it is a GUID HOB.
#define GET_GUID_HOB_DATA(HobStart) \
  (VOID *)((UINT8 *)HobGenericHeader(HobStart) + sizeof(EFI_HOB_GUID_TYPE))
// This includes alignment padding: 10 bytes of data need 34, rounded up to a HobLength of 40, and
// the result is 16. Data whose exact size matters has to carry its own length.
#define GET_GUID_HOB_DATA_SIZE(HobStart) (UINT16)(GET_HOB_LENGTH(HobStart) - sizeof(EFI_HOB_GUID_TYPE))

// Each size asserted here is a multiple of 8, so a HOB of exactly that size leaves the next one
// aligned.
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header");
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "phase hand-off HOB");
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48, "memory allocation HOB");
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE) == 72, "module allocation HOB");
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48, "resource descriptor HOB");
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB");
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24, "firmware volume HOB");
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56, "firmware volume 2 HOB");
static_assert(sizeof(EFI_HOB_CPU) == 16, "CPU HOB");
