// The PEI foundation's private instance and the internal interfaces of its
// parts: the PPI database, memory services and HOBs, firmware volumes and
// sections, dependency expressions, image loading, migration, and the
// services table.
#pragma once

#include <PiPei.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Ppi/FirmwareVolume.h>
#include <Ppi/LoadFile.h>
#include <Ppi/Security2.h>

// The build-time limits; the assertions of the foundation name them so.
inline constexpr UINTN _gPcd_FixedAtBuild_PcdKindraMaxPpiSupported = 64;
inline constexpr UINTN _gPcd_FixedAtBuild_PcdKindraMaxFvSupported = 6;
inline constexpr UINTN _gPcd_FixedAtBuild_PcdKindraMaxPeimPerFv = 32;
inline constexpr UINTN kMaxPpi = _gPcd_FixedAtBuild_PcdKindraMaxPpiSupported;
inline constexpr UINTN kMaxFv = _gPcd_FixedAtBuild_PcdKindraMaxFvSupported;
inline constexpr UINTN kMaxPeimPerFv = _gPcd_FixedAtBuild_PcdKindraMaxPeimPerFv;
// Volumes of a format without a volume PPI that are kept until one comes.
inline constexpr UINTN kMaxPendingFv = 5;
inline constexpr UINTN kSectionCacheSize = 16;
inline constexpr UINTN kHoleCount = 3;

#define PEI_FOUNDATION_SIGNATURE SIGNATURE_32('P', 'e', 'i', 'C')

// Module states, one byte per module of a volume.
enum : UINT8 {
  PEIM_STATE_NOT_DISPATCHED = 0,
  PEIM_STATE_DISPATCHED = 1,
  PEIM_STATE_REGISTER_FOR_SHADOW = 2,
  PEIM_STATE_DONE = 3,
};

// The PPI database: PPIs grow up from slot 0, notifications down from the
// last slot (dispatch notifications above callback notifications).
struct PEI_PPI_DATABASE {
  UINTN PpiEnd;
  UINTN NotifyEnd;
  UINTN DispatchNotifyEnd;
  UINTN ProcessedPpiEnd;
  UINTN ProcessedNotifyEnd;
  EFI_PEI_DESCRIPTOR **PpiListPtrs;
};

// One known firmware volume.
struct PEI_FOUNDATION_FV_RECORD {
  EFI_FIRMWARE_VOLUME_HEADER *VolumeHeader;
  EFI_PEI_FIRMWARE_VOLUME_PPI *VolumePpi;
  EFI_PEI_FV_HANDLE FvHandle;
  UINT8 *PeimState;
  EFI_PEI_FILE_HANDLE *FvFileHandles;
  BOOLEAN OrderBuilt;
  UINT32 AuthenticationStatus;
};

// A volume reported in a format that no volume PPI reads yet.
struct PENDING_FV_RECORD {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  UINT32 AuthenticationStatus;
  EFI_PEI_NOTIFY_DESCRIPTOR NotifyDescriptor;
};
static_assert(sizeof(PENDING_FV_RECORD) == 56);

// Decoded encapsulation sections, so that a search does not decode one
// twice.
struct PEI_SECTION_CACHE {
  const VOID *Section[kSectionCacheSize];
  VOID *Output[kSectionCacheSize];
  UINTN OutputSize[kSectionCacheSize];
  UINT32 AuthenticationStatus[kSectionCacheSize];
  UINTN Count;
  UINTN NextIndex;
};

// A part of temporary RAM outside heap and stack, and where it moved.
struct PEI_HOLE_MEMORY {
  UINT64 Base;
  UINT64 Size;
  UINT64 Offset;
  BOOLEAN OffsetPositive;
};

struct PEI_FOUNDATION_INSTANCE;
typedef VOID(EFIAPI *PEI_FOUNDATION_ENTRY)(const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                           const EFI_PEI_PPI_DESCRIPTOR *PpiList,
                                           PEI_FOUNDATION_INSTANCE *OldInstance);

