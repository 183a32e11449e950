// Calls of the PEI services through the table found below the IDT.
#include <Library/PeiServicesLib.h>
#include <Library/PeiServicesTablePointerLib.h>

// Forwards each call to the matching PEI service and returns its status unchanged. The table
// pointer is loaded anew for every call and passed on as the service's first argument, so a
// pointer replaced by StorePeiServicesPointer takes effect at the next call. It must have been
// stored before the first of these calls.
EFIAPI EFI_STATUS PeiCallInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  return (*PeiServices)->InstallPpi(PeiServices, PpiList);
}

EFIAPI EFI_STATUS PeiCallReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *OldPpi, const EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  return (*PeiServices)->ReInstallPpi(PeiServices, OldPpi, NewPpi);
}

EFIAPI EFI_STATUS PeiCallLocatePpi(const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                   VOID **Ppi) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  return (*PeiServices)->LocatePpi(PeiServices, Guid, Instance, PpiDescriptor, Ppi);
}

EFIAPI EFI_STATUS PeiCallNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  return (*PeiServices)->NotifyPpi(PeiServices, NotifyList);
}

// AllocateAlignedPeiPages counts on the service recording the allocation in a HOB with this base
// and the full length, which it searches for right after the call.
EFIAPI EFI_STATUS PeiCallAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  return (*PeiServices)->AllocatePages(PeiServices, MemoryType, Pages, Memory);
}

EFIAPI EFI_STATUS PeiCallAllocatePool(UINTN Size, VOID **Buffer) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  return (*PeiServices)->AllocatePool(PeiServices, Size, Buffer);
}
