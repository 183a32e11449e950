// The line editor: editing keys, the line's limit, history with Up, Down
// and F7, file-name completion with TAB, and how it ends when the keys fail
// or the console has no more input.
#include "InteractiveFixture.h"

#include <HostDevicePath.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellMappingLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <fstream>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "ConsoleWrappers.h"
#include "FileHandleWrappers.h"
#include "Shell.h"
#include "ShellLineEditor.h"
#include "ShellProtocol.h"

namespace test {
namespace {

struct Edited {
  EFI_STATUS Status;
  std::u16string Line;  // up to the first NUL
  UINTN Size;           // the size reported
};

class LineEditorTest : public InteractiveShellTest {
 protected:
  LineEditorTest() {
    Parameters.StdIn = ShellFileHandleOf(ShellStdInFile);
    Parameters.StdOut = ShellFileHandleOf(ShellStdOutFile);
    Parameters.StdErr = ShellFileHandleOf(ShellStdErrFile);
  }

  // Types Script after the prompt Prompt and reads the line the editor
  // returns from a buffer of BufferSize bytes.
  Edited Edit(const std::string &Script, const std::u16string &Prompt = u"Shell>", UINTN BufferSize = 8000) {
    Keys(Script);
    gST->ConOut->SetCursorPosition(gST->ConOut, 0, (UINTN)gST->ConOut->Mode->CursorRow);
    gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(Prompt.c_str()));
    std::vector<CHAR16> Buffer(BufferSize / 2 + 1, u'?');
    UINTN Size = BufferSize;
    EFI_FILE_PROTOCOL *In = (EFI_FILE_PROTOCOL *)ShellFileHandleOf(ShellStdInFile);
    EFI_STATUS Status = ShellLineEditor(In, &Size, Buffer.data());
    EXPECT_TRUE(KeysUsed()) << Script;
    // The prompt loop moves to the next line's start before its prompt.
    gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"\r"));
    return {Status, Buffer.data(), Size};
  }
  std::u16string Line(const std::string &Script) { return Edit(Script).Line; }

  std::vector<std::u16string> History() const {
    std::vector<std::u16string> Lines;
    const LIST_LINK *Head = &ShellInfoObject.CommandHistory;
    for (const LIST_LINK *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
      Lines.push_back((const CHAR16 *)BASE_CR(Node, SHELL_BUFFER_NODE, Link)->Buffer);
    }
    return Lines;
  }
};

TEST_F(LineEditorTest, EditingKeys) {
  struct Case {
    const char *Keys;
    const char16_t *Line;
  } Cases[] = {
      {"abc<ENTER>", u"abc"},
      {"abcd<LEFT><LEFT>X<ENTER>", u"abXcd"},
      {"abc<HOME>X<END>Y<ENTER>", u"XabcY"},
      {"abc<LEFT><BS><ENTER>", u"ac"},
      {"abc<HOME><DEL><ENTER>", u"bc"},
      {"abc<HOME><RIGHT><DEL><ENTER>", u"ac"},
      {"abc<ESC>de<ENTER>", u"de"},
      {"<BS><DEL><LEFT><RIGHT><ESC><ENTER>", u""},
      // Other scan codes and control characters do nothing.
      {"a<F3>b<CTRL-a>c<PGUP><ENTER>", u"abc"},
  };
  for (const Case &C : Cases) {
    Edited Result = Edit(C.Keys);
    EXPECT_EQ(Result.Status, EFI_SUCCESS) << C.Keys;
    EXPECT_EQ(Result.Line, C.Line) << C.Keys;
    EXPECT_EQ(Result.Size, std::u16string(C.Line).size() * 2) << C.Keys;
  }
  // What the screen shows is the line as typed, colour codes included.
  EXPECT_EQ(Line("echo %Hx<ENTER>"), u"echo %Hx");
  EXPECT_EQ(Row((size_t)Out.Mode().CursorRow - 1), "Shell>echo %Hx");
}

