// String packages: the block walk, SCSU decoding, and edits that rewrite
// only the blocks they touch.
#include "StringPackage.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace host::hii {

namespace {

// Little-endian read of two bytes with no bounds check here, so callers must know that Offset + 1
// is inside P. The bytes 34 12 give 0x1234.
uint16_t Read16(std::span<const uint8_t> P, size_t Offset) {
  return static_cast<uint16_t>(P[Offset] | (P[Offset + 1] << 8));
}

uint32_t Read32(std::span<const uint8_t> P, size_t Offset) {
  return static_cast<uint32_t>(P[Offset]) | (static_cast<uint32_t>(P[Offset + 1]) << 8) |
         (static_cast<uint32_t>(P[Offset + 2]) << 16) | (static_cast<uint32_t>(P[Offset + 3]) << 24);
}

void Put16(std::vector<uint8_t> &Out, uint32_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}

void Put32(std::vector<uint8_t> &Out, uint32_t Value) {
  Put16(Out, Value & 0xFFFF);
  Put16(Out, Value >> 16);
}

// Embedded zeros in Text are written like any other character, and a reader would stop at the
// first one. The empty text gives just the two terminator bytes.
void PutUcs2(std::vector<uint8_t> &Out, std::u16string_view Text) {
  for (char16_t C : Text) {
    Put16(Out, C);
  }
  Put16(Out, 0);
}

// The size of the terminated UCS-2 string at Offset, terminator included;
// 0 when it is not terminated before End. Characters are compared with zero
// 32 at a step while that many are left, then 8, then one by one, and the
// first zero among them ends the string: every string of a package is
// measured when it is added, tens of kilobytes for a Shell command
// library's, and most are longer than a step of 8.
size_t Ucs2Size(std::span<const uint8_t> P, size_t Offset, size_t End) {
  const uint8_t *Bytes = P.data();
  const __m128i Zero = _mm_setzero_si128();
  // Two mask bits for each character that is zero, the first at its byte
  // offset from At.
  const auto Zeros = [&](size_t At) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Bytes + At)), Zero)));
  };
  // Steps count from Offset, not from an aligned address, because blocks have byte sizes and a
  // string may start at an odd offset. That is why the loads are the unaligned kind.
  size_t I = Offset;
  for (; I < End && End - I >= 4 * sizeof(__m128i); I += 4 * sizeof(__m128i)) {
    const uint64_t Mask = static_cast<uint64_t>(Zeros(I)) | static_cast<uint64_t>(Zeros(I + 16)) << 16 |
                          static_cast<uint64_t>(Zeros(I + 32)) << 32 | static_cast<uint64_t>(Zeros(I + 48)) << 48;
    if (Mask != 0) {
      return I + static_cast<size_t>(__builtin_ctzll(Mask)) + 2 - Offset;
    }
  }
  for (; I < End && End - I >= sizeof(__m128i); I += sizeof(__m128i)) {
    if (const unsigned Mask = Zeros(I); Mask != 0) {
      return I + static_cast<size_t>(__builtin_ctz(Mask)) + 2 - Offset;
    }
  }
  // Handles the last characters, fewer than 8. Testing I + 1 keeps an odd byte left before End
  // from being read as half a character.
  for (; I + 1 < End; I += 2) {
    if (Bytes[I] == 0 && Bytes[I + 1] == 0) {
      return I + 2 - Offset;
    }
  }
  return 0;
}

// The same for a terminated byte string.
size_t ByteStringSize(std::span<const uint8_t> P, size_t Offset, size_t End) {
  // An empty string still measures 1, its terminator, so 0 can only mean that no terminator was
  // found. This guard also keeps End - Offset from wrapping.
  if (Offset >= End) {
    return 0;
  }
  const void *Zero = std::memchr(P.data() + Offset, 0, End - Offset);
  return Zero == nullptr ? 0 : static_cast<const uint8_t *>(Zero) - (P.data() + Offset) + 1;
}

// Has no end limit: the loop stops only at a zero character, so the string must already have been
// measured with Ucs2Size.
std::u16string ReadUcs2(std::span<const uint8_t> P, size_t Offset) {
  std::u16string Text;
  for (size_t I = Offset; Read16(P, I) != 0; I += 2) {
    Text.push_back(static_cast<char16_t>(Read16(P, I)));
  }
  return Text;
}

// The range tests here and in IsStrings rely on the type values being consecutive, the four SCSU
// forms followed by the four UCS-2 forms.
bool IsScsu(uint8_t Type) {
  return Type >= EFI_HII_SIBT_STRING_SCSU && Type <= EFI_HII_SIBT_STRINGS_SCSU_FONT;
}

bool IsStrings(uint8_t Type) {
  return Type >= EFI_HII_SIBT_STRING_SCSU && Type <= EFI_HII_SIBT_STRINGS_UCS2_FONT;
}

bool HasFontId(uint8_t Type) {
  return Type == EFI_HII_SIBT_STRING_SCSU_FONT || Type == EFI_HII_SIBT_STRINGS_SCSU_FONT ||
         Type == EFI_HII_SIBT_STRING_UCS2_FONT || Type == EFI_HII_SIBT_STRINGS_UCS2_FONT;
}

