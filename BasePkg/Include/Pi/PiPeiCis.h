// The PEI phase's core interfaces: the services table that every PEI module
// receives, the PPI and notification descriptors of the PPI database, the
// hand-off record from the reset-vector stage, and the entry points.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Uefi/UefiSpec.h>
#include <Pi/PiBootMode.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <Pi/PiHob.h>
#include <Pi/PiStatusCode.h>

// The PI status values beyond UEFI's (the second shares its number with
// EFI_COMPROMISED_DATA, as the PI headers define it).
#define EFI_REQUEST_UNLOAD_IMAGE ENCODE_ERROR(32)
// Both values go through ENCODE_ERROR, so a caller compares with the macro and not with the bare
// numbers 32 or 33.
#define EFI_NOT_AVAILABLE_YET    ENCODE_ERROR(33)

// The authentication status of a section or a volume: how (and whether) its
// signature was checked.
#define EFI_AUTH_STATUS_PLATFORM_OVERRIDE 0x01u
// The bits combine, so test them one at a time: 0x06 is signed but not tested, 0x0A is signed with
// a failed test, and 0 has none of the four set.
#define EFI_AUTH_STATUS_IMAGE_SIGNED      0x02u
#define EFI_AUTH_STATUS_NOT_TESTED        0x04u
#define EFI_AUTH_STATUS_TEST_FAILED       0x08u
// The union of the four bits above (1 + 2 + 4 + 8 = 15); a new status bit has to be added here as
// well.
#define EFI_AUTH_STATUS_ALL               0x0Fu

// A firmware volume and a file in it: the addresses of their headers.
typedef VOID *EFI_PEI_FV_HANDLE;
// Both handles are plain VOID pointers, so the compiler accepts a file handle where a volume
// handle is wanted. In a parameter, const before either name fixes the pointer itself and not the
// header behind it.
typedef VOID *EFI_PEI_FILE_HANDLE;

// Declared ahead because the function types below take pointers to these structures before their
// members are known. A source that calls through the CPU I/O interface also needs Ppi/CpuIo.h,
// which completes that type.
typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct _EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;
typedef struct _EFI_PEI_CPU_IO_PPI EFI_PEI_CPU_IO_PPI;
typedef struct _EFI_PEI_PCI_CFG2_PPI EFI_PEI_PCI_CFG2_PPI;

//
// Descriptors of the PPI database: a list ends at the descriptor whose
// flags have EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST.
//
#define EFI_PEI_PPI_DESCRIPTOR_PIC             0x00000001u
#define EFI_PEI_PPI_DESCRIPTOR_PPI             0x00000010u
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020u
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040u
// A mask of both notification kinds (0x20 + 0x40): a non-zero AND with Flags marks a notification,
// whichever kind it is.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES    0x00000060u
// The marked descriptor is itself the last real entry and not an empty one after it. A list of one
// PPI therefore has Flags 0x80000010, and a list without this bit would be read past its end.
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST  0x80000000u

// A PPI: its GUID and its interface (which may be NULL for a signal).
typedef struct {
  UINTN           Flags;
  const EFI_GUID *Guid;
  VOID           *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

// Called with the services table, the notification's own descriptor and
// the interface of the PPI that was installed.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

// Has the same shape as the PPI descriptor, with the function where that one holds the interface
// pointer. The union below depends on this.
struct _EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN                       Flags;
  const EFI_GUID             *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

// A database slot seen as either kind.
typedef union {
  // Flags and Guid lie at offsets 0 and 8 in both views, so Flags can be read through either
  // member to learn the kind. Only then is it clear whether the word at offset 16 is a function or
  // an interface.
  EFI_PEI_NOTIFY_DESCRIPTOR Notify;
  EFI_PEI_PPI_DESCRIPTOR    Ppi;
} EFI_PEI_DESCRIPTOR;

//
// What the reset-vector stage hands to the PEI foundation.
//
typedef struct {
  // Six bytes of padding follow this 16-bit field, so the eight pointer-sized members start at
  // offset 8 and the record takes 8 + 8 * 8 = 72 bytes, as asserted below.
  UINT16 DataSize;
  VOID  *BootFirmwareVolumeBase;
  UINTN  BootFirmwareVolumeSize;
  VOID  *TemporaryRamBase;
  UINTN  TemporaryRamSize;
  VOID  *PeiTemporaryRamBase;
  UINTN  PeiTemporaryRamSize;
  VOID  *StackBase;
  UINTN  StackSize;
} EFI_SEC_PEI_HAND_OFF;

// The foundation's entry: the hand-off record and an optional PPI list.
typedef VOID(EFIAPI *EFI_PEI_CORE_ENTRY_POINT)(const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                               const EFI_PEI_PPI_DESCRIPTOR *PpiList);
// A PEI module's entry: its file and the services table.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES **PeiServices);

//
// File and volume information.
//
typedef struct {
  // BufferSize ends at offset 36 and the structure is padded to 40, which leaves room for the
  // extra field of the next type.
  EFI_GUID               FileName;
  EFI_FV_FILETYPE        FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID                  *Buffer;
  UINT32                 BufferSize;
} EFI_FV_FILE_INFO;

typedef struct {
  EFI_GUID               FileName;
  EFI_FV_FILETYPE        FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID                  *Buffer;
  UINT32                 BufferSize;
  // Takes the four bytes that are padding in EFI_FV_FILE_INFO, so both records are 40 bytes and
  // their size can't tell them apart. Only the service that was called says whether this field was
  // filled in.
  UINT32                 AuthenticationStatus;
} EFI_FV_FILE_INFO2;

typedef struct {
  EFI_FVB_ATTRIBUTES_2 FvAttributes;
  EFI_GUID             FvFormat;
  EFI_GUID             FvName;
  // The attributes and two GUIDs take 36 bytes; four bytes of padding bring this pointer to offset
  // 40 and the whole record to 56.
  VOID                *FvStart;
  UINT64               FvSize;
} EFI_FV_INFO;

//
// The services.
//
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR *PpiList);
// OldPpi is named by the address of its descriptor and not by GUID, since several PPIs may share a
// GUID. LocatePpi can supply that address through its descriptor output.
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                  const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Descriptor and Ppi are optional outputs.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                               VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);

typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);

typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES **PeiServices, VOID **HobList);
// Length counts the whole HOB with its header. It is 16 bits wide and HOBs are sized in multiples
// of 8, so one HOB can't exceed 0xFFF8 bytes; larger data must be split or kept elsewhere and
// pointed to.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                               VOID **Hob);

// Instance counts from 0, so a caller walks the volumes by raising it until the call returns an
// error.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_VOLUME2)(const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                                          EFI_PEI_FV_HANDLE *VolumeHandle);
// FileHandle is both input and output: start with NULL, then pass each returned handle back to get
// the next match. Resetting it inside the loop would find the first file again.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_FILE2)(const EFI_PEI_SERVICES **PeiServices,
                                                        EFI_FV_FILETYPE SearchType,
                                                        const EFI_PEI_FV_HANDLE FvHandle,
                                                        EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2)(const EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
// Adds to the previous service a zero-based SectionInstance, for files with several sections of
// one type, and an authentication status made of the EFI_AUTH_STATUS bits.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA3)(const EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                           UINT32 *AuthenticationStatus);

// MemoryLength is in bytes, unlike the page count that the next service takes.
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PEI_MEMORY)(const EFI_PEI_SERVICES **PeiServices,
                                                       EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
// Pages counts 4 KiB units, so 3 asks for 0x3000 bytes. The result is a number of type
// EFI_PHYSICAL_ADDRESS and needs a cast before it is used as a pointer.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_PAGES)(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                   UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
// The services table has no member that frees pool or pages, so repeated allocation in a loop
// keeps using up memory.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
typedef VOID(EFIAPI *EFI_PEI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
// Size comes before Value, the reverse of C's memset. Arguments in memset's order still compile:
// (Buffer, 0xFF, 16) would write 255 bytes of value 16.
typedef VOID(EFIAPI *EFI_PEI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);

// Type and Value are both UINT32, so swapping them goes unnoticed by the compiler. A major error
// has Type EFI_ERROR_CODE | EFI_ERROR_MAJOR, which is 0x80000002.
typedef EFI_STATUS(EFIAPI *EFI_PEI_REPORT_STATUS_CODE)(const EFI_PEI_SERVICES **PeiServices,
                                                       EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                       UINT32 Instance, const EFI_GUID *CallerId,
                                                       const EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RESET_SYSTEM)(const EFI_PEI_SERVICES **PeiServices);
// Unlike the older reset above, it takes no services table and returns nothing, so a caller gets
// no status to act on.
typedef VOID(EFIAPI *EFI_PEI_RESET2_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                            VOID *ResetData);

// The volume is passed by value, so the call can't report which volume held the file; the volume
// PPI's FindFileByName takes a pointer for that.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_BY_NAME)(const EFI_GUID *FileName, const EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO)(const EFI_PEI_FILE_HANDLE FileHandle,
                                                      EFI_FV_FILE_INFO *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO2)(const EFI_PEI_FILE_HANDLE FileHandle,
                                                       EFI_FV_FILE_INFO2 *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_VOLUME_INFO)(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);
// A module passes its own file handle to be run again from permanent memory. Its entry point is
// then entered twice, so it must tell the two runs apart by the status returned here.
typedef EFI_STATUS(EFIAPI *EFI_PEI_REGISTER_FOR_SHADOW)(EFI_PEI_FILE_HANDLE FileHandle);

// Stored little-endian, the low byte 0x50 ('P') comes first in memory, so a dump of the table
// starts with readable text.
#define PEI_SERVICES_SIGNATURE 0x5652455320494550ULL  // "PEI SERV"
#define PEI_SERVICES_REVISION  0x00010028u

// Modules built separately reach the services by fixed offset. Inserting, removing or moving a
// member would make them call the wrong function, so additions belong at the end, with the
// assertions updated.
struct _EFI_PEI_SERVICES {
  // Takes 24 bytes, which is why the member offsets asserted below all start from 24.
  EFI_TABLE_HEADER Hdr;

  // The PPI database.
  EFI_PEI_INSTALL_PPI   InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI    LocatePpi;
  EFI_PEI_NOTIFY_PPI    NotifyPpi;

  // The boot mode.
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;

  // The HOB list.
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB   CreateHob;

  // Firmware volumes.
  EFI_PEI_FFS_FIND_NEXT_VOLUME2  FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2    FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;

  // Memory.
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES     AllocatePages;
  EFI_PEI_ALLOCATE_POOL      AllocatePool;
  EFI_PEI_COPY_MEM           CopyMem;
  EFI_PEI_SET_MEM            SetMem;

  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM       ResetSystem;

  // The processor's and PCI configuration access, which platform modules
  // may replace.
  EFI_PEI_CPU_IO_PPI   *CpuIo;
  // These two are pointers to interfaces and not functions. As they can be replaced, read them
  // from the table at each use and don't keep a copy.
  EFI_PEI_PCI_CFG2_PPI *PciCfg;

  // Added in later revisions.
  EFI_PEI_FFS_FIND_BY_NAME       FfsFindFileByName;
  // From here on, a table of an earlier revision may end before the member; the revision and size
  // in Hdr tell whether it is there.
  EFI_PEI_FFS_GET_FILE_INFO      FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO    FfsGetVolumeInfo;
  EFI_PEI_REGISTER_FOR_SHADOW    RegisterForShadow;
  EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  EFI_PEI_FFS_GET_FILE_INFO2     FfsGetFileInfo2;
  EFI_PEI_RESET2_SYSTEM          ResetSystem2;
};

// Three 8-byte fields. This holds only with 64-bit pointers, so these assertions also stop a
// 32-bit build.
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24, "PPI descriptor");
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24, "notification descriptor");
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) == 72, "hand-off record");
static_assert(OFFSET_OF(EFI_SEC_PEI_HAND_OFF, StackSize) == 64, "hand-off record");
static_assert(sizeof(EFI_FV_FILE_INFO) == 40, "file information");
static_assert(sizeof(EFI_FV_FILE_INFO2) == 40, "file information 2");
static_assert(OFFSET_OF(EFI_FV_FILE_INFO2, AuthenticationStatus) == 36, "file information 2");
static_assert(sizeof(EFI_FV_INFO) == 56, "volume information");
// 24 bytes of header and 27 pointers of 8 bytes: 24 + 216 = 240.
static_assert(sizeof(EFI_PEI_SERVICES) == 240, "the services table has 27 members");
static_assert(OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == 24, "member order");
// Six members come before GetHobList, so it lies at 72. These checks mostly pin the first member
// of a group; two pointers swapped inside a group keep the same offsets, so that order must be
// kept by hand.
static_assert(OFFSET_OF(EFI_PEI_SERVICES, GetHobList) == 24 + 6 * 8, "member order");
static_assert(OFFSET_OF(EFI_PEI_SERVICES, InstallPeiMemory) == 24 + 11 * 8, "member order");
static_assert(OFFSET_OF(EFI_PEI_SERVICES, ReportStatusCode) == 24 + 16 * 8, "member order");
static_assert(OFFSET_OF(EFI_PEI_SERVICES, CpuIo) == 24 + 18 * 8, "member order");
static_assert(OFFSET_OF(EFI_PEI_SERVICES, FfsFindFileByName) == 24 + 20 * 8, "member order");
static_assert(OFFSET_OF(EFI_PEI_SERVICES, RegisterForShadow) == 24 + 23 * 8, "member order");
static_assert(OFFSET_OF(EFI_PEI_SERVICES, ResetSystem2) == 24 + 26 * 8, "member order");
