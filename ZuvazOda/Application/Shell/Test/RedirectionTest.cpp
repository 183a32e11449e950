// Redirection and pipes, run through a small stand-in for the Shell's
// dispatch: files in UCS-2 and ASCII, appending, variables, NUL, standard
// error, input, the refused combinations, and pipes between commands.
#include "InteractiveFixture.h"

#include <HostDevicePath.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMappingLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CommandLineExpansion.h"
#include "FileHandleWrappers.h"
#include "Shell.h"
#include "ShellEnvVar.h"
#include "ShellRedirection.h"

namespace {

// What the commands of the stand-in dispatch saw.
std::vector<uint8_t> gSlurped;
std::vector<UINT32> gLastErrors;

EFI_SHELL_PARAMETERS_PROTOCOL *Streams() { return ShellInfoObject.NewShellParametersProtocol; }

VOID WriteTo(SHELL_FILE_HANDLE Handle, const std::u16string &Text) {
  UINTN Size = Text.size() * sizeof(CHAR16);
  ShellInfoObject.NewEfiShellProtocol->WriteFile(Handle, &Size, const_cast<char16_t *>(Text.data()));
}

// Reads the standard input to its end (a read of 0 bytes or an error).
std::vector<uint8_t> ReadAll() {
  std::vector<uint8_t> Bytes;
  for (int Reads = 0; Reads < 1000; Reads++) {
    uint8_t Chunk[6];
    UINTN Size = sizeof(Chunk);
    if (EFI_ERROR(ShellInfoObject.NewEfiShellProtocol->ReadFile(Streams()->StdIn, &Size, Chunk)) || Size == 0) {
      break;
    }
    Bytes.insert(Bytes.end(), Chunk, Chunk + Size);
  }
  return Bytes;
}

// The commands: "say TEXT" and "warn TEXT" write a line to standard output
// or error, "conout TEXT" through the system table's ConOut, "slurp" reads
// its input, "relay" copies its input to its output, "nest N" runs a line of
// N pipes ("say nested", relays, and an ASCII pipe into slurp), as a side
// that runs a script would, "connect" does nothing.
EFI_STATUS RunCommand(const std::u16string &Word, const std::u16string &Rest) {
  if (Word == u"nest") {
    std::u16string Line = u"say nested";
    for (int Index = 1; Index < std::stoi(std::string(Rest.begin(), Rest.end())); Index++) {
      Line += u" | relay";
    }
    return ShellRunCommandLine((Line + u" |a slurp").c_str(), nullptr);
  }
  if (Word == u"say") {
    WriteTo(Streams()->StdOut, Rest + u"\r\n");
  } else if (Word == u"warn") {
    WriteTo(Streams()->StdErr, Rest + u"\r\n");
  } else if (Word == u"conout") {
    gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLACK));
    gST->ConOut->OutputString(gST->ConOut, const_cast<char16_t *>(Rest.c_str()));
  } else if (Word == u"slurp") {
    gSlurped = ReadAll();
  } else if (Word == u"relay") {
    std::vector<uint8_t> Bytes = ReadAll();
    UINTN Size = Bytes.size();
    ShellInfoObject.NewEfiShellProtocol->WriteFile(Streams()->StdOut, &Size, Bytes.data());
  }
  return EFI_SUCCESS;
}

bool Known(const std::u16string &Word) {
  return Word == u"say" || Word == u"warn" || Word == u"conout" || Word == u"slurp" || Word == u"relay" ||
         Word == u"nest" || Word == u"connect";
}

}  // namespace