// The offset and size (terminator included) of the Index-th string of a
// string block that the walk has checked.
std::pair<size_t, size_t> StringAt(std::span<const uint8_t> P, const StringBlock &B, uint32_t Index) {
  size_t Offset = B.TextOffset;
  size_t End = B.Offset + B.Size;
  // Strings carry no offset table, so each one is reached by measuring those before it. The loop
  // has no exit other than reaching Index, so Index must be below B.Count. A size of 0 cannot
  // occur, since the walk refuses unterminated strings.
  for (uint32_t I = 0;; ++I) {
    size_t Size = IsScsu(B.Type) ? ByteStringSize(P, Offset, End) : Ucs2Size(P, Offset, End);
    if (I == Index) {
      return {Offset, Size};
    }
    Offset += Size;
  }
}

// Decodes one checked string of a block.
bool DecodeAt(std::span<const uint8_t> P, const StringBlock &B, uint32_t Index, std::u16string *Text) {
  auto [Offset, Size] = StringAt(P, B, Index);
  if (IsScsu(B.Type)) {
    // Size counts the terminator, which must not reach the decoder: it would pass a zero byte on
    // as a character.
    return DecodeScsu(P.subspan(Offset, Size - 1), Text);
  }
  *Text = ReadUcs2(P, Offset);
  return true;
}

// A string block of the given family holding Strings (raw text bytes with
// their terminators): the single-string form for one string.
std::vector<uint8_t> EncodeStringsBlock(bool Scsu, std::optional<uint8_t> FontId,
                                        const std::vector<std::span<const uint8_t>> &Strings) {
  // The type follows from three choices: encoding, font id or none, one string or several. The
  // layout after it is the optional font id, then a 16-bit count for the plural forms only, then
  // the texts, which is the order WalkStringBlocks reads back.
  uint8_t Type;
  bool Single = Strings.size() == 1;
  if (Scsu) {
    Type = Single ? (FontId ? EFI_HII_SIBT_STRING_SCSU_FONT : EFI_HII_SIBT_STRING_SCSU)
                  : (FontId ? EFI_HII_SIBT_STRINGS_SCSU_FONT : EFI_HII_SIBT_STRINGS_SCSU);
  } else {
    Type = Single ? (FontId ? EFI_HII_SIBT_STRING_UCS2_FONT : EFI_HII_SIBT_STRING_UCS2)
                  : (FontId ? EFI_HII_SIBT_STRINGS_UCS2_FONT : EFI_HII_SIBT_STRINGS_UCS2);
  }
  std::vector<uint8_t> Out{Type};
  if (FontId) {
    Out.push_back(*FontId);
  }
  if (!Single) {
    // The count field has 16 bits. Callers pass either one string or part of the strings of one
    // existing block, whose own count came from such a field.
    Put16(Out, static_cast<uint32_t>(Strings.size()));
  }
  for (auto S : Strings) {
    Out.insert(Out.end(), S.begin(), S.end());
  }
  return Out;
}

std::vector<uint8_t> EncodeUcs2(std::u16string_view Text) {
  std::vector<uint8_t> Out;
  PutUcs2(Out, Text);
  return Out;
}

// Skip blocks covering Count ids.
std::vector<uint8_t> EncodeSkips(uint32_t Count) {
  std::vector<uint8_t> Out;
  // Each round takes the largest chunk a block can hold and writes it in the shorter form if it
  // fits in a byte. A Count of 70000 becomes SKIP2 of 65535 and SKIP2 of 4465; a Count of 4 is a
  // single SKIP1; 0 gives no bytes.
  while (Count > 0) {
    uint32_t Chunk = std::min<uint32_t>(Count, 0xFFFF);
    if (Chunk <= 0xFF) {
      Out.push_back(EFI_HII_SIBT_SKIP1);
      Out.push_back(static_cast<uint8_t>(Chunk));
    } else {
      Out.push_back(EFI_HII_SIBT_SKIP2);
      Put16(Out, Chunk);
    }
    Count -= Chunk;
  }
  return Out;
}

struct FontBlock {
  uint8_t Id;
  FontDef Font;
};

// The font a checked FONT block defines.
FontBlock ReadFontBlock(std::span<const uint8_t> P, const StringBlock &B) {
  // The layout is a 4-byte extended header, the font id at 4, the size at 5, the style at 7 and
  // the terminated name from 11. The walk has made sure that the name ends inside the block.
  FontBlock F;
  F.Id = P[B.Offset + 4];
  F.Font.Size = Read16(P, B.Offset + 5);
  F.Font.Style = Read32(P, B.Offset + 7);
  F.Font.Name = ReadUcs2(P, B.Offset + 11);
  return F;
}

// The second byte holds the extended type and is meaningful for extended blocks only, so the block
// type has to be tested first. The walk guarantees at least four bytes for an EXT2 block.
bool IsFontBlock(std::span<const uint8_t> P, const StringBlock &B) {
  return B.Type == EFI_HII_SIBT_EXT2 && P[B.Offset + 1] == EFI_HII_SIBT_FONT;
}

