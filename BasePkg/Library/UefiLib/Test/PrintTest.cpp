// Formatted text on the console and appended to strings.
#include "SupportLibFixture.h"
#include "TestConsole.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>

#include <string>

namespace {

// Checks ConsolePrint, which formats text to the console and returns the characters written, and
// ConcatFormat, which returns a new pool string made of a prefix and formatted text. The fixture
// routes the system table's output to a test console whose transcript is compared, and Take frees
// each returned string after copying it.
class Print : public test::SupportLibTest {
 protected:
  Print() { St.ConOut = Console.Out(); }
  test::TestConsole Console{Boot.Table(), 80, 25};

  static std::u16string Take(CHAR16 *String) {
    // A null result becomes "(null)", so a failed allocation shows as a mismatch instead of a
    // crash.
    std::u16string Copy = String != nullptr ? std::u16string(String) : u"(null)";
    if (String != nullptr) {
      ReleasePool(String);
    }
    return Copy;
  }
};

TEST_F(Print, ConsolePrintWritesTheTextAndCountsIt) {
  EXPECT_EQ(ConsolePrint(u"%s=%d\r\n", u"Count", 42), 10u);
  EXPECT_EQ(Console.Transcript(), "Count=42\r\n");
  // Nothing formatted: nothing written.
  EXPECT_EQ(ConsolePrint(u"%s", u""), 0u);
  EXPECT_EQ(Console.Transcript(), "Count=42\r\n");
}

TEST_F(Print, ConsolePrintCutsAtItsBuffer) {
  std::u16string Long(9000, u'x');
  // The buffer size is in bytes: halved it gives CHAR16 units, less one for the terminator.
  EXPECT_EQ(ConsolePrint(u"%s", Long.c_str()), gConsolePrintBufferSize / 2 - 1);
  EXPECT_EQ(Console.Transcript().size(), gConsolePrintBufferSize / 2 - 1);
}

TEST_F(Print, ConsolePrintThatTheConsoleRefusesCountsNothing) {
  Console.OutputFailure = EFI_DEVICE_ERROR;
  EXPECT_EQ(ConsolePrint(u"text"), 0u);
  // A warning is no failure.
  Console.OutputFailure = EFI_WARN_UNKNOWN_GLYPH;
  EXPECT_EQ(ConsolePrint(u"ok"), 2u);
}

TEST_F(Print, ConsolePrintChecksItsFormatAndConsole) {
  EXPECT_EQ(ConsolePrint(nullptr), 0u);
  alignas(2) char Odd[8] = {0, 'a', 0, 0, 0};
  // The array is aligned to 2, so one byte further is surely an odd address.
  EXPECT_EQ(ConsolePrint(reinterpret_cast<const CHAR16 *>(Odd + 1)), 0u);
  St.ConOut = nullptr;
  EXPECT_EQ(ConsolePrint(u"x"), 0u);
  EXPECT_EQ(Asserts(), (std::vector<std::string>{"Format != ((void *) 0)", "((UINTN) Format & 0x01) == 0",
                                                 "Console != ((void *) 0)"}));
}

TEST_F(Print, ConcatFormatAppendsToACopy) {
  EXPECT_EQ(Take(ConcatFormat(nullptr, u"%d", 5)), u"5");
  EXPECT_EQ(Take(ConcatFormat(u"ab", u"c")), u"abc");
  EXPECT_EQ(Take(ConcatFormat(u"", u"")), u"");
  // Here %s takes a CHAR16 string and %a a CHAR8 one.
  EXPECT_EQ(Take(ConcatFormat(u"x", u"%s-%a-%08X", u"wide", "ascii", 0xBEEFu)), u"xwide-ascii-0000BEEF");
  const CHAR16 *Kept = u"kept";
  CHAR16 *Joined = ConcatFormat(Kept, u"!");
  EXPECT_NE(Joined, Kept);
  EXPECT_EQ(Take(Joined), u"kept!");
  EXPECT_TRUE(Asserts().empty());
}

TEST_F(Print, ConcatFormatWithoutMemoryIsNull) {
  // With no memory to allocate, the result is null rather than the unextended prefix.
  Boot.SetMemoryLimit(0);
  EXPECT_EQ(ConcatFormat(u"ab", u"%d", 1), nullptr);
}

}  // namespace
