// The command registry's order and refusals, start-up aliases, the profile
// list, the exit request, open-file names, the driver language and the
// hexadecimal dump rows.
#include "ShellLibFixture.h"

#include <Guid/GlobalVariable.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/ShellDynamicCommand.h>

namespace test {
namespace {

// Tests the command library through its public calls and by reading its global lists and state
// directly. Commands are registered with this do-nothing handler, as the tests look at names,
// order and status codes and never run a command. Names turns a linked list into one line of text,
// so a single comparison checks both the contents and the order. Such comparisons cover the whole
// list, so each test needs to start without entries from an earlier one.
SHELL_STATUS EFIAPI Handler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

class CommandRegistry : public ShellLibTest {
 protected:
  // Registers a name with defaults that are accepted, so a test spells out only the level or
  // profile it is about.
  EFI_STATUS Add(const char16_t *Name, UINT32 Level = 2, const char16_t *Profile = u"") {
    return ShellCommandAddBuiltin(Name, Handler, nullptr, Level, Profile, TRUE, nullptr, 1);
  }
  static INTN StriCollOf(const CHAR16 *Left, const CHAR16 *Right) {
    return mCollation->StriColl(mCollation, const_cast<CHAR16 *>(Left), const_cast<CHAR16 *>(Right));
  }
  // T is deduced from the member pointer, so the same walk serves commands and aliases. The entry
  // type must have its list node in a member called Link.
  template <typename T>
  static std::string Names(LIST_LINK &List, CHAR16 *T::*Field) {
    std::string Text;
    for (LIST_LINK *Link = GetFirstNode(&List); !IsListEnd(&List, Link); Link = GetNodeAfter(&List, Link)) {
      // The separator is a plain space, so a string with a space in it, such as "cd ..", runs on
      // without a visible border.
      Text += (Text.empty() ? "" : " ") + Narrow(BASE_CR(Link, T, Link)->*Field);
    }
    return Text;
  }
};

TEST_F(CommandRegistry, KeepsCommandsSortedAndRefusesRepeatsAndHighLevels) {
  EXPECT_EQ(Add(u"Zeta"), EFI_SUCCESS);
  EXPECT_EQ(Add(u"alpha"), EFI_SUCCESS);
  EXPECT_EQ(Add(u"Beta"), EFI_SUCCESS);
  EXPECT_EQ(Add(u"ls"), EFI_SUCCESS);
  EXPECT_EQ(Add(u"LS"), EFI_ALREADY_STARTED);
  // Level 4 is above what the library accepts here. The refused name must also stay out of the
  // list and the lookup below.
  EXPECT_EQ(Add(u"new", 4), EFI_UNSUPPORTED);
  // The order ignores case: by character code "Beta" and "Zeta" would both come before "alpha".
  EXPECT_EQ(Names(mBuiltinCommands, &SHELL_COMMAND_ENTRY::CommandString), "alpha Beta ls Zeta");
  EXPECT_TRUE(ShellCommandIsKnown(u"BETA"));
  EXPECT_FALSE(ShellCommandIsKnown(u"new"));
}

// More commands than the first room of the registry's index, registered in
// a scattered order: the list comes out sorted, and each name is found, in
// any case, and refused a second time; names between them are not found.
TEST_F(CommandRegistry, ManyCommandsStaySortedAndAreFoundByName) {
  constexpr int kCount = 300;
  // Builds a three-digit name, so 42 becomes "c042". The fixed width makes text order equal to
  // number order.
  auto Name = [](int Number) {
    std::u16string Text = u"c000";
    Text[1] = static_cast<char16_t>(u'0' + Number / 100);
    Text[2] = static_cast<char16_t>(u'0' + Number / 10 % 10);
    Text[3] = static_cast<char16_t>(u'0' + Number % 10);
    return Text;
  };
  for (int Step = 0; Step < kCount; Step++) {
    // 7 and 300 share no factor, so the 300 steps reach each number once: 0, 7, 14 and so on, with
    // step 43 giving 301 % 300 = 1.
    ASSERT_EQ(Add(Name(Step * 7 % kCount).c_str()), EFI_SUCCESS) << Step;
  }
  std::string Sorted;
  for (int Number = 0; Number < kCount; Number++) {
    Sorted += (Number == 0 ? "" : " ") + Narrow(Name(Number).c_str());
    std::u16string Upper = Name(Number);
    Upper[0] = u'C';
    SHELL_COMMAND_ENTRY *Entry = ShellCommandFindBuiltin(Upper.c_str());
    ASSERT_NE(Entry, nullptr) << Number;
    EXPECT_EQ(Narrow(Entry->CommandString), Narrow(Name(Number).c_str()));
    EXPECT_EQ(Add(Upper.c_str()), EFI_ALREADY_STARTED) << Number;
    // "c042x" falls between "c042" and "c043", so a search that settles for the nearest entry
    // would fail here.
    EXPECT_EQ(ShellCommandFindBuiltin((Name(Number) + u"x").c_str()), nullptr) << Number;
  }
  EXPECT_EQ(Names(mBuiltinCommands, &SHELL_COMMAND_ENTRY::CommandString), Sorted);
  // These two names sort before the first and after the last entry, which tests both ends of the
  // search.
  EXPECT_EQ(ShellCommandFindBuiltin(u"b"), nullptr);
  EXPECT_EQ(ShellCommandFindBuiltin(u"d"), nullptr);
}

// A dynamic command of another image blocks a built-in of its name, alone
// or in a library's table, and nothing else of the table; a table's names
// are checked afresh once the dynamic command is gone.
TEST_F(CommandRegistry, ADynamicCommandBlocksItsNameInATable) {
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic = {u"Dyn", nullptr, nullptr};
  EFI_HANDLE Handle = Install(gEfiShellDynamicCommandProtocolGuid, &Dynamic);
  EXPECT_EQ(Add(u"dyn"), EFI_ALREADY_STARTED);
  // The blocked name stands in the middle, so the result shows that the rows before and after it
  // are still registered.
  const SHELL_COMMAND_ROW Rows[] = {{u"zed", Handler, 1, 2, TRUE}, {u"DYN", Handler, 2, 2, TRUE}, {u"abc", Handler, 3, 2, TRUE}};
  ShellCommandAddBuiltins(Rows, nullptr, u"", nullptr);
  EXPECT_EQ(Names(mBuiltinCommands, &SHELL_COMMAND_ENTRY::CommandString), "abc zed");
  Uninstall(Handle, gEfiShellDynamicCommandProtocolGuid, &Dynamic);
  // On this second pass "zed" and "abc" are already there and are not doubled. Only "DYN" is new.
  ShellCommandAddBuiltins(Rows, nullptr, u"", nullptr);
  EXPECT_EQ(Names(mBuiltinCommands, &SHELL_COMMAND_ENTRY::CommandString), "abc DYN zed");
}

// A command is found by its name in any case, every time, and only while it
// is registered: a word found before the library started again names no
// command of the new registry.
TEST_F(CommandRegistry, FindsACommandByNameOnlyWhileItIsRegistered) {
  ASSERT_EQ(Add(u"echo"), EFI_SUCCESS);
  ASSERT_EQ(Add(u"set"), EFI_SUCCESS);
  // The rounds repeat the same words, hits and misses alike, so an answer that changes after the
  // first lookup is noticed.
  for (int Round = 0; Round < 3; Round++) {
    for (const char16_t *Word : {u"set", u"SET", u"Echo"}) {
      SHELL_COMMAND_ENTRY *Entry = ShellCommandFindBuiltin(Word);
      ASSERT_NE(Entry, nullptr) << Narrow(Word);
      EXPECT_EQ(StriCollOf(Entry->CommandString, Word), 0) << Narrow(Word);
    }
    EXPECT_EQ(ShellCommandFindBuiltin(u"sett"), nullptr);
    EXPECT_EQ(ShellCommandFindBuiltin(u"a-command-name-too-long-to-remember"), nullptr);
  }
  // The restart empties the registry. An entry remembered from before would now point at freed
  // memory, so "set" and "echo" must be looked up afresh and missed.
  ASSERT_EQ(ShellCommandLibDestructor(Image, &St), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandLibConstructor(Image, &St), EFI_SUCCESS);
  ASSERT_EQ(Add(u"ls"), EFI_SUCCESS);
  EXPECT_EQ(ShellCommandFindBuiltin(u"set"), nullptr);
  EXPECT_EQ(ShellCommandFindBuiltin(u"echo"), nullptr);
  EXPECT_NE(ShellCommandFindBuiltin(u"LS"), nullptr);
}

// The second "Driver1" adds nothing to the list, and the empty profile of "plain" leaves no empty
// item between separators.
TEST_F(CommandRegistry, ProfilesAreListedOnceInOrderOfFirstUse) {
  Add(u"connect", 0, u"Driver1");
  Add(u"dh", 0, u"Driver1");
  Add(u"ping", 0, u"network1");
  Add(u"other", 0, u"river");
  Add(u"plain", 2, u"");
  EXPECT_EQ(Narrow(mProfileList), ";Driver1;network1;");
  // The recorded size is in bytes and has to cover the terminator, which StrSize counts.
  EXPECT_GE(mProfileListSize, StrSize(mProfileList));
}

// The first argument is the command and the second its alias, and sorting goes by the alias.
TEST_F(CommandRegistry, StartupAliasesSortByAliasAndNameBothWords) {
  ASSERT_EQ(ShellCommandAddAlias(u"ls", u"dir"), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddAlias(u"rm", u"del"), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddAlias(u"cd ..", u"cd.."), EFI_SUCCESS);
  // Differs from "del" only in case and is still accepted. The later entry lands in front of the
  // earlier one.
  ASSERT_EQ(ShellCommandAddAlias(u"mv", u"Del"), EFI_SUCCESS);
  EXPECT_EQ(Names(mStartupAliases, &SHELL_ALIAS_ENTRY::Alias), "cd.. Del del dir");
  // The same entries seen by command: "mv" belongs to "Del" and so precedes "rm", which shows that
  // the pairs stayed together.
  EXPECT_EQ(Names(mStartupAliases, &SHELL_ALIAS_ENTRY::CommandString), "cd .. mv rm ls");
  // Either word of a pair counts: "DIR" matches an alias in another case, "rm" matches a command,
  // and "copy" is neither.
  EXPECT_TRUE(ShellCommandOnAliasTable(u"DIR"));
  EXPECT_TRUE(ShellCommandOnAliasTable(u"rm"));
  EXPECT_FALSE(ShellCommandOnAliasTable(u"copy"));
}

TEST_F(CommandRegistry, ASecondExitRequestWithdrawsTheFirst) {
  EXPECT_FALSE(mExitState.ExitRequested);
  ShellCommandRequestExit(TRUE, 5);
  EXPECT_TRUE(mExitState.ExitRequested);
  EXPECT_TRUE(ShellCommandGetScriptExit());
  EXPECT_EQ(mExitState.ExitCode, 5u);
  // With a request pending, this call takes it back and clears the script flag and the code too.
  ShellCommandRequestExit(FALSE, 0);
  EXPECT_FALSE(mExitState.ExitRequested);
  EXPECT_FALSE(mExitState.ScriptOnly);
  EXPECT_EQ(mExitState.ExitCode, 0u);
  // Nothing is pending any more, so this counts as a first request again.
  ShellCommandRequestExit(FALSE, 7);
  EXPECT_TRUE(mExitState.ExitRequested);
  EXPECT_FALSE(ShellCommandGetScriptExit());
  EXPECT_TRUE(mEchoOn);
}

TEST_F(CommandRegistry, OpenFileNamesAndBufferLists) {
  // Only the addresses matter: they stand in for two distinct file handles and no file is opened.
  int A = 0, B = 0;
  EXPECT_EQ(ShellFileHandleRemember(&A, u"fs0:\\a"), &A);
  EXPECT_EQ(ShellFileHandleRemember(&B, u"fs0:\\b"), &B);
  EXPECT_EQ(Narrow(ShellFileHandlePathOf(&A)), "fs0:\\a");
  EXPECT_TRUE(ShellFileHandleForget(&A));
  // The first call removed the entry, so forgetting the same handle again reports FALSE.
  EXPECT_FALSE(ShellFileHandleForget(&A));
  EXPECT_EQ(ShellFileHandlePathOf(&A), nullptr);

  LIST_LINK List;
  InitListHead(&List);
  for (int Index = 0; Index < 3; Index++) {
    auto *Node = static_cast<SHELL_BUFFER_NODE *>(AllocateClearedPool(sizeof(SHELL_BUFFER_NODE)));
    // The middle node has no buffer, so the release has to cope with a null one and still go on to
    // the third node.
    Node->Buffer = Index == 1 ? nullptr : AllocateClearedPool(8);
    InsertListTail(&List, &Node->Link);
  }
  ReleaseBufferList(&List);
  // The head is a local variable and not pool memory, so it must survive as a valid empty list.
  EXPECT_TRUE(IsListEmpty(&List));
  // The node for B is freed by the library's end.
}

TEST_F(CommandRegistry, DriverLanguageFallsBackToThePlatformThenTheFirst) {
  // Copies the answer into a string and frees the pool result, so that each check is one line and
  // leaks nothing.
  auto Pick = [](const CHAR8 *Supported, const CHAR8 *Language) {
    CHAR8 *Best = PickDriverLanguage(Supported, Language);
    std::string Text = Best != nullptr ? Best : "(none)";
    if (Best != nullptr) {
      ReleasePool(Best);
    }
    return Text;
  };
  // This check has to run before PlatformLang is set below, as it expects the first supported
  // language.
  EXPECT_EQ(Pick("en-US;fr-FR", nullptr), "en-US");
  // The short "fr" is enough to select "fr-FR".
  EXPECT_EQ(Pick("en-US;fr-FR", "fr"), "fr-FR");
  CHAR8 Platform[] = "fr-FR";
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                             EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Platform),
                             Platform),
            EFI_SUCCESS);
  EXPECT_EQ(Pick("en-US;fr-FR", nullptr), "fr-FR");
  // A language asked for by the caller goes before the platform's, which is still "fr-FR" here.
  EXPECT_EQ(Pick("en-US;fr-FR", "en"), "en-US");
}