struct PEI_FOUNDATION_INSTANCE {
  UINTN Signature;
  EFI_PEI_SERVICES *ServicesPointer;
  PEI_PPI_DATABASE PpiData;
  UINTN FvCount;
  PEI_FOUNDATION_FV_RECORD *Fv;
  PENDING_FV_RECORD *UnknownFvInfo;
  UINTN PendingFvCount;
  EFI_PEI_FILE_HANDLE *CurrentFvFileHandles;
  UINTN AprioriPlaced;
  UINTN CurrentVolumeIndex;
  UINTN CurrentModuleIndex;
  EFI_PEI_FILE_HANDLE CurrentModuleFile;
  BOOLEAN ModuleLeftUndispatched;
  BOOLEAN ModuleDispatchedThisPass;
  BOOLEAN DispatcherReentered;
  EFI_PEI_HOB_POINTERS HobList;
  BOOLEAN MigrationPending;
  BOOLEAN PeiMemoryInstalled;
  EFI_PEI_SECURITY2_PPI *SecurityPpi;
  EFI_PEI_SERVICES Services;
  EFI_PEI_PPI_DESCRIPTOR *LoadFileDescriptor;
  UINT64 InstalledMemoryBegin;
  UINT64 InstalledMemoryLength;
  UINT64 FreePhysicalMemoryTop;
  UINTN HeapOffset;
  BOOLEAN HeapMovesUp;
  UINTN StackOffset;
  BOOLEAN StackMovesUp;
  PEI_FOUNDATION_ENTRY ShadowedEntry;
  PEI_SECTION_CACHE SectionCache;
  VOID *ImageReadInMemory;
  EFI_GUID *FileGuid;
  EFI_PEI_FILE_HANDLE *FileHandles;
  PEI_HOLE_MEMORY HoleMemory[kHoleCount];
};

// The instance behind a services pointer (the address of ServicesPointer);
// a wrong signature fails "CR has Bad Signature".
PEI_FOUNDATION_INSTANCE *InstanceFromServices(const EFI_PEI_SERVICES **PeiServices);
// The services pointer that modules receive.
inline const EFI_PEI_SERVICES **ServicesOf(PEI_FOUNDATION_INSTANCE *Private) {
  return (const EFI_PEI_SERVICES **)&Private->ServicesPointer;
}

