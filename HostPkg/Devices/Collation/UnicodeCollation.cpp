// The unicode collation protocols over ASCII and Latin-1 case rules.
#include <HostUnicodeCollation.h>

#include <vector>

namespace host {
namespace {

// Whether a Latin-1 character is a letter with a case partner 0x20 away.
bool IsLatin1Upper(char16_t Char) { return Char >= 0xC0 && Char <= 0xDE && Char != 0xD7; }
bool IsLatin1Lower(char16_t Char) { return Char >= 0xE0 && Char <= 0xFE && Char != 0xF7; }

// The length of a terminated string.
size_t Length(const CHAR16 *String) {
  size_t Count = 0;
  while (String[Count] != 0) {
    Count++;
  }
  return Count;
}

// One element of a parsed pattern: a run of any characters, any one
// character, or one character out of a set of ranges.
struct PatternItem {
  enum class Kind { Star, Any, Set } What;
  std::vector<std::pair<char16_t, char16_t>> Ranges;  // upper-case bounds
};

// Parses a pattern; false when a set is never closed.
bool ParsePattern(std::u16string_view Pattern, std::vector<PatternItem> &Items) {
  for (size_t Index = 0; Index < Pattern.size(); Index++) {
    const char16_t Char = Pattern[Index];
    if (Char == u'*') {
      if (Items.empty() || Items.back().What != PatternItem::Kind::Star) {
        Items.push_back({PatternItem::Kind::Star, {}});
      }
    } else if (Char == u'?') {
      Items.push_back({PatternItem::Kind::Any, {}});
    } else if (Char == u'[') {
      PatternItem Set{PatternItem::Kind::Set, {}};
      Index++;
      while (Index < Pattern.size() && Pattern[Index] != u']') {
        const char16_t Low = CollationUpper(Pattern[Index]);
        // "a-z" is a range unless the '-' is the last character of the set.
        if (Index + 2 < Pattern.size() && Pattern[Index + 1] == u'-' && Pattern[Index + 2] != u']') {
          Set.Ranges.emplace_back(Low, CollationUpper(Pattern[Index + 2]));
          Index += 3;
        } else {
          Set.Ranges.emplace_back(Low, Low);
          Index++;
        }
      }
      if (Index >= Pattern.size()) {
        return false;
      }
      Items.push_back(std::move(Set));
    } else {
      const char16_t Upper = CollationUpper(Char);
      Items.push_back({PatternItem::Kind::Set, {{Upper, Upper}}});
    }
  }
  return true;
}

// Whether one character is what a single-character item asks for.
bool ItemMatches(const PatternItem &Item, char16_t Char) {
  if (Item.What == PatternItem::Kind::Any) {
    return true;
  }
  const char16_t Upper = CollationUpper(Char);
  for (const auto &[Low, High] : Item.Ranges) {
    if (Upper >= Low && Upper <= High) {
      return true;
    }
  }
  return false;
}

// Characters an 8.3 FAT name may hold besides letters and digits.
bool IsFatSpecial(char16_t Char) { return std::u16string_view(u"$%'-_@~`!(){}^#&").find(Char) != std::u16string_view::npos; }

// CollationCompare in one pass that stops at the first difference: the
// Shell collates every command name it looks up.
INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str1, CHAR16 *Str2) {
  for (size_t Index = 0;; Index++) {
    const int Difference = int(CollationUpper(Str1[Index])) - int(CollationUpper(Str2[Index]));
    if (Difference != 0 || Str1[Index] == 0) {
      return Difference;
    }
  }
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *String, CHAR16 *Pattern) {
  return CollationMatch({String, Length(String)}, {Pattern, Length(Pattern)}) ? TRUE : FALSE;
}

VOID EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    *Str = CollationLower(*Str);
  }
}

VOID EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    *Str = CollationUpper(*Str);
  }
}

