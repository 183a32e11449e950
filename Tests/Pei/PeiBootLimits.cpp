// A test PEI module for the foundation's limits, run from permanent memory:
// the largest pool block and one byte more, every free page and one page
// more, and PPIs installed one at a time until the database is full.
#include <PiPei.h>

#include <Library/DebugLib.h>

namespace {

constinit const EFI_GUID mFillerPpiGuid = {0x6B3F1E2A, 0x9C41, 0x4D7E, {0xA5, 0x0B, 0x2E, 0x8D, 0x61, 0x77, 0x3C, 0x1B}};

constexpr UINTN kSlots = 64;
constinit EFI_PEI_PPI_DESCRIPTOR mFillers[kSlots] = {};
constinit EFI_PEI_NOTIFY_DESCRIPTOR mLateNotify = {};

EFIAPI EFI_STATUS OnFiller(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) { return EFI_SUCCESS; }

VOID Pool(const EFI_PEI_SERVICES **PeiServices) {
  VOID *Largest = nullptr;
  VOID *TooLarge = nullptr;
  EFI_STATUS Fits = (*PeiServices)->AllocatePool(PeiServices, 0xFFF0, &Largest);
  EFI_STATUS Refused = (*PeiServices)->AllocatePool(PeiServices, 0xFFF1, &TooLarge);
  DEBUG((DEBUG_INFO, "PeiBootLimits: a pool block of 0xFFF0 bytes: %r, of 0xFFF1 bytes: %r\n", Fits, Refused));
}

VOID Pages(const EFI_PEI_SERVICES **PeiServices) {
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = nullptr;
  (*PeiServices)->GetHobList(PeiServices, (VOID **)&Handoff);
  // What the free range holds once its top is on a page and the memory
  // allocation HOB has its room.
  UINT64 Top = Handoff->EfiFreeMemoryTop & ~(UINT64)EFI_PAGE_MASK;
  UINT64 Free = (Top - Handoff->EfiFreeMemoryBottom - sizeof(EFI_HOB_MEMORY_ALLOCATION)) / EFI_PAGE_SIZE;
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_STATUS OneMore = (*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, Free + 1, &Address);
  EFI_STATUS Every = (*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, Free, &Address);
  DEBUG((DEBUG_INFO, "PeiBootLimits: 0x%lx pages and one more: %r; the 0x%lx pages: %r\n", Free, OneMore, Free,
         Every));
}

VOID Database(const EFI_PEI_SERVICES **PeiServices) {
  UINTN Installed = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (; Installed < kSlots; Installed++) {
    mFillers[Installed] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mFillerPpiGuid,
                           nullptr};
    Status = (*PeiServices)->InstallPpi(PeiServices, &mFillers[Installed]);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  DEBUG((DEBUG_INFO, "PeiBootLimits: %d more PPIs fit, then %r\n", Installed, Status));
  mLateNotify = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mFillerPpiGuid,
                 OnFiller};
  Status = (*PeiServices)->NotifyPpi(PeiServices, &mLateNotify);
  EFI_STATUS Last = (*PeiServices)->LocatePpi(PeiServices, &mFillerPpiGuid, Installed - 1, nullptr, nullptr);
  EFI_STATUS Beyond = (*PeiServices)->LocatePpi(PeiServices, &mFillerPpiGuid, Installed, nullptr, nullptr);
  DEBUG((DEBUG_INFO, "PeiBootLimits: a notification then: %r; the last PPI: %r, one further: %r\n", Status, Last,
         Beyond));
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  Pool(PeiServices);
  Pages(PeiServices);
  Database(PeiServices);
  return EFI_SUCCESS;
}
