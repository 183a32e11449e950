// Fundrel's memory steps: the RAM sizes from the CMOS, the first address
// above RAM and the 64-bit PCI window, the address width, the PEI memory,
// the RAM resource HOBs and the MTRRs, the S3 reservations and the lock box
// page, the variable store, the firmware volumes and the memory types.
#include "Fundrel.h"

#include <Guid/MemoryTypeInformation.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiPcdLib.h>
#include <Library/PeiResourcePublicationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Pi/PiFirmwareVolume.h>

namespace {

// Fixed areas of the firmware below the lock box and the boot volume, which
// an S3 resume finds where it left them.
constexpr struct {
  UINT64 Base, Length;
} kFixedAreas[] = {{0x800000, 0x6000}, {0x807000, 0x1000}, {0x810000, 0x8000}};

constexpr UINT64 kPeiMemoryCapExtra = 64 * kSizeMiB;

UINT64 AlignUp(UINT64 Value, UINT64 Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

// The largest power of two not above Value (Value > 0).
UINT64 PowerOfTwoAtMost(UINT64 Value) { return 1ull << HighestSetBit64(Value); }

UINT32 SystemMemorySizeBelow4gb() {
  const UINT32 Units = (UINT32)CmosRead8(0x35) << 8 | CmosRead8(0x34);
  return (Units << 16) + 16 * (UINT32)kSizeMiB;
}

UINT64 SystemMemorySizeAbove4gb() {
  const UINT64 Units = (UINT64)CmosRead8(0x5D) << 16 | (UINT64)CmosRead8(0x5C) << 8 | CmosRead8(0x5B);
  return Units << 16;
}

// A number of MiB in decimal text: blanks, tabs and zeros skipped, digits up
// to the first non-digit, the largest UINT64 on overflow.
UINT64 DecimalMiB(const CHAR8 *Text) {
  while (*Text == ' ' || *Text == '\t') {
    Text++;
  }
  UINT64 Value = 0;
  for (; *Text >= '0' && *Text <= '9'; Text++) {
    const UINT64 Digit = (UINT64)(*Text - '0');
    if (Value > (~0ull - Digit) / 10) {
      return ~0ull;
    }
    Value = Value * 10 + Digit;
  }
  return Value;
}

// The 64-bit window's size from "opt/zolt/X-PciMmio64Mb", or Default.
UINT64 Pci64SizeFromFile(UINT64 Default) {
  UINT16 Item;
  UINTN Size;
  if (EFI_ERROR(FwCfgLookupFile("opt/zolt/X-PciMmio64Mb", &Item, &Size))) {
    return Default;
  }
  if (Size >= 8) {
    DEBUG((DEBUG_WARN, "%a: ignoring malformed 64-bit PCI host aperture size from fw_cfg\n",
           "GetFirstNonAddress"));
    return Default;
  }
  CHAR8 Text[8] = {};
  FwCfgSelectItem(Item);
  FwCfgReadData(Size, Text);
  const UINT64 MiB = DecimalMiB(Text);
  return MiB > (~0ull >> 20) ? ~0ull : MiB << 20;
}

// The end of the memory a hot-plug may add, from "etc/reserved-memory-end".
BOOLEAN HotPlugMemoryEnd(UINT64 *End) {
  UINT16 Item;
  UINTN Size;
  if (EFI_ERROR(FwCfgLookupFile("etc/reserved-memory-end", &Item, &Size)) || Size != 8) {
    return FALSE;
  }
  UINT8 Bytes[8];
  FwCfgSelectItem(Item);
  FwCfgReadData(sizeof Bytes, Bytes);
  *End = LoadU64(Bytes);
  return TRUE;
}

// The first address above RAM and the 64-bit PCI window after it.
UINT64 GetFirstNonAddress() {
  UINT64 FirstNonAddress = kSize4GiB + mPlatform.HighRamSize;
  UINT64 Pci64Size = Pci64SizeFromFile(PcdGet64ByToken(kPcdPciMmio64Size));
  const BOOLEAN Resume = mPlatform.BootMode == kBootModeS3Resume;
  if (Pci64Size == 0) {
    if (!Resume) {
      DEBUG((DEBUG_INFO, "%a: disabling 64-bit PCI host aperture\n", "GetFirstNonAddress"));
      RETURN_STATUS PcdStatus = PcdSet64ByToken(kPcdPciMmio64Size, 0);
      ASSERT(!RETURN_ERROR (PcdStatus));
    }
    return FirstNonAddress;
  }
  UINT64 EndOfHotPlug;
  if (HotPlugMemoryEnd(&EndOfHotPlug)) {
    ASSERT(EndOfHotPlug >= FirstNonAddress);
    // An end below the RAM would put the window over it: that RAM wins.
    if (EndOfHotPlug >= FirstNonAddress) {
      FirstNonAddress = EndOfHotPlug;
    }
  }
  // Sizes past what 48 address bits can hold are clipped, so the rounding
  // cannot wrap; the width check below stops such a machine.
  const UINT64 Limit = 1ull << 48;
  Pci64Size = AlignUp(Pci64Size < Limit ? Pci64Size : Limit, kSizeGiB);
  UINT64 Pci64Base = AlignUp(FirstNonAddress, kSizeGiB);
  Pci64Base = AlignUp(Pci64Base, PowerOfTwoAtMost(Pci64Size));
  if (!Resume) {
    RETURN_STATUS PcdStatus = PcdSet64ByToken(kPcdPciMmio64Base, Pci64Base);
    ASSERT(!RETURN_ERROR (PcdStatus));
    PcdStatus = PcdSet64ByToken(kPcdPciMmio64Size, Pci64Size);
    ASSERT(!RETURN_ERROR (PcdStatus));
    DEBUG((DEBUG_INFO, "%a: Pci64Base=0x%Lx Pci64Size=0x%Lx\n", "GetFirstNonAddress", Pci64Base, Pci64Size));
  }
  return Pci64Base + Pci64Size;
}

// Every MTRR reset to a write-back machine: the fixed ranges write-back,
// no variable range, the default type write-back and enabled.
void ResetMtrrsToWriteBack() {
  MTRR_SNAPSHOT Mtrrs;
  ReadAllMtrrs(&Mtrrs);
  ASSERT((Mtrrs.MtrrDefType & (MTRR_DEF_TYPE_E | MTRR_DEF_TYPE_FE)) == 0);
  ASSERT((Mtrrs.MtrrDefType & MTRR_DEF_TYPE_MASK) == 0);
  for (UINT64 &Fixed : Mtrrs.Fixed.Mtrr) {
    Fixed = 0x0606060606060606ull;
  }
  for (MTRR_VARIABLE_SETTING &Variable : Mtrrs.Variables.Mtrr) {
    Variable.Base = 0;
    Variable.Mask = 0;
  }
  Mtrrs.MtrrDefType = MTRR_DEF_TYPE_E | MTRR_DEF_TYPE_FE | CacheWriteBack;
  WriteAllMtrrs(&Mtrrs);
}

// RAM from the CMOS sizes, as resource HOBs, and the MTRRs for it.
void QemuInitializeRam() {
  DEBUG((DEBUG_INFO, "%a called\n", "QemuInitializeRam"));
  AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, kSystemMemoryAttributes, 0, 0xA0000);
  if (mPlatform.BootMode != kBootModeS3Resume) {
    AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, kSystemMemoryAttributes, kSizeMiB,
                             mPlatform.TopOfLowRam - kSizeMiB);
    if (mPlatform.HighRamSize != 0) {
      AddResourceDescriptorHob(EFI_RESOURCE_SYSTEM_MEMORY, kSystemMemoryAttributes, kSize4GiB,
                               mPlatform.HighRamSize);
    }
  }
  if (!MtrrsSupported()) {
    return;
  }
  ResetMtrrsToWriteBack();
  RETURN_STATUS Status = MtrrSetMemoryAttribute(0xA0000, 0x60000, CacheUncacheable);
  ASSERT_EFI_ERROR(Status);
  Status = MtrrSetMemoryAttribute(mPlatform.TopOfLowRam, kSize4GiB - mPlatform.TopOfLowRam, CacheUncacheable);
  ASSERT_EFI_ERROR(Status);
}

}  // namespace