// Bytes 0x30.. with the characters that only the printed dump shows.
std::vector<UINT8> DumpBytes() {
  std::vector<UINT8> Bytes;
  // Sixteen bytes fill the first row exactly, so the four that follow make a short second row.
  for (UINT8 Byte = 0x30; Byte < 0x40; Byte++) {
    Bytes.push_back(Byte);
  }
  // 0x7A shows as a character in both dumps, 0x7B and 0x7E only in the printed one, and 0x00 in
  // neither.
  for (UINT8 Byte : {0x7A, 0x7B, 0x7E, 0x00}) {
    Bytes.push_back(Byte);
  }
  return Bytes;
}

TEST_F(CommandRegistry, HexRowsAreByteExact) {
  std::vector<UINT8> Bytes = DumpBytes();
  // Indent and offset are passed in, so the second row starts at 0x100 + 0x10 = 0x110.
  PrintHexRows(2, 0x100, Bytes.size(), Bytes.data());
  EXPECT_EQ(Row(0), "  00000100: 30 31 32 33 34 35 36 37-38 39 3A 3B 3C 3D 3E 3F  *0123456789:;<=>?*");
  EXPECT_EQ(Row(1), "  00000110: 7A 7B 7E 00                                      *z{~.*");

  // The start text must come from the pool, because AppendHexRows releases it. Start is not valid
  // after the call.
  CHAR16 *Start = static_cast<CHAR16 *>(AllocatePoolCopy(sizeof(u"head\r\n"), u"head\r\n"));
  CHAR16 *Text = AppendHexRows(Start, Bytes.size(), Bytes.data());
  ASSERT_NE(Text, nullptr);
  // The appended dump has a fixed indent of 7 and counts from 0. Its last row shows "z..." where
  // the printed one shows "z{~.".
  EXPECT_EQ(Narrow(Text),
            "head\r\n"
            "       00000000: 30 31 32 33 34 35 36 37-38 39 3A 3B 3C 3D 3E 3F  *0123456789:;<=>?*\r\n"
            "       00000010: 7A 7B 7E 00                                      *z...*\r\n");
  ReleasePool(Text);
}

}  // namespace
}  // namespace test