TEST_F(LineEditorTest, InsertKeyTogglesOverwriteForLaterLinesToo) {
  EXPECT_EQ(Line("abcd<LEFT><LEFT><INS>XY<ENTER>"), u"abXY");
  EXPECT_FALSE(ShellInfoObject.InsertMode);
  EXPECT_EQ(Line("abcd<HOME>Z<ENTER>"), u"Zbcd");
  EXPECT_EQ(Line("<INS>ab<HOME>c<ENTER>"), u"cab");
  EXPECT_TRUE(ShellInfoObject.InsertMode);
}

TEST_F(LineEditorTest, ALineFillsTheScreenBelowThePromptAndALongerOneIsRefused) {
  // 80 x 25 with the prompt ending at column 6: 80 x 24 - 6 - 1 characters.
  EXPECT_EQ(Line(std::string(1913, 'a') + "<ENTER>"), std::u16string(1913, u'a'));
  // A key past that is refused, and so is the line: what fitted would be
  // another command than the one typed.
  Edited Result = Edit(std::string(1920, 'a') + "<ENTER>");
  EXPECT_EQ(Result.Line, u"");
  EXPECT_EQ(Result.Size, 0u);
  bool Said = false;
  for (size_t Index = 0; Index < 25; Index++) {
    Said = Said || Row(Index).find("The line is longer than 1913 characters: it was not run.") != std::string::npos;
  }
  EXPECT_TRUE(Said);
  // In overwrite mode too; a deletion after the refused key makes the line
  // the user's again.
  EXPECT_EQ(Line("<INS>" + std::string(1920, 'a') + "<HOME>bc<END>d<ENTER>"), u"");
  EXPECT_EQ(Line(std::string(1914, 'a') + "<BS><ENTER>"), std::u16string(1912, u'a'));
  ShellInfoObject.InsertMode = TRUE;
  // A smaller buffer is the limit when it is smaller.
  EXPECT_EQ(Edit("abc<ENTER>", u"Shell>", 8).Line, u"abc");
  EXPECT_EQ(Edit("abcdef<ENTER>", u"Shell>", 8).Line, u"");
}

TEST_F(LineEditorTest, EscapeBlanksEveryRowOfTheLine) {
  Edited Result = Edit(std::string(100, 'q') + "<ESC><ENTER>");
  EXPECT_EQ(Result.Line, u"");
  EXPECT_EQ(Row(0), "Shell>");
  EXPECT_EQ(Row(1), "");
}

TEST_F(LineEditorTest, HistoryRecallsOlderAndNewerLines) {
  Line("one<ENTER>");
  Line("two<ENTER>");
  Line("three<ENTER>");
  EXPECT_EQ(Line("<UP><UP><ENTER>"), u"two");
  EXPECT_EQ(Line("<DOWN><ENTER>"), u"one");
  // Up at the oldest line and Down at the newest change nothing.
  EXPECT_EQ(Line("<DOWN><UP><UP><ENTER>"), u"one");
  EXPECT_EQ(Line("<UP><DOWN><ENTER>"), u"one");
  // A recalled line replaces the whole typed line and can be edited.
  EXPECT_EQ(Line("something long<UP><UP><UP><UP><BS>X<ENTER>"), u"twX");
  EXPECT_EQ(Line("<ENTER>"), u"");
  EXPECT_EQ(History(), (std::vector<std::u16string>{u"one", u"two", u"three", u"two", u"one", u"one", u"one", u"twX"}));
}

TEST_F(LineEditorTest, HistoryKeepsTheLast32Lines) {
  for (int Index = 1; Index <= 33; Index++) {
    Line("l" + std::to_string(Index) + "<ENTER>");
  }
  std::vector<std::u16string> Lines = History();
  ASSERT_EQ(Lines.size(), 32u);
  EXPECT_EQ(Lines.front(), u"l2");
  EXPECT_EQ(Lines.back(), u"l33");
  EXPECT_EQ(Line("<UP><ENTER>"), u"l33");
  EXPECT_EQ(History().front(), u"l3");
}