// The stand-in dispatch: a pipe goes to the pipe code, any other line runs
// with its redirection set up around it, as the Shell does.
EFI_STATUS ShellRunCommandLine(const CHAR16 *CmdLine, UINT64 *CommandStatus) {
  PoolPointer<CHAR16> Line((CHAR16 *)AllocatePoolCopy(StrSize(CmdLine), CmdLine));
  ShellTrimBlanks(Line.Get());
  if (ShellLineHasPipe(Line.Get())) {
    return ShellRunPipedLine(Line.Get());
  }
  std::u16string Text = Line.Get();
  std::u16string Word = Text.substr(0, Text.find(u' '));
  if (!Known(Word)) {
    ShellPrintStringIdAt(-1, -1, nullptr, kShellStringNotRecognized, ShellInfoObject.HiiHandle, Word.c_str());
    return EFI_SUCCESS;
  }
  SHELL_REDIRECTION_SAVED Saved = {};
  EFI_STATUS Status = ShellSetupRedirection(Line.Get(), Streams(), &Saved);
  if (!EFI_ERROR(Status)) {
    ShellTrimBlanks(Line.Get());
    std::u16string Cut = Line.Get();
    size_t Blank = Cut.find(u' ');
    Status = RunCommand(Word, Blank == std::u16string::npos ? u"" : Cut.substr(Blank + 1));
  }
  ShellRestoreRedirection(Streams(), &Saved, ShellInnermostSplit());
  return Status;
}

SHELL_COMMAND_KIND ShellClassifyCommand(const CHAR16 *Word) {
  return Known(Word) ? CommandKindInternal : CommandKindInvalid;
}

EFI_STATUS ShellStoreLastError(UINT32 Code) {
  gLastErrors.push_back(Code);
  return EFI_SUCCESS;
}

