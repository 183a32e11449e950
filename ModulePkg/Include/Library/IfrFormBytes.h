// Static forms written as IFR bytes: little helpers that spell the opcodes
// of a form set byte by byte, and the forms package built from them at
// compile time in the form PublishHiiPackages takes (a 32-bit length that
// counts itself, the package header, the opcodes).
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#define IFR_B16(V) (UINT8)((V) & 0xFF), (UINT8)(((V) >> 8) & 0xFF)
#define IFR_B32(V) IFR_B16((V) & 0xFFFF), IFR_B16(((V) >> 16) & 0xFFFF)
#define IFR_OP(Code, Length, Scope) (UINT8)(Code), (UINT8)((Length) | ((Scope) ? 0x80 : 0))
#define IFR_GUID(D1, D2, D3, B0, B1, B2, B3, B4, B5, B6, B7) \
  IFR_B32(D1), IFR_B16(D2), IFR_B16(D3), B0, B1, B2, B3, B4, B5, B6, B7
#define IFR_LABEL_GUID IFR_GUID(0x0F0B1735, 0x87A0, 0x4193, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE)

// The question header: prompt, help, question id, store id, offset, flags.
#define IFR_QUESTION(Prompt, Help, Id, Store, Offset, Flags) \
  IFR_B16(Prompt), IFR_B16(Help), IFR_B16(Id), IFR_B16(Store), IFR_B16(Offset), (UINT8)(Flags)

// A form set with one class GUID (23 + 16 bytes), opened with scope.
#define IFR_FORM_SET(Guid, Title, Help, ClassGuid) \
  IFR_OP(EFI_IFR_FORM_SET_OP, 39, 1), Guid, IFR_B16(Title), IFR_B16(Help), 1, ClassGuid
// A default store: its name string and default id (6 bytes).
#define IFR_DEFAULT_STORE(Name, Id) IFR_OP(EFI_IFR_DEFAULTSTORE_OP, 6, 0), IFR_B16(Name), IFR_B16(Id)
#define IFR_FORM(Id, Title) IFR_OP(EFI_IFR_FORM_OP, 6, 1), IFR_B16(Id), IFR_B16(Title)
#define IFR_END IFR_OP(EFI_IFR_END_OP, 2, 0)
#define IFR_LABEL(Number) IFR_OP(EFI_IFR_GUID_OP, 21, 0), IFR_LABEL_GUID, 0, IFR_B16(Number)
#define IFR_SUBTITLE(Prompt) IFR_OP(EFI_IFR_SUBTITLE_OP, 7, 0), IFR_B16(Prompt), IFR_B16(0), 0
#define IFR_ACTION(Id, Prompt, Help, Flags) \
  IFR_OP(EFI_IFR_ACTION_OP, 15, 0), IFR_QUESTION(Prompt, Help, Id, 0, 0xFFFF, Flags), IFR_B16(0)
// A goto to a form of the same form set (15 bytes).
#define IFR_GOTO(FormId, Prompt, Help, Id, Flags) \
  IFR_OP(EFI_IFR_REF_OP, 15, 0), IFR_QUESTION(Prompt, Help, Id, 0, 0xFFFF, Flags), IFR_B16(FormId)
// A string question without a default (16 bytes).
#define IFR_STRING(Id, Store, Offset, Prompt, Help, Flags, Min, Max) \
  IFR_OP(EFI_IFR_STRING_OP, 16, 0), IFR_QUESTION(Prompt, Help, Id, Store, Offset, Flags), Min, Max, 0
// A checkbox (14 bytes).
#define IFR_CHECKBOX(Id, Store, Offset, Prompt, Help, Flags, BoxFlags) \
  IFR_OP(EFI_IFR_CHECKBOX_OP, 14, 0), IFR_QUESTION(Prompt, Help, Id, Store, Offset, Flags), BoxFlags
// "suppress-if true": its scope holds the TRUE expression, then the
// statements suppressed, then the END the caller writes.
#define IFR_SUPPRESS_IF_TRUE IFR_OP(EFI_IFR_SUPPRESS_IF_OP, 2, 1), IFR_OP(EFI_IFR_TRUE_OP, 2, 0)

template <UINTN N>
struct IFR_FORMS_PACKAGE {
  UINT32 Length;
  UINT8  Bytes[N + 4];
};

// The forms package of a form set's opcodes, at compile time.
template <UINTN N>
constexpr IFR_FORMS_PACKAGE<N> MakeIfrFormsPackage(const UINT8 (&OpCodes)[N]) {
  IFR_FORMS_PACKAGE<N> Package{};
  Package.Length = (UINT32)(N + 8);
  Package.Bytes[0] = (UINT8)((N + 4) & 0xFF);
  Package.Bytes[1] = (UINT8)(((N + 4) >> 8) & 0xFF);
  Package.Bytes[2] = (UINT8)(((N + 4) >> 16) & 0xFF);
  Package.Bytes[3] = EFI_HII_PACKAGE_FORMS;
  for (UINTN Index = 0; Index < N; Index++) {
    Package.Bytes[4 + Index] = OpCodes[Index];
  }
  return Package;
}
