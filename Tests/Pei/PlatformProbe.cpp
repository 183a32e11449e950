// A test PEI module that runs after the platform and CPU modules and writes
// on the debug port what they left: the boot mode, the configuration values
// the platform module sets, the boot processor's MTRRs, the feature-control
// register of every processor, and the chipset registers of the set-up.
#include <PiPei.h>

#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MachineLib.h>
#include <Library/MtrrLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/MpServices.h>
#include <Ppi/PcdToken.h>

namespace {

// The platform module's values, by token number and width in bytes (0: a
// boolean).
constexpr struct {
  UINTN Token;
  UINT8 Width;
} kValues[] = {{1, 0}, {2, 2}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8},
               {8, 8}, {9, 8}, {10, 0}, {11, 0}, {12, 0}, {13, 4}, {14, 4}};

constexpr UINTN kMaxCpus = 64;
// One slot per processor, numbered as the MP services number them. Processors from number 64 on
// have no slot and are left out of the report.
UINT64 mFeatureControl[kMaxCpus];

// An MSR read answers for the processor that executes it, so this must run on each processor in
// turn. The signature is the one StartupThisAP takes, with the slot as its argument.
EFIAPI VOID ReadFeatureControl(VOID *Slot) { *(UINT64 *)Slot = MachineReadMsr(0x3A); }

void PrintValues(const EFI_PEI_SERVICES **PeiServices) {
  PCD_TOKEN_PPI *Pcd = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, nullptr, (VOID **)&Pcd))) {
    DEBUG((DEBUG_INFO, "PlatformProbe: no configuration values\n"));
    return;
  }
  for (const auto &Value : kValues) {
    // The getter has to match the width of the token: {2, 2} goes to Get16(2), {13, 4} to
    // Get32(13). A width other than 0, 2 or 4 falls through to Get64. All results widen to 64
    // bits, so one format prints them.
    UINT64 Read = Value.Width == 0   ? Pcd->GetBool(Value.Token)
                  : Value.Width == 2 ? Pcd->Get16(Value.Token)
                  : Value.Width == 4 ? Pcd->Get32(Value.Token)
                                     : Pcd->Get64(Value.Token);
    DEBUG((DEBUG_INFO, "PlatformProbe: value %d = 0x%lx\n", Value.Token, Read));
  }
}

void PrintMtrrs() {
  MTRR_SNAPSHOT Mtrrs;
  ReadAllMtrrs(&Mtrrs);
  DEBUG((DEBUG_INFO, "PlatformProbe: MTRR default type 0x%lx\n", Mtrrs.MtrrDefType));
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    DEBUG((DEBUG_INFO, "PlatformProbe: fixed MTRR %d 0x%016lx\n", Index, Mtrrs.Fixed.Mtrr[Index]));
  }
  for (UINTN Index = 0; Index < VariableMtrrCount(); Index++) {
    // Pairs without the valid bit are passed over; the index printed is still the register's own,
    // so gaps in the numbers show the unused pairs.
    if ((Mtrrs.Variables.Mtrr[Index].Mask & MTRR_PHYSMASK_VALID) != 0) {
      DEBUG((DEBUG_INFO, "PlatformProbe: variable MTRR %d base 0x%lx mask 0x%lx\n", Index,
             Mtrrs.Variables.Mtrr[Index].Base, Mtrrs.Variables.Mtrr[Index].Mask));
    }
  }
}

void PrintFeatureControl(const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_MP_SERVICES_PPI *Mp = nullptr;
  // Without the MP services PPI nothing is printed, not even for the boot processor.
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gEfiPeiMpServicesPpiGuid, 0, nullptr, (VOID **)&Mp))) {
    return;
  }
  UINTN Count = 0, Enabled = 0;
  Mp->GetNumberOfProcessors(PeiServices, Mp, &Count, &Enabled);
  UINTN Self = 0;
  Mp->WhoAmI(PeiServices, Mp, &Self);
  for (UINTN Cpu = 0; Cpu < Count && Cpu < kMaxCpus; Cpu++) {
    // StartupThisAP refuses the processor that calls it, so this one reads its own register
    // directly.
    if (Cpu == Self) {
      ReadFeatureControl(&mFeatureControl[Cpu]);
    } else {
      // A timeout of 0 waits without limit, and the call blocks until the procedure ends: the slot
      // is filled before the line below prints it.
      Mp->StartupThisAP(PeiServices, Mp, ReadFeatureControl, Cpu, 0, &mFeatureControl[Cpu]);
    }
    DEBUG((DEBUG_INFO, "PlatformProbe: processor %d feature control 0x%lx\n", Cpu, mFeatureControl[Cpu]));
  }
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  EFI_BOOT_MODE Mode = 0;
  (*PeiServices)->GetBootMode(PeiServices, &Mode);
  DEBUG((DEBUG_INFO, "PlatformProbe: boot mode 0x%x\n", Mode));
  PrintValues(PeiServices);
  PrintMtrrs();
  PrintFeatureControl(PeiServices);
  // Port 0x70 selects the CMOS register that port 0x71 then reads, so this write must come first.
  WritePort8(0x70, 0x0F);
  DEBUG((DEBUG_INFO, "PlatformProbe: CMOS 0x0F = 0x%x, port 0x92 = 0x%x\n", ReadPort8(0x71), ReadPort8(0x92)));
  const UINT16 Bridge = ReadPciConfig16(PCI_CONFIG_ADDRESS(0, 0, 0, 0x02));
  // The host bridge's device ID tells where the power management registers are: device 1 function
  // 3 for 0x1237, device 0x1F function 0 for any other ID. Register offsets are added to this
  // address, and the enable register's offset depends on the same ID.
  const UINTN Pm = Bridge == 0x1237 ? PCI_CONFIG_ADDRESS(0, 1, 3, 0) : PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0);
  DEBUG((DEBUG_INFO, "PlatformProbe: PM base 0x%x, command 0x%x, enable 0x%x\n", ReadPciConfig32(Pm + 0x40),
         ReadPciConfig16(Pm + 0x04), ReadPciConfig8(Pm + (Bridge == 0x1237 ? 0x80 : 0x44))));
  if (Bridge == 0x29C0) {
    DEBUG((DEBUG_INFO, "PlatformProbe: PCI Express window register 0x%x, root complex base 0x%x\n",
           ReadPciConfig32(PCI_CONFIG_ADDRESS(0, 0, 0, 0x60)), ReadPciConfig32(Pm + 0xF0)));
  }
  return EFI_SUCCESS;
}