// Collects the walk's blocks into a vector.
std::vector<StringBlock> Blocks(std::span<const uint8_t> P) {
  // The walk's result is dropped here, so this is meant for bytes that already form a whole
  // package. The list then ends with the end block, which NextId and Append depend on.
  std::vector<StringBlock> List;
  WalkStringBlocks(
      P,
      [](const StringBlock &B, void *Context) {
        static_cast<std::vector<StringBlock> *>(Context)->push_back(B);
        return true;
      },
      &List, nullptr);
  return List;
}

// SCSU windows: the static ones, and the dynamic ones' start-up offsets.
constexpr uint32_t kStaticWindows[8] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000};
// A decoder starts from these for every string, and definitions in the text replace them only in
// that decoder's own copy.
constexpr uint32_t kDynamicWindows[8] = {0x0080, 0x00C0, 0x0400, 0x0600, 0x0900, 0x3040, 0x30A0, 0xFF00};

// The offset a window-definition byte selects; nothing for the reserved
// values.
std::optional<uint32_t> WindowOffset(uint8_t X) {
  // Low bytes select half-blocks of 0x80 characters from the start of Unicode: 0x08 gives 0x0400,
  // and 0x67 gives 0x3380.
  if (X >= 0x01 && X <= 0x67) {
    return X * 0x80u;
  }
  // The added constant jumps over the range between: 0x68 * 0x80 is 0x3400, and adding 0xAC00
  // gives 0xE000. The last value, 0xA7, gives 0xFF80.
  if (X >= 0x68 && X <= 0xA7) {
    return X * 0x80u + 0xAC00u;
  }
  switch (X) {
    case 0xF9: return 0x00C0;
    case 0xFA: return 0x0250;
    case 0xFB: return 0x0370;
    case 0xFC: return 0x0530;
    case 0xFD: return 0x3040;
    case 0xFE: return 0x30A0;
    case 0xFF: return 0xFF60;
    default: return std::nullopt;
  }
}

void PutCodePoint(std::u16string *Text, uint32_t C) {
  if (C >= 0x10000) {
    // Code points above 0xFFFF become a surrogate pair. For 0x10080 the remainder is 0x80, which
    // yields 0xD800 and 0xDC80.
    C -= 0x10000;
    Text->push_back(static_cast<char16_t>(0xD800 + (C >> 10)));
    Text->push_back(static_cast<char16_t>(0xDC00 + (C & 0x3FF)));
  } else {
    Text->push_back(static_cast<char16_t>(C));
  }
}

}  // namespace