VOID AddressWidthInitialization() {
  mPlatform.TopOfLowRam = SystemMemorySizeBelow4gb();
  mPlatform.HighRamSize = SystemMemorySizeAbove4gb();
  mPlatform.FirstNonAddress = GetFirstNonAddress();
  const INTN Highest = HighestSetBit64(mPlatform.FirstNonAddress);
  UINT32 Width = (UINT32)Highest;
  if ((mPlatform.FirstNonAddress & (mPlatform.FirstNonAddress - 1)) != 0) {
    Width++;
  }
  if (Width < 36) {
    Width = 36;
  }
  mPlatform.mPhysMemAddressWidth = (UINT8)Width;
  ASSERT(mPlatform.mPhysMemAddressWidth <= 48);
}

EFI_STATUS PublishPeiMemory(const EFI_PEI_SERVICES **PeiServices) {
  UINT64 LowerMemorySize = mPlatform.TopOfLowRam;
  if (mPlatform.S3Capable) {
    mPlatform.S3ReserveSize = mPlatform.ProcessorCount * 0x8000 + 0x80000;
    mPlatform.S3ReserveBase = mPlatform.TopOfLowRam - mPlatform.S3ReserveSize;
    LowerMemorySize = mPlatform.S3ReserveBase;
  }
  UINT64 MemoryBase, MemorySize;
  if (mPlatform.BootMode == kBootModeS3Resume) {
    MemoryBase = mPlatform.S3ReserveBase;
    MemorySize = mPlatform.S3ReserveSize;
  } else {
    const UINT32 Width = mPlatform.mPhysMemAddressWidth;
    UINT64 Pml4Entries, PdpEntries;
    if (Width > 39) {
      Pml4Entries = Width - 39 >= 9 ? 0x200 : 1ull << (Width - 39);
      PdpEntries = 512;
    } else {
      Pml4Entries = 1;
      PdpEntries = Width - 30 >= 9 ? 0x200 : 1ull << (Width - 30);
    }
    const UINT64 TotalPages = Pml4Entries * (PdpEntries + 1) + 1;
    const UINT64 PeiMemoryCap = TotalPages * EFI_PAGE_SIZE + kPeiMemoryCapExtra;
    DEBUG((DEBUG_INFO, "%a: mPhysMemAddressWidth=%d PeiMemoryCap=%u KB\n", "PublishPeiMemory", Width,
           (UINT32)(PeiMemoryCap >> 10)));
    // Memory below the end of the DXE volume is the firmware's own: a machine
    // whose RAM ends there has none to give.
    MemorySize = LowerMemorySize > kPeiMemoryFloor ? LowerMemorySize - kPeiMemoryFloor : 0;
    if (PeiMemoryCap < MemorySize) {
      MemorySize = PeiMemoryCap;
      MemoryBase = LowerMemorySize - PeiMemoryCap;
    } else {
      MemoryBase = kPeiMemoryFloor;
    }
  }
  if (MemorySize == 0) {
    DEBUG((DEBUG_ERROR, "%a: no memory for the PEI phase between 0x%lx and 0x%lx\n", "PublishPeiMemory",
           kPeiMemoryFloor, LowerMemorySize));
    ASSERT(MemorySize != 0);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = (*PeiServices)->InstallPeiMemory(PeiServices, MemoryBase, MemorySize);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

VOID InitializeRamRegions() {
  if (mPlatform.XenPresent) {
    XenPublishRamRegions();
  } else {
    QemuInitializeRam();
  }
  if (mPlatform.BootMode == kBootModeS3Resume) {
    return;
  }
  const EFI_MEMORY_TYPE FirmwareType = mPlatform.S3Capable ? EfiACPIMemoryNVS : EfiBootServicesData;
  if (mPlatform.S3Capable) {
    AddMemoryAllocationHob(mPlatform.S3ReserveBase, mPlatform.S3ReserveSize, EfiACPIMemoryNVS);
    for (const auto &Area : kFixedAreas) {
      AddMemoryAllocationHob(Area.Base, Area.Length, EfiACPIMemoryNVS);
    }
  }
  ZeroBytes((VOID *)(UINTN)kLockBoxBase, kLockBoxSize);
  AddMemoryAllocationHob(kLockBoxBase, kLockBoxSize, FirmwareType);
}

VOID ReserveVariableStore() {
  constexpr UINTN kStorePages = 32;
  constexpr UINTN kStoreAlignment = 0x10000;
  VOID *Store = AllocateAlignedPeiPages(EfiRuntimeServicesData, kStorePages, kStoreAlignment);
  const UINT64 Address = (UINT64)(UINTN)Store;
  DEBUG((DEBUG_INFO, "Reserved variable store memory: 0x%lX; size: %dkb\n", Address, 128));
  RETURN_STATUS PcdStatus = PcdSet64ByToken(kPcdVariableStoreBase, Address);
  ASSERT(!RETURN_ERROR (PcdStatus));
}

VOID PeiFvInitialization() {
  DEBUG((DEBUG_INFO, "Platform PEI Firmware Volume Initialization\n"));
  AddMemoryAllocationHob(kBootVolumeBase, kBootVolumeSize, mPlatform.S3Capable ? EfiACPIMemoryNVS : EfiBootServicesData);
  auto *Header = (EFI_FIRMWARE_VOLUME_HEADER *)(UINTN)kDxeVolumeBase;
  if ((Header->Attributes & EFI_FVB2_WEAK_ALIGNMENT) == 0) {
    UINT64 Alignment = 1ull << ((Header->Attributes & EFI_FVB2_ALIGNMENT) >> 16);
    if (Alignment < 8) {
      Alignment = 8;
    }
    if ((kDxeVolumeBase & (Alignment - 1)) != 0) {
      DEBUG((DEBUG_ERROR, "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n",
             kDxeVolumeBase, kDxeVolumeSize, (UINT32)Alignment));
      ASSERT(FALSE);
    }
  }
  auto *Fv = (EFI_HOB_FIRMWARE_VOLUME *)AddHob(EFI_HOB_TYPE_FV, sizeof(EFI_HOB_FIRMWARE_VOLUME));
  if (Fv != nullptr) {
    Fv->BaseAddress = kDxeVolumeBase;
    Fv->Length = kDxeVolumeSize;
  }
  AddMemoryAllocationHob(kDxeVolumeBase, kDxeVolumeSize, EfiBootServicesData);
  InstallFvInfoPpi(FALSE, nullptr, Header, (UINT32)kDxeVolumeSize, nullptr, nullptr, 0);
}

VOID MemTypeInfoInitialization() {
  const EFI_MEMORY_TYPE_INFORMATION Pages[] = {
      {EfiACPIMemoryNVS, 0x004},     {EfiACPIReclaimMemory, 0x008},  {EfiReservedMemoryType, 0x004},
      {EfiRuntimeServicesData, 0x024}, {EfiRuntimeServicesCode, 0x030}, {EfiBootServicesCode, 0x180},
      {EfiBootServicesData, 0xF00},  {EfiMaxMemoryType, 0x000},
  };
  static_assert(sizeof Pages == 64, "the memory type information HOB holds 64 bytes");
  AddGuidHobWithData(&gEfiMemoryTypeInformationGuid, Pages, sizeof Pages);
}
