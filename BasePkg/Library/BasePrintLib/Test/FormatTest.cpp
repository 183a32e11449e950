// The print formatter: agreement with the C library's snprintf on the
// number conversions the two share, then the conversions, flags, line ends,
// limits and counting that are this system's own.
#include <HostMachineTest.h>

#include <Library/PrintLib.h>
#include <Uefi/UefiBaseType.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Slots = std::vector<UINT64>;

template <typename T> UINT64 Ptr(T *Pointer) { return (UINT64)(UINTN)Pointer; }

// Runs the engine on an ASCII format with up to eight argument slots.
EFIAPI UINTN Core(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatCore(Buffer, BufferSize, Flags, Format, Marker);
  VA_END(Marker);
  return Length;
}

std::array<UINT64, 8> Pad(const Slots &Arguments) {
  std::array<UINT64, 8> All{};
  for (size_t Index = 0; Index < Arguments.size(); Index++) {
    All[Index] = Arguments[Index];
  }
  return All;
}

// ASCII to ASCII into a roomy buffer.
std::string Ascii(const char *Format, const Slots &Arguments = {}) {
  auto S = Pad(Arguments);
  char Buffer[512];
  std::memset(Buffer, '#', sizeof(Buffer));
  UINTN Length = AsciiFormat(Buffer, sizeof(Buffer), Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7]);
  std::string Text(Buffer);
  EXPECT_EQ(Length, Text.size()) << Format;
  EXPECT_EQ(Core(nullptr, 0, FMT_COUNT_ONLY, Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7]),
            Text.size())
      << "count-only " << Format;
  return Text;
}

// UCS-2 format to UCS-2 output.
std::u16string Wide(const char16_t *Format, const Slots &Arguments = {}) {
  auto S = Pad(Arguments);
  char16_t Buffer[256];
  UINTN Length = StrFormat(Buffer, sizeof(Buffer), Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7]);
  std::u16string Text(Buffer);
  EXPECT_EQ(Length, Text.size());
  return Text;
}

// ASCII format to UCS-2 output.
std::u16string WideFromAscii(const char *Format, const Slots &Arguments = {}) {
  auto S = Pad(Arguments);
  char16_t Buffer[256];
  UINTN Length =
      StrFormatFromAscii(Buffer, sizeof(Buffer), Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7]);
  std::u16string Text(Buffer);
  EXPECT_EQ(Length, Text.size());
  return Text;
}