// The OEM bytes of a FAT name, read as Latin-1, up to FatSize or a NUL.
VOID EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL *, UINTN FatSize, CHAR8 *Fat, CHAR16 *String) {
  for (; FatSize != 0 && *Fat != 0; FatSize--) {
    *String++ = static_cast<unsigned char>(*Fat++);
  }
  *String = 0;
}

// Upper-cased FAT characters; '.' and ' ' are left out (an 8.3 part holds
// neither) and a character a FAT name cannot hold becomes '_'. The result is
// not terminated. TRUE when some character was replaced.
BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *String, UINTN FatSize, CHAR8 *Fat) {
  BOOLEAN Replaced = FALSE;
  for (; *String != 0 && FatSize != 0; String++) {
    if (*String == u'.' || *String == u' ') {
      continue;
    }
    const char16_t Upper = CollationUpper(*String);
    const bool Valid = (Upper >= u'0' && Upper <= u'9') || (Upper >= u'A' && Upper <= u'Z') ||
                       IsFatSpecial(Upper) || IsLatin1Upper(Upper);
    if (Valid) {
      *Fat = static_cast<CHAR8>(Upper);
    } else {
      *Fat = '_';
      Replaced = TRUE;
    }
    Fat++;
    FatSize--;
  }
  return Replaced;
}

CHAR8 mLanguages2[] = "en";
CHAR8 mLanguages[] = "eng";

EFI_UNICODE_COLLATION_PROTOCOL mCollation2 = {StriColl, MetaiMatch, StrLwr, StrUpr, FatToStr, StrToFat, mLanguages2};
EFI_UNICODE_COLLATION_PROTOCOL mCollation = {StriColl, MetaiMatch, StrLwr, StrUpr, FatToStr, StrToFat, mLanguages};

}  // namespace

char16_t CollationUpper(char16_t Char) {
  if ((Char >= u'a' && Char <= u'z') || IsLatin1Lower(Char)) {
    return static_cast<char16_t>(Char - 0x20);
  }
  return Char;
}

char16_t CollationLower(char16_t Char) {
  if ((Char >= u'A' && Char <= u'Z') || IsLatin1Upper(Char)) {
    return static_cast<char16_t>(Char + 0x20);
  }
  return Char;
}

int CollationCompare(std::u16string_view First, std::u16string_view Second) {
  const size_t Common = std::min(First.size(), Second.size());
  for (size_t Index = 0; Index < Common; Index++) {
    const int Difference = int(CollationUpper(First[Index])) - int(CollationUpper(Second[Index]));
    if (Difference != 0) {
      return Difference;
    }
  }
  // The shorter string sorts first, as its terminator would.
  return First.size() == Second.size() ? 0 : First.size() < Second.size() ? -int(CollationUpper(Second[Common]))
                                                                           : int(CollationUpper(First[Common]));
}

bool CollationMatch(std::u16string_view String, std::u16string_view Pattern) {
  std::vector<PatternItem> Items;
  if (!ParsePattern(Pattern, Items)) {
    return false;
  }
  // Every item but a star takes exactly one character, so remembering the
  // last star and how far it reached is enough: no backtracking beyond it.
  size_t Item = 0, Char = 0;
  size_t StarItem = SIZE_MAX, StarChar = 0;
  while (Char < String.size()) {
    if (Item < Items.size() && Items[Item].What == PatternItem::Kind::Star) {
      StarItem = Item++;
      StarChar = Char;
    } else if (Item < Items.size() && ItemMatches(Items[Item], String[Char])) {
      Item++;
      Char++;
    } else if (StarItem != SIZE_MAX) {
      Item = StarItem + 1;
      Char = ++StarChar;
    } else {
      return false;
    }
  }
  while (Item < Items.size() && Items[Item].What == PatternItem::Kind::Star) {
    Item++;
  }
  return Item == Items.size();
}

EFI_UNICODE_COLLATION_PROTOCOL *UnicodeCollation2Protocol() { return &mCollation2; }
EFI_UNICODE_COLLATION_PROTOCOL *UnicodeCollationProtocol() { return &mCollation; }

}  // namespace host
