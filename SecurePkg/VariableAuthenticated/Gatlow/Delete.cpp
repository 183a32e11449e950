// The delete pages of KEK, db, dbx and dbt (one checkbox per entry, named by
// its owner GUID), the deletion of one entry, and the deletion of the
// platform key.
#include "Gatlow.h"

#include "GatlowStrings.h"
#include "SignatureList.h"

#include <Guid/AuthenticatedVariableFormat.h>
#include <Guid/GlobalVariable.h>
#include <Guid/ImageAuthentication.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UiPageLib.h>

namespace {

// The list types the delete pages show, in the order they are recognised,
// with the help string of their checkboxes.
struct LISTED_TYPE {
  const EFI_GUID *Type;
  EFI_STRING_ID Help;
};
constexpr LISTED_TYPE kListedTypes[] = {
    {&gEfiCertRsa2048Guid, STR_CERT_TYPE_RSA2048_SHA256_GUID}, {&gEfiCertX509Guid, STR_CERT_TYPE_PKCS7_GUID},
    {&gEfiCertSha1Guid, STR_CERT_TYPE_SHA1_GUID},              {&gEfiCertSha256Guid, STR_CERT_TYPE_SHA256_GUID},
    {&gEfiCertX509Sha256Guid, STR_CERT_TYPE_X509_SHA256_GUID}, {&gEfiCertX509Sha384Guid, STR_CERT_TYPE_X509_SHA384_GUID},
    {&gEfiCertX509Sha512Guid, STR_CERT_TYPE_X509_SHA512_GUID},
};
constexpr const EFI_GUID *kListedTypeGuids[] = {&gEfiCertRsa2048Guid,    &gEfiCertX509Guid,       &gEfiCertSha1Guid,
                                                &gEfiCertSha256Guid,     &gEfiCertX509Sha256Guid, &gEfiCertX509Sha384Guid,
                                                &gEfiCertX509Sha512Guid};
// Of KEK's entries only keys and certificates are deleted.
constexpr const EFI_GUID *kKekDeletableTypes[] = {&gEfiCertRsa2048Guid, &gEfiCertX509Guid};

EFI_STRING_ID HelpOfType(const EFI_GUID *Type) {
  for (const LISTED_TYPE &Row : kListedTypes) {
    if (CompareGuid(Type, Row.Type)) {
      return Row.Help;
    }
  }
  return 0;
}

// The list that holds entry Index of the listed types, or NULL.
const EFI_SIGNATURE_LIST *ListOfEntry(const UINT8 *Data, UINTN Size, UINTN Index) {
  SignatureListWalker Walker(Data, Size);
  const EFI_SIGNATURE_LIST *List;
  while (Walker.Next(&List)) {
    if (HelpOfType(&List->SignatureType) == 0) {
      continue;
    }
    if (Index < SignatureCount(List)) {
      return List;
    }
    Index -= SignatureCount(List);
  }
  return nullptr;
}

// Rewrites Name without entry DeleteIndex of the listed types (as the
// delete page numbers them), when that entry's list is of one of the
// Deletable types; the data as they are when the index names no such entry
// or the data cannot be read as lists.
VOID DeleteEntry(const CHAR16 *Name, const EFI_GUID *Guid, const EFI_GUID *const *Deletable, UINTN DeletableTypes,
                 UINTN DeleteIndex) {
  UINTN Size = 0;
  UINT32 Attributes = 0;
  PoolPointer<UINT8> Data(ReadVariable(Name, Guid, &Size, &Attributes));
  if (!Data) {
    return;
  }
  const EFI_SIGNATURE_LIST *Target = ListOfEntry(Data.Get(), Size, DeleteIndex);
  BOOLEAN MayDelete = FALSE;
  for (UINTN Index = 0; Target != nullptr && Index < DeletableTypes; Index++) {
    MayDelete = MayDelete || CompareGuid(&Target->SignatureType, Deletable[Index]);
  }
  if (Target != nullptr && !MayDelete) {
    return;
  }
  UINT8 *NewData = nullptr;
  UINTN NewSize = 0;
  BOOLEAN Found = FALSE;
  EFI_STATUS Status = RemoveSignatureEntry(Data.Get(), Size, kListedTypeGuids, ARRAY_SIZE(kListedTypeGuids),
                                           DeleteIndex, &NewData, &NewSize, &Found);
  if (EFI_ERROR(Status)) {
    // Lists that run past their data or claim no size: nothing is
    // rewritten, so nothing of them is lost.
    DEBUG((DEBUG_ERROR, "%s holds malformed signature lists; nothing deleted\n", Name));
    return;
  }
  PoolPointer<UINT8> Kept(NewData);
  if (!Found) {
    return;
  }
  SignatureListWalker Walker(Kept.Get(), NewSize);
  const EFI_SIGNATURE_LIST *List;
  while (Walker.Next(&List)) {
    DEBUG((DEBUG_INFO, "       CertCount = %x\n", (UINT32)SignatureCount(List)));
  }
  VOID *Payload = Kept.Release();
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    Status = PrependAuthHeader(&NewSize, &Payload);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Fail to create time-based data payload: %r", Status));
      if (Payload != nullptr) {
        ReleasePool(Payload);
      }
      return;
    }
  }
  Status = gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, NewSize, Payload);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Failed to set variable, Status = %r\n", Status));
  }
  ReleasePool(Payload);
}

}  // namespace

