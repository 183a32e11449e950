// Tessary, the RAM disk driver: what its parts share. A RAM disk is a range
// of memory shown as a block device; each has a record in RamDiskList, and
// the disks in reserved memory are described to the operating system in
// the ACPI NFIT.
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Protocol/AcpiSystemDescriptionTable.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BlockIo2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/RamDisk.h>

// The driver's own GUID: its file's name, and the protocol under which the
// page record is installed beside the RAM disk protocol.
#define TESSARY_GUID \
  { 0x28A03FF4, 0x12B3, 0x4305, { 0xA4, 0x17, 0xBB, 0x1A, 0x4F, 0x94, 0x08, 0x1E } }
inline constexpr EFI_GUID gTessaryGuid = TESSARY_GUID;

inline constexpr UINT64 RAM_DISK_RECORD_SIGNATURE = SIGNATURE_32('R', 'D', 'S', 'K');
inline constexpr UINTN RAM_DISK_PAGE_SIGNATURE = SIGNATURE_32('R', 'C', 'F', 'G');
inline constexpr UINT32 RAM_DISK_BLOCK_SIZE = 512;

// Who owns a disk's memory: the caller that registered it, or the driver
// (a disk the page made from pool, freed with the disk).
enum : UINT32 { RamDiskCreateOthers = 0, RamDiskCreateHii = 1 };

struct RAM_DISK_RECORD {
  UINT64 Signature;
  EFI_HANDLE Handle;
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO2_PROTOCOL BlockIo2;
  EFI_BLOCK_IO_MEDIA Media;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  UINT64 StartingAddr;
  UINT64 Size;
  EFI_GUID TypeGuid;
  UINT16 InstanceNumber;
  UINT32 CreateMethod;
  BOOLEAN InNfit;
  EFI_QUESTION_ID ListQuestionId;
  BOOLEAN MarkedForRemoval;
  LIST_LINK Link;
};

struct RAM_DISK_PAGE_RECORD {
  UINTN Signature;
  UINT64 Size;
  UINT8 MemoryType;  // 0 boot-services data, 1 reserved memory
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HANDLE DriverHandle;
  EFI_HII_HANDLE HiiHandle;
};

// The record of a list link, a block I/O or a block I/O 2 instance; a wrong
// signature is an assertion.
RAM_DISK_RECORD *RamDiskRecordOfLink(LIST_LINK *Link);
RAM_DISK_RECORD *RamDiskRecordOfBlockIo(EFI_BLOCK_IO_PROTOCOL *BlockIo);
RAM_DISK_RECORD *RamDiskRecordOfBlockIo2(EFI_BLOCK_IO2_PROTOCOL *BlockIo2);

extern LIST_LINK RamDiskList;
extern EFI_HANDLE RamDiskProtocolHandle;
extern EFI_ACPI_TABLE_PROTOCOL *AcpiTableInterface;
extern EFI_ACPI_SDT_PROTOCOL *AcpiSdtInterface;

// The RAM disk protocol's two members.
EFIAPI EFI_STATUS RamDiskProtocolRegister(UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
                                          EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                                          EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFIAPI EFI_STATUS RamDiskProtocolUnregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Takes a disk away: its protocols, its place in the list, its memory when
// the driver owns it, its path and its record.
VOID RemoveRamDisk(RAM_DISK_RECORD *Record);

// Fills the record's block I/O, block I/O 2 and media.
VOID RamDiskInitBlockIo(RAM_DISK_RECORD *Record);

// The ready-to-boot notification that locates the ACPI protocols and
// publishes the disks registered so far.
EFIAPI VOID RamDiskAcpiCheck(EFI_EVENT Event, VOID *Context);
// Tells the entry's bookkeeping that the ready-to-boot event has been
// closed by its notification.
VOID ForgetReadyToBootEvent();
// Adds a disk in reserved memory to the NFIT (creating it and installing
// the driver's SSDT when there is none); EFI_NOT_FOUND for a disk outside
// reserved memory.
EFI_STATUS RamDiskPublishNfit(RAM_DISK_RECORD *Record);
// Takes a published disk's structure out of the NFIT (the NFIT and the SSDT
// out when it was the last).
EFI_STATUS RamDiskUnpublishNfit(RAM_DISK_RECORD *Record);

// The setup page: installed at entry, removed at unload.
EFI_STATUS InstallRamDiskPage(RAM_DISK_PAGE_RECORD *Page);
VOID RemoveRamDiskPage(RAM_DISK_PAGE_RECORD *Page);
