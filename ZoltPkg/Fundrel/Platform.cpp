// Fundrel's entry: the platform set-up sequence, the PCI windows and the
// chipset set-up, and the feature-control register on every processor.
#include "Fundrel.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MachineLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiPcdLib.h>
#include <Library/PeiResourcePublicationLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Ppi/MpServices.h>

// Sets up the machine in the PEI phase and passes what it learns to later phases as HOBs and
// configuration values. FundrelEntry clears this shared state, then runs the steps in a fixed
// order: S3 support, boot mode, RAM sizes and processor count come first because PublishPeiMemory
// places memory from them. The host bridge's device ID must be read before the PCI windows and the
// chipset set-up, which look up their layout by it. An S3 resume skips the steps between those two
// points but still runs the chipset set-up. The feature-control value stays here for a callback
// that may run later.
PLATFORM_STATE mPlatform;

namespace {

// The PPI that says the boot mode is decided; it carries nothing.
constexpr EFI_GUID kMasterBootModePpiGuid = {
    0x7408D748, 0xFC8C, 0x4EE6, {0x92, 0x88, 0xC4, 0xBE, 0xC0, 0x92, 0xA4, 0x10}};
const EFI_PEI_PPI_DESCRIPTOR mPpiBootMode = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             &kMasterBootModePpiGuid, nullptr};

// The chipset of each host bridge: its power-management block and the PCI
// windows below 4 GiB.
struct HOST_BRIDGE_LAYOUT {
  UINT16 HostBridgeId;
  UINT32 PmIoBase;
  UINTN PmBaseRegister;
  // Bits of the base register to preserve. 0xFFFF003F keeps bits 0-5 and 16-31, so the new base is
  // ORed into cleared bits 6-15.
  UINT32 PmBaseKeepMask;
  UINTN PmCommandRegister;
  UINTN PmEnableRegister;
  UINT8 PmEnableBit;
  UINT64 PciIoBase;
  UINT64 PciIoSize;
};
// Both I/O windows run to the end of the 64 KiB port space (0xC000 + 0x4000 and 0x6000 + 0xA000
// are 0x10000) and start above their own power-management block.
constexpr HOST_BRIDGE_LAYOUT kHostBridges[] = {
    {kHostBridge1237, 0xB000, PCI_CONFIG_ADDRESS(0, 1, 3, 0x40), 0xFFFF003F, PCI_CONFIG_ADDRESS(0, 1, 3, 0x04),
     PCI_CONFIG_ADDRESS(0, 1, 3, 0x80), 0x01, 0xC000, 0x4000},
    {kHostBridge29C0, 0x600, PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0x40), 0xFFFF007F, PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0x04),
     PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0x44), 0x80, 0x6000, 0xA000},
};

// The PCI Express configuration window, 256 MiB. On host bridge 0x29C0 it sits between low RAM and
// the MMIO window, which therefore starts at 0x90000000.
constexpr UINT64 kPciExBarBase = 0x80000000;
constexpr UINT64 kPciExBarSize = 0x10000000;
// Exclusive end of the 32-bit MMIO window; its size is this minus the chosen base.
constexpr UINT64 kMmio32End = 0xFC000000;

// Returns null for an unknown ID. PciWindowSetup then keeps its default I/O window, while
// MiscInitialization reports the ID and stops.
const HOST_BRIDGE_LAYOUT *FindHostBridge(UINT16 Id) {
  for (const HOST_BRIDGE_LAYOUT &Bridge : kHostBridges) {
    if (Bridge.HostBridgeId == Id) {
      return &Bridge;
    }
  }
  return nullptr;
}

// Runs before BootModeInitialization, which clears byte 0x0F, so the dump still shows the value
// that selects the boot mode.
void DebugDumpCmos() {
  DEBUG((DEBUG_INFO, "CMOS:\n"));
  for (UINT8 Row = 0; Row < 0x80; Row += 0x10) {
    DEBUG((DEBUG_INFO, "%02x:", Row));
    for (UINT8 Index = Row; Index < Row + 0x10; Index++) {
      DEBUG((DEBUG_INFO, " %02x", CmosRead8(Index)));
    }
    DEBUG((DEBUG_INFO, "\n"));
  }
}