std::u16string Widen(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// snprintf of one value of type T, the reference for a number conversion.
template <typename T> std::string CFormat(const std::string &Format, UINT64 Slot) {
  char Buffer[128];
  std::snprintf(Buffer, sizeof(Buffer), Format.c_str(), (T)Slot);
  return std::string(Buffer);
}

class Format : public host::MachineTest {
 protected:
  // The expression texts of the assertion reports so far, in order.
  std::vector<std::string> Reports() {
    std::vector<std::string> Texts;
    const std::string &Out = Vm.DebugOutput();
    for (size_t Start = 0; (Start = Out.find("ASSERT ", Start)) != std::string::npos;) {
      size_t Colon = Out.find("): ", Start);
      size_t End = Out.find('\n', Colon);
      size_t Length = End - Colon - 3;
      if (Length > 0 && Out[Colon + 3 + Length - 1] == '\r') {
        Length--;
      }
      Texts.push_back(Out.substr(Colon + 3, Length));
      Start = End;
    }
    Vm.ClearDebugOutput();
    return Texts;
  }
};

using Texts = std::vector<std::string>;

//
// Agreement with snprintf. The generated formats cover every combination of
// the flags, widths and precisions below on each number conversion. Where the
// two are meant to differ the reference format is adjusted: digits are
// always upper case, so %x is compared with %X; %X pads with zeros, so it is
// compared with %0X; ' ' is left out of the unsigned conversions and '+' and
// ' ' out of the hexadecimal ones (they print a sign here, tested by hand).
//
TEST_F(Format, NumbersAgreeWithTheCLibrary) {
  struct Conversion {
    const char *Ours;
    const char *ReferenceFlags;
    const char *Reference;
    const char *Excluded;  // flags whose meaning differs here
    std::string (*Run)(const std::string &Format, UINT64 Slot);
  };
  const Conversion Conversions[] = {
      {"d", "", "d", "", &CFormat<int32_t>},
      {"u", "", "u", " ", &CFormat<uint32_t>},
      {"x", "", "X", "+ ", &CFormat<uint32_t>},
      {"X", "0", "X", "+ ", &CFormat<uint32_t>},
      {"Ld", "", "lld", "", &CFormat<long long>},
      {"ld", "", "lld", "", &CFormat<long long>},
      {"Lu", "", "llu", " ", &CFormat<unsigned long long>},
      {"Lx", "", "llX", "+ ", &CFormat<unsigned long long>},
      {"LX", "0", "llX", "+ ", &CFormat<unsigned long long>},
  };
  const UINT64 Values[] = {0, 1, 7, 42, (UINT64)-1, (UINT64)-42, 1000, 0xFF, 0x7FFFFFFF, 0x80000000,
                           0xFFFFFFFF, 0x100000000ULL, 1234567890123ULL, 0x8000000000000000ULL,
                           0x7FFFFFFFFFFFFFFFULL, 0xFFFFFFFF00000005ULL};
  const char *Widths[] = {"", "1", "5", "12", "25"};
  const char *Precisions[] = {"", ".0", ".1", ".3", ".12", ".22"};
  const char FlagSet[] = {'-', '+', ' ', '0'};
  unsigned Mismatches = 0;
  for (const Conversion &Conv : Conversions) {
    for (unsigned Mask = 0; Mask < 16; Mask++) {
      std::string Flags;
      for (unsigned Bit = 0; Bit < 4; Bit++) {
        if ((Mask & (1u << Bit)) != 0) {
          Flags += FlagSet[Bit];
        }
      }
      if (Flags.find_first_of(Conv.Excluded) != std::string::npos) {
        continue;
      }
      for (const char *Width : Widths) {
        for (const char *Precision : Precisions) {
          std::string Ours = "%" + Flags + Width + Precision + Conv.Ours;
          std::string Reference = "%" + Flags + Conv.ReferenceFlags + Width + Precision + Conv.Reference;
          for (UINT64 Value : Values) {
            std::string Expected = Conv.Run(Reference, Value);
            std::string Got = Ascii(Ours.c_str(), {Value});
            if (Got != Expected && ++Mismatches <= 20) {
              ADD_FAILURE() << Ours << " of 0x" << std::hex << Value << ": got \"" << Got << "\", "
                            << Reference << " gives \"" << Expected << "\"";
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(Mismatches, 0u);
}

//
// The system's own conversions and flags.
//
struct Row {
  const char *Format;
  Slots Arguments;
  const char *Expected;
};

// The global-variable GUID.
constexpr GUID kGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

TEST_F(Format, OwnConversionsAndFlags) {
  EFI_TIME Time = {};
  Time.Year = 2017;
  Time.Month = 5;
  Time.Day = 3;
  Time.Hour = 14;
  Time.Minute = 7;
  UINT8 UnalignedGuid[17];
  std::memcpy(UnalignedGuid + 1, &kGuid, sizeof(kGuid));
  const Row Rows[] = {
      // Slots: 32-bit conversions read the low half of the slot.
      {"%d", {0xFFFFFFFF}, "-1"},
      {"%u", {0xFFFFFFFF}, "4294967295"},
      {"%x", {0xFFFFFFFF}, "FFFFFFFF"},
      {"%Lx", {0xFFFFFFFF}, "FFFFFFFF"},
      {"%Ld", {0x8000000000000000ULL}, "-9223372036854775808"},
      {"%d|%x|%c", {0x1234567800000005ULL, 0xFFFFFFFF00000010ULL, 0x10041}, "5|10|A"},
      // Signs and blanks, also on unsigned and hexadecimal numbers.
      {"%5d|%05d|%-5d|%.5d", {(UINT64)-42, (UINT64)-42, (UINT64)-42, 42}, "  -42|-0042|-42  |00042"},
      {"%+d|% d|%+u|% u", {3, 3, 3, 3}, "+3| 3|3| 3"},
      {"%+x|% x|%+08x|%+X", {255, 255, 255, 255}, "+FF| FF|+00000FF|+FF"},
      {"%X|%4X|%-4X|%4x", {255, 255, 255, 255}, "FF|00FF|FF  |  FF"},
      // Thousands: decimal only, no zero fill, precision reset.
      {"%,d|%,d|%,d|%,d", {1234567, (UINT64)-1234, 123, 1000}, "1,234,567|-1,234|123|1,000"},
      {"%,Ld", {0x8000000000000000ULL}, "-9,223,372,036,854,775,808"},
      {"%,u|%,Lu", {0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFULL}, "4,294,967,295|18,446,744,073,709,551,615"},
      {"%,010d|%-,8d|%,.5d|%+,d", {1234, 1234, 12, 1234}, "     1,234|1,234   |12|+1,234"},
      {"%,x|%,.0d|%,d", {0x12345, 0, 0}, "12345|0|0"},
      {"%.0d|%5.0d|%+.0d", {0, 0, 0}, "|     |+"},
      // Pointers: 64-bit, zero padded to the width, no sign.
      {"%p|%016p|%8p|%+p", {0x1000, 0x1000, 0x1000, 0x1000}, "1000|0000000000001000|00001000|1000"},
      {"%p", {0xFFFFFFFF00000000ULL}, "FFFFFFFF00000000"},
      // Texts: a precision pads with blanks, a width without one never cuts.
      {"%.3a|%.5a|%3a", {Ptr("abcdef"), Ptr("ab"), Ptr("hello")}, "abc|   ab|hello"},
      {"%7.5a|%-7.5a|", {Ptr("ab"), Ptr("ab")}, "     ab|   ab  |"},
      {"%-6a|%6a|", {Ptr("abc"), Ptr("abc")}, "abc   |   abc|"},
      {"[%a][%s][%c][%5a]", {Ptr(""), Ptr(u""), 0, Ptr("")}, "[][][][     ]"},
      {"%a|%s|%S|%.4a", {0, 0, 0, 0}, "<null string>|<null string>|<null string>|<nul"},
      {"%s|%S|%.2s", {Ptr(u"wide"), Ptr(u"text"), Ptr(u"cut")}, "wide|text|cu"},
      {"%s", {Ptr(u"\u0141x")}, "Ax"},
      {"%c|%3c|%-3c|", {'A', 'z', 'z'}, "A|  z|z  |"},
      // GUIDs and times.
      {"%g", {Ptr(&kGuid)}, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {"%g", {Ptr((const GUID *)(UnalignedGuid + 1))}, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
      {"%40g|%.8g", {Ptr(&kGuid), Ptr(&kGuid)}, "    8BE4DF61-93CA-11D2-AA0D-00E098032B8C|8BE4DF61"},
      {"%g|%t", {0, 0}, "<null guid>|<null time>"},
      {"%t", {Ptr(&Time)}, "05/03/2017  14:07"},
      // Statuses.
      {"%r", {0x800000000000000EULL}, "Not Found"},
      {"%r|%r|%r", {0x8000000000000064ULL, 6, 0x8000000000000000ULL}, "00000064|00000006|00000000"},
      {"%r", {0x0000000123456789ULL}, "23456789"},
      {"%12r|%-12r|", {0, 0}, "     Success|Success     |"},
      // Line ends.
      {"a\nb|a\n\rb|a\r\nb|a\rb", {}, "a\r\nb|a\r\nb|a\r\nb|a\rb"},
      {"a\n\nb|\r\r|%\n|%\r\n|x\r", {}, "a\r\n\r\nb|\r\r|\r\n|\r\n|x\r"},
      // Other control characters are plain text, in runs of every length.
      {"tab\there\x0Bvertical\x0C\x08" "feeds and a longer run of text\nend\x0E", {},
       "tab\there\x0Bvertical\x0C\x08" "feeds and a longer run of text\r\nend\x0E"},
      // Unknown conversions, "%%", and a format that ends inside one.
      {"%q|%%|%5%|%-3%|", {}, "q|%|    %|%  |"},
      {"abc%", {}, "abc"},
      {"abc%-", {}, "abc"},
      {"abc%05", {}, "abc"},
      // Argument slots: '*' takes one, "%%" and unknown conversions none.
      {"%*d|%.*d|%*.*d|", {5, 42, 4, 7, 6, 3, 7}, "   42|0007|   007|"},
      {"%*d %d", {3, 1, 2}, "  1 2"},
      {"%% %q %d\n%d", {5, 6}, "% q 5\r\n6"},
  };
  for (const Row &R : Rows) {
    EXPECT_EQ(Ascii(R.Format, R.Arguments), R.Expected) << R.Format;
  }
  EXPECT_EQ(Ascii("%-*a|%.*a", {4, Ptr("ab"), 2, Ptr("abcdef")}), "ab  |ab");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Format, StatusTexts) {
  const char *Texts[] = {
      "Success", "Warning Unknown Glyph", "Warning Delete Failure", "Warning Write Failure",
      "Warning Buffer Too Small", "Warning Stale Data", "Load Error", "Invalid Parameter", "Unsupported",
      "Bad Buffer Size", "Buffer Too Small", "Not Ready", "Device Error", "Write Protected",
      "Out of Resources", "Volume Corrupt", "Volume Full", "No Media", "Media changed", "Not Found",
      "Access Denied", "No Response", "No mapping", "Time out", "Not started", "Already started",
      "Aborted", "ICMP Error", "TFTP Error", "Protocol Error", "Incompatible Version",
      "Security Violation", "CRC Error", "End of Media", "Reserved (29)", "Reserved (30)",
      "End of File", "Invalid Language", "Compromised Data"};
  for (UINT64 Entry = 0; Entry < 39; Entry++) {
    UINT64 Status = Entry <= 5 ? Entry : (0x8000000000000000ULL | (Entry - 5));
    EXPECT_EQ(Ascii("%r", {Status}), Texts[Entry]) << Entry;
  }
  EXPECT_EQ(Ascii("%r", {0x8000000000000000ULL | 34}), "00000022");
}

TEST_F(Format, WideFormatsAndOutputs) {
  EXPECT_EQ(Wide(u"%s=%d, %a\n", {Ptr(u"Name"), (UINT64)-5, Ptr("ascii")}), u"Name=-5, ascii\r\n");
  EXPECT_EQ(Wide(u"%c%c|%\u0416|%s", {0x416, 'x', Ptr(u"\u0141")}), u"\u0416x|\u0416|\u0141");
  EXPECT_EQ(Wide(u"%g", {Ptr(&kGuid)}), u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  EXPECT_EQ(Wide(u"[%s]%-4r|", {Ptr(u""), 0x8000000000000002ULL}), u"[]Invalid Parameter|");
  EXPECT_EQ(WideFromAscii("%a %s %,d\r", {Ptr("x"), Ptr(u"\u0416"), 1234}), u"x \u0416 1,234\r");
  EXPECT_TRUE(Reports().empty());
}

// Every buffer size gets a prefix of the full text, and the return value is
// its length; counting gives the full length whatever the size.
TEST_F(Format, EveryBufferSizeGetsAPrefix) {
  const Row Rows[] = {
      {"%-6a|%,8d|%08X|\n%g %r", {Ptr("ab"), 1234567, 0xBEEF, Ptr(&kGuid), 0x8000000000000003ULL}, nullptr},
      {"%.5a%5c%\n%%%q", {Ptr("xy"), 'c'}, nullptr},
      {"0123456789", {}, nullptr},
      // Runs and arguments cut at every length below and above a word.
      {"The quick brown fox %a|%a|", {Ptr("jumps over the lazy dog"), Ptr("twice")}, nullptr},
  };
  for (const Row &R : Rows) {
    auto S = Pad(R.Arguments);
    std::string Full = Ascii(R.Format, R.Arguments);
    std::u16string FullWide = WideFromAscii(R.Format, R.Arguments);
    ASSERT_EQ(FullWide, Widen(Full));
    for (UINTN Size = 1; Size <= Full.size() + 2; Size++) {
      std::vector<char> Buffer(Size + 1, '#');
      UINTN Length = AsciiFormat(Buffer.data(), Size, R.Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7]);
      std::string Expected = Full.substr(0, Size - 1);
      EXPECT_EQ(Length, Expected.size()) << R.Format << " in " << Size;
      EXPECT_EQ(std::string(Buffer.data()), Expected) << R.Format << " in " << Size;
      EXPECT_EQ(Buffer[Size], '#') << "wrote past the buffer";

      std::vector<char16_t> WideBuffer(Size + 1, u'#');
      Length = StrFormatFromAscii(WideBuffer.data(), Size * 2 + 1, R.Format, S[0], S[1], S[2], S[3], S[4],
                                  S[5], S[6], S[7]);
      EXPECT_EQ(Length, Expected.size());
      EXPECT_EQ(std::u16string(WideBuffer.data()), Widen(Expected));
      EXPECT_EQ(WideBuffer[Size], u'#');

      char Untouched[4] = "##";
      EXPECT_EQ(Core(Untouched, Size, FMT_COUNT_ONLY, R.Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7]),
                Full.size());
      EXPECT_STREQ(Untouched, "##");
    }
  }
  // The ten-character text in a six-character buffer.
  char Small[6];
  EXPECT_EQ(AsciiFormat(Small, sizeof(Small), "%a", "0123456789"), 5u);
  EXPECT_STREQ(Small, "01234");
  EXPECT_EQ(Core(Small, sizeof(Small), FMT_COUNT_ONLY, "%a", "0123456789"), 10u);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Format, BadArgumentsAndLimits) {
  char Buffer[8] = "keep";
  EXPECT_EQ(AsciiFormat(Buffer, 0, "%d", 5), 0u);
  EXPECT_STREQ(Buffer, "keep");
  EXPECT_TRUE(Reports().empty());

  EXPECT_EQ(AsciiFormat(nullptr, 8, "x"), 0u);
  EXPECT_EQ(Reports(), Texts{"(Buffer != ((void *) 0))"});
  EXPECT_EQ(AsciiFormat(Buffer, sizeof(Buffer), nullptr), 0u);
  EXPECT_EQ(Reports(), Texts{"(Format != ((void *) 0))"});
  EXPECT_EQ(Core(nullptr, 0, FMT_COUNT_ONLY, nullptr), 0u);
  EXPECT_EQ(Reports(), Texts{"(Format != ((void *) 0))"});

  const UINTN Limit = 1000000;
  std::vector<char> Big(Limit + 2, 'x');
  Big[Limit + 1] = 0;
  EXPECT_EQ(AsciiFormat(Big.data(), Limit + 1, "ab"), 0u);
  EXPECT_EQ(Reports(), Texts{"(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"});
  EXPECT_EQ(StrFormatFromAscii((CHAR16 *)Big.data(), (Limit + 1) * 2, "ab"), 0u);
  EXPECT_EQ(Reports(), Texts{"(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"});
  EXPECT_EQ(AsciiFormat(Big.data(), Limit, "ab"), 2u);
  EXPECT_TRUE(Reports().empty());

  // A format of limit + 1 characters is refused; one of the limit is not.
  std::fill(Big.begin(), Big.end(), 'x');
  Big[Limit + 1] = 0;
  std::vector<char> Out(8);
  EXPECT_EQ(AsciiFormat(Out.data(), Out.size(), Big.data()), 0u);
  EXPECT_EQ(Reports().size(), 1u);
  Big[Limit] = 0;
  EXPECT_EQ(AsciiFormat(Out.data(), Out.size(), Big.data()), 7u);
  EXPECT_EQ(Core(nullptr, 0, FMT_COUNT_ONLY, Big.data()), Limit);
  EXPECT_TRUE(Reports().empty());

  // A misaligned UCS-2 buffer is reported and still written correctly.
  alignas(2) char Raw[16] = {};
  EXPECT_EQ(StrFormat((CHAR16 *)(Raw + 1), 8, u"%d", 12), 2u);
  EXPECT_EQ(Reports(), Texts{"(((UINTN) (StartOfBuffer)) & 0x01) == 0"});
  EXPECT_EQ(std::memcmp(Raw + 1, "1\0" "2\0\0", 6), 0);
}

}  // namespace
