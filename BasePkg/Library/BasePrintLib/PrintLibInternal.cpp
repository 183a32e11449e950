// The format engine behind every entry point of the print library, with its
// digit and fill helpers and the texts of %r.
#include "PrintLibInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Uefi/UefiBaseType.h>

// The texts of %r: status 0, the warnings 1-5, then the errors 1-33.
const CHAR8 *const STATUS_TEXT_TABLE[STATUS_TEXT_COUNT] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupt",
    "Volume Full",
    "No Media",
    "Media changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No mapping",
    "Time out",
    "Not started",
    "Already started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    "Reserved (29)",
    "Reserved (30)",
    "End of File",
    "Invalid Language",
    "Compromised Data",
};

namespace {

constexpr CHAR8 kDigits[] = "0123456789ABCDEF";
constexpr UINTN kPersistentFlags = FMT_COUNT_ONLY | FMT_WIDE_FORMAT | FMT_WIDE_OUTPUT;

// Reads the character at Text: one byte, or two (little-endian, any
// alignment) for UCS-2 text.
inline UINTN ReadChar(const CHAR8 *Text, UINTN Bytes) {
  if (Bytes == 1) {
    return (UINT8)*Text;
  }
  return (UINTN)(UINT8)Text[0] | ((UINTN)(UINT8)Text[1] << 8);
}

// The characters in ByteCount bytes of characters Width (1 or 2) bytes wide,
// without a division.
inline UINTN CharCount(UINTN ByteCount, UINTN Width) { return Width == 2 ? ByteCount >> 1 : ByteCount; }

// Copies Size bytes, one to two units of T, as a first and a last unit.
template <typename T> inline void CopyEnds(CHAR8 *To, const CHAR8 *From, UINTN Size) {
  T First, Last;
  __builtin_memcpy(&First, From, sizeof(T));
  __builtin_memcpy(&Last, From + Size - sizeof(T), sizeof(T));
  __builtin_memcpy(To, &First, sizeof(T));
  __builtin_memcpy(To + Size - sizeof(T), &Last, sizeof(T));
}

// Copies Size bytes between buffers that do not overlap. Most runs of a
// format and most arguments are short: up to 16 bytes take a few word moves
// here, without a call.
inline void CopyBlock(CHAR8 *To, const CHAR8 *From, UINTN Size) {
  if (Size > 16) {
    __builtin_memcpy(To, From, Size);
  } else if (Size >= 8) {
    CopyEnds<UINT64>(To, From, Size);
  } else if (Size >= 4) {
    CopyEnds<UINT32>(To, From, Size);
  } else {
    for (UINTN Index = 0; Index < Size; Index++) {
      To[Index] = From[Index];
    }
  }
}

// Copies as many of Count characters of InBytes-wide Text as fit before End
// (ASCII output keeps the low byte, UCS-2 output widens); returns the new
// position.
template <UINTN InBytes, UINTN OutBytes>
CHAR8 *CopyChars(CHAR8 *Position, CHAR8 *End, const CHAR8 *Text, UINTN Count) {
  UINTN Room = (UINTN)(End - Position) / OutBytes;
  UINTN Copied = Count < Room ? Count : Room;
  if (InBytes == OutBytes) {
    CopyBlock(Position, Text, Copied * OutBytes);
    return Position + Copied * OutBytes;
  }
  for (UINTN Index = 0; Index < Copied; Index++) {
    UINTN Character = ReadChar(Text + Index * InBytes, InBytes);
    Position[Index * OutBytes] = (CHAR8)Character;
    if (OutBytes == 2) {
      Position[Index * OutBytes + 1] = (CHAR8)(Character >> 8);
    }
  }
  return Position + Copied * OutBytes;
}

// The characters of Text before its terminator, at most Limit. Text that
// starts at a multiple of its character size is read in whole aligned
// 8-byte words once it reaches one: an aligned word never crosses a page, so
// the characters after the terminator that share its word can always be
// read, and the scan takes a word where it would take each character. The
// address sanitizer would count those characters as an overrun, so it does
// not watch this scan; every copy that follows reads only the characters
// counted here, and is watched.
template <UINTN Bytes> __attribute__((no_sanitize("address"))) UINTN ScanLength(const CHAR8 *Text, UINTN Limit) {
  constexpr UINT64 Ones = Bytes == 1 ? 0x0101010101010101ULL : 0x0001000100010001ULL;
  constexpr UINT64 Highs = Ones << (8 * Bytes - 1);
  UINTN Length = 0;
  bool Aligned = ((UINTN)Text & (Bytes - 1)) == 0;
  while (!Aligned || ((UINTN)(Text + Length * Bytes) & 7) != 0) {
    if (Length >= Limit || ReadChar(Text + Length * Bytes, Bytes) == 0) {
      return Length;
    }
    Length++;
  }
  while (Length < Limit) {
    UINT64 Word;
    __builtin_memcpy(&Word, Text + Length * Bytes, sizeof(Word));
    // The lowest marked character is the first 0: a borrow only runs on
    // from a 0 below it.
    UINT64 Zeros = (Word - Ones) & ~Word & Highs;
    if (Zeros != 0) {
      UINTN Found = Length + (UINTN)__builtin_ctzll(Zeros) / (8 * Bytes);
      return Found < Limit ? Found : Limit;
    }
    Length += sizeof(Word) / Bytes;
  }
  return Limit;
}

// The length in characters of the run of plain characters (none of '%',
// '\n', '\r' and the terminator) at Format: eight bytes at a time while they
// lie before FormatEnd (the terminator, so no 0 is among them), then
// character by character.
template <UINTN Bytes> UINTN PlainRun(const CHAR8 *Format, const CHAR8 *FormatEnd) {
  constexpr UINT64 Ones = Bytes == 1 ? 0x0101010101010101ULL : 0x0001000100010001ULL;
  constexpr UINT64 Highs = Ones << (8 * Bytes - 1);
  auto HasZero = [](UINT64 Value) { return ((Value - Ones) & ~Value & Highs) != 0; };
  const CHAR8 *Scan = Format;
  while (FormatEnd - Scan >= 8) {
    UINT64 Word;
    __builtin_memcpy(&Word, Scan, sizeof(Word));
    // '%' exactly; '\n' and '\r' among the characters 0x08-0x0F, which the
    // character loop below then tells apart.
    if (HasZero(Word ^ (Ones * '%')) || HasZero((Word | (Ones * 7)) ^ (Ones * 0x0F))) {
      break;
    }
    Scan += sizeof(Word);
  }
  for (;; Scan += Bytes) {
    UINTN Character = ReadChar(Scan, Bytes);
    if (Character == 0 || Character == '%' || Character == '\n' || Character == '\r') {
      break;
    }
  }
  return (UINTN)(Scan - Format) / Bytes;
}

// Where the characters go: the caller's buffer, bounded by End (room for the
// terminator is kept), or only a count.
struct Output {
  CHAR8 *Position;
  CHAR8 *End;
  UINTN Bytes;
  bool Counting;
  UINTN Counted;