TEST_F(LineEditorTest, F7ListsTheHistoryAndReturnsAnEmptyLine) {
  Line("one<ENTER>");
  Line("two<ENTER>");
  Console.clear();
  Edited Result = Edit("ab<F7>");
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Line, u"");
  EXPECT_EQ(Result.Size, 4u);
  EXPECT_EQ(Console, u"Shell>ab\r\n 1. one\r\n 2. two\r\n\r");
  EXPECT_EQ(History().size(), 2u);
}

TEST_F(LineEditorTest, F7PausesWhenTheHistoryDoesNotFitTheScreen) {
  for (int Index = 1; Index <= 30; Index++) {
    Line("line" + std::to_string(Index) + "<ENTER>");
  }
  Console.clear();
  // The pause waits for Enter and nothing else.
  Edited Result = Edit("<F7>x<ENTER>");
  EXPECT_EQ(Result.Line, u"");
  size_t Pause = Console.find(u"Press ENTER to continue:");
  ASSERT_NE(Pause, std::u16string::npos);
  EXPECT_LT(Console.find(u"24. line24\r\n"), Pause);
  EXPECT_GT(Console.find(u"25. line25\r\n"), Pause);
}

TEST_F(LineEditorTest, PageUpAndDownScrollTheLoggerUntilAnotherKey) {
  AttachLogger();
  CONSOLE_LOGGER_STATE *Info = ShellInfoObject.ConsoleInfo;
  for (int Index = 1; Index <= 40; Index++) {
    std::u16string Text = U16("output " + std::to_string(Index) + "\r\n");
    gST->ConOut->OutputString(gST->ConOut, Text.data());
  }
  ASSERT_EQ(Info->OriginalStartRow, 16u);
  Console.clear();
  // Each Page key scrolls; the first other key brings the live screen back
  // and is then typed.
  Edited Result = Edit("<PGUP><PGUP><PGDN>a<ENTER>");
  EXPECT_EQ(Result.Line, u"a");
  EXPECT_EQ(Info->CurrentStartRow, Info->OriginalStartRow);
  // (The Enter scrolled the live screen by one row.)
  EXPECT_EQ(Row(0), "output 18");
  // The screen was drawn from the history's start (rows 0 to 24) on the way.
  EXPECT_NE(Console.find(u"output 1"), std::u16string::npos);
  EXPECT_NE(Console.find(u"output 25"), std::u16string::npos);
}

TEST_F(LineEditorTest, CtrlSHoldsTheEchoOfTheNextKeyUntilAnotherKey) {
  AttachLogger();
  Keys("<CTRL-s>x<ESC>y<ENTER>");
  ASSERT_EQ(ShellRegisterHaltKeys(), EFI_SUCCESS);
  CHAR16 Buffer[32];
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(ShellLineEditor(nullptr, &Size, Buffer), EFI_SUCCESS);
  // The escape after x ends the halt that Ctrl-S asked for and is used up,
  // so it does not clear the line.
  EXPECT_EQ(std::u16string(Buffer), u"xy");
  EXPECT_TRUE(KeysUsed());
  ShellUnregisterKeys();
}

