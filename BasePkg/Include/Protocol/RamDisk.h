// The RAM disk protocol: memory ranges registered as block devices, each
// with a RAM Disk node at the end of its device path.
#pragma once

#include <Protocol/DevicePath.h>
#include <Uefi/UefiBaseType.h>

#define EFI_RAM_DISK_PROTOCOL_GUID \
  { 0xAB38A0DF, 0x6873, 0x44A9, { 0x87, 0xE6, 0xD4, 0xEB, 0x56, 0x14, 0x84, 0x49 } }

// The kinds of RAM disk (the node's disk type GUID).
#define EFI_VIRTUAL_DISK_GUID \
  { 0x77AB535A, 0x45FC, 0x624B, { 0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E } }
#define EFI_VIRTUAL_CD_GUID \
  { 0x3D5ABD30, 0x4175, 0x87CE, { 0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB } }

inline constexpr EFI_GUID gEfiRamDiskProtocolGuid = EFI_RAM_DISK_PROTOCOL_GUID;
inline constexpr EFI_GUID gEfiVirtualDiskGuid = EFI_VIRTUAL_DISK_GUID;
inline constexpr EFI_GUID gEfiVirtualCdGuid = EFI_VIRTUAL_CD_GUID;

// Registers RamDiskSize bytes at RamDiskBase as a disk of RamDiskType below
// ParentDevicePath (optional); *DevicePath receives the disk's path (pool).
typedef EFI_STATUS(EFIAPI *EFI_RAM_DISK_REGISTER_RAMDISK)(UINT64 RamDiskBase, UINT64 RamDiskSize,
                                                          EFI_GUID *RamDiskType,
                                                          EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                                                          EFI_DEVICE_PATH_PROTOCOL **DevicePath);
// Takes away the disk whose device path this is; the memory stays.
typedef EFI_STATUS(EFIAPI *EFI_RAM_DISK_UNREGISTER_RAMDISK)(EFI_DEVICE_PATH_PROTOCOL *DevicePath);

typedef struct {
  EFI_RAM_DISK_REGISTER_RAMDISK   Register;
  EFI_RAM_DISK_UNREGISTER_RAMDISK Unregister;
} EFI_RAM_DISK_PROTOCOL;
