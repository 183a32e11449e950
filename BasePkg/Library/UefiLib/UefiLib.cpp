// Variables of unknown size, configuration tables, language choice, the TPL
// lock and the empty event notify function.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

EFIAPI EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size) {
  ASSERT (Name != ((void *) 0) && Guid != ((void *) 0) && Value != ((void *) 0));
  if (Name == nullptr || Guid == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = nullptr;
  if (Size != nullptr) {
    *Size = 0;
  }

  // The size first: any answer but "too small" is the variable's answer.
  UINTN BufferSize = 0;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), nullptr,
                                       &BufferSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  *Value = AllocateBootPool(BufferSize);
  ASSERT (*Value != ((void *) 0));
  if (*Value == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), nullptr, &BufferSize, *Value);
  if (EFI_ERROR (Status)) {
    ReleasePool(*Value);
    *Value = nullptr;
  }
  if (Size != nullptr) {
    *Size = BufferSize;
  }
  return Status;
}

EFIAPI EFI_STATUS ReadGlobalVariableAlloc(const CHAR16 *Name, VOID **Value, UINTN *Size) {
  return ReadVariableAlloc(Name, &gEfiGlobalVariableGuid, Value, Size);
}

EFIAPI EFI_STATUS FindConfigurationTable(const EFI_GUID *TableGuid, VOID **Table) {
  if (TableGuid == nullptr || Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = nullptr;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

namespace {

// A new ASCII string of the first Length bytes of Text; NULL when out of
// memory.
CHAR8 *CopyLanguage(const CHAR8 *Text, UINTN Length) {
  CHAR8 *Copy = (CHAR8 *)AllocateClearedPool(Length + 1);
  if (Copy != nullptr) {
    CopyBytes(Copy, Text, Length);
  }
  return Copy;
}

// ISO 639-2: the candidate's first three letters (fewer when it is shorter)
// against each whole three-letter code of the list. A short tail of a
// malformed list is no code.
CHAR8 *MatchIso639(const CHAR8 *Supported, const CHAR8 *Language) {
  UINTN LanguageLength = MIN(AsciiStrLength(Language), (UINTN)3);
  UINTN SupportedLength = AsciiStrLength(Supported);
  for (UINTN Index = 0; Index + 3 <= SupportedLength; Index += 3) {
    if (AsciiStrCompareN(Supported + Index, Language, LanguageLength) == 0) {
      return CopyLanguage(Supported + Index, 3);
    }
  }
  return nullptr;
}

// RFC 4646: the candidate up to its first ';', then shortened at its last
// '-' each round, against every code of the list that begins with it.
CHAR8 *MatchRfc4646(const CHAR8 *Supported, const CHAR8 *Language) {
  UINTN LanguageLength = 0;
  while (Language[LanguageLength] != 0 && Language[LanguageLength] != ';') {
    LanguageLength++;
  }
  while (LanguageLength > 0) {
    for (const CHAR8 *Code = Supported; *Code != 0;) {
      UINTN CodeLength = 0;
      while (Code[CodeLength] != 0 && Code[CodeLength] != ';') {
        CodeLength++;
      }
      if (CodeLength >= LanguageLength && AsciiStrCompareN(Code, Language, LanguageLength) == 0) {
        return CopyLanguage(Code, CodeLength);
      }
      Code += CodeLength;
      while (*Code == ';') {
        Code++;
      }
    }
    // The text before the last '-' (none left: no match).
    do {
      LanguageLength--;
    } while (LanguageLength > 0 && Language[LanguageLength] != '-');
  }
  return nullptr;
}

}  // namespace

EFIAPI CHAR8 *PickBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...) {
  ASSERT (SupportedLanguages != ((void *) 0));
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }
  VA_LIST Args;
  VA_START(Args, Iso639Language);
  CHAR8 *Best = nullptr;
  for (const CHAR8 *Language = VA_ARG(Args, const CHAR8 *); Language != nullptr && Best == nullptr;
       Language = VA_ARG(Args, const CHAR8 *)) {
    if (*Language == 0) {
      continue;
    }
    Best = Iso639Language ? MatchIso639(SupportedLanguages, Language) : MatchRfc4646(SupportedLanguages, Language);
  }
  VA_END(Args);
  return Best;
}

EFIAPI VOID AcquireTplLock(TPL_LOCK *Lock) {
  ASSERT (Lock != ((void *) 0));
  if (Lock == nullptr) {
    return;
  }
  ASSERT (Lock->Lock == EfiLockReleased);
  // A second acquire would overwrite the level the first one saved.
  if (Lock->Lock != EfiLockReleased) {
    return;
  }
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
}

EFIAPI VOID ReleaseTplLock(TPL_LOCK *Lock) {
  ASSERT (Lock != ((void *) 0));
  if (Lock == nullptr) {
    return;
  }
  ASSERT (Lock->Lock == EfiLockAcquired);
  // Releasing a lock that is not held would restore a level nobody saved.
  if (Lock->Lock != EfiLockAcquired) {
    return;
  }
  EFI_TPL Tpl = Lock->OwnerTpl;
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL(Tpl);
}

EFIAPI VOID EmptyEventNotify(EFI_EVENT Event, VOID *Context) {}
