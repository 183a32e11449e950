// The HII string protocol: strings of a package list's string packages by id
// and language. A string package's language is its Language field's first
// code; the codes after it are its secondary languages.
#include "HiiInternal.h"

#include <algorithm>
#include <cstring>

namespace host::hii {

namespace {

// Serves string requests in one shape: check the arguments, reach the Core through This, find the
// package list by its handle and, where a language is given, pick the string package with that
// primary language. Adding a string touches each string package of the list, so that an id stands
// for the same string in every language, while changing one touches a single package. Text goes
// into the caller's buffer, or the needed size is reported when that is too small; font details
// come back as a pool allocation.
std::u16string_view View(const CHAR16 *String) { return std::u16string_view(String); }

std::string_view View(const CHAR8 *String) { return std::string_view(String); }

FontDef ToFontDef(const EFI_FONT_INFO &Info) {
  FontDef F;
  F.Size = Info.FontSize;
  F.Style = Info.FontStyle;
  F.Name = View(Info.FontName);
  return F;
}

// The string package of a list whose primary language is Language.
Package *PackageFor(PackageList &L, std::string_view Language) {
  for (Package &P : L.Packages) {
    if (P.Strings && SameLanguage(P.Strings->PrimaryLanguage(), Language)) {
      return &P;
    }
  }
  return nullptr;
}

// Tells an id that one language lacks from an id that the whole list lacks; GetString picks its
// error by it.
bool AnyLanguageHas(const PackageList &L, uint16_t Id) {
  return std::any_of(L.Packages.begin(), L.Packages.end(),
                     [&](const Package &P) { return P.Strings && P.Strings->Get(Id).has_value(); });
}

EFI_STATUS EFIAPI NewString(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                            EFI_STRING_ID *StringId, CONST CHAR8 *Language, CONST CHAR16 *LanguageName,
                            CONST EFI_STRING String, CONST EFI_FONT_INFO *StringFontInfo) {
  if (This == nullptr || StringId == nullptr || Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  PackageList *L = C.Find(PackageListHandle);
  if (L == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::optional<FontDef> Font;
  if (StringFontInfo != nullptr) {
    Font = ToFontDef(*StringFontInfo);
  }
  // The new id is one past the highest id of any language, and is reserved
  // (as an empty string) in every other language.
  uint32_t Id = 1;
  for (const Package &P : L->Packages) {
    if (P.Strings) {
      Id = std::max(Id, P.Strings->NextId());
    }
  }
  // Work on copies, so that a failure leaves every package as it was.
  std::vector<std::unique_ptr<StringPackage>> Edited;
  std::vector<Package *> Targets;
  Package *Own = PackageFor(*L, View(Language));
  std::unique_ptr<StringPackage> Created;
  // The name is added only when the caller gives one and the language has none yet; a LanguageName
  // id of 0 counts as none.
  bool AddName = LanguageName != nullptr && (Own == nullptr || Own->Strings->LanguageName() == 0);
  uint32_t NameId = Id;
  // With a next id of 8 and a name to add, the name takes 8 and the text 9; without a name the
  // text takes 8.
  uint32_t TextId = AddName ? Id + 1 : Id;
  // String ids are 16 bits wide. TextId is the higher of the two, so checking it covers both.
  if (TextId > 0xFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Own == nullptr) {
    Created = StringPackage::Create(View(Language), AddName ? static_cast<uint16_t>(NameId) : 0, Id);
  }
  for (Package &P : L->Packages) {
    if (!P.Strings) {
      continue;
    }
    auto Copy = StringPackage::Parse(P.Strings->Bytes(), nullptr);
    bool Mine = &P == Own;
    EFI_STATUS Status = EFI_SUCCESS;
    if (AddName) {
      Status = Copy->Append(NameId, Mine ? View(LanguageName) : u"", nullptr);
    }
    if (!EFI_ERROR(Status)) {
      Status = Copy->Append(TextId, Mine ? View(String) : u"", Mine && Font ? &*Font : nullptr);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Edited and Targets grow together, so one index gives both a copy and the package it
    // replaces.
    Edited.push_back(std::move(Copy));
    Targets.push_back(&P);
  }
  // The new language's package is filled before anything is swapped in, so a failure here also
  // leaves the list as it was.
  if (Created) {
    EFI_STATUS Status = EFI_SUCCESS;
    if (AddName) {
      Status = Created->Append(NameId, View(LanguageName), nullptr);
    }
    if (!EFI_ERROR(Status)) {
      Status = Created->Append(TextId, View(String), Font ? &*Font : nullptr);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Own != nullptr && AddName) {
    // The header names the language by the string just added.
    size_t Index = std::find(Targets.begin(), Targets.end(), Own) - Targets.begin();
    // Bytes 44 and 45 hold the header's language name id, low byte first: 0x0123 is stored as
    // 0x23, 0x01. They are changed in a copy that is parsed again, so that the parsed package
    // agrees with its bytes.
    std::vector<uint8_t> Bytes(Edited[Index]->Bytes().begin(), Edited[Index]->Bytes().end());
    Bytes[44] = static_cast<uint8_t>(NameId);
    Bytes[45] = static_cast<uint8_t>(NameId >> 8);
    Edited[Index] = StringPackage::Parse(Bytes, nullptr);
  }
  // No step from here on returns an error. The swap has to come before the push_back below, which
  // may move the packages and leave the pointers in Targets dangling.
  for (size_t I = 0; I < Targets.size(); ++I) {
    Targets[I]->Strings = std::move(Edited[I]);
  }
  *StringId = static_cast<EFI_STRING_ID>(TextId);
  if (Created) {
    Package P;
    P.Type = EFI_HII_PACKAGE_STRINGS;
    P.Strings = std::move(Created);
    L->Packages.push_back(std::move(P));
    // P has been moved from by now, so the notification gets the stored element. Strings added to
    // existing packages raise no notification here.
    C.Notify(EFI_HII_DATABASE_NOTIFY_NEW_PACK, L->Packages.back(), PackageListHandle);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(CONST EFI_HII_STRING_PROTOCOL *This, CONST CHAR8 *Language,
                            EFI_HII_HANDLE PackageListHandle, EFI_STRING_ID StringId, EFI_STRING String,
                            UINTN *StringSize, EFI_FONT_INFO **StringFontInfo) {
  // A null String with a size of 0 is a size query: the needed size is at least 2 bytes, so the
  // call returns before it copies anything.
  if (This == nullptr || Language == nullptr || StringId == 0 || StringSize == nullptr ||
      (String == nullptr && *StringSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  Core &C = OwnerOf(This);
  PackageList *L = C.Find(PackageListHandle);
  if (L == nullptr) {
    return EFI_NOT_FOUND;
  }
  Package *P = PackageFor(*L, View(Language));
  std::optional<StoredString> Stored;
  if (P != nullptr) {
    Stored = P->Strings->Stored(StringId);
  }
  if (!Stored) {
    // An unknown language ends here too: the error depends on whether another language of the list
    // has the id.
    return AnyLanguageHas(*L, StringId) ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
  }
  // A UCS-2 string is copied as it lies in the package; only SCSU text is
  // decoded (every message of an image is fetched this way, twice).
  std::u16string Decoded;
  std::span<const uint8_t> Text = Stored->Bytes;
  if (Stored->Scsu) {
    if (!DecodeScsu(Stored->Bytes, &Decoded)) {
      // Text that does not decode is answered like a string that this language lacks.
      return AnyLanguageHas(*L, StringId) ? EFI_INVALID_LANGUAGE : EFI_NOT_FOUND;
    }
    // Text now points into Decoded, which is declared outside this block so that it lives until
    // the copy below.
    Text = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(Decoded.data()),
                                    Decoded.size() * sizeof(char16_t));
  }
  // Sizes count bytes and include the terminator: two characters need 2 * 2 + 2 = 6.
  UINTN Needed = Text.size() + sizeof(CHAR16);
  if (*StringSize < Needed) {
    *StringSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (StringFontInfo != nullptr) {
    *StringFontInfo = nullptr;
    std::optional<FontDef> Font;
    if (Stored->FontId != 0) {
      Font = P->Strings->Font(Stored->FontId);
    }
    // Without a font the caller keeps the null pointer set above, and the call still succeeds.
    if (Font) {
      // FontName is the last member and runs on past the structure: a name of five characters
      // takes (5 + 1) * 2 = 12 bytes from its offset.
      size_t Size = OFFSET_OF(EFI_FONT_INFO, FontName) + (Font->Name.size() + 1) * sizeof(CHAR16);
      auto *Info = static_cast<EFI_FONT_INFO *>(C.Pool(Size));
      // The allocation comes before the text is copied, so a failure leaves the caller's string
      // buffer unwritten.
      if (Info == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      Info->FontStyle = Font->Style;
      Info->FontSize = Font->Size;
      std::memcpy(Info->FontName, Font->Name.c_str(), (Font->Name.size() + 1) * sizeof(CHAR16));
      *StringFontInfo = Info;
    }
  }
  std::memcpy(String, Text.data(), Text.size());
  std::memset(reinterpret_cast<uint8_t *>(String) + Text.size(), 0, sizeof(CHAR16));
  *StringSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetString(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                            EFI_STRING_ID StringId, CONST CHAR8 *Language, CONST EFI_STRING String,
                            CONST EFI_FONT_INFO *StringFontInfo) {
  if (This == nullptr || Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *L = OwnerOf(This).Find(PackageListHandle);
  if (L == nullptr || StringId == 0) {
    return EFI_NOT_FOUND;
  }
  Package *P = PackageFor(*L, View(Language));
  if (P == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::optional<FontDef> Font;
  if (StringFontInfo != nullptr) {
    Font = ToFontDef(*StringFontInfo);
  }
  // The package is edited in place and the status of Set is passed on; the other languages keep
  // their text for this id.
  return P->Strings->Set(StringId, View(String), Font ? &*Font : nullptr);
}

// Copies an ASCII list with its terminator, or asks for a larger buffer.
EFI_STATUS CopyAscii(const std::string &Text, CHAR8 *Buffer, UINTN *Size) {
  // Needed is at least 1, so a null buffer with a size of 0 gets the size and never reaches the
  // copy. The list "en-US;fr-FR" needs 11 + 1 = 12 bytes.
  UINTN Needed = Text.size() + 1;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Text.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLanguages(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                               CHAR8 *Languages, UINTN *LanguagesSize) {
  if (This == nullptr || LanguagesSize == nullptr || (Languages == nullptr && *LanguagesSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *L = OwnerOf(This).Find(PackageListHandle);
  if (L == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::string List;
  for (const Package &P : L->Packages) {
    if (P.Strings) {
      // The separator goes in only after an earlier code. A list without string packages gives an
      // empty string, not an error.
      if (!List.empty()) {
        List += ';';
      }
      List += P.Strings->PrimaryLanguage();
    }
  }
  return CopyAscii(List, Languages, LanguagesSize);
}

EFI_STATUS EFIAPI GetSecondaryLanguages(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                                        CONST CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                        UINTN *SecondaryLanguagesSize) {
  if (This == nullptr || PrimaryLanguage == nullptr || SecondaryLanguagesSize == nullptr ||
      (SecondaryLanguages == nullptr && *SecondaryLanguagesSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *L = OwnerOf(This).Find(PackageListHandle);
  if (L == nullptr) {
    return EFI_NOT_FOUND;
  }
  Package *P = PackageFor(*L, View(PrimaryLanguage));
  if (P == nullptr) {
    // The handle is known but no package has this primary language, so the error differs from that
    // for an unknown handle.
    return EFI_INVALID_LANGUAGE;
  }
  return CopyAscii(std::string(P->Strings->SecondaryLanguages()), SecondaryLanguages, SecondaryLanguagesSize);
}

}  // namespace

// The initialisers are positional, so they must stay in the order of the protocol's members.
EFI_HII_STRING_PROTOCOL MakeStringProtocol() {
  return {NewString, GetString, SetString, GetLanguages, GetSecondaryLanguages};
}

}  // namespace host::hii