VOID BuildDeletePage(SECURE_BOOT_PAGE_PRIVATE *Private, const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                     UINT16 LabelNumber, EFI_FORM_ID FormId, EFI_QUESTION_ID QuestionIdBase) {
  VOID *Start = NewLabelledOpCodeBuffer(LabelNumber);
  VOID *End = NewLabelledOpCodeBuffer(LABEL_END);
  if (Start != nullptr && End != nullptr) {
    UINTN Size = 0;
    PoolPointer<UINT8> Data(ReadVariable(VariableName, VendorGuid, &Size, nullptr));
    SignatureListWalker Walker(Data.Get(), Size);
    const EFI_SIGNATURE_LIST *List;
    UINTN Index = 0;
    while (Walker.Next(&List)) {
      EFI_STRING_ID Help = HelpOfType(&List->SignatureType);
      if (Help == 0) {
        continue;
      }
      for (UINTN Entry = 0; Entry < SignatureCount(List); Entry++, Index++) {
        EFI_GUID Owner;
        CopyBytes(&Owner, FirstSignature(List) + Entry * List->SignatureSize, sizeof Owner);
        CHAR16 Text[50];
        StrFormat(Text, sizeof Text, u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Owner.Data1, Owner.Data2,
                      Owner.Data3, Owner.Data4[0], Owner.Data4[1], Owner.Data4[2], Owner.Data4[3], Owner.Data4[4],
                      Owner.Data4[5], Owner.Data4[6], Owner.Data4[7]);
        EFI_STRING_ID Prompt = StoreHiiString(Private->HiiHandle, 0, Text);
        if (Prompt != 0 && QuestionIdBase + Index < (UINTN)QuestionIdBase + 0x1000) {
          EmitCheckBoxOpCode(Start, (EFI_QUESTION_ID)(QuestionIdBase + Index), 0, 0, Prompt, Help,
                             EFI_IFR_FLAG_CALLBACK, 0);
        }
      }
    }
    UpdateFormBetweenLabels(Private->HiiHandle, &gSecureBootConfigFormSetGuid, FormId, Start, End);
  }
  if (Start != nullptr) {
    DestroyOpCodeBuffer(Start);
  }
  if (End != nullptr) {
    DestroyOpCodeBuffer(End);
  }
}

VOID DeleteImageDatabaseEntry(SECURE_BOOT_PAGE_PRIVATE *Private, const CHAR16 *VariableName, UINT16 LabelNumber,
                              EFI_FORM_ID FormId, EFI_QUESTION_ID QuestionIdBase, UINTN DeleteIndex) {
  if (EFI_ERROR(SetCustomMode(1))) {
    return;
  }
  DeleteEntry(VariableName, &gEfiImageSecurityDatabaseGuid, kListedTypeGuids, ARRAY_SIZE(kListedTypeGuids),
              DeleteIndex);
  BuildDeletePage(Private, VariableName, &gEfiImageSecurityDatabaseGuid, LabelNumber, FormId, QuestionIdBase);
}

VOID DeleteKeyExchangeKey(SECURE_BOOT_PAGE_PRIVATE *Private, UINTN DeleteIndex) {
  if (EFI_ERROR(SetCustomMode(1))) {
    return;
  }
  // The index is the entry's place on the page, among every listed type,
  // so that the entry chosen is the one deleted; a hash entry is shown but
  // not deleted.
  DeleteEntry(u"KEK", &gEfiGlobalVariableGuid, kKekDeletableTypes, ARRAY_SIZE(kKekDeletableTypes), DeleteIndex);
  BuildDeletePage(Private, u"KEK", &gEfiGlobalVariableGuid, LABEL_DELETE_KEK, FORMID_DELETE_KEK,
                  OPTION_DEL_KEK_QUESTION_ID);
}

EFI_STATUS DeletePlatformKey(VOID) {
  EFI_STATUS Status = SetCustomMode(1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = 0;
  Status = gRT->GetVariable(const_cast<CHAR16 *>(u"PK"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr, &Size,
                            nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  VOID *Payload = nullptr;
  UINTN PayloadSize = 0;
  Status = PrependAuthHeader(&PayloadSize, &Payload);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gRT->SetVariable(const_cast<CHAR16 *>(u"PK"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
                                EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
                            PayloadSize, Payload);
  ReleasePool(Payload);
  return Status;
}