  bool Full() const { return !Counting && Position >= End; }

  // Counts More characters; a count that cannot be represented (widths from
  // '*' near the top of the range) stays at the largest value.
  void Add(UINTN More) { Counted = Counted + More < Counted ? MAX_UINTN : Counted + More; }

  void Put(UINTN Character) {
    if (Counting) {
      Add(1);
    } else if (Position < End) {
      Position[0] = (CHAR8)Character;
      if (Bytes == 2) {
        Position[1] = (CHAR8)(Character >> 8);
      }
      Position += Bytes;
    }
  }

  void Fill(INTN Count, UINTN Character) {
    if (Count <= 0) {
      return;
    }
    if (Counting) {
      Add((UINTN)Count);
    } else {
      Position = FillChars(Position, End, Count, Character, Bytes);
    }
  }

  // Writes (or counts) a text up to its terminator, as much of it as fits;
  // returns where reading stopped.
  const CHAR8 *String(const CHAR8 *Text, UINTN TextBytes) {
    UINTN Room = Counting ? MAX_UINTN : CharCount((UINTN)(End - Position), Bytes);
    UINTN Length = TextBytes == 1 ? ScanLength<1>(Text, Room) : ScanLength<2>(Text, Room);
    this->Text(Text, TextBytes, Length);
    return Text + Length * TextBytes;
  }

