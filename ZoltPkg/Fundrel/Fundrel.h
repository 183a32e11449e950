// Fundrel, the platform module of the PEI phase: what its steps share. The
// entry (Platform.cpp) runs the sequence; the memory steps are in
// MemDetect.cpp, the Xen steps in Xen.cpp.
#pragma once

#include <PiPei.h>

// The firmware's fixed layout below the PEI memory: the boot volume (the
// PEI images run from it), the DXE volume, and where PEI memory may begin.
// The host flavour's images are larger, so its build moves the DXE volume.
#ifndef FUNDREL_BOOT_VOLUME_SIZE
#define FUNDREL_BOOT_VOLUME_SIZE 0xE0000
#endif
#ifndef FUNDREL_DXE_VOLUME_BASE
#define FUNDREL_DXE_VOLUME_BASE 0x900000
#endif
#ifndef FUNDREL_DXE_VOLUME_SIZE
#define FUNDREL_DXE_VOLUME_SIZE 0xA00000
#endif

inline constexpr UINT64 kBootVolumeBase = 0x820000;
inline constexpr UINT64 kBootVolumeSize = FUNDREL_BOOT_VOLUME_SIZE;
inline constexpr UINT64 kDxeVolumeBase = FUNDREL_DXE_VOLUME_BASE;
inline constexpr UINT64 kDxeVolumeSize = FUNDREL_DXE_VOLUME_SIZE;
inline constexpr UINT64 kPeiMemoryFloor = kDxeVolumeBase + kDxeVolumeSize;
inline constexpr UINT64 kLockBoxBase = 0x806000;
inline constexpr UINT64 kLockBoxSize = 0x1000;

inline constexpr UINT64 kSizeMiB = 0x100000;
inline constexpr UINT64 kSizeGiB = 0x40000000;
inline constexpr UINT64 kSize4GiB = 0x100000000;

// The host bridges the module knows, by device ID.
inline constexpr UINT16 kHostBridge1237 = 0x1237;
inline constexpr UINT16 kHostBridge29C0 = 0x29C0;

// Resource attributes of the HOBs the module builds.
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kSystemMemoryAttributes = 0x3C07;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kMmioAttributes = 0x407;
inline constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kIoAttributes = 0x3;

// Configuration values the module sets and reads, by token number.
enum : UINTN {
  kPcdSetNxForStack = 1,
  kPcdHostBridgeDevId = 2,
  kPcdPciIoBase = 3,
  kPcdPciIoSize = 4,
  kPcdPciMmio32Base = 5,
  kPcdPciMmio32Size = 6,
  kPcdPciMmio64Base = 7,
  kPcdPciMmio64Size = 8,
  kPcdVariableStoreBase = 9,
  kPcdRunningOnXen = 10,
  kPcdPropertiesTableEnable = 11,
  kPcdS3Supported = 12,
  kPcdProcessorCount = 13,
  kPcdApTimeLimit = 14,
};

// The boot mode values the module decides between.
inline constexpr EFI_BOOT_MODE kBootModeFullConfiguration = 0x00;
inline constexpr EFI_BOOT_MODE kBootModeS3Resume = 0x11;

// The module's state, set during the sequence and read by later steps.
struct PLATFORM_STATE {
  EFI_BOOT_MODE BootMode;
  BOOLEAN S3Capable;
  BOOLEAN XenPresent;
  UINT32 XenCpuidBase;
  UINT8 mPhysMemAddressWidth;
  UINT32 ProcessorCount;
  UINT32 S3ReserveBase;
  UINT32 S3ReserveSize;
  UINT16 HostBridgeId;
  UINT64 FeatureControlMsrValue;
  // From the CMOS: RAM below 4 GiB (its top) and above 4 GiB.
  UINT32 TopOfLowRam;
  UINT64 HighRamSize;
  // The first address above RAM and the 64-bit PCI window.
  UINT64 FirstNonAddress;
};
extern PLATFORM_STATE mPlatform;

// CMOS bytes through ports 0x70/0x71.
UINT8 CmosRead8(UINT8 Index);
VOID CmosWrite8(UINT8 Index, UINT8 Value);

// The memory steps.
VOID AddressWidthInitialization();
EFI_STATUS PublishPeiMemory(const EFI_PEI_SERVICES **PeiServices);
VOID InitializeRamRegions();
VOID ReserveVariableStore();
VOID PeiFvInitialization();
VOID MemTypeInfoInitialization();

// The Xen steps.
VOID XenDetect();
VOID InitializeXen(const EFI_PEI_SERVICES **PeiServices);
VOID XenPublishRamRegions();