// S3 is offered when "etc/system-states" (6 bytes) has bit 7 of byte 3.
void S3Verification() {
  UINT16 Item;
  UINTN Size;
  // The exact size check guarantees that the fixed 6-byte read below matches the file. On a
  // mismatch S3Capable stays FALSE, and no S3 reservation is made later.
  if (EFI_ERROR(FwCfgLookupFile("etc/system-states", &Item, &Size)) || Size != 6) {
    return;
  }
  UINT8 States[6];
  FwCfgSelectItem(Item);
  FwCfgReadData(sizeof States, States);
  if ((States[3] & 0x80) == 0) {
    return;
  }
  DEBUG((DEBUG_INFO, "S3 support was detected on QEMU\n"));
  mPlatform.S3Capable = TRUE;
  RETURN_STATUS PcdStatus = PcdSetBoolByToken(kPcdS3Supported, TRUE);
  ASSERT(!RETURN_ERROR (PcdStatus));
}

void BootModeInitialization(const EFI_PEI_SERVICES **PeiServices) {
  // 0xFE in CMOS byte 0x0F marks an S3 resume; any other value means a full boot.
  mPlatform.BootMode = CmosRead8(0x0F) == 0xFE ? kBootModeS3Resume : kBootModeFullConfiguration;
  // Cleared once read, so that a later plain reset is not taken for another resume.
  CmosWrite8(0x0F, 0x00);
  EFI_STATUS Status = (*PeiServices)->SetBootMode(PeiServices, mPlatform.BootMode);
  ASSERT_EFI_ERROR(Status);
  // Installed after SetBootMode, since modules waiting for this PPI expect to read the final mode.
  Status = (*PeiServices)->InstallPpi(PeiServices, &mPpiBootMode);
  ASSERT_EFI_ERROR(Status);
}

// Must run before PublishPeiMemory, which reserves 0x8000 bytes per processor plus 0x80000 when S3
// is offered: 4 processors give 0xA0000.
void MaxCpuCountInitialization() {
  FwCfgSelectItem(FW_CFG_ITEM_CPU_COUNT);
  UINT8 Count[2];
  FwCfgReadData(sizeof Count, Count);
  const UINT16 Reported = LoadU16(Count);
  // Zero is also what the read yields without the configuration device; the count already
  // configured is used then, and the time limit is left alone.
  if (Reported == 0) {
    mPlatform.ProcessorCount = PcdGet32ByToken(kPcdProcessorCount);
    return;
  }
  mPlatform.ProcessorCount = Reported;
  RETURN_STATUS PcdStatus = PcdSet32ByToken(kPcdProcessorCount, Reported);
  ASSERT(!RETURN_ERROR (PcdStatus));
  PcdStatus = PcdSet32ByToken(kPcdApTimeLimit, 0xFFFFFFFF);
  ASSERT(!RETURN_ERROR (PcdStatus));
  DEBUG((DEBUG_INFO, "%a: QEMU reports %d processor(s)\n", "MaxCpuCountInitialization", Reported));
}

// A switch from a boolean file; an absent or malformed file leaves it.
void SwitchFromFile(const CHAR8 *Name, UINTN Token) {
  BOOLEAN Value;
  if (!EFI_ERROR(FwCfgReadBoolFile(Name, &Value))) {
    RETURN_STATUS PcdStatus = PcdSetBoolByToken(Token, Value);
    ASSERT(!RETURN_ERROR (PcdStatus));
  }
}