bool DecodeScsu(std::span<const uint8_t> Bytes, std::u16string *Text) {
  // Window state is local, so strings decode independently of each other. The text starts in
  // single-byte mode with dynamic window 0 active. On failure Text may hold the part decoded so
  // far, so callers must go by the return value.
  uint32_t Dynamic[8];
  std::copy(std::begin(kDynamicWindows), std::end(kDynamicWindows), Dynamic);
  unsigned Active = 0;
  bool UnicodeMode = false;
  Text->clear();
  size_t I = 0;
  // All reads of input go through this, so a tag whose argument bytes are cut off makes the
  // decoder fail instead of reading past the end.
  auto Next = [&](uint8_t *Byte) {
    if (I >= Bytes.size()) {
      return false;
    }
    *Byte = Bytes[I++];
    return true;
  };
  uint8_t B, B1, B2;
  while (Next(&B)) {
    if (UnicodeMode) {
      // Bytes 0xE0 to 0xF2 are tags in Unicode mode, where any other byte is the high half of a
      // big-endian character. Characters whose high byte falls in the tag range therefore have to
      // come quoted, through 0xF0.
      if (B >= 0xE0 && B <= 0xE7) {  // UC0-UC7: select a window, back to bytes
        Active = B - 0xE0;
        UnicodeMode = false;
      } else if (B >= 0xE8 && B <= 0xEF) {  // UD0-UD7: define and select
        if (!Next(&B1) || !WindowOffset(B1)) {
          return false;
        }
        Active = B - 0xE8;
        Dynamic[Active] = *WindowOffset(B1);
        UnicodeMode = false;
      } else if (B == 0xF0) {  // UQU: one quoted character
        if (!Next(&B1) || !Next(&B2)) {
          return false;
        }
        Text->push_back(static_cast<char16_t>((B1 << 8) | B2));
      } else if (B == 0xF1) {  // UDX: define an extended window
        if (!Next(&B1) || !Next(&B2)) {
          return false;
        }
        Active = B1 >> 5;
        // The top three bits of B1 pick the window, and the other 13 bits count half-blocks above
        // 0x10000. Bytes 0x21 0x02 set window 1 to 0x10000 + 0x80 * 0x102 = 0x18100. The largest
        // value, 0x1FFF, gives 0x10FF80, whose last character is 0x10FFFF, so no result leaves the
        // Unicode range.
        Dynamic[Active] = 0x10000 + 0x80 * (((B1 & 0x1Fu) << 8) | B2);
        UnicodeMode = false;
      } else if (B == 0xF2) {
        return false;
      } else {
        if (!Next(&B1)) {
          return false;
        }
        // Code units are copied as they come, so a surrogate pair arrives as two characters and is
        // not checked for being paired.
        Text->push_back(static_cast<char16_t>((B << 8) | B1));
      }
      continue;
    }
    // These bytes stand for themselves whatever window is active; the remaining values below 0x20
    // are tags. A zero cannot come from a package string, since the first zero byte ends it there.
    if (B == 0x00 || B == 0x09 || B == 0x0A || B == 0x0D || (B >= 0x20 && B <= 0x7F)) {
      Text->push_back(B);
    } else if (B >= 0x80) {
      // The low seven bits index the active window. With window 2 at its initial 0x0400, byte 0x90
      // gives 0x0410.
      PutCodePoint(Text, Dynamic[Active] + (B - 0x80));
    } else if (B >= 0x01 && B <= 0x08) {  // SQ0-SQ7: quote one byte from a window
      if (!Next(&B1)) {
        return false;
      }
      unsigned Window = B - 0x01;
      // A quote leaves Active as it was, and the quoted byte chooses the table: below 0x80 the
      // static window, otherwise the dynamic one of the same number. Bytes 0x05 0x14 give 0x2000 +
      // 0x14 = 0x2014.
      PutCodePoint(Text, B1 < 0x80 ? kStaticWindows[Window] + B1 : Dynamic[Window] + (B1 - 0x80));
    } else if (B == 0x0B) {  // SDX
      if (!Next(&B1) || !Next(&B2)) {
        return false;
      }
      Active = B1 >> 5;
      Dynamic[Active] = 0x10000 + 0x80 * (((B1 & 0x1Fu) << 8) | B2);
    } else if (B == 0x0E) {  // SQU
      if (!Next(&B1) || !Next(&B2)) {
        return false;
      }
      Text->push_back(static_cast<char16_t>((B1 << 8) | B2));
    } else if (B == 0x0F) {  // SCU
      // Active and the dynamic windows survive the switch; Unicode mode ends only by a tag that
      // selects a window.
      UnicodeMode = true;
    } else if (B >= 0x10 && B <= 0x17) {  // SC0-SC7
      Active = B - 0x10;
    } else if (B >= 0x18 && B <= 0x1F) {  // SD0-SD7
      if (!Next(&B1) || !WindowOffset(B1)) {
        return false;
      }
      Active = B - 0x18;
      Dynamic[Active] = *WindowOffset(B1);
    } else {  // 0x0C is reserved
      return false;
    }
  }
  return true;
}

