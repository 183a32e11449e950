// Finding and building HOBs through the GetHobList and CreateHob services.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesTablePointerLib.h>

// Walks the HOB list for entries by type or GUID, and adds new ones through the PEI services. The
// finders return a pointer to the HOB's header, while the two GUID builders return a pointer to
// the data behind it. Failures are asserted where checked, and most also yield a null pointer for
// builds without asserts.
EFIAPI VOID *FetchHobList() {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  VOID *HobList = nullptr;
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  ASSERT_EFI_ERROR(Status);
  ASSERT(HobList != ((void *) 0));
  return HobList;
}

// HobStart itself is examined, so a caller continuing a search must pass the HOB after the last
// match, as FindGuidHob does.
EFIAPI VOID *FindHobOfType(UINT16 Type, const VOID *HobStart) {
  ASSERT(HobStart != ((void *) 0));
  if (HobStart == nullptr) {
    return nullptr;
  }
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *)HobStart;
  while (!END_OF_HOB_LIST(Hob)) {
    if (Hob.Header->HobType == Type) {
      return Hob.Raw;
    }
    // A zero length would never reach the end of the list.
    if (Hob.Header->HobLength == 0) {
      ASSERT(Hob.Header->HobLength != 0);
      return nullptr;
    }
    Hob.Raw = (UINT8 *)GET_NEXT_HOB(Hob);
  }
  return nullptr;
}

EFIAPI VOID *FindGuidHob(const EFI_GUID *Guid, const VOID *HobStart) {
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *)FindHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, HobStart);
  while (Hob.Raw != nullptr) {
    // Compared as two 64-bit halves.
    UINT64 Wanted[2], Name[2];
    // Copying into locals avoids assuming that either GUID is aligned for 64-bit reads.
    CopyBytes(Wanted, Guid, sizeof Wanted);
    CopyBytes(Name, &Hob.Guid->Name, sizeof Name);
    if (Wanted[0] == Name[0] && Wanted[1] == Name[1]) {
      return Hob.Raw;
    }
    Hob.Raw = (UINT8 *)FindHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, GET_NEXT_HOB(Hob));
  }
  return nullptr;
}

EFIAPI VOID *AddHob(UINT16 Type, UINT16 Length) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  VOID *Hob = nullptr;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, Type, Length, &Hob);
  if (EFI_ERROR(Status)) {
    Hob = nullptr;
  }
  ASSERT(Hob != ((void *) 0));
  return Hob;
}

EFIAPI VOID *AddGuidHob(const EFI_GUID *Guid, UINTN DataLength) {
  ASSERT(Guid != ((void *) 0));
  ASSERT(DataLength <= (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE)));
  // HOB lengths are 16-bit and rounded up to 8, so 0xFFF8 is the largest total. With the 24-byte
  // header and GUID, 0xFFE0 data bytes still fit.
  if (Guid == nullptr || DataLength > 0xFFF8 - sizeof(EFI_HOB_GUID_TYPE)) {
    return nullptr;
  }
  auto *Hob = (EFI_HOB_GUID_TYPE *)AddHob(EFI_HOB_TYPE_GUID_EXTENSION,
                                          (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + DataLength));
  if (Hob == nullptr) {
    return nullptr;
  }
  StoreGuid(&Hob->Name, Guid);
  return Hob + 1;
}

EFIAPI VOID *AddGuidHobWithData(const EFI_GUID *Guid, const VOID *Data, UINTN DataLength) {
  ASSERT(Data != ((void *) 0) || DataLength == 0);
  if (Data == nullptr && DataLength != 0) {
    return nullptr;
  }
  VOID *HobData = AddGuidHob(Guid, DataLength);
  // An empty HOB is valid and needs no Data.
  if (HobData != nullptr && DataLength != 0) {
    CopyBytes(HobData, Data, DataLength);
  }
  return HobData;
}