//
// PPI database.
//
// Sets up the empty database (the slot array must already exist).
VOID InitializePpiDatabase(PEI_FOUNDATION_INSTANCE *Private);
EFIAPI EFI_STATUS PeiInstallPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFIAPI EFI_STATUS PeiReInstallPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
EFIAPI EFI_STATUS PeiLocatePpiService(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid, UINTN Instance,
                                      EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
EFIAPI EFI_STATUS PeiNotifyPpi(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
// Runs the dispatch notifications against what was installed since the last
// run, until nothing is left (called between modules).
VOID RunDispatchNotifications(PEI_FOUNDATION_INSTANCE *Private);
// Moves the database's pointers that lie in [Start, Start + Size) by Offset.
VOID ConvertPpiPointers(PEI_FOUNDATION_INSTANCE *Private, UINT64 Start, UINT64 Size, UINTN Offset, BOOLEAN Up);

//
// Memory services and the HOB list.
//
// Writes the PHIT and the end-of-list HOB at the start of temporary RAM.
VOID InitializeHobList(PEI_FOUNDATION_INSTANCE *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData);
EFIAPI EFI_STATUS PeiGetBootMode(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
EFIAPI EFI_STATUS PeiSetBootMode(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
EFIAPI EFI_STATUS PeiGetHobList(const EFI_PEI_SERVICES **PeiServices, VOID **HobList);
EFIAPI EFI_STATUS PeiCreateHob(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob);
EFIAPI EFI_STATUS PeiInstallPeiMemory(const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                      UINT64 MemoryLength);
EFIAPI EFI_STATUS PeiAllocatePages(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory);
EFIAPI EFI_STATUS PeiAllocatePool(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
// Pool for the foundation's own records, zeroed; NULL when the HOB list is
// full.
VOID *AllocateFoundationPool(PEI_FOUNDATION_INSTANCE *Private, UINTN Size);

//
// The services table, status codes and reset.
//
// The table every module receives, with the foundation's own functions.
extern const EFI_PEI_SERVICES gPeiServicesTemplate;
EFIAPI EFI_STATUS PeiReportStatusCode(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                      const EFI_STATUS_CODE_DATA *Data);
EFIAPI EFI_STATUS PeiResetSystem(const EFI_PEI_SERVICES **PeiServices);
EFIAPI VOID PeiResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);
EFIAPI EFI_STATUS PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);

// Status code values the foundation reports.
inline constexpr EFI_STATUS_CODE_VALUE kPeiCoreEntry = 0x03020000;
inline constexpr EFI_STATUS_CODE_VALUE kPeiModuleBegin = 0x03020002;
inline constexpr EFI_STATUS_CODE_VALUE kPeiModuleEnd = 0x03020003;
inline constexpr EFI_STATUS_CODE_VALUE kPeiNoResetPpi = 0x03021000;
inline constexpr EFI_STATUS_CODE_VALUE kPeiNoDxeIplPpi = 0x03021001;

//
// Firmware volumes, files and sections.
//
#define PEI_FW_VOL_SIGNATURE SIGNATURE_32('P', 'F', 'W', 'V')

// The record behind each of the two volume PPIs; only Ffs3Instance differs.
struct PEI_FW_VOL_INSTANCE {
  UINT32 Signature;
  UINTN Ffs3Instance;
  EFI_PEI_FIRMWARE_VOLUME_PPI Ppi;
};
extern PEI_FW_VOL_INSTANCE gPeiFfs2FwVol;
extern PEI_FW_VOL_INSTANCE gPeiFfs3FwVol;
extern EFI_PEI_PPI_DESCRIPTOR gPeiFfs2FwVolDescriptor;
extern EFI_PEI_PPI_DESCRIPTOR gPeiFfs3FwVolDescriptor;

BOOLEAN IsFfs3Volume(const EFI_FIRMWARE_VOLUME_HEADER *Volume);
// The offset of a volume's first file.
UINT64 FirstFileOffset(const EFI_FIRMWARE_VOLUME_HEADER *Volume);
// A file's header size and whole size; FALSE unless the whole file lies in
// the volume.
BOOLEAN FileExtent(const EFI_FIRMWARE_VOLUME_HEADER *Volume, const EFI_FFS_FILE_HEADER *File, UINT32 *HeaderSize,
                   UINT64 *Size);
// The next file (after *FileHandle, or the first) named FileName or of
// SearchType (0xFF: every file the dispatcher can run).
EFI_STATUS FindFileInVolume(const EFI_FIRMWARE_VOLUME_HEADER *Volume, const EFI_GUID *FileName,
                            EFI_FV_FILETYPE SearchType, EFI_PEI_FILE_HANDLE *FileHandle);
// The known volume that holds a file (the innermost), or NULL.
PEI_FOUNDATION_FV_RECORD *FindVolumeRecordOfFile(PEI_FOUNDATION_INSTANCE *Private, const VOID *FileHandle);
// The record of a volume handle, or NULL.
PEI_FOUNDATION_FV_RECORD *FindVolumeRecord(PEI_FOUNDATION_INSTANCE *Private, EFI_PEI_FV_HANDLE FvHandle);

EFIAPI EFI_STATUS PeiFindSectionByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                                       EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
EFIAPI EFI_STATUS PeiFindSectionByType2(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                                        UINTN SearchInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                        UINT32 *AuthenticationStatus);
// Searches the sections in [Sections, Sections + SectionsSize) for the
// *Counter-th of SectionType, opening encapsulation sections; DataSize
// (optional) receives the found section's data size.
EFI_STATUS ProcessFfsSection(PEI_FOUNDATION_INSTANCE *Private, EFI_SECTION_TYPE SectionType, UINTN *Counter,
                             const VOID *Sections, UINT64 SectionsSize, VOID **SectionData, UINT64 *DataSize,
                             UINT32 *AuthenticationStatus, BOOLEAN Ffs3);
// The first section of SectionType of a file in a known volume, with its
// data size and authentication status (both optional).
EFI_STATUS FindFirstSection(PEI_FOUNDATION_INSTANCE *Private, EFI_PEI_FILE_HANDLE FileHandle,
                            EFI_SECTION_TYPE SectionType, VOID **SectionData, UINT64 *DataSize,
                            UINT32 *AuthenticationStatus);

//
// Image loading.
//
// The foundation's own load-file PPI and its descriptor.
extern EFI_PEI_LOAD_FILE_PPI gPeiLoadFilePpi;
extern EFI_PEI_PPI_DESCRIPTOR gPeiLoadFileDescriptor;
// Loads a module's TE or PE32 image: in place before permanent memory (and
// for stripped images, and PEI files on an S3 resume), else into pages.
EFI_STATUS LoadPeimImage(PEI_FOUNDATION_INSTANCE *Private, EFI_PEI_FILE_HANDLE FileHandle,
                         EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                         UINT32 *AuthenticationState);
// Tries every installed load-file PPI in turn; a reload for shadowing
// (PeimState 2) needs an image with relocations.
EFI_STATUS LoadImageForDispatch(PEI_FOUNDATION_INSTANCE *Private, EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                                EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);

EFIAPI EFI_STATUS PeiFfsFindNextVolume(const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE *VolumeHandle);
EFIAPI EFI_STATUS PeiFfsFindNextFile(const EFI_PEI_SERVICES **PeiServices, EFI_FV_FILETYPE SearchType,
                                     const EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFIAPI EFI_STATUS PeiFfsFindFileByName(const EFI_GUID *FileName, const EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE *FileHandle);
EFIAPI EFI_STATUS PeiFfsGetFileInfo(const EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
EFIAPI EFI_STATUS PeiFfsGetFileInfo2(const EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
EFIAPI EFI_STATUS PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);
EFIAPI EFI_STATUS PeiFfsFindSectionData(const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
EFIAPI EFI_STATUS PeiFfsFindSectionData3(const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                         UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                         UINT32 *AuthenticationStatus);

//
// Dependency expressions.
//
// Evaluates the Length bytes of a PEI dependency expression against the PPI
// database; an expression that runs past its end is FALSE.
BOOLEAN EvaluatePeimDepex(PEI_FOUNDATION_INSTANCE *Private, const UINT8 *Expression, UINTN Length);

//
// Volumes found during dispatch.
//
// Opens a firmware-volume image file as a new volume (reported through the
// volume-information PPIs and FV HOBs).
EFI_STATUS OpenFvImageFile(PEI_FOUNDATION_INSTANCE *Private, PEI_FOUNDATION_FV_RECORD *ParentRecord,
                           EFI_PEI_FILE_HANDLE FileHandle);
// The callback notification on both volume-information PPIs.
EFIAPI EFI_STATUS OnFvInfoInstalled(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                    VOID *Ppi);
// The notification on a volume PPI for volumes reported before it.
EFIAPI EFI_STATUS ProcessPendingVolumes(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi);

//
// The main routine and the dispatcher.
//
// The image entry and the main routine (OldInstance: the migrated instance
// on the re-entries). They do not return.
IMAGE_EXPORT EFIAPI VOID KindraEntry(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFIAPI VOID PeiFoundationMain(const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList,
                              PEI_FOUNDATION_INSTANCE *OldInstance);
// The first entry's set-up of a zeroed instance: services table, PHIT, the
// instance's arrays, the PPI database, the volume PPIs, the boot volume and
// the foundation's notifications and load-file PPI.
VOID InitializeFoundation(PEI_FOUNDATION_INSTANCE *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData);
// Runs every module that can run, pass after pass, until a pass runs none.
VOID PeiDispatcher(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_INSTANCE *Private);
// Whether a loaded module may run: the security PPI's verdict, or without
// one, EFI_SECURITY_VIOLATION for a signed image whose test failed or was
// not made.
EFI_STATUS VerifyPeim(PEI_FOUNDATION_INSTANCE *Private, UINT32 AuthenticationStatus, EFI_PEI_FV_HANDLE FvHandle,
                      EFI_PEI_FILE_HANDLE FileHandle);
// Moves the phase to permanent memory once InstallPeiMemory was called;
// returns at once otherwise.
VOID MigrateToPermanentMemory(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_INSTANCE *Private);
// The new stack's size: half the installed memory in whole pages, at most
// 128 KiB.
UINT64 PermanentStackSize(UINT64 InstalledMemoryLength);

// The stub PPIs that the services table points at until a platform module
// replaces them.
extern EFI_PEI_CPU_IO_PPI gPeiCpuIoStub;
extern EFI_PEI_PCI_CFG2_PPI gPeiPciCfgStub;