bool WalkStringBlocks(std::span<const uint8_t> P, bool (*Visit)(const StringBlock &, void *), void *Context,
                      std::string *Error) {
  auto Fail = [&](const char *Why) {
    if (Error != nullptr) {
      *Error = Why;
    }
    return false;
  };
  // The extra byte is the least a language field can take, its terminator. This test must come
  // before the header reads below, which do no bounds checks.
  if (P.size() < EFI_HII_STRING_PACKAGE_FIXED_SIZE + 1) {
    return Fail("string package shorter than its header");
  }
  // The first word holds the length in its low 24 bits and the package type in the top byte. Bytes
  // after this length are allowed but ignored, as everything further is measured against End and
  // not P.size().
  size_t End = Read32(P, 0) & 0xFFFFFF;
  if (End > P.size() || End < EFI_HII_STRING_PACKAGE_FIXED_SIZE + 1) {
    return Fail("string package length out of bounds");
  }
  uint32_t HdrSize = Read32(P, 4);
  uint32_t StringInfoOffset = Read32(P, 8);
  // The language has to end within the header, because LanguageField later reads it as a C string
  // without a length.
  if (HdrSize <= EFI_HII_STRING_PACKAGE_FIXED_SIZE || HdrSize > End ||
      ByteStringSize(P, EFI_HII_STRING_PACKAGE_FIXED_SIZE, HdrSize) == 0) {
    return Fail("string package header size or language malformed");
  }
  // A gap between the header and the first block is accepted; blocks that overlap the header are
  // not.
  if (StringInfoOffset < HdrSize || StringInfoOffset >= End) {
    return Fail("string blocks outside the package");
  }
  size_t Offset = StringInfoOffset;
  uint32_t Id = 1;
  for (;;) {
    if (Offset >= End) {
      return Fail("string blocks without an end block");
    }
    StringBlock B;
    B.Offset = Offset;
    B.Type = P[Offset];
    B.FirstId = Id;
    size_t Left = End - Offset;
    // Compares against the bytes left instead of adding to Offset, so a large size field cannot
    // overflow the sum. Each case must call it before reading past the type byte, which is the
    // only one known to exist here.
    auto Need = [&](size_t Bytes) { return Left >= Bytes; };
    size_t Head = 0;
    switch (B.Type) {
      case EFI_HII_SIBT_END:
        B.Size = 1;
        break;
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_UCS2:
        Head = 1;
        B.Count = 1;
        break;
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        if (!Need(2)) {
          return Fail("truncated string block");
        }
        B.FontId = P[Offset + 1];
        Head = 2;
        B.Count = 1;
        break;
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_UCS2:
        if (!Need(3)) {
          return Fail("truncated string block");
        }
        B.Count = Read16(P, Offset + 1);
        Head = 3;
        break;
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
        if (!Need(4)) {
          return Fail("truncated string block");
        }
        B.FontId = P[Offset + 1];
        B.Count = Read16(P, Offset + 2);
        Head = 4;
        break;
      // No field is read here, so the common size check after the switch is enough. Stored relies
      // on it when it reads the repeated id at offset 1.
      case EFI_HII_SIBT_DUPLICATE:
        B.Size = 3;
        B.Count = 1;
        break;
      case EFI_HII_SIBT_SKIP2:
        if (!Need(3)) {
          return Fail("truncated skip block");
        }
        B.Size = 3;
        B.Count = Read16(P, Offset + 1);
        break;
      case EFI_HII_SIBT_SKIP1:
        if (!Need(2)) {
          return Fail("truncated skip block");
        }
        B.Size = 2;
        B.Count = P[Offset + 1];
        break;
      case EFI_HII_SIBT_EXT1:
        if (!Need(3)) {
          return Fail("truncated extended block");
        }
        B.Size = P[Offset + 2];
        // Sizes below the header's own length are refused; a size of 0 would also leave Offset in
        // place and the walk would never end.
        if (B.Size < 3) {
          return Fail("extended block shorter than its header");
        }
        break;
      case EFI_HII_SIBT_EXT2:
        if (!Need(4)) {
          return Fail("truncated extended block");
        }
        B.Size = Read16(P, Offset + 2);
        if (B.Size < 4) {
          return Fail("extended block shorter than its header");
        }
        // Font blocks are the only extended blocks whose content is checked, because ReadFontBlock
        // reads them without limits. Need(B.Size) has to come before Ucs2Size, which searches up
        // to the block's claimed end.
        if (P[Offset + 1] == EFI_HII_SIBT_FONT &&
            (B.Size < sizeof(EFI_HII_SIBT_FONT_BLOCK) || !Need(B.Size) ||
             Ucs2Size(P, Offset + 11, Offset + B.Size) == 0)) {
          return Fail("malformed font block");
        }
        break;
      case EFI_HII_SIBT_EXT4:
        if (!Need(6)) {
          return Fail("truncated extended block");
        }
        B.Size = Read32(P, Offset + 2);
        if (B.Size < 6) {
          return Fail("extended block shorter than its header");
        }
        break;
      default:
        // A block's size can only be told from its type, so an unknown one cannot be stepped over.
        return Fail("unknown string block type");
    }
    // String blocks have no size field, so the size comes from measuring the texts. A plural SCSU
    // block with "ab" and "c" has a head of 3 and texts of 3 and 2 bytes, 8 in all. A count of 0
    // leaves just the head.
    if (IsStrings(B.Type)) {
      if (!Need(Head)) {
        return Fail("truncated string block");
      }
      B.TextOffset = Offset + Head;
      size_t Text = B.TextOffset;
      for (uint32_t I = 0; I < B.Count; ++I) {
        size_t Size = IsScsu(B.Type) ? ByteStringSize(P, Text, End) : Ucs2Size(P, Text, End);
        if (Size == 0) {
          return Fail("unterminated string");
        }
        Text += Size;
      }
      B.Size = Text - Offset;
    }
    if (!Need(B.Size)) {
      return Fail("string block past the end of the package");
    }
    // Id is the first id of this block, so the sum is one past its last. At 0xFFFF one more string
    // is accepted, giving 0x10000, and two are refused.
    if (Id + B.Count > 0x10000) {
      return Fail("string ids past 0xFFFF");
    }
    // A visitor that stops the walk still gets true, and the blocks after that point stay
    // unchecked. A visitor that stops because of a fault has to record it in its context, as Parse
    // does with Ok.
    if (!Visit(B, Context) || B.Type == EFI_HII_SIBT_END) {
      return true;
    }
    Offset += B.Size;
    Id += B.Count;
  }
}

