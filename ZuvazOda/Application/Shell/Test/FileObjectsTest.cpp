// The Shell's own file objects at their byte boundaries: the memory file of
// a pipe in both modes, the environment-variable file, the converting
// wrapper, and the console and NUL objects. Every buffer handed to an
// object is exactly as large as its bytes, so a read past it is caught.
#include "FakeByteFile.h"
#include "ShellCoreFixture.h"

#include <Library/UefiRuntimeServicesTableLib.h>

#include "FileHandleWrappers.h"
#include "ShellEnvVar.h"
#include "ShellInfo.h"
#include "ShellProtocol.h"

namespace test {
namespace {

// Drives the Shell's file objects through their EFI_FILE_PROTOCOL function pointers and compares
// the status, the bytes and the object's own fields. Text becomes little-endian UTF-16 bytes
// without a terminator in Wide, goes in through WriteExact and comes back through ReadUpTo; Ascii
// gives the one-byte form for comparison. Steps within a test build on each other: the position,
// variable value or console text left by one step is where the next one starts, so their order
// matters.
std::vector<uint8_t> Wide(const std::u16string &Text) {
  std::vector<uint8_t> Result;
  for (char16_t Char : Text) {
    Result.push_back(static_cast<uint8_t>(Char));
    Result.push_back(static_cast<uint8_t>(Char >> 8));
  }
  return Result;
}

std::vector<uint8_t> Ascii(const std::string &Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// Writes exactly these bytes (a heap copy of their size); returns the status.
EFI_STATUS WriteExact(EFI_FILE_PROTOCOL *File, const std::vector<uint8_t> &Bytes) {
  std::vector<uint8_t> Copy = Bytes;
  UINTN Size = Copy.size();
  // An empty write passes null with a size of zero, so an object must not touch the buffer then.
  EFI_STATUS Status = File->Write(File, &Size, Copy.empty() ? nullptr : Copy.data());
  // This holds for refused writes too: those that end in EFI_UNSUPPORTED must also leave the size
  // as it was. For converting objects it is the size of the UTF-16 input, not of the bytes stored.
  EXPECT_EQ(Size, Bytes.size()) << "a write reports all it was given";
  return Status;
}

// Reads up to Wanted bytes into a buffer of exactly that size.
std::vector<uint8_t> ReadUpTo(EFI_FILE_PROTOCOL *File, size_t Wanted, EFI_STATUS *Status = nullptr) {
  std::vector<uint8_t> Buffer(Wanted);
  UINTN Size = Wanted;
  EFI_STATUS Result = File->Read(File, &Size, Wanted == 0 ? nullptr : Buffer.data());
  // A caller that passes Status checks the result itself; without it, anything but success fails
  // the test.
  if (Status != nullptr) {
    *Status = Result;
  } else {
    EXPECT_EQ(Result, EFI_SUCCESS);
  }
  // After an error Size may be the size needed instead of a count of bytes read, so it is not used
  // and the result is empty.
  Buffer.resize(EFI_ERROR(Result) ? 0 : Size);
  return Buffer;
}

// Copies the bytes in use, ContentSize, and not the whole allocation, which may be larger.
std::vector<uint8_t> Content(SHELL_MEMORY_FILE *File) {
  const uint8_t *Bytes = static_cast<const uint8_t *>(File->Buffer);
  return std::vector<uint8_t>(Bytes, Bytes + File->ContentSize);
}

TEST_F(ShellTest, UnicodeMemoryFileTakesTheMarkIntoItsFirstWrite) {
  SHELL_MEMORY_FILE *Memory = ShellCreateMemoryFile(TRUE);
  ASSERT_NE(Memory, nullptr);
  EFI_FILE_PROTOCOL *File = &Memory->File;
  EXPECT_EQ(ReadUpTo(File, 16), std::vector<uint8_t>{}) << "nothing written reads as empty";

  ASSERT_EQ(WriteExact(File, Wide(u"a")), EFI_SUCCESS);
  // Two bytes of byte order mark and two for the character.
  EXPECT_EQ(Memory->ContentSize, 4u);
  EXPECT_EQ(Memory->Position, 4u);
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  // Reads count bytes and may split a character: the 4 bytes come out in threes as 3, then 1, then
  // none.
  EXPECT_EQ(ReadUpTo(File, 3), (std::vector<uint8_t>{0xFF, 0xFE, 'a'}));
  EXPECT_EQ(ReadUpTo(File, 3), (std::vector<uint8_t>{0}));
  EXPECT_EQ(ReadUpTo(File, 3), std::vector<uint8_t>{});

  // The end itself, 4, is the highest position allowed; 5 is already refused.
  EXPECT_EQ(File->SetPosition(File, 5), EFI_INVALID_PARAMETER);
  EXPECT_EQ(File->SetPosition(File, ~0ULL), EFI_INVALID_PARAMETER) << "all ones is no special end";
  EXPECT_EQ(File->SetPosition(File, 4), EFI_SUCCESS);
  EXPECT_EQ(ReadUpTo(File, 8), std::vector<uint8_t>{});

  // A write before the end ends the content there; growth keeps the rest.
  ASSERT_EQ(File->SetPosition(File, 2), EFI_SUCCESS);
  // Starting at 2, the write replaces the character but not the mark: 2 + 3000 gives 3002 bytes,
  // with 0xFF still at index 0 and the last x at index 3001.
  std::vector<uint8_t> Big(3000, 'x');
  ASSERT_EQ(WriteExact(File, Big), EFI_SUCCESS);
  EXPECT_EQ(Memory->ContentSize, 3002u);
  EXPECT_GE(Memory->BufferSize, Memory->ContentSize);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 3002u);
  EXPECT_EQ(Content(Memory)[0], 0xFF);
  EXPECT_EQ(Content(Memory)[3001], 'x');

  UINTN InfoSize = 0;
  EXPECT_EQ(File->GetInfo(File, const_cast<EFI_GUID *>(&gEfiFileInfoGuid), &InfoSize, nullptr), EFI_UNSUPPORTED);
  EFI_FILE_PROTOCOL *Opened = nullptr;
  EXPECT_EQ(File->Open(File, &Opened, const_cast<CHAR16 *>(u"x"), EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(ShellTest, AsciiMemoryFileStoresWhatItWasGivenAndNoMore) {
  struct Case {
    std::vector<std::u16string> Writes;
    std::string Content;
  };
  const Case Cases[] = {
      {{u"abc\r\n"}, "abc\r\n"},
      {{u"ab", u"cd"}, "abcd"},
      // A NUL among the characters ends what is stored: the position never
      // runs past the bytes that are there.
      {{std::u16string(u"ab\0cd", 5), u"x"}, "abx"},
      {{std::u16string(200, u'\0'), u"y"}, "y"},
      {{u"", u"z"}, "z"},
      {{u"\u0141"}, "\x41"},
  };
  // In the row with a NUL inside, ten bytes are given but only a and b are stored. Position stays
  // at 2, so the x of the next write lands right behind them and gives abx. U+0141 is cut to its
  // low byte, 0x41.
  for (const Case &Each : Cases) {
    SHELL_MEMORY_FILE *Memory = ShellCreateMemoryFile(FALSE);
    ASSERT_NE(Memory, nullptr);
    for (const std::u16string &Write : Each.Writes) {
      EXPECT_EQ(WriteExact(&Memory->File, Wide(Write)), EFI_SUCCESS);
      // If Position moved by the characters given instead of those stored, the next write would
      // leave a gap.
      EXPECT_EQ(Memory->Position, Memory->ContentSize);
      EXPECT_LE(Memory->ContentSize, Memory->BufferSize);
    }
    // Content is called only when something is stored, so an empty file's Buffer is not looked at.
    EXPECT_EQ(Memory->ContentSize > 0 ? Content(Memory) : std::vector<uint8_t>{}, Ascii(Each.Content));
    // An odd byte count leaves the last half character out.
    std::vector<uint8_t> Odd = {'q', 0, 'r'};
    // Three bytes hold one whole character, so q is stored and the lone byte of r is dropped.
    UINTN Size = Odd.size();
    ASSERT_EQ(Memory->File.Write(&Memory->File, &Size, Odd.data()), EFI_SUCCESS);
    EXPECT_EQ(Content(Memory), Ascii(Each.Content + "q"));
    Memory->File.Close(&Memory->File);
  }
}

TEST_F(ShellTest, EnvironmentVariableFileAppendsAndTrimsALineEndOnClose) {
  SHELL_ENV_VAR_FILE *File = ShellOpenEnvVarFile(u"out");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(WriteExact(&File->File, Wide(u"a")), EFI_SUCCESS);
  EXPECT_EQ(WriteExact(&File->File, Wide(u"b\r\n")), EFI_SUCCESS);
  EXPECT_EQ(Text(EfiShellGetEnv(u"out")), u"ab\r\n") << "each write is already in the store and the cache";

  // Every read is of the whole value, from its start.
  EFI_STATUS Status;
  // The value is 4 characters, 8 bytes, and the terminator is not counted: 7 is too small and 8 is
  // enough. The failed read does not disturb the ones after it.
  EXPECT_EQ(ReadUpTo(&File->File, 7, &Status), std::vector<uint8_t>{});
  EXPECT_EQ(Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(ReadUpTo(&File->File, 8), Wide(u"ab\r\n"));
  EXPECT_EQ(ReadUpTo(&File->File, 8), Wide(u"ab\r\n"));
  UINT64 Position = 0;
  EXPECT_EQ(File->File.GetPosition(&File->File, &Position), EFI_UNSUPPORTED);

  EXPECT_EQ(File->File.Close(&File->File), EFI_SUCCESS);
  // Only the close removes the line end; until then the value held the carriage return and line
  // feed as written.
  EXPECT_EQ(Text(EfiShellGetEnv(u"out")), u"ab");
  UINT32 Attributes = 0;
  EfiShellGetEnvEx(u"out", &Attributes);
  // The variable did not exist when the file was opened, and such a variable is created as
  // volatile.
  EXPECT_EQ(Attributes, kShellVolatileAttributes);

  // A one-character value is not rewritten; a missing variable closes
  // with EFI_NOT_FOUND; a delete takes the variable and its cache entry.
  ASSERT_EQ(EfiShellSetEnv(u"one", u"\r", TRUE), EFI_SUCCESS);
  File = ShellOpenEnvVarFile(u"one");
  EXPECT_EQ(File->File.Close(&File->File), EFI_SUCCESS);
  EXPECT_EQ(Text(EfiShellGetEnv(u"one")), u"\r");
  File = ShellOpenEnvVarFile(u"none");
  EXPECT_EQ(File->File.Close(&File->File), EFI_NOT_FOUND);
  File = ShellOpenEnvVarFile(u"out");
  // The expected status is EFI_NOT_FOUND although the variable had a value; the null lookup that
  // follows is what shows the removal.
  EXPECT_EQ(File->File.Delete(&File->File), EFI_NOT_FOUND);
  EXPECT_EQ(EfiShellGetEnv(u"out"), nullptr);
  EXPECT_EQ(ShellOpenEnvVarFile(u""), nullptr);
  EXPECT_EQ(ShellOpenEnvVarFile(nullptr), nullptr);
}

TEST_F(ShellTest, EnvironmentVariableFileKeepsTheVolatilityItWasOpenedWith) {
  // FALSE makes the variable non-volatile. Both the append and the close have to leave that
  // attribute alone, or the value would be lost at a reset.
  ASSERT_EQ(EfiShellSetEnv(u"nv", u"x", FALSE), EFI_SUCCESS);
  SHELL_ENV_VAR_FILE *File = ShellOpenEnvVarFile(u"nv");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(WriteExact(&File->File, Wide(u"y")), EFI_SUCCESS);
  EXPECT_EQ(File->File.Close(&File->File), EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Text(EfiShellGetEnvEx(u"nv", &Attributes)), u"xy");
  EXPECT_EQ(Attributes, kShellNonVolatileAttributes);
}

TEST_F(ShellTest, ConvertingWrapperTurnsTextIntoBytesAndBack) {
  FakeByteFile Target({}, EFI_FILE_PROTOCOL_REVISION2);
  SHELL_CONVERTING_FILE *Writer = ShellWrapFileInterface(Target.Protocol());
  ASSERT_NE(Writer, nullptr);
  EXPECT_EQ(Writer->File.Revision, EFI_FILE_PROTOCOL_REVISION) << "no revision-2 members to offer";
  // Ten bytes of UTF-16 go in and five bytes reach the target, yet the wrapper must report ten, as
  // WriteExact checks.
  EXPECT_EQ(WriteExact(&Writer->File, Wide(u"abc\r\n")), EFI_SUCCESS);
  EXPECT_EQ(Target.Content, Ascii("abc\r\n"));
  // The text ends at a NUL among the characters given.
  EXPECT_EQ(WriteExact(&Writer->File, Wide(std::u16string(u"d\0e", 3))), EFI_SUCCESS);
  EXPECT_EQ(Target.Content, Ascii("abc\r\nd"));
  EXPECT_EQ(Writer->File.Close(&Writer->File), EFI_SUCCESS);
  // Closing the wrapper closes the wrapped file exactly once. Target itself lives on the stack, so
  // it can be wrapped again below.
  EXPECT_EQ(Target.Closes, 1);

  Target.Position = 0;
  Target.Content = Ascii("abc\r\n");
  SHELL_CONVERTING_FILE *Reader = ShellWrapFileInterface(Target.Protocol());
  EXPECT_EQ(ReadUpTo(&Reader->File, 100), Wide(u"abc\r\n"));
  EXPECT_EQ(ReadUpTo(&Reader->File, 100), std::vector<uint8_t>{});
  Target.Position = 0;
  // Five bytes have room for two characters, so two bytes are taken from the target and four are
  // returned. A request for one byte has room for none and leaves the position at 2.
  EXPECT_EQ(ReadUpTo(&Reader->File, 5), Wide(u"ab")) << "an odd size asks for whole characters";
  EXPECT_EQ(ReadUpTo(&Reader->File, 1), std::vector<uint8_t>{});
  UINT64 Position = 0;
  EXPECT_EQ(Reader->File.GetPosition(&Reader->File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 2u) << "positions are the wrapped file's";

  // A zero byte in the wrapped file cannot be given back as text, so the read is refused instead
  // of ending early at x.
  Target.Content = {'x', 0, 'y'};
  Target.Position = 0;
  EFI_STATUS Status;
  ReadUpTo(&Reader->File, 6, &Status);
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_EQ(Reader->File.Delete(&Reader->File), EFI_SUCCESS);
  EXPECT_EQ(Target.Deletes, 1);
  EXPECT_EQ(ShellWrapFileInterface(nullptr), nullptr);
}

TEST_F(ShellTest, ConsoleObjectsWriteTheTextTheyAreGivenAndNoMore) {
  EFI_FILE_PROTOCOL *StdOut = (EFI_FILE_PROTOCOL *)ShellFileHandleOf(ShellStdOutFile);
  EFI_FILE_PROTOCOL *StdErr = (EFI_FILE_PROTOCOL *)ShellFileHandleOf(ShellStdErrFile);
  EFI_FILE_PROTOCOL *Nul = (EFI_FILE_PROTOCOL *)ShellFileHandleOf(ShellNulFile);
  EFI_FILE_PROTOCOL *StdIn = (EFI_FILE_PROTOCOL *)ShellFileHandleOf(ShellStdInFile);

  // Neither buffer has a terminator; the mark goes only on standard output.
  EXPECT_EQ(WriteExact(StdOut, Wide(u"\uFEFFhello ")), EFI_SUCCESS);
  EXPECT_EQ(WriteExact(StdOut, Wide(std::u16string(300, u'w'))), EFI_SUCCESS);
  EXPECT_EQ(Console, u"hello " + std::u16string(300, u'w'));
  EXPECT_EQ(WriteExact(StdErr, Wide(u"oops")), EFI_SUCCESS);
  EXPECT_EQ(ErrorConsole, u"oops");

  // The option silences standard output only; error output still arrives. It sits in the global
  // ShellInfoObject, so it has to be set back before later output is expected.
  ShellInfoObject.ShellInitSettings.OptionBits = ShellOptionNoConsoleOut;
  EXPECT_EQ(WriteExact(StdOut, Wide(u"hidden")), EFI_UNSUPPORTED);
  EXPECT_EQ(WriteExact(StdErr, Wide(u"!")), EFI_SUCCESS);
  ShellInfoObject.ShellInitSettings.OptionBits = 0;
  EXPECT_EQ(ErrorConsole, u"oops!");

  EXPECT_EQ(WriteExact(Nul, Wide(u"anything")), EFI_SUCCESS);
  // Reading succeeds with zero bytes, which a reader takes as the end of the file.
  EXPECT_EQ(ReadUpTo(Nul, 10), std::vector<uint8_t>{});

  EFI_STATUS Status;
  ReadUpTo(StdOut, 2, &Status);
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  EXPECT_EQ(WriteExact(StdIn, Wide(u"x")), EFI_UNSUPPORTED);
  UINT64 Position = 0;
  for (EFI_FILE_PROTOCOL *File : {StdIn, StdOut, StdErr, Nul}) {
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_UNSUPPORTED);
    EXPECT_EQ(File->SetPosition(File, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
    // These are shared objects, not ones made for this test. They are read again right after the
    // close, so Close must not free them.
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    EXPECT_EQ(File->Revision, kShellFileRevision);
    EXPECT_EQ(File->OpenEx, nullptr);
  }
}

}  // namespace
}  // namespace test