  // Writes (or counts) the Count digits of a digit string stored lowest
  // first, from the most significant at Last down, as many as fit.
  void Digits(const CHAR8 *Last, UINTN Count) {
    if (Counting) {
      Add(Count);
      return;
    }
    UINTN Room = CharCount((UINTN)(End - Position), Bytes);
    UINTN Copied = Count < Room ? Count : Room;
    for (UINTN Index = 0; Index < Copied; Index++) {
      Position[Index * Bytes] = Last[-(INTN)Index];
      if (Bytes == 2) {
        Position[Index * Bytes + 1] = 0;
      }
    }
    Position += Copied * Bytes;
  }

  // Count characters of a text whose characters are TextBytes wide.
  void Text(const CHAR8 *Text, UINTN TextBytes, UINTN Count) {
    if (Counting) {
      Add(Count);
    } else if (TextBytes == 1) {
      Position = Bytes == 1 ? CopyChars<1, 1>(Position, End, Text, Count) : CopyChars<1, 2>(Position, End, Text, Count);
    } else {
      Position = Bytes == 1 ? CopyChars<2, 1>(Position, End, Text, Count) : CopyChars<2, 2>(Position, End, Text, Count);
    }
  }
};

// One conversion's text before padding: a digit string (lowest digit first,
// ending at Text) or a character string of 1- or 2-byte characters.
struct Item {
  const CHAR8 *Text;
  UINTN TextBytes;
  UINTN Prefix;  // '+', ' ', '-' or 0
  UINTN Digits;  // of a number, without commas and prefix
};

// Writes one conversion: width padding, prefix and zeros (numbers) or blanks
// (texts), the Count characters, then the right-hand padding.
void Emit(Output &Out, UINTN Flags, UINTN Width, UINTN Precision, UINTN Count, const Item &It) {
  bool LeftPad = (Flags & (FMT_HAS_WIDTH | FMT_ALIGN_LEFT)) == FMT_HAS_WIDTH;
  bool RightPad = (Flags & (FMT_HAS_WIDTH | FMT_ALIGN_LEFT)) == (FMT_HAS_WIDTH | FMT_ALIGN_LEFT);
  if (LeftPad && Width > Precision) {
    Out.Fill((INTN)(Width - Precision), ' ');
  }
  if ((Flags & FMT_DIGITS_REVERSED) != 0) {
    if (It.Prefix != 0) {
      Out.Put(It.Prefix);
    }
    Out.Fill((INTN)(Precision - Count), '0');
    UINTN Digits = It.Digits;
    const CHAR8 *Digit = It.Text;
    if ((Flags & FMT_THOUSANDS) == 0) {
      Out.Digits(Digit, Digits);
    } else {
      for (UINTN Index = 0; Index < Digits && !Out.Full(); Index++) {
        Out.Put((UINT8)*Digit--);
        UINTN Remaining = Digits - 1 - Index;
        if (Remaining != 0 && Remaining % 3 == 0) {
          Out.Put(',');
        }
      }
    }
  } else {
    Out.Fill((INTN)(Precision - Count), ' ');
    Out.Text(It.Text, It.TextBytes, Count);
  }
  if (RightPad && Width > Precision) {
    Out.Fill((INTN)(Width - Precision), ' ');
  }
}

// Reads an unaligned little-endian field of Size bytes at Base + Offset.
UINT64 ReadField(const VOID *Base, UINTN Offset, UINTN Size) {
  UINT64 Value = 0;
  __builtin_memcpy(&Value, (const UINT8 *)Base + Offset, Size);
  return Value;
}

// ValueToDigits for the two radixes the engine uses, inline in the engine:
// a 0 byte, then the digits from the lowest; returns the position of the
// most significant. The radixes are constants here, so the divisions compile
// to shifts and multiplications.
inline CHAR8 *RadixDigits(CHAR8 *Buffer, UINT64 Value, bool Hex) {
  *Buffer = 0;
  if (Hex) {
    do {
      *++Buffer = kDigits[Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
    return Buffer;
  }
  // Two digits a division while they last: half as long a chain of
  // dependent multiplications.
  while (Value >= 100) {
    UINTN Pair = (UINTN)(Value % 100);
    Value /= 100;
    *++Buffer = kDigits[Pair % 10];
    *++Buffer = kDigits[Pair / 10];
  }
  *++Buffer = kDigits[Value % 10];
  if (Value >= 10) {
    *++Buffer = kDigits[Value / 10];
  }
  return Buffer;
}

}  // namespace

CHAR8 *FillChars(CHAR8 *Buffer, CHAR8 *EndBuffer, INTN Count, UINTN Character, UINTN BytesPerCharacter) {
  for (INTN Index = 0; Index < Count && Buffer < EndBuffer; Index++) {
    *Buffer = (CHAR8)Character;
    if (BytesPerCharacter == 2) {
      Buffer[1] = (CHAR8)(Character >> 8);
    }
    Buffer += BytesPerCharacter;
  }
  return Buffer;
}

CHAR8 *ValueToDigits(CHAR8 *Buffer, UINT64 Value, UINTN Radix) {
  *Buffer = 0;
  if (!ASSERT_HOLDS (Radix >= 2 && Radix <= 16)) {
    return Buffer;
  }
  if (Radix == 10 || Radix == 16) {
    return RadixDigits(Buffer, Value, Radix == 16);
  }
  do {
    *++Buffer = kDigits[Value % Radix];
    Value /= Radix;
  } while (Value != 0);
  return Buffer;
}

UINTN FormatCore(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format, VA_LIST Arguments) {
  bool Counting = (Flags & FMT_COUNT_ONLY) != 0;
  if (!Counting) {
    if (BufferSize == 0) {
      return 0;
    }
    if (!ASSERT_HOLDS ((Buffer != ((void *) 0)))) {
      return 0;
    }
  }
  if (!ASSERT_HOLDS ((Format != ((void *) 0)))) {
    return 0;
  }
  UINTN OutBytes = (Flags & FMT_WIDE_OUTPUT) != 0 ? 2 : 1;
  UINTN FormatBytes = (Flags & FMT_WIDE_FORMAT) != 0 ? 2 : 1;
  if (OutBytes == 2) {
    if (!ASSERT_HOLDS ((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)))) {
      return 0;
    }
  } else if (!ASSERT_HOLDS ((BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)))) {
    return 0;
  }
  // A format longer than the limit is refused; its length also bounds the
  // word-wise scan of plain runs below.
  UINTN FormatLimit = FormatBytes == 2 ? _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength
                                        : _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength;
  // (An unaligned UCS-2 format goes through StrnLenS, which reports it.)
  UINTN FormatLength = FormatBytes == 1                 ? ScanLength<1>(Format, FormatLimit + 1)
                       : ((UINTN)Format & 1) == 0       ? ScanLength<2>(Format, FormatLimit + 1)
                                                         : StrnLenS((const CHAR16 *)Format, FormatLimit + 1);
  if (!ASSERT_HOLDS (FormatLength <= FormatLimit)) {
    return 0;
  }
  const CHAR8 *FormatEnd = Format + FormatLength * FormatBytes;