// The 32-bit MMIO window, the chipset's fixed MMIO ranges, the I/O window,
// and the two switches.
void PciWindowSetup() {
  AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, 0xA0000, 0x60000);
  const HOST_BRIDGE_LAYOUT *Bridge = FindHostBridge(mPlatform.HostBridgeId);
  // Kept under Xen and for an unknown host bridge.
  UINT64 PciIoBase = 0xC000, PciIoSize = 0x4000;
  if (!mPlatform.XenPresent) {
    UINT64 PciBase;
    if (mPlatform.HostBridgeId == kHostBridge29C0) {
      // RAM reaching past this address would overlap the PCI Express window, which is fixed at
      // 0x80000000.
      ASSERT(mPlatform.TopOfLowRam <= kPciExBarBase);
      PciBase = kPciExBarBase + kPciExBarSize;
    } else {
      // The window never starts below 2 GiB. RAM ending at 0x40000000 gives base 0x80000000 and
      // size 0x7C000000; RAM ending at 0xC0000000 gives base 0xC0000000 and size 0x3C000000.
      PciBase = mPlatform.TopOfLowRam < 0x80000000 ? 0x80000000 : mPlatform.TopOfLowRam;
    }
    const UINT64 PciSize = kMmio32End - PciBase;
    AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, PciBase, PciSize);
    RETURN_STATUS PcdStatus = PcdSet64ByToken(kPcdPciMmio32Base, PciBase);
    ASSERT(!RETURN_ERROR (PcdStatus));
    PcdStatus = PcdSet64ByToken(kPcdPciMmio32Size, PciSize);
    ASSERT(!RETURN_ERROR (PcdStatus));
    AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, 0xFEC00000, 0x1000);
    AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, 0xFED00000, 0x400);
    if (mPlatform.HostBridgeId == kHostBridge29C0) {
      AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, 0xFED1C000, 0x4000);
      // Reserved rather than MMIO, and allocated as well, so that later phases report the range as
      // reserved and give it to nobody else.
      AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_RESERVED, kMmioAttributes, kPciExBarBase, kPciExBarSize);
      AddMemoryAllocationHob(kPciExBarBase, kPciExBarSize, EfiReservedMemoryType);
    }
    AddResourceDescriptorHob(EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, 0xFEE00000, kSizeMiB);
    if (Bridge != nullptr) {
      PciIoBase = Bridge->PciIoBase;
      PciIoSize = Bridge->PciIoSize;
    }
  }
  AddResourceDescriptorHob(EFI_RESOURCE_IO, kIoAttributes, PciIoBase, PciIoSize);
  RETURN_STATUS PcdStatus = PcdSet64ByToken(kPcdPciIoBase, PciIoBase);
  ASSERT(!RETURN_ERROR (PcdStatus));
  PcdStatus = PcdSet64ByToken(kPcdPciIoSize, PciIoSize);
  ASSERT(!RETURN_ERROR (PcdStatus));
  SwitchFromFile("opt/zolt/PcdPropertiesTableEnable", kPcdPropertiesTableEnable);
  SwitchFromFile("opt/zolt/PcdSetNxForStack", kPcdSetNxForStack);
}

// The A20 gate, the CPU HOB, the power-management block, and the PCI
// Express window of host bridge 0x29C0; on every boot mode.
void MiscInitialization() {
  // The read-modify-write changes only bit 1 and writes the port's other bits back as read.
  WritePort8(0x92, ReadPort8(0x92) | 0x02);
  auto *Cpu = (EFI_HOB_CPU *)AddHob(EFI_HOB_TYPE_CPU, sizeof(EFI_HOB_CPU));
  if (Cpu != nullptr) {
    // Both sizes are counts of address bits, not bytes: 16 means 64 KiB of ports. The memory width
    // comes from AddressWidthInitialization, which must have run.
    Cpu->SizeOfMemorySpace = mPlatform.mPhysMemAddressWidth;
    Cpu->SizeOfIoSpace = 16;
    for (UINT8 &Byte : Cpu->Reserved) {
      Byte = 0;
    }
  }
  const HOST_BRIDGE_LAYOUT *Bridge = FindHostBridge(mPlatform.HostBridgeId);
  if (Bridge == nullptr) {
    DEBUG((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "MiscInitialization",
           mPlatform.HostBridgeId));
    ASSERT(FALSE);
    return;
  }
  RETURN_STATUS PcdStatus = PcdSet16ByToken(kPcdHostBridgeDevId, mPlatform.HostBridgeId);
  ASSERT(!RETURN_ERROR (PcdStatus));
  // A block that is already on (as after an S3 resume) is left as it is.
  if ((ReadPciConfig8(Bridge->PmEnableRegister) & Bridge->PmEnableBit) == 0) {
    // The base is written before I/O decoding and the block itself are switched on, so the block
    // never answers at an old address.
    WritePciConfig32(Bridge->PmBaseRegister,
                     (ReadPciConfig32(Bridge->PmBaseRegister) & Bridge->PmBaseKeepMask) | Bridge->PmIoBase);
    OrPciConfig8(Bridge->PmCommandRegister, 0x01);
    OrPciConfig8(Bridge->PmEnableRegister, Bridge->PmEnableBit);
  }
  if (mPlatform.HostBridgeId == kHostBridge29C0) {
    // Bit 0 enables the range and the rest is its base, 0xFED1C000, the same 16 KiB that
    // PciWindowSetup describes as MMIO.
    WritePciConfig32(PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0xF0), 0xFED1C001);
    // The low half holds the enable bit. Clearing it first and writing it last keeps the window
    // off while the two halves of its address change.
    WritePciConfig32(PCI_CONFIG_ADDRESS(0, 0, 0, 0x60), 0);
    WritePciConfig32(PCI_CONFIG_ADDRESS(0, 0, 0, 0x64), 0);
    WritePciConfig32(PCI_CONFIG_ADDRESS(0, 0, 0, 0x60), (UINT32)kPciExBarBase | 0x1);
  }
}

