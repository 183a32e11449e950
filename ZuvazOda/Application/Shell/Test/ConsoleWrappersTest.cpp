// Console text to a file and keys from a file.
#include "FakeByteFile.h"
#include "ShellCoreFixture.h"

#include <Library/UefiBootServicesTableLib.h>

#include "ConsoleWrappers.h"
#include "FileHandleWrappers.h"

namespace test {
namespace {

// Gives each character as two bytes, low byte first and with no terminator: u"ab" becomes 61 00 62
// 00. Both the expected file contents and the sources read as keys are built this way.
std::vector<uint8_t> Wide(const std::u16string &Text) {
  std::vector<uint8_t> Result;
  for (char16_t Char : Text) {
    Result.push_back(static_cast<uint8_t>(Char));
    Result.push_back(static_cast<uint8_t>(Char >> 8));
  }
  return Result;
}

TEST_F(ShellTest, TextOutputOnAFileKeepsOnlyTheText) {
  FakeByteFile Target;
  EFI_HANDLE Handle = nullptr;
  // Set before the wrapper is made, so that finding 0x1F in the wrapper's mode shows it was taken
  // from the console at creation.
  ASSERT_EQ(Out.SetAttribute(0x1F), EFI_SUCCESS);
  SHELL_TEXT_OUT_ON_FILE *TextOut = ShellTextOutToFile(Target.Protocol(), &Handle, Out.Protocol());
  ASSERT_NE(TextOut, nullptr);
  EXPECT_EQ(Handle, TextOut->ProtocolHandle);
  EXPECT_EQ(TextOut->TextOut.Mode->Attribute, 0x1F) << "a copy of the console's mode";
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol = &TextOut->TextOut;
  // These three calls report success but have no effect: the file below holds only the string's
  // bytes, and the attribute is still 0x1F, not 0x4E.
  EXPECT_EQ(Protocol->SetAttribute(Protocol, 0x4E), EFI_SUCCESS);
  EXPECT_EQ(Protocol->ClearScreen(Protocol), EFI_SUCCESS);
  EXPECT_EQ(Protocol->SetCursorPosition(Protocol, 5, 5), EFI_SUCCESS);
  EXPECT_EQ(Protocol->OutputString(Protocol, const_cast<CHAR16 *>(u"ab\r\n")), EFI_SUCCESS);
  EXPECT_EQ(Target.Content, Wide(u"ab\r\n"));
  EXPECT_EQ(Console, u"") << "nothing reaches the screen";
  EXPECT_EQ(TextOut->TextOut.Mode->Attribute, 0x1F);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(Protocol->QueryMode(Protocol, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 80u);
  EXPECT_EQ(Rows, 25u);
  // Refused even for mode 0, which QueryMode has just described.
  EXPECT_EQ(Protocol->SetMode(Protocol, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(ShellTextOutRemove(TextOut), EFI_SUCCESS);
  EXPECT_EQ(Target.Closes, 0) << "the file is not the wrapper's";
  EXPECT_EQ(ShellTextOutToFile(nullptr, &Handle, Out.Protocol()), nullptr);
  EXPECT_EQ(ShellTextOutRemove(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellTest, TextInputFromAFileGivesOneKeyPerCharacter) {
  struct Case {
    std::vector<uint8_t> Bytes;
    bool Ascii;
    std::u16string Keys;
  };
  const Case Cases[] = {
      {Wide(u"abc"), false, u"abc"},
      {{'a', 'b', 'c'}, true, u"abc"},
      {{'a', 0, 'b'}, false, u"a\u0062"},  // the odd last byte is the last key
      {{}, false, u""},
  };
  for (const Case &Each : Cases) {
    FakeByteFile Source(Each.Bytes);
    SHELL_CONVERTING_FILE *Ascii = Each.Ascii ? ShellWrapFileInterface(Source.Protocol()) : nullptr;
    SHELL_FILE_HANDLE File = Ascii != nullptr ? (SHELL_FILE_HANDLE)&Ascii->File : Source.Protocol();
    InputIsAscii = Each.Ascii;
    EFI_HANDLE Handle = nullptr;
    SHELL_TEXT_IN_ON_FILE *TextIn = ShellTextInFromFile(File, &Handle);
    ASSERT_NE(TextIn, nullptr);
    // Counted in bytes, not keys: 6 for the wide "abc", 3 for the ASCII one, and 3 for the odd
    // case, which gives two keys.
    EXPECT_EQ(TextIn->RemainingBytes, Each.Bytes.size());
    std::u16string Keys;
    EFI_INPUT_KEY Key;
    EFI_STATUS Status;
    UINTN Index = 0;
    // Waited on before the first read, and for the empty source too. A signalled event therefore
    // does not promise a key, and the end shows only as EFI_NOT_READY from ReadKeyStroke.
    EXPECT_EQ(gBS->WaitForEvent(1, &TextIn->TextIn.WaitForKey, &Index), EFI_SUCCESS) << "never blocks";
    while ((Status = TextIn->TextIn.ReadKeyStroke(&TextIn->TextIn, &Key)) == EFI_SUCCESS) {
      EXPECT_EQ(Key.ScanCode, 0);
      Keys.push_back(Key.UnicodeChar);
      // Stops the loop if the end is never reported; the longest case has three keys.
      ASSERT_LT(Keys.size(), 10u);
    }
    EXPECT_EQ(Status, EFI_NOT_READY);
    EXPECT_EQ(Keys, Each.Keys);
    EXPECT_EQ(ShellTextInRemove(TextIn), EFI_SUCCESS);
    // The key reader takes its bytes through the converting file, so that file is closed only
    // after the reader is removed.
    if (Ascii != nullptr) {
      Ascii->File.Close(&Ascii->File);
    }
  }
  InputIsAscii = FALSE;

  // The NUL file, or a source whose size cannot be read: no key at all.
  FakeByteFile NoSize(Wide(u"xyz"));
  NoSize.NoInfo = true;
  for (SHELL_FILE_HANDLE File : {ShellFileHandleOf(ShellNulFile), (SHELL_FILE_HANDLE)NoSize.Protocol()}) {
    EFI_HANDLE Handle = nullptr;
    SHELL_TEXT_IN_ON_FILE *TextIn = ShellTextInFromFile(File, &Handle);
    ASSERT_NE(TextIn, nullptr);
    EFI_INPUT_KEY Key;
    EXPECT_EQ(TextIn->TextIn.ReadKeyStroke(&TextIn->TextIn, &Key), EFI_NOT_READY);
    // The null key pointer is reported even though there is no key to give, so this check comes
    // before the one for the end of input.
    EXPECT_EQ(TextIn->TextIn.ReadKeyStroke(&TextIn->TextIn, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ShellTextInRemove(TextIn), EFI_SUCCESS);
  }
}

}  // namespace
}  // namespace test