  Output Out = {Buffer, nullptr, OutBytes, Counting, 0};
  if (!Counting) {
    Out.End = Buffer + (BufferSize - 1) * OutBytes;
  }
  Flags &= kPersistentFlags;
  // A converted number, or the text of %g, %t and %r.
  CHAR8 Scratch[MAXIMUM_VALUE_CHARACTERS];
  UINTN Character = ReadChar(Format, FormatBytes);

  while (Character != 0 && !Out.Full()) {
    if (Character != '%' && Character != '\n' && Character != '\r') {
      UINTN Length = FormatBytes == 1 ? PlainRun<1>(Format, FormatEnd) : PlainRun<2>(Format, FormatEnd);
      Out.Text(Format, FormatBytes, Length);
      Format += Length * FormatBytes;
      Character = ReadChar(Format, FormatBytes);
      continue;
    }

    UINTN ConversionFlags = Flags;
    UINTN Width = 0;
    UINTN Precision = 1;
    UINTN EchoCharacter = Character;
    Item It = {nullptr, 1, 0, 0};

    if (Character == '%') {
      // Flags, width and precision.
      bool Parsing = true;
      while (Parsing) {
        Format += FormatBytes;
        Character = ReadChar(Format, FormatBytes);
        switch (Character) {
          case '-': ConversionFlags |= FMT_ALIGN_LEFT; break;
          case '+': ConversionFlags |= FMT_SHOW_SIGN; break;
          case ' ': ConversionFlags |= FMT_SIGN_SPACE; break;
          case ',': ConversionFlags |= FMT_THOUSANDS; break;
          case 'L':
          case 'l': ConversionFlags |= FMT_64BIT; break;
          case '.': ConversionFlags |= FMT_HAS_PRECISION; break;
          case '*':
            if ((ConversionFlags & FMT_HAS_PRECISION) != 0) {
              Precision = (UINTN)VA_ARG(Arguments, UINT64);
            } else {
              Width = (UINTN)VA_ARG(Arguments, UINT64);
              ConversionFlags |= FMT_HAS_WIDTH;
            }
            break;
          case '0':
          case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9': {
            if (Character == '0' && (ConversionFlags & FMT_HAS_PRECISION) == 0) {
              ConversionFlags |= FMT_ZERO_FILL;
            }
            UINTN Number = 0;
            while (Character >= '0' && Character <= '9') {
              Number = Number * 10 + (Character - '0');
              Format += FormatBytes;
              Character = ReadChar(Format, FormatBytes);
            }
            Format -= FormatBytes;
            if ((ConversionFlags & FMT_HAS_PRECISION) == 0) {
              Width = Number;
              ConversionFlags |= FMT_HAS_WIDTH;
            } else {
              Precision = Number;
            }
            break;
          }
          default:
            Parsing = false;
            break;
        }
      }
      if (Character == 0) {
        break;  // a format that ends inside a conversion prints nothing more
      }
      EchoCharacter = Character;
    }