std::unique_ptr<StringPackage> StringPackage::Parse(std::span<const uint8_t> Bytes, std::string *Error) {
  if (Bytes.size() < 4 || Bytes[3] != EFI_HII_PACKAGE_STRINGS) {
    if (Error != nullptr) {
      *Error = "not a string package";
    }
    return nullptr;
  }
  struct Check {
    std::span<const uint8_t> P;
    // Separates a failed decode from a failed walk, since the walk reports success when the
    // visitor stops it. P is cut to the declared length, or to the given bytes if they are fewer;
    // an impossible length is then refused by the walk before any visit.
    bool Ok = true;
  } State{Bytes.first(std::min<size_t>(Bytes.size(), Read32(Bytes, 0) & 0xFFFFFF))};
  bool Walked = WalkStringBlocks(
      Bytes,
      [](const StringBlock &B, void *Context) {
        auto *S = static_cast<Check *>(Context);
        // Only SCSU can be malformed within a terminated string; UCS-2 text is taken as it is.
        if (IsScsu(B.Type)) {
          std::u16string Text;
          for (uint32_t I = 0; I < B.Count && S->Ok; ++I) {
            S->Ok = DecodeAt(S->P, B, I, &Text);
          }
        }
        return S->Ok;
      },
      &State, Error);
  if (!Walked) {
    return nullptr;
  }
  if (!State.Ok) {
    if (Error != nullptr) {
      *Error = "malformed SCSU string";
    }
    return nullptr;
  }
  std::unique_ptr<StringPackage> Package(new StringPackage);
  // Copies just the declared length, so trailing input is dropped and Bytes_.size() equals the
  // length in the header, which Splice assumes.
  Package->Bytes_.assign(State.P.begin(), State.P.end());
  return Package;
}

std::unique_ptr<StringPackage> StringPackage::Create(std::string_view Language, uint16_t LanguageName,
                                                     uint32_t FirstId) {
  std::vector<uint8_t> P(EFI_HII_STRING_PACKAGE_FIXED_SIZE, 0);
  P.insert(P.end(), Language.begin(), Language.end());
  P.push_back(0);
  uint32_t HdrSize = static_cast<uint32_t>(P.size());
  // Ids start at 1, so FirstId 5 needs four skipped ids, and 0 or 1 needs none. The end block then
  // begins at FirstId, which is what NextId returns.
  std::vector<uint8_t> Skips = EncodeSkips(FirstId > 1 ? FirstId - 1 : 0);
  P.insert(P.end(), Skips.begin(), Skips.end());
  P.push_back(EFI_HII_SIBT_END);
  uint32_t Length = static_cast<uint32_t>(P.size());
  P[0] = static_cast<uint8_t>(Length);
  P[1] = static_cast<uint8_t>(Length >> 8);
  P[2] = static_cast<uint8_t>(Length >> 16);
  P[3] = EFI_HII_PACKAGE_STRINGS;
  // The header size at 4 and the offset of the first block at 8 are equal, as the blocks follow
  // the language's terminator directly.
  for (int I = 0; I < 4; ++I) {
    P[4 + I] = static_cast<uint8_t>(HdrSize >> (8 * I));
    P[8 + I] = static_cast<uint8_t>(HdrSize >> (8 * I));
  }
  P[44] = static_cast<uint8_t>(LanguageName);
  P[45] = static_cast<uint8_t>(LanguageName >> 8);
  std::unique_ptr<StringPackage> Package(new StringPackage);
  Package->Bytes_ = std::move(P);
  return Package;
}

std::string_view StringPackage::LanguageField() const {
  // The view ends at the terminator and points into Bytes_, so an edit of the package invalidates
  // it, as well as the views cut from it below.
  return reinterpret_cast<const char *>(Bytes_.data() + EFI_HII_STRING_PACKAGE_FIXED_SIZE);
}

std::string_view StringPackage::PrimaryLanguage() const {
  std::string_view L = LanguageField();
  // Without a ';' find returns npos and substr keeps the whole field.
  return L.substr(0, L.find(';'));
}

std::string_view StringPackage::SecondaryLanguages() const {
  std::string_view L = LanguageField();
  size_t Semicolon = L.find(';');
  return Semicolon == std::string_view::npos ? std::string_view() : L.substr(Semicolon + 1);
}

uint16_t StringPackage::LanguageName() const { return Read16(Bytes_, 44); }

uint32_t StringPackage::NextId() const {
  // The last block is the end block, which covers no ids, so its FirstId is one past all that came
  // before. An otherwise empty package gives 1.
  return Index().back().FirstId;
}

std::optional<StringText> StringPackage::Get(uint16_t Id) const {
  std::optional<StoredString> S = Stored(Id);
  if (!S) {
    return std::nullopt;
  }
  StringText Text;
  Text.FontId = S->FontId;
  if (S->Scsu) {
    // Parse has decoded every SCSU string once, and edits copy SCSU bytes unchanged or replace
    // them with UCS-2, so a failure is not expected here.
    if (!DecodeScsu(S->Bytes, &Text.Text)) {
      return std::nullopt;
    }
  } else {
    Text.Text.resize(S->Bytes.size() / sizeof(char16_t));
    // Copies the stored little-endian bytes straight into char16_t, which needs a little-endian
    // host; the SSE2 code above already ties this file to x86. The bytes may sit at an odd
    // address, so they are copied and not cast.
    std::memcpy(Text.Text.data(), S->Bytes.data(), S->Bytes.size());
  }
  return Text;
}