TEST_F(LineEditorTest, ASmallBufferIsRefusedWithTheSizeNeeded) {
  CHAR16 Buffer[2];
  UINTN Size = 3;
  EXPECT_EQ(ShellLineEditor(nullptr, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
}

// A console whose key reads fail with a status of the test's choice.
struct FailingKeys {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol{};
  static EFI_STATUS EFIAPI Read(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *) { return EFI_DEVICE_ERROR; }
};

TEST_F(LineEditorTest, AKeyReadErrorEndsTheLineEmpty) {
  FailingKeys Failing;
  Failing.Protocol.ReadKeyStroke = FailingKeys::Read;
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Failing.Protocol.WaitForKey), EFI_SUCCESS);
  gBS->SignalEvent(Failing.Protocol.WaitForKey);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Saved = gST->ConIn;
  gST->ConIn = &Failing.Protocol;
  CHAR16 Buffer[16] = {u'x', u'y'};
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(ShellLineEditor(nullptr, &Size, Buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Buffer[0], 0);
  gST->ConIn = Saved;
  gBS->CloseEvent(Failing.Protocol.WaitForKey);
}

TEST_F(LineEditorTest, AConsoleAtTheEndOfItsInputEndsTheLineInsteadOfWaitingForEver) {
  // Input from the NUL file: its key event is always signalled and every
  // read answers that no key is ready.
  EFI_HANDLE Handle = nullptr;
  SHELL_TEXT_IN_ON_FILE *Nul = ShellTextInFromFile(ShellFileHandleOf(ShellNulFile), &Handle);
  ASSERT_NE(Nul, nullptr);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Saved = gST->ConIn;
  gST->ConIn = &Nul->TextIn;
  CHAR16 Buffer[16];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(ShellLineEditor(nullptr, &Size, Buffer), EFI_END_OF_FILE);
  EXPECT_EQ(Size, 0u);
  gST->ConIn = Saved;
  EXPECT_EQ(ShellTextInRemove(Nul), EFI_SUCCESS);
}

class LineCompletionTest : public LineEditorTest {
 protected:
  LineCompletionTest() {
    host::DevicePathBytes Path =
        *host::DevicePathFromText(u"PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x12345678,0x800,0x1000)");
    AddFolderVolume(Path, &Folder);
    for (const char *File : {"e1.txt", "e2.txt", "f.txt", "ex two.txt"}) {
      std::ofstream(Folder / File) << "x";
    }
    for (const char *Dir : {"edir", "ex dir", "sub"}) {
      std::filesystem::create_directories(Folder / Dir);
    }
    std::ofstream(Folder / "sub" / "emu.txt") << "x";
    EXPECT_EQ(ShellCommandAddMapping(u"FS0:", (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), FALSE), EFI_SUCCESS);
    EXPECT_EQ(ShellInfoObject.NewEfiShellProtocol->SetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
  }
  // The lines that Count TABs after Typed give.
  std::vector<std::u16string> Completions(const std::string &Typed, int Count) {
    std::vector<std::u16string> Lines;
    for (int Tabs = 1; Tabs <= Count; Tabs++) {
      std::string Script = Typed;
      for (int Tab = 0; Tab < Tabs; Tab++) {
        Script += "<TAB>";
      }
      Lines.push_back(Line(Script + "<ENTER>"));
      EndCommand();
    }
    return Lines;
  }
  std::filesystem::path Folder;
};

TEST_F(LineCompletionTest, CdCompletesDirectoriesOnlyAndRepeatedTabsWrap) {
  std::vector<std::u16string> Lines = Completions("cd fs0:\\e", 3);
  std::vector<std::u16string> Two = {Lines[0], Lines[1]};
  std::sort(Two.begin(), Two.end());
  EXPECT_EQ(Two, (std::vector<std::u16string>{u"cd fs0:\\\"ex dir\"", u"cd fs0:\\edir"}));
  EXPECT_EQ(Lines[2], Lines[0]);
}

TEST_F(LineCompletionTest, OtherCommandsCompleteFilesTooInTheCurrentDirectory) {
  std::vector<std::u16string> Lines = Completions("type e", 5);
  std::vector<std::u16string> Five = Lines;
  std::sort(Five.begin(), Five.end());
  EXPECT_EQ(Five, (std::vector<std::u16string>{u"type \"ex dir\"", u"type \"ex two.txt\"", u"type e1.txt",
                                              u"type e2.txt", u"type edir"}));
  // Only the last path item is replaced; a path from the root keeps the map.
  EXPECT_EQ(Line("type sub\\e<TAB><ENTER>"), u"type sub\\emu.txt");
  EXPECT_EQ(Line("type \\sub\\e<TAB><ENTER>"), u"type \\sub\\emu.txt");
  // No match: the TAB does nothing.
  EXPECT_EQ(Line("type zz<TAB><ENTER>"), u"type zz");
  EndCommand();
}

}  // namespace
}  // namespace test