    bool IsNumber = false;
    UINT64 Value = 0;
    switch (Character) {
      case 'a':
      case 's':
      case 'S': {
        It.Text = (const CHAR8 *)(UINTN)VA_ARG(Arguments, UINT64);
        It.TextBytes = Character == 'a' ? 1 : 2;
        if (It.Text == nullptr) {
          It.Text = "<null string>";
          It.TextBytes = 1;
        }
        // A text without a precision is printed whole, and an empty one
        // prints nothing.
        if ((ConversionFlags & FMT_HAS_PRECISION) == 0) {
          Precision = 0;
        }
        break;
      }
      case 'c':
        EchoCharacter = (UINTN)VA_ARG(Arguments, UINT64) & 0xFFFF;
        It.TextBytes = 2;
        break;
      case 'p':
        ConversionFlags &= ~(UINTN)(FMT_SIGN_SPACE | FMT_SHOW_SIGN | FMT_ZERO_FILL | FMT_64BIT);
        ConversionFlags |= FMT_64BIT | FMT_ZERO_FILL;
        [[fallthrough]];
      case 'X':
        ConversionFlags |= FMT_ZERO_FILL;
        [[fallthrough]];
      case 'x':
        ConversionFlags |= FMT_HEX;
        [[fallthrough]];
      case 'u':
        if (Character == 'u') {
          ConversionFlags &= ~(UINTN)FMT_SHOW_SIGN;
          ConversionFlags |= FMT_UNSIGNED;
        }
        [[fallthrough]];
      case 'd': {
        IsNumber = true;
        UINT64 Slot = VA_ARG(Arguments, UINT64);
        if ((ConversionFlags & FMT_64BIT) != 0) {
          Value = Slot;
        } else if ((ConversionFlags & (FMT_UNSIGNED | FMT_HEX)) != 0) {
          // Unsigned, or hexadecimal (a negative 32-bit value is shown as its
          // 32 bits, not sign-extended).
          Value = (UINT32)Slot;
        } else {
          Value = (UINT64)(INT64)(INT32)(UINT32)Slot;
        }
        if ((ConversionFlags & FMT_SHOW_SIGN) != 0) {
          It.Prefix = '+';
        } else if ((ConversionFlags & FMT_SIGN_SPACE) != 0) {
          It.Prefix = ' ';
        }
        if ((ConversionFlags & FMT_HEX) != 0) {
          ConversionFlags &= ~(UINTN)FMT_THOUSANDS;
        } else {
          if ((ConversionFlags & FMT_THOUSANDS) != 0) {
            ConversionFlags &= ~(UINTN)FMT_ZERO_FILL;
            Precision = 1;
          }
          if ((ConversionFlags & FMT_UNSIGNED) == 0 && (INT64)Value < 0) {
            It.Prefix = '-';
            Value = 0 - Value;
          }
        }
        break;
      }
      case 'g': {
        const VOID *Guid = (const VOID *)(UINTN)VA_ARG(Arguments, UINT64);
        if (Guid == nullptr) {
          It.Text = "<null guid>";
        } else {
          const UINT8 *Data4 = (const UINT8 *)Guid + 8;
          FormatCoreArgs(Scratch, sizeof(Scratch), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                         ReadField(Guid, 0, 4), ReadField(Guid, 4, 2), ReadField(Guid, 6, 2),
                         (UINT64)Data4[0], (UINT64)Data4[1], (UINT64)Data4[2], (UINT64)Data4[3],
                         (UINT64)Data4[4], (UINT64)Data4[5], (UINT64)Data4[6], (UINT64)Data4[7]);
          It.Text = Scratch;
        }
        Precision = (ConversionFlags & FMT_HAS_PRECISION) != 0 ? Precision : 0;
        break;
      }
      case 't': {
        const VOID *Time = (const VOID *)(UINTN)VA_ARG(Arguments, UINT64);
        if (Time == nullptr) {
          It.Text = "<null time>";
        } else {
          FormatCoreArgs(Scratch, sizeof(Scratch), "%02d/%02d/%04d  %02d:%02d",
                         ReadField(Time, OFFSET_OF(EFI_TIME, Month), 1),
                         ReadField(Time, OFFSET_OF(EFI_TIME, Day), 1),
                         ReadField(Time, OFFSET_OF(EFI_TIME, Year), 2),
                         ReadField(Time, OFFSET_OF(EFI_TIME, Hour), 1),
                         ReadField(Time, OFFSET_OF(EFI_TIME, Minute), 1));
          It.Text = Scratch;
        }
        Precision = (ConversionFlags & FMT_HAS_PRECISION) != 0 ? Precision : 0;
        break;
      }
      case 'r': {
        UINT64 Status = VA_ARG(Arguments, UINT64);
        UINT64 Code = Status & ~MAX_BIT;
        if (Status <= 5) {
          It.Text = STATUS_TEXT_TABLE[Status];
        } else if ((Status & MAX_BIT) != 0 && Code >= 1 && Code <= 33) {
          It.Text = STATUS_TEXT_TABLE[5 + Code];
        } else {
          FormatCoreArgs(Scratch, sizeof(Scratch), "%08X", (UINT64)(UINT32)Status);
          It.Text = Scratch;
        }
        Precision = (ConversionFlags & FMT_HAS_PRECISION) != 0 ? Precision : 0;
        break;
      }
      case '\n':
        // "\n" and "\n\r" both end a line with "\r\n".
        It.Text = "\r\n";
        if (ReadChar(Format + FormatBytes, FormatBytes) == '\r') {
          Format += FormatBytes;
        }
        break;
      case '\r':
        // "\r\n" ends a line; a lone "\r" stays a carriage return.
        if (ReadChar(Format + FormatBytes, FormatBytes) == '\n') {
          It.Text = "\r\n";
          Format += FormatBytes;
        } else {
          It.Text = "\r";
        }
        break;
      default:
        // An unknown conversion, or "%%", prints its own character.
        It.TextBytes = 2;
        break;
    }