std::optional<StoredString> StringPackage::Stored(uint16_t Id) const {
  // A duplicate names another string; a chain is followed a few steps, so
  // that a loop of duplicates ends.
  for (int Hops = 0; Hops < 16; ++Hops) {
    std::optional<StringBlock> B = Find(Id);
    if (!B) {
      return std::nullopt;
    }
    if (B->Type == EFI_HII_SIBT_DUPLICATE) {
      // Only the id changes, so the font and encoding returned are those of the string finally
      // reached, not anything of the duplicate.
      Id = Read16(Bytes_, B->Offset + 1);
      continue;
    }
    if (!IsStrings(B->Type)) {
      return std::nullopt;  // skipped
    }
    auto [Offset, Size] = StringAt(Bytes_, *B, Id - B->FirstId);
    StoredString S;
    S.Scsu = IsScsu(B->Type);
    S.FontId = HasFontId(B->Type) ? B->FontId : 0;
    // The terminator dropped is one byte for SCSU and two for UCS-2. The span points into Bytes_,
    // so Splice ends its validity.
    S.Bytes = std::span<const uint8_t>(Bytes_).subspan(Offset, Size - (S.Scsu ? 1 : 2));
    return S;
  }
  return std::nullopt;
}

const std::vector<StringBlock> &StringPackage::Index() const {
  // An empty list means not walked yet. The reference returned must not be held across Splice,
  // which clears the list.
  if (Index_.empty()) {
    Index_ = Blocks(Bytes_);
  }
  return Index_;
}

std::optional<StringBlock> StringPackage::Find(uint32_t Id) const {
  // The ids run on from block to block: the last block that begins at or
  // before Id is the only one that can hold it.
  const std::vector<StringBlock> &List = Index();
  // Blocks that cover no ids share FirstId with the block after them. With a font block and a
  // string block both at 5, upper_bound goes past both, and the step back lands on the string
  // block.
  auto After = std::upper_bound(List.begin(), List.end(), Id,
                                [](uint32_t Wanted, const StringBlock &B) { return Wanted < B.FirstId; });
  if (After == List.begin()) {
    return std::nullopt;
  }
  const StringBlock &B = *std::prev(After);
  // Guards against landing on the end block, or on another block without ids, when Id is past the
  // last one covered.
  if (B.Count != 0 && Id < B.FirstId + B.Count) {
    return B;
  }
  return std::nullopt;
}

std::optional<FontDef> StringPackage::Font(uint8_t FontId) const {
  for (const StringBlock &B : Index()) {
    if (IsFontBlock(Bytes_, B)) {
      FontBlock F = ReadFontBlock(Bytes_, B);
      if (F.Id == FontId) {
        return F.Font;
      }
    }
  }
  return std::nullopt;
}

std::optional<uint8_t> StringPackage::FontIdFor(const FontDef &Font, bool *Added) {
  *Added = false;
  // One pass both looks for an equal font and notes the ids in use, so a font already defined is
  // reused and the package stays unchanged.
  bool Used[256] = {};
  Used[0] = true;  // the default font
  for (const StringBlock &B : Index()) {
    if (IsFontBlock(Bytes_, B)) {
      FontBlock F = ReadFontBlock(Bytes_, B);
      if (F.Font == Font) {
        return F.Id;
      }
      Used[F.Id] = true;
    }
  }
  size_t Free = std::find(std::begin(Used), std::end(Used), false) - std::begin(Used);
  // The structure's size already includes one name character, so it is taken out before the whole
  // name and its terminator are added. A name of 5 characters gives 11 + 12 = 23 bytes. The
  // block's size field has 16 bits, hence the limit below.
  size_t BlockSize = sizeof(EFI_HII_SIBT_FONT_BLOCK) - sizeof(CHAR16) + 2 * (Font.Name.size() + 1);
  if (Free == 256 || BlockSize > 0xFFFF) {
    return std::nullopt;
  }
  std::vector<uint8_t> Block{EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT};
  Put16(Block, static_cast<uint32_t>(BlockSize));
  Block.push_back(static_cast<uint8_t>(Free));
  Put16(Block, Font.Size);
  Put32(Block, Font.Style);
  PutUcs2(Block, Font.Name);
  // Font blocks go first, so that they come before every string that uses them.
  if (EFI_ERROR(Splice(Read32(Bytes_, 8), 0, Block))) {
    return std::nullopt;
  }
  *Added = true;
  return static_cast<uint8_t>(Free);
}

EFI_STATUS StringPackage::Splice(size_t Offset, size_t Length, std::span<const uint8_t> Replacement) {
  // The length field has 24 bits. The check comes before any change, so a refused edit leaves the
  // bytes and the index as they were.
  size_t NewSize = Bytes_.size() - Length + Replacement.size();
  if (NewSize > 0xFFFFFF) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The cached offsets are wrong as soon as bytes move. Replacement must not point into Bytes_,
  // because the erase and insert below would move its data.
  Index_.clear();
  Bytes_.erase(Bytes_.begin() + Offset, Bytes_.begin() + Offset + Length);
  Bytes_.insert(Bytes_.begin() + Offset, Replacement.begin(), Replacement.end());
  // Only three bytes are written: the fourth holds the package type and has to stay.
  Bytes_[0] = static_cast<uint8_t>(NewSize);
  Bytes_[1] = static_cast<uint8_t>(NewSize >> 8);
  Bytes_[2] = static_cast<uint8_t>(NewSize >> 16);
  return EFI_SUCCESS;
}

