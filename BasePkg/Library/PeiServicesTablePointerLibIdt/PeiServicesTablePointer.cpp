// The services pointer in the IDT's shadow: the 8 bytes just below the base
// that the IDT register holds.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesTablePointerLib.h>

namespace {

const EFI_PEI_SERVICES ***ServicesSlot() {
  IA32_DESCRIPTOR Idtr;
  ReadIdtRegisterUnchecked(&Idtr);
  return (const EFI_PEI_SERVICES ***)(Idtr.Base - sizeof(UINTN));
}

}  // namespace

EFIAPI VOID StorePeiServicesPointer(const EFI_PEI_SERVICES **Services) { *ServicesSlot() = Services; }

EFIAPI const EFI_PEI_SERVICES **LoadPeiServicesPointer() {
  const EFI_PEI_SERVICES **PeiServices = *ServicesSlot();
  ASSERT(PeiServices != ((void *) 0));
  return PeiServices;
}