// Runs on every processor: the value of "etc/msr_feature_control".
EFIAPI VOID ApplyFeatureControlMsr(VOID *) { MachineWriteMsr(0x3A, mPlatform.FeatureControlMsrValue); }

// Called once the multiprocessor PPI is available. FALSE lets the other processors run the
// procedure at the same time, and the timeout of 0 waits until all have finished.
EFIAPI EFI_STATUS OnMpServicesAvailable(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *Ppi) {
  DEBUG((DEBUG_VERBOSE, "%a: %a\n", "Fundrel", "OnMpServicesAvailable"));
  auto *MpServices = (EFI_PEI_MP_SERVICES_PPI *)Ppi;
  EFI_STATUS Status = MpServices->StartupAllAPs((const EFI_PEI_SERVICES **)PeiServices, MpServices,
                                                ApplyFeatureControlMsr, FALSE, 0, nullptr);
  // EFI_NOT_STARTED means there is no other enabled processor to start, so it is not a failure and
  // the boot processor is still programmed below.
  if (EFI_ERROR(Status) && Status != EFI_NOT_STARTED) {
    DEBUG((DEBUG_ERROR, "%a: StartupAllAps(): %r\n", "OnMpServicesAvailable", Status));
    return Status;
  }
  // StartupAllAPs leaves out the calling processor, so it writes its own register here.
  ApplyFeatureControlMsr(nullptr);
  return EFI_SUCCESS;
}

const EFI_PEI_NOTIFY_DESCRIPTOR mMpServicesNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMpServicesPpiGuid,
    OnMpServicesAvailable};

void InstallFeatureControlCallback() {
  UINT16 Item;
  UINTN Size;
  if (EFI_ERROR(FwCfgLookupFile("etc/msr_feature_control", &Item, &Size)) || Size != 8) {
    return;
  }
  UINT8 Value[8];
  FwCfgSelectItem(Item);
  FwCfgReadData(sizeof Value, Value);
  // Stored before the callback is registered, because the callback can fire as soon as
  // registration happens if the PPI is already installed.
  mPlatform.FeatureControlMsrValue = LoadU64(Value);
  EFI_STATUS Status = PeiCallNotifyPpi(&mMpServicesNotify);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: failed to set up MP Services callback: %r\n", "InstallFeatureControlCallback",
           Status));
  }
}

}  // namespace

// Port 0x70 selects the byte that port 0x71 then transfers, so nothing else may touch the index
// between the two accesses.
UINT8 CmosRead8(UINT8 Index) {
  WritePort8(0x70, Index);
  return ReadPort8(0x71);
}

VOID CmosWrite8(UINT8 Index, UINT8 Value) {
  WritePort8(0x70, Index);
  WritePort8(0x71, Value);
}

EFIAPI EFI_STATUS FundrelEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  // Detection steps set their flags only on success, so everything has to start from zero.
  mPlatform = {};
  // Must come before the first configuration file or item is read; the other calls follow what the
  // probe found.
  FwCfgProbe();
  DEBUG((DEBUG_ERROR, "Platform PEIM Loaded\n"));
  DebugDumpCmos();
  XenDetect();
  S3Verification();
  BootModeInitialization(PeiServices);
  AddressWidthInitialization();
  MaxCpuCountInitialization();
  // Later steps allocate pages, as InitializeXen and ReserveVariableStore do, so a failure here
  // ends the sequence.
  EFI_STATUS Status = PublishPeiMemory(PeiServices);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  InitializeRamRegions();
  InitializeXen(PeiServices);
  mPlatform.HostBridgeId = ReadPciConfig16(PCI_CONFIG_ADDRESS(0, 0, 0, 0x02));
  if (mPlatform.BootMode != kBootModeS3Resume) {
    ReserveVariableStore();
    PeiFvInitialization();
    MemTypeInfoInitialization();
    PciWindowSetup();
  }
  MiscInitialization();
  InstallFeatureControlCallback();
  return EFI_SUCCESS;
}

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  return FundrelEntry(FileHandle, PeiServices);
}