EFI_STATUS StringPackage::Set(uint16_t Id, std::u16string_view Text, const FontDef *Font) {
  std::optional<StringBlock> Found = Find(Id);
  // Find also returns skip blocks, so an id that is merely skipped is refused here.
  if (!Found || !(IsStrings(Found->Type) || Found->Type == EFI_HII_SIBT_DUPLICATE)) {
    return EFI_NOT_FOUND;
  }
  // Setting a string can take two splices, first the font block and then the text. The copy lets a
  // failure of the second undo the first as well.
  std::vector<uint8_t> Saved = Bytes_;
  std::optional<uint8_t> NewFont;
  if (Font != nullptr) {
    bool Added;
    NewFont = FontIdFor(*Font, &Added);
    if (!NewFont) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  StringBlock B = *Find(Id);  // offsets move when a font block was added
  std::vector<uint8_t> NewText = EncodeUcs2(Text);
  std::vector<uint8_t> Replacement;
  if (B.Type == EFI_HII_SIBT_DUPLICATE) {
    // The duplicate becomes a string of its own and still covers one id. The string it repeated is
    // not touched.
    Replacement = EncodeStringsBlock(false, NewFont, {NewText});
  } else {
    std::optional<uint8_t> OldFont;
    if (HasFontId(B.Type)) {
      OldFont = B.FontId;
    }
    // Without Font the string keeps what it had, including having no font id at all. An empty
    // optional differs from every id, so giving a font to a plain string always counts as a
    // change.
    std::optional<uint8_t> Wanted = Font != nullptr ? NewFont : OldFont;
    std::vector<std::span<const uint8_t>> Strings;
    for (uint32_t I = 0; I < B.Count; ++I) {
      auto [Offset, Size] = StringAt(Bytes_, B, I);
      // These spans, terminators included, point into Bytes_. They are copied into Replacement
      // before Splice changes the bytes, and nothing may edit the package in between.
      Strings.push_back(std::span<const uint8_t>(Bytes_).subspan(Offset, Size));
    }
    uint32_t Index = Id - B.FirstId;
    // The string can stay in its block only if encoding and font both match, because a block has
    // one of each for all its strings. New text is always UCS-2, so a string in an SCSU block
    // always leaves it.
    if (!IsScsu(B.Type) && Wanted == OldFont) {
      Strings[Index] = NewText;
      Replacement = EncodeStringsBlock(false, OldFont, Strings);
    } else {
      // The string leaves its block: the strings before and after it keep
      // theirs, split around a block of its own.
      std::vector<std::span<const uint8_t>> Before(Strings.begin(), Strings.begin() + Index);
      std::vector<std::span<const uint8_t>> After(Strings.begin() + Index + 1, Strings.end());
      if (!Before.empty()) {
        // For a block with ids 5, 6 and 7 where 6 changes font, this yields blocks for 5, for 6
        // and for 7. The counts still add up to 3, so the ids of all later blocks stay the same.
        Replacement = EncodeStringsBlock(IsScsu(B.Type), OldFont, Before);
      }
      std::vector<uint8_t> Middle = EncodeStringsBlock(false, Wanted, {NewText});
      Replacement.insert(Replacement.end(), Middle.begin(), Middle.end());
      if (!After.empty()) {
        std::vector<uint8_t> Tail = EncodeStringsBlock(IsScsu(B.Type), OldFont, After);
        Replacement.insert(Replacement.end(), Tail.begin(), Tail.end());
      }
    }
  }
  EFI_STATUS Status = Splice(B.Offset, B.Size, Replacement);
  if (EFI_ERROR(Status)) {
    // Also takes back a font block added above. The index has to be dropped with it, since it may
    // have been rebuilt from the bytes now discarded.
    Bytes_ = std::move(Saved);
    Index_.clear();
  }
  return Status;
}

EFI_STATUS StringPackage::Append(uint32_t Id, std::u16string_view Text, const FontDef *Font) {
  // Ids can only grow: one below NextId is already defined or skipped and cannot be added.
  if (Id < NextId() || Id > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> Saved = Bytes_;
  std::optional<uint8_t> FontId;
  if (Font != nullptr) {
    bool Added;
    FontId = FontIdFor(*Font, &Added);
    if (!FontId) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // With NextId at 5 and Id at 8 this skips 5, 6 and 7; with Id at 5 it is empty. A font block
  // added above does not change NextId.
  std::vector<uint8_t> Insert = EncodeSkips(Id - NextId());
  std::vector<uint8_t> Block = EncodeStringsBlock(false, FontId, {EncodeUcs2(Text)});
  Insert.insert(Insert.end(), Block.begin(), Block.end());
  // Inserts just before the end block, which therefore stays last. Its offset is read after
  // FontIdFor, because a new font block has moved it.
  EFI_STATUS Status = Splice(Index().back().Offset, 0, Insert);
  if (EFI_ERROR(Status)) {
    Bytes_ = std::move(Saved);
    Index_.clear();
  }
  return Status;
}

}  // namespace host::hii