    UINTN Count;
    CHAR16 Echo[2] = {(CHAR16)EchoCharacter, 0};
    if (IsNumber) {
      It.Text = RadixDigits(Scratch, Value, (ConversionFlags & FMT_HEX) != 0);
      It.Digits = (UINTN)(It.Text - Scratch);
      if (Value == 0 && Precision == 0) {
        It.Digits = 0;
      }
      Count = It.Digits;
      if ((ConversionFlags & FMT_THOUSANDS) != 0 && Count > 0) {
        Count += (Count - 1) / 3;
      }
      if (It.Prefix != 0) {
        Count++;
        Precision++;
      }
      if ((ConversionFlags & (FMT_ZERO_FILL | FMT_ALIGN_LEFT | FMT_HAS_WIDTH | FMT_HAS_PRECISION)) ==
          (FMT_ZERO_FILL | FMT_HAS_WIDTH)) {
        Precision = Width;
      }
      ConversionFlags |= FMT_DIGITS_REVERSED;
    } else {
      if (It.Text == nullptr) {
        // %c and the echo of an unknown character: one UCS-2 character.
        It.Text = (const CHAR8 *)Echo;
        if ((ConversionFlags & FMT_HAS_PRECISION) == 0) {
          Precision = 0;
        }
      }
      if (It.TextBytes == 2) {
        ConversionFlags |= FMT_WIDE_ARGUMENT;
      }
      if ((ConversionFlags & FMT_HAS_PRECISION) == 0 &&
          (ConversionFlags & (FMT_HAS_WIDTH | FMT_ALIGN_LEFT)) != FMT_HAS_WIDTH) {
        // Nothing goes before the text: copy and measure it in one pass,
        // then pad on the right. (A text cut at the end of the buffer leaves
        // no room for padding anyway.)
        const CHAR8 *Stop = Out.String(It.Text, It.TextBytes);
        Count = CharCount((UINTN)(Stop - It.Text), It.TextBytes);
        Precision = MAX(Precision, Count);
        if ((ConversionFlags & FMT_HAS_WIDTH) != 0 && Width > Precision) {
          Out.Fill((INTN)(Width - Precision), ' ');
        }
        Format += FormatBytes;
        Character = ReadChar(Format, FormatBytes);
        continue;
      }
      // The characters before the terminator, at most Precision of them
      // when a precision was given.
      UINTN Limit = (ConversionFlags & FMT_HAS_PRECISION) != 0 ? Precision : MAX_UINTN;
      Count = It.TextBytes == 1 ? ScanLength<1>(It.Text, Limit) : ScanLength<2>(It.Text, Limit);
    }
    Precision = MAX(Precision, Count);
    Emit(Out, ConversionFlags, Width, Precision, Count, It);
    Format += FormatBytes;
    Character = ReadChar(Format, FormatBytes);
  }

  if (Counting) {
    return Out.Counted;
  }
  Out.Position[0] = 0;
  if (OutBytes == 2) {
    Out.Position[1] = 0;
  }
  return CharCount((UINTN)(Out.Position - Buffer), OutBytes);
}