namespace test {
namespace {

class RedirectionTest : public InteractiveShellTest {
 protected:
  RedirectionTest() {
    Parameters.StdIn = ShellFileHandleOf(ShellStdInFile);
    Parameters.StdOut = ShellFileHandleOf(ShellStdOutFile);
    Parameters.StdErr = ShellFileHandleOf(ShellStdErrFile);
    host::DevicePathBytes Path = *host::DevicePathFromText(u"PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xFFFF,0x0)");
    AddFolderVolume(Path, &Folder);
    EXPECT_EQ(ShellCommandAddMapping(u"FS0:", (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), FALSE), EFI_SUCCESS);
    EXPECT_EQ(ShellInfoObject.NewEfiShellProtocol->SetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
    gSlurped.clear();
    gLastErrors.clear();
  }
  ~RedirectionTest() override {
    // Everything a line changed is back.
    EXPECT_EQ(gST->ConOut, Out.Protocol());
    EXPECT_EQ(gST->StdErr, ErrOut.Protocol());
    EXPECT_EQ(Parameters.StdOut, ShellFileHandleOf(ShellStdOutFile));
    EXPECT_TRUE(IsListEmpty(&ShellInfoObject.SplitList));
  }

  EFI_STATUS Run(const std::u16string &Line) {
    Console.clear();
    EFI_STATUS Status = ShellRunCommandLine(Line.c_str(), nullptr);
    EndCommand();
    EXPECT_TRUE(TableChecksumHolds()) << "after " << std::string(Line.begin(), Line.end());
    return Status;
  }
  // Whether the system table's checksum is that of its header as it is now.
  static bool TableChecksumHolds() {
    const UINT32 Stored = gST->Hdr.CRC32;
    gST->Hdr.CRC32 = 0;
    UINT32 Crc = 0;
    gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
    gST->Hdr.CRC32 = Stored;
    return Crc == Stored;
  }
  std::string Bytes(const std::string &Name) const {
    std::ifstream In(Folder / Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  bool Exists(const std::string &Name) const { return std::filesystem::exists(Folder / Name); }
  void Write(const std::string &Name, const std::string &Content) {
    std::ofstream(Folder / Name, std::ios::binary) << Content;
  }
  std::u16string Variable(const char16_t *Name) {
    const CHAR16 *Value = ShellInfoObject.NewEfiShellProtocol->GetEnv(Name);
    std::u16string Text = Value != nullptr ? Value : u"(none)";
    EndCommand();
    return Text;
  }
  static std::string Ucs2(const std::string &Text, bool Mark = true) {
    std::string Bytes = Mark ? std::string("\xFF\xFE") : std::string();
    for (char Char : Text) {
      Bytes.push_back(Char);
      Bytes.push_back(0);
    }
    return Bytes;
  }
  static std::string Slurped() { return std::string(gSlurped.begin(), gSlurped.end()); }

  std::filesystem::path Folder;
};

TEST_F(RedirectionTest, OutputFilesInUcs2AndAscii) {
  EXPECT_EQ(Run(u"say hi > fs0:\\o.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("o.txt"), Ucs2("hi\r\n"));
  EXPECT_EQ(Console, u"");
  EXPECT_EQ(Run(u"say more >> o.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("o.txt"), Ucs2("hi\r\nmore\r\n"));
  EXPECT_EQ(Run(u"say new 1> o.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("o.txt"), Ucs2("new\r\n"));

  EXPECT_EQ(Run(u"say hi >a a.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("a.txt"), "hi\r\n");
  EXPECT_EQ(Run(u"say more 1>>a a.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("a.txt"), "hi\r\nmore\r\n");

  // Appending to an empty or a missing file in UCS-2 starts with the mark.
  Write("empty.txt", "");
  EXPECT_EQ(Run(u"say x >> empty.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("empty.txt"), Ucs2("x\r\n"));
  EXPECT_EQ(Run(u"say y 1>> missing.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("missing.txt"), Ucs2("y\r\n"));

  // A name in quotes may hold blanks; the text of the system table's
  // console reaches the file too, without its colours.
  EXPECT_EQ(Run(u"conout plain > \"my file.txt\""), EFI_SUCCESS);
  EXPECT_EQ(Bytes("my file.txt"), Ucs2("plain"));
}

TEST_F(RedirectionTest, StandardErrorAndNul) {
  EXPECT_EQ(Run(u"warn oops 2> e.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("e.txt"), Ucs2("oops\r\n"));
  EXPECT_EQ(Run(u"warn again 2>> e.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("e.txt"), Ucs2("oops\r\nagain\r\n"));
  EXPECT_EQ(Run(u"warn plain 2>a ea.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("ea.txt"), "plain\r\n");
  EXPECT_EQ(Run(u"say both > out.txt 2> err.txt"), EFI_SUCCESS);
  EXPECT_EQ(Bytes("out.txt"), Ucs2("both\r\n"));
  EXPECT_EQ(Bytes("err.txt"), Ucs2(""));
  EXPECT_EQ(ErrorConsole, u"");

  EXPECT_EQ(Run(u"say gone > NUL"), EFI_SUCCESS);
  EXPECT_EQ(Run(u"say gone >>a nul"), EFI_SUCCESS);
  EXPECT_EQ(Console, u"");
  EXPECT_FALSE(Exists("NUL"));
}

TEST_F(RedirectionTest, OutputToVariables) {
  EXPECT_EQ(Run(u"say hi >v var1"), EFI_SUCCESS);
  // The line end of the last write goes when the file is closed.
  EXPECT_EQ(Variable(u"var1"), u"hi");
  EXPECT_EQ(Run(u"say more >>v %var1%"), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"var1"), u"himore");
  EXPECT_EQ(Run(u"say new 1>v var1"), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"var1"), u"new");
  EXPECT_EQ(Run(u"warn bad 2>v var2"), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"var2"), u"bad");
  EXPECT_EQ(Run(u"warn worse 2>>v var2"), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"var2"), u"badworse");

  // A variable emptied by ">v" and given nothing is gone, from the
  // environment's copy too.
  EXPECT_EQ(Run(u"connect >v var1"), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"var1"), u"(none)");
}

TEST_F(RedirectionTest, InputFromFilesAndVariables) {
  Write("in.txt", Ucs2("abc"));
  EXPECT_EQ(Run(u"slurp < in.txt"), EFI_SUCCESS);
  EXPECT_EQ(Slurped(), Ucs2("abc"));
  Write("ascii.txt", "abc");
  EXPECT_EQ(Run(u"slurp <a ascii.txt"), EFI_SUCCESS);
  EXPECT_EQ(Slurped(), Ucs2("abc", false));

  ASSERT_EQ(ShellInfoObject.NewEfiShellProtocol->SetEnv(u"word", u"xy", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Run(u"say %word% <v word"), EFI_SUCCESS);
  // An empty or missing variable is no input.
  EXPECT_EQ(Run(u"slurp <v nothing"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Console, u"Unable to redirect file.\r\n");
}

TEST_F(RedirectionTest, RefusedLinesSayWhyAndRunNothing) {
  Write("ascii.txt", "abc");
  Write("ucs2.txt", Ucs2("abc"));
  ASSERT_EQ(ShellInfoObject.NewEfiShellProtocol->SetEnv(u"kept", u"1", FALSE), EFI_SUCCESS);
  struct Case {
    const char16_t *Line;
    EFI_STATUS Status;
  } Cases[] = {
      {u"say x > a.txt > b.txt", EFI_NOT_FOUND},
      {u"say x 2> a.txt 2> b.txt", EFI_NOT_FOUND},
      {u"say x > a.txt 1> b.txt", EFI_INVALID_PARAMETER},
      {u"say x >a a.txt > b.txt", EFI_INVALID_PARAMETER},
      {u"say x > same.txt 2> SAME.txt", EFI_INVALID_PARAMETER},
      {u"say x > in.txt < IN.txt", EFI_INVALID_PARAMETER},
      {u"say x >v v 2>v V", EFI_INVALID_PARAMETER},
      {u"say x > a.txt >v v", EFI_INVALID_PARAMETER},
      {u"say x < a.txt <v v", EFI_INVALID_PARAMETER},
      {u"say x >v kept", EFI_INVALID_PARAMETER},
      {u"say x 2>>v kept", EFI_INVALID_PARAMETER},
      {u"connect -r > a.txt", EFI_INVALID_PARAMETER},
      {u"connect -r 2>v v", EFI_INVALID_PARAMETER},
      {u"say x >> ascii.txt", EFI_INVALID_PARAMETER},
      {u"say x >>a ucs2.txt", EFI_INVALID_PARAMETER},
      {u"warn x 2>> ascii.txt", EFI_INVALID_PARAMETER},
      {u"say x > \"\"", EFI_INVALID_PARAMETER},
      {u"slurp < missing.txt", EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Run(C.Line), C.Status) << test::Narrow(C.Line);
    // Only a token given twice is redundant; a missing file is not.
    bool Redundant = C.Status == EFI_NOT_FOUND && std::u16string(C.Line).find(u"missing") == std::u16string::npos;
    EXPECT_EQ(Console, Redundant ? u"Redundant redirection specified.\r\n" : u"Unable to redirect file.\r\n")
        << test::Narrow(C.Line);
  }
  for (const char *Name : {"a.txt", "b.txt", "same.txt", "SAME.txt", "in.txt"}) {
    EXPECT_FALSE(Exists(Name)) << Name;
  }
  EXPECT_EQ(Bytes("ascii.txt"), "abc");
  EXPECT_EQ(Bytes("ucs2.txt"), Ucs2("abc"));
  EXPECT_EQ(Variable(u"v"), u"(none)");
  EXPECT_EQ(Variable(u"kept"), u"1");
}

TEST_F(RedirectionTest, TokensNeedBlanksAndQuotesHideThem) {
  EXPECT_EQ(Run(u"say a>b.txt"), EFI_SUCCESS);
  EXPECT_EQ(Console, u"a>b.txt\r\n");
  EXPECT_EQ(Run(u"say \"a > b.txt\""), EFI_SUCCESS);
  EXPECT_EQ(Console, u"\"a > b.txt\"\r\n");
  EXPECT_FALSE(Exists("b.txt"));
  // Each pair of quotes hides what it holds, and no more.
  EXPECT_EQ(Run(u"say \"a\" \"> c.txt\" > d.txt"), EFI_SUCCESS);
  EXPECT_FALSE(Exists("c.txt"));
  EXPECT_EQ(Bytes("d.txt"), Ucs2("\"a\" \"> c.txt\"\r\n"));
  EXPECT_EQ(Run(u"say x >"), EFI_SUCCESS);
  EXPECT_EQ(Console, u"x >\r\n");
}

TEST_F(RedirectionTest, PipesCarryTheLeftSidesOutputToTheRightSidesInput) {
  EXPECT_EQ(Run(u"say hello | slurp"), EFI_SUCCESS);
  EXPECT_EQ(Slurped(), Ucs2("hello\r\n"));
  EXPECT_EQ(Run(u"say hello |a slurp"), EFI_SUCCESS);
  EXPECT_EQ(Slurped(), "hello\r\n");
  // Three commands chain; the right side may redirect its own output.
  EXPECT_EQ(Run(u"say chained | relay | slurp"), EFI_SUCCESS);
  EXPECT_EQ(Slurped(), "\xFF\xFE" + Ucs2("chained\r\n"));
  EXPECT_EQ(Run(u"say piped | relay > p.txt"), EFI_SUCCESS);
  // (relay copies the pipe's bytes, its mark included, after the file's.)
  EXPECT_EQ(Bytes("p.txt"), "\xFF\xFE" + Ucs2("piped\r\n"));
  EXPECT_EQ(Console, u"");
  // A side cannot take the pipe's stream elsewhere.
  EXPECT_EQ(Run(u"say x > q.txt | slurp"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Console, u"Unable to redirect file.\r\nInvalid use of pipe (|).\r\n");
  EXPECT_FALSE(Exists("q.txt"));
}

TEST_F(RedirectionTest, ABadSideOfAPipeIsReported) {
  EXPECT_EQ(Run(u"nosuch | slurp"), EFI_NOT_FOUND);
  EXPECT_EQ(Console,
            u"'nosuch' is not recognized as an internal or external command, operable program, or script file.\r\n"
            u"Invalid use of pipe (|).\r\n");
  EXPECT_EQ(gLastErrors, std::vector<UINT32>{SHELL_NOT_FOUND});
  EXPECT_EQ(Run(u"say x | "), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Console, u"Invalid use of pipe (|).\r\n");
  EXPECT_EQ(Run(u"say x |a"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Console, u"Invalid use of pipe (|).\r\n");
  // An empty first side names no command.
  EXPECT_EQ(Run(u" | slurp"), EFI_NOT_FOUND);
}

// Every side of a long pipe is checked before any runs; bars in quotes or
// after a caret are no pipes, and the 'a' of an ASCII pipe is not a side's.
// A chain of as many pipes as may run at once then carries its text from
// end to end.
TEST_F(RedirectionTest, EverySideOfALongPipeIsCheckedAndRun) {
  const auto Relays = [](UINTN Count) {
    std::u16string Text;
    for (UINTN Index = 0; Index < Count; Index++) {
      Text += u" | relay";
    }
    return Text;
  };
  gSlurped.clear();
  const std::u16string Unknown = u" | relay \"a|b\" | relay ^| c |a relay | nosuch | slurp";
  EXPECT_EQ(Run(u"say x" + Relays(kShellMaxRunningPipes - 5) + Unknown), EFI_NOT_FOUND);
  EXPECT_EQ(Console,
            u"'nosuch' is not recognized as an internal or external command, operable program, or script file.\r\n"
            u"Invalid use of pipe (|).\r\n");
  EXPECT_TRUE(gSlurped.empty());
  EXPECT_EQ(Run(u"say chained" + Relays(kShellMaxRunningPipes - 3) + u" | relay \"a|b\" | relay ^| c |a slurp"),
            EFI_SUCCESS);
  EXPECT_EQ(Console, u"");
  // (Each relay passes on the marks it read after its pipe's own; the
  // ASCII pipe keeps one byte of every character.)
  EXPECT_EQ(Slurped(), std::string(kShellMaxRunningPipes - 1, '\xFF') + "chained\r\n");
}

// Each pipe nests the sides after it one level deeper: a line whose pipes
// with those already running around it would be more than may run at once
// runs none of its sides, also when the line is a side's own.
TEST_F(RedirectionTest, PipesRunningAtOnceAreBounded) {
  std::u16string Relays;
  for (UINTN Index = 0; Index < kShellMaxRunningPipes; Index++) {
    Relays += u" | relay";
  }
  EXPECT_EQ(Run(u"conout first" + Relays + u" |a slurp"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Console, u"Invalid use of pipe (|).\r\n");
  EXPECT_TRUE(gSlurped.empty());

  // One pipe outside, and the nested line's pipes inside it.
  const auto Nest = [](UINTN Pipes) {
    const std::string Digits = std::to_string(Pipes);
    return u"say x | nest " + std::u16string(Digits.begin(), Digits.end());
  };
  EXPECT_EQ(Run(Nest(kShellMaxRunningPipes - 1)), EFI_SUCCESS);
  EXPECT_EQ(Console, u"");
  EXPECT_EQ(Slurped(), std::string(kShellMaxRunningPipes - 2, '\xFF') + "nested\r\n");
  gSlurped.clear();
  EXPECT_EQ(Run(Nest(kShellMaxRunningPipes)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Console, u"Invalid use of pipe (|).\r\nInvalid use of pipe (|).\r\n");
  EXPECT_TRUE(gSlurped.empty());
}

TEST(RedirectionTextTest, PipeCharacters) {
  struct Case {
    const char16_t *Line;
    bool Pipe;
  } Cases[] = {
      {u"a | b", true},      {u"a|b", true},           {u"a ^| b", false},     {u"a \"|\" b", false},
      {u"\"x\" | b", true},  {u"a ^\"|\" b", true},    {u"a \"x | b", true},   {u"a \"^\"|\" b", false},
      {u"plain", false},
      // Bars inside and after several pairs of quotes; a caret that a caret
      // escapes still marks the quote after it.
      {u"\"a|b\"x\"c|d\" | e", true}, {u"\"a|b\" \"c|d\"", false}, {u"\"a\"|\"b|c\"", true},
      {u"a ^^\"|\" b", true},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(ShellLineHasPipe(C.Line) != FALSE, C.Pipe) << test::Narrow(C.Line);
  }
}

TEST(RedirectionTextTest, NamesAfterTokens) {
  struct Case {
    const char16_t *Text;
    bool Variable;
    const char16_t *Name;  // NULL for none
  } Cases[] = {
      {u"name rest", false, u"name"},     {u"  name", false, u"name"},
      {u"\"a b\" rest", false, u"a b"},   {u" \"a b\"", false, u"a b"},
      {u"\"\"", false, nullptr},          {u"", false, nullptr},
      {u"   ", false, nullptr},           {u"%var% rest", true, u"var"},
      {u"var rest", true, u"var"},        {u"%var", true, u"var"},
  };
  for (const Case &C : Cases) {
    std::u16string Text = C.Text;
    CHAR16 *Name = C.Variable ? ShellTakeRedirectVarName(Text.data()) : ShellTakeRedirectFileName(Text.data());
    if (C.Name == nullptr) {
      EXPECT_EQ(Name, nullptr) << test::Narrow(C.Text);
    } else {
      ASSERT_NE(Name, nullptr) << test::Narrow(C.Text);
      EXPECT_EQ(std::u16string(Name), C.Name) << test::Narrow(C.Text);
    }
  }
  EXPECT_EQ(ShellTakeRedirectFileName(nullptr), nullptr);
}

}  // namespace
}  // namespace test
