// Label buffers, form sets of a class and driver path texts for the pages
// of the front page application.
#include <Library/UiPageLib.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

// Helps HII pages that keep no configuration storage and need labelled opcode buffers, form set
// lookups or strings out of the HII database. The functions share no state and work on the handles
// passed in. A page fills a buffer from NewLabelledOpCodeBuffer, hands it to a form update and
// then destroys it. The lookups report a miss as FALSE, null or 0 instead of a status, so callers
// must test the result before using it.
EFIAPI EFI_STATUS StorelessExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                         EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  return EFI_NOT_FOUND;
}

// Setting Progress to the start of the string tells the caller that no part of the configuration
// was taken.
EFIAPI EFI_STATUS StorelessRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                       EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

// The label goes in first because a form update finds its insertion point by the label number at
// the head of the buffer. The caller owns the returned handle and must destroy it.
EFIAPI VOID *NewLabelledOpCodeBuffer(UINT16 Number) {
  VOID *Handle = CreateOpCodeBuffer();
  if (Handle == nullptr) {
    return nullptr;
  }
  IFR_GUID_LABEL *Label =
      (IFR_GUID_LABEL *)EmitLabelGuidOpCode(Handle, &gIfrExtensionGuid, nullptr, sizeof(IFR_GUID_LABEL));
  if (Label == nullptr) {
    DestroyOpCodeBuffer(Handle);
    return nullptr;
  }
  Label->ExtendOpCode = IFR_EXTENSION_OP_LABEL;
  Label->Number = Number;
  return Handle;
}

// Walks the opcodes by their own length bytes. The outputs are written only on a match; if several
// form sets match, the last one wins.
EFIAPI BOOLEAN FindFormSetOfClass(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, EFI_GUID *FormSetGuid,
                                  EFI_STRING_ID *TitleId, EFI_STRING_ID *HelpId) {
  EFI_IFR_FORM_SET *Buffer = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetFormSetOpCodes(HiiHandle, &Buffer, &Size)) || Buffer == nullptr) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  UINTN At = 0;
  while (At + sizeof(EFI_IFR_OP_HEADER) <= Size) {
    const UINTN Length = ((const EFI_IFR_OP_HEADER *)(Bytes + At))->Length;
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Size - At) {
      break;
    }
    if (Length >= sizeof(EFI_IFR_FORM_SET)) {
      const UINTN Classes = Bytes[At + 22] & 3;
      // The low two flag bits give up to three class GUIDs, which start at byte 23. The length
      // test keeps the read inside the opcode: with Length 39 the first GUID ends at 23 + 16 = 39
      // and is read, while a second would end at 55 and is not.
      for (UINTN Index = 0; Index < Classes && 23 + (Index + 1) * sizeof(EFI_GUID) <= Length; Index++) {
        if (CompareGuid((const GUID *)(Bytes + At + 23 + Index * sizeof(EFI_GUID)), ClassGuid)) {
          CopyBytes(FormSetGuid, Bytes + At + 2, sizeof(EFI_GUID));
          *TitleId = (EFI_STRING_ID)(Bytes[At + 18] | (Bytes[At + 19] << 8));
          *HelpId = (EFI_STRING_ID)(Bytes[At + 20] | (Bytes[At + 21] << 8));
          Found = TRUE;
        }
      }
    }
    At += Length;
  }
  ReleasePool(Buffer);
  return Found;
}

EFIAPI CHAR16 *GetDriverPathText(EFI_HII_HANDLE HiiHandle) {
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(HiiDatabaseService->GetPackageListHandle(HiiDatabaseService, HiiHandle, &Handle)) ||
      Handle == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  return Path != nullptr ? FormatDevicePathText(Path, FALSE, FALSE) : nullptr;
}

// Returns the id of the copy in the target's package list, or 0, which is no valid HII string id,
// when neither source has a text.
EFIAPI EFI_STRING_ID CopyHiiStringOrFallback(EFI_HII_HANDLE SourceHandle, EFI_STRING_ID StringId,
                                             EFI_HII_HANDLE TargetHandle, EFI_HII_HANDLE FallbackHandle,
                                             EFI_STRING_ID FallbackId) {
  PoolPointer<CHAR16> Text(FetchHiiString(SourceHandle, StringId, nullptr));
  if (!Text) {
    Text.Reset(FetchHiiString(FallbackHandle, FallbackId, nullptr));
  }
  if (!Text) {
    return 0;
  }
  return StoreHiiString(TargetHandle, 0, Text.Get());
}
