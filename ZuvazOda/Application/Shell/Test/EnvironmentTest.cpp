// Environment variables and aliases as UEFI variables: names, attributes,
// the refused names, the in-memory copy and its agreement with the store,
// and the store read back after a restart.
#include "ShellCoreFixture.h"

#include <HostRuntimeServices.h>
#include <HostVariableStore.h>
#include <HostVariables.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "ShellEnvVar.h"
#include "ShellInfo.h"
#include "ShellProtocol.h"

namespace test {
namespace {

// What a variable of the store holds.
struct Stored {
  // EFI_NOT_FOUND when the variable does not exist; Data is then empty.
  EFI_STATUS Status;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

// Asks gRT directly, so it shows the store and not the Shell's in-memory copy. The first call
// passes a size of 0 to learn the length, and the second fetches the data. Any status other than
// EFI_BUFFER_TOO_SMALL from the first call is handed back as it is.
Stored ReadStore(const CHAR16 *Name, const EFI_GUID &Guid) {
  Stored Result{};
  UINTN Size = 0;
  Result.Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&Guid), &Result.Attributes,
                                   &Size, nullptr);
  if (Result.Status == EFI_BUFFER_TOO_SMALL) {
    Result.Data.resize(Size);
    Result.Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&Guid), &Result.Attributes,
                                     &Size, Result.Data.data());
  }
  return Result;
}

// The stored form of a text, low byte first. Environment variables are compared without the
// terminator and aliases with it, so u"ab" is 4 bytes for the one and 6 for the other.
std::vector<uint8_t> Bytes(const std::u16string &Text, bool WithTerminator) {
  std::vector<uint8_t> Result;
  for (char16_t Char : Text) {
    Result.push_back(static_cast<uint8_t>(Char));
    Result.push_back(static_cast<uint8_t>(Char >> 8));
  }
  if (WithTerminator) {
    Result.insert(Result.end(), {0, 0});
  }
  return Result;
}

// The names GetEnv(NULL) gives, in order.
std::vector<std::u16string> Names(const CHAR16 *List) {
  // The list is a run of terminated names closed by an empty one. Each step skips a name and its
  // terminator, so "b", "a" and the empty name give two entries. A null list gives none.
  std::vector<std::u16string> Result;
  for (const CHAR16 *Name = List; Name != nullptr && *Name != 0; Name += StrLen(Name) + 1) {
    Result.push_back(Name);
  }
  return Result;
}

// Refuses, while armed, every write of the value "new" (deletions and other
// values pass), as a full or failing store would.
EFI_SET_VARIABLE gRealSetVariable;
bool gRefuseWrites = false;
EFI_STATUS EFIAPI RefusingSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  // "new" without a terminator is 3 characters of 2 bytes, hence 6. The size is tested before Data
  // is read, because a deletion passes a size of 0 and may have no data at all.
  if (gRefuseWrites && Size == 6 && std::u16string((const char16_t *)Data, 3) == u"new") {
    return EFI_OUT_OF_RESOURCES;
  }
  return gRealSetVariable(Name, Guid, Attributes, Size, Data);
}

class EnvironmentTest : public ShellTest {
 protected:
  // The real function is saved before the table entry is replaced, since RefusingSetVariable
  // forwards to it. With gRefuseWrites false each call passes straight through.
  EnvironmentTest() {
    gRealSetVariable = gRT->SetVariable;
    gRT->SetVariable = RefusingSetVariable;
  }
  // Also clears the flag, because a failed ASSERT can leave a test while writes are still refused.
  // This runs before the base fixture's destructor, which therefore finds the real function in the
  // table.
  ~EnvironmentTest() override {
    gRT->SetVariable = gRealSetVariable;
    gRefuseWrites = false;
  }
  // A missing variable reads as an empty string here, so tests that must prove a deletion look at
  // the status from ReadStore or at the list of names.
  std::u16string Env(const CHAR16 *Name, UINT32 *Attributes = nullptr) { return Text(EfiShellGetEnvEx(Name, Attributes)); }
};

TEST_F(EnvironmentTest, SetEnvRefusesTheShellsOwnNamesInAnyCase) {
  struct Case {
    const CHAR16 *Name;
    // Whether the ShellOptionNoNest bit is set for the case. "nonesting" is refused without it and
    // accepted with it.
    bool NoNest;
    EFI_STATUS Status;
  };
  // "cwdx" is accepted, which shows that the whole name is compared and not just its beginning.
  const Case Cases[] = {
      {u"cwd", false, EFI_INVALID_PARAMETER},          {u"CWD", false, EFI_INVALID_PARAMETER},
      {u"lasterror", false, EFI_INVALID_PARAMETER},    {u"LastError", false, EFI_INVALID_PARAMETER},
      {u"Profiles", false, EFI_INVALID_PARAMETER},     {u"UefiShellSupport", false, EFI_INVALID_PARAMETER},
      {u"uefishellversion", false, EFI_INVALID_PARAMETER}, {u"UEFIVERSION", false, EFI_INVALID_PARAMETER},
      {u"nonesting", false, EFI_INVALID_PARAMETER},    {u"NoNesting", true, EFI_SUCCESS},
      {u"cwdx", false, EFI_SUCCESS},                   {u"", false, EFI_INVALID_PARAMETER},
      {nullptr, false, EFI_INVALID_PARAMETER},
  };
  for (const Case &Each : Cases) {
    // Assigned outright rather than OR-ed in, so that no case inherits the option from the one
    // before.
    ShellInfoObject.ShellInitSettings.OptionBits = Each.NoNest ? ShellOptionNoNest : 0;
    EXPECT_EQ(EfiShellSetEnv(Each.Name, u"x", TRUE), Each.Status) << Narrow(Each.Name);
  }
  ShellInfoObject.ShellInitSettings.OptionBits = 0;
  // The Shell itself writes them.
  EXPECT_EQ(ShellEnvStore(u"cwd", u"fs0:", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Env(u"cwd"), u"fs0:");
}

TEST_F(EnvironmentTest, VariablesAreStoredWithoutTerminatorVolatileOrNot) {
  UINT32 Attributes = 0;
  ASSERT_EQ(EfiShellSetEnv(u"Path", u"fs0:\\", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Env(u"Path", &Attributes), u"fs0:\\");
  EXPECT_EQ(Attributes, kShellVolatileAttributes);
  Stored Volatile = ReadStore(u"Path", ShellEnvVendorGuid);
  EXPECT_EQ(Volatile.Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Volatile.Data, Bytes(u"fs0:\\", false));

  // Switching to non-volatile is allowed: the old variable goes first.
  ASSERT_EQ(EfiShellSetEnv(u"Path", u"fs1:\\", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Env(u"Path", &Attributes), u"fs1:\\");
  EXPECT_EQ(Attributes, kShellNonVolatileAttributes);
  EXPECT_EQ(ReadStore(u"Path", ShellEnvVendorGuid).Attributes,
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);

  // Names compare exactly: another case is another variable.
  EXPECT_EQ(Env(u"PATH"), u"");
  // Starts as the opposite of the expected answer, so the check fails if the call leaves it
  // untouched. It is FALSE by the second call, which has to turn it back to TRUE.
  BOOLEAN IsVolatile = TRUE;
  EXPECT_EQ(ShellEnvIsVolatile(u"Path", &IsVolatile), EFI_SUCCESS);
  EXPECT_FALSE(IsVolatile);
  // A variable that does not exist counts as volatile, and asking about it is no error.
  EXPECT_EQ(ShellEnvIsVolatile(u"missing", &IsVolatile), EFI_SUCCESS);
  EXPECT_TRUE(IsVolatile);

  // An empty value deletes the variable and its entry; a second delete is
  // the store's EFI_NOT_FOUND.
  EXPECT_EQ(EfiShellSetEnv(u"Path", u"", TRUE), EFI_SUCCESS);
  EXPECT_EQ(ReadStore(u"Path", ShellEnvVendorGuid).Status, EFI_NOT_FOUND);
  EXPECT_EQ(Names(EfiShellGetEnv(nullptr)), std::vector<std::u16string>{});
  // A null value deletes just as an empty one does; the variable is already gone by now.
  EXPECT_EQ(EfiShellSetEnv(u"Path", nullptr, TRUE), EFI_NOT_FOUND);
}

TEST_F(EnvironmentTest, GetEnvOfNullListsTheCachedNamesInOrder) {
  // With no variables the result is still a list, not null: two zero characters, so a caller can
  // walk it without a special case.
  const CHAR16 *Empty = EfiShellGetEnv(nullptr);
  ASSERT_NE(Empty, nullptr);
  EXPECT_EQ(Empty[0], 0);
  EXPECT_EQ(Empty[1], 0);
  ASSERT_EQ(EfiShellSetEnv(u"b", u"1", TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"a", u"2", FALSE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"b", u"3", TRUE), EFI_SUCCESS);
  const CHAR16 *List = EfiShellGetEnv(nullptr);
  // Compared over six characters because the string holds embedded zeros. Setting "b" again
  // changed its value but neither listed it twice nor moved it behind "a".
  EXPECT_EQ(std::u16string(List, 6), std::u16string(u"b\0a\0\0\0", 6));
}

TEST_F(EnvironmentTest, TheStoreIsTheTruthAndTheCacheFollowsIt) {
  // Written behind the Shell's back: found in the store, and the copy is
  // rebuilt so that the names list it afterwards.
  std::u16string Value = u"outside";
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"late"), const_cast<EFI_GUID *>(&ShellEnvVendorGuid),
                             kShellVolatileAttributes, Value.size() * 2, Value.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Env(u"late"), u"outside");
  EXPECT_EQ(Names(EfiShellGetEnv(nullptr)), std::vector<std::u16string>{u"late"});

  // A name longer than the first enumeration buffer is listed once.
  std::u16string LongName(100, u'n');
  ASSERT_EQ(EfiShellSetEnv(LongName.c_str(), u"v", TRUE), EFI_SUCCESS);
  // Dropping the copy and building it anew forces the names to come from the store's enumeration;
  // otherwise the entry made by EfiShellSetEnv would answer. The long name needs 202 bytes with
  // its terminator.
  ShellFreeEnvList(ShellEnvList());
  ASSERT_EQ(ShellBuildEnvList(ShellEnvList()), EFI_SUCCESS);
  EXPECT_EQ(Names(EfiShellGetEnv(nullptr)), (std::vector<std::u16string>{u"late", LongName}));

  // An odd number of bytes in the store (ASCII text) still reads as a
  // terminated string, never past its buffer.
  ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(u"odd"), const_cast<EFI_GUID *>(&ShellEnvVendorGuid),
                             kShellVolatileAttributes, 3, const_cast<char *>("abc")),
            EFI_SUCCESS);
  // Three bytes are one whole character and half of another, and the half counts: the length is 2,
  // not 1.
  EXPECT_EQ(Env(u"odd").size(), 2u);
}

TEST_F(EnvironmentTest, AFailedWriteKeepsTheOldValue) {
  // The variables cover different paths: "x" is rewritten with the same volatility, "y" and "w"
  // change theirs, and "z" does not exist beforehand.
  ASSERT_EQ(EfiShellSetEnv(u"x", u"old", TRUE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"y", u"old", TRUE), EFI_SUCCESS);
  // An old value longer than a short one, which is read back differently.
  const std::u16string Long(150, u'L');
  ASSERT_EQ(EfiShellSetEnv(u"w", Long.c_str(), TRUE), EFI_SUCCESS);
  // Armed only once the old values are in place. Putting "old" or the long text back still passes,
  // since only the value "new" is refused.
  gRefuseWrites = true;
  EXPECT_EQ(EfiShellSetEnv(u"x", u"new", TRUE), EFI_OUT_OF_RESOURCES);
  // A change of volatility must delete first; the old value comes back.
  EXPECT_EQ(EfiShellSetEnv(u"y", u"new", FALSE), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(EfiShellSetEnv(u"w", u"new", FALSE), EFI_OUT_OF_RESOURCES);
  // There is no old value to return to, so "z" must not appear in the list of names at the end.
  EXPECT_EQ(EfiShellSetEnv(u"z", u"new", TRUE), EFI_OUT_OF_RESOURCES);
  gRefuseWrites = false;
  // Checks both the Shell's answer and the store itself, including the attributes: "y" and "w"
  // must be volatile again although the refused write asked for non-volatile.
  for (const auto &[Name, Old] : {std::pair{u"x", std::u16string(u"old")}, std::pair{u"y", std::u16string(u"old")},
                                  std::pair{u"w", Long}}) {
    EXPECT_EQ(Env(Name), Old) << Narrow(Name);
    Stored InStore = ReadStore(Name, ShellEnvVendorGuid);
    EXPECT_EQ(InStore.Data, Bytes(Old, false)) << Narrow(Name);
    EXPECT_EQ(InStore.Attributes, kShellVolatileAttributes) << Narrow(Name);
  }
  EXPECT_EQ(Names(EfiShellGetEnv(nullptr)), (std::vector<std::u16string>{u"x", u"y", u"w"}));
}

TEST_F(EnvironmentTest, RestoringASavedSetLeavesNoStaleCache) {
  // One variable of each volatility, so that the restore has to bring back the attributes as well
  // as the values.
  ASSERT_EQ(EfiShellSetEnv(u"keep", u"1", FALSE), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetEnv(u"other", u"2", TRUE), EFI_SUCCESS);
  LIST_LINK Saved;
  InitListHead(&Saved);
  ASSERT_EQ(ShellBuildEnvList(&Saved), EFI_SUCCESS);

  // A command run under an environment of its own...
  CHAR16 *Environment[] = {const_cast<CHAR16 *>(u"a=1"), const_cast<CHAR16 *>(u"b=x=y"),
                           const_cast<CHAR16 *>(u"no equals sign"), nullptr};
  // Each string is split at its first equals sign, so "b=x=y" sets b to "x=y". A string without
  // one is skipped and does not make the call fail.
  EXPECT_EQ(ShellApplyEnvStrings(Environment), EFI_SUCCESS);
  EXPECT_EQ(Names(EfiShellGetEnv(nullptr)), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(Env(u"b"), u"x=y");
  // Applying a set replaces the whole environment: variables outside it are deleted from the
  // store, non-volatile ones included.
  EXPECT_EQ(ReadStore(u"keep", ShellEnvVendorGuid).Status, EFI_NOT_FOUND);
  ASSERT_EQ(EfiShellSetEnv(u"made", u"by the command", TRUE), EFI_SUCCESS);

  // ... and the old set put back: store and copy agree.
  EXPECT_EQ(ShellRestoreEnvList(&Saved), EFI_SUCCESS);
  // The restore uses up the saved list, so a set can be put back only once and its entries are not
  // left for the caller to free.
  EXPECT_TRUE(IsListEmpty(&Saved));
  EXPECT_EQ(Names(EfiShellGetEnv(nullptr)), (std::vector<std::u16string>{u"keep", u"other"}));
  EXPECT_EQ(Env(u"made"), u"");
  EXPECT_EQ(Env(u"a"), u"");
  EXPECT_EQ(ReadStore(u"keep", ShellEnvVendorGuid).Attributes, kShellNonVolatileAttributes);

  // An empty set deletes every variable.
  CHAR16 *Nothing[] = {nullptr};
  EXPECT_EQ(ShellApplyEnvStrings(Nothing), EFI_SUCCESS);
  EXPECT_EQ(Names(EfiShellGetEnv(nullptr)), std::vector<std::u16string>{});
}

TEST_F(EnvironmentTest, AliasesAreLowerCaseVariablesWithTheirTerminator) {
  // Registers "dir" as a start-up alias for "ls". Both words are then protected in the cases
  // below, and "dir" stays out of the list that EfiShellGetAlias gives for a null name.
  ASSERT_EQ(ShellCommandAddAlias(u"ls", u"dir"), EFI_SUCCESS);
  ASSERT_EQ(EfiShellSetAlias(u"ls -l", u"LL", FALSE, TRUE), EFI_SUCCESS);
  Stored Variable = ReadStore(u"ll", ShellAliasVendorGuid);
  // Unlike an environment variable, the value includes its terminator: "ls -l" takes 12 bytes, not
  // 10.
  EXPECT_EQ(Variable.Data, Bytes(u"ls -l", true));
  EXPECT_EQ(Variable.Attributes, kShellVolatileAttributes);
  BOOLEAN IsVolatile = FALSE;
  EXPECT_EQ(Text(EfiShellGetAlias(u"lL", &IsVolatile)), u"ls -l");
  EXPECT_TRUE(IsVolatile);

  struct Case {
    const CHAR16 *Command;
    // Null asks for the deletion of the alias named by Command, so {"ll", null} removes "ll".
    // Without Replace, an existing alias can be neither changed nor deleted.
    const CHAR16 *Alias;
    BOOLEAN Replace;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {u"x", u"DIR", TRUE, EFI_ACCESS_DENIED},  // a start-up alias
      {u"x", u"ls", TRUE, EFI_ACCESS_DENIED},   // what a start-up alias stands for
      {u"dir", nullptr, TRUE, EFI_ACCESS_DENIED},
      {u"", u"e", TRUE, EFI_INVALID_PARAMETER},
      {nullptr, u"e", TRUE, EFI_INVALID_PARAMETER},
      {u"echo other", u"ll", FALSE, EFI_ACCESS_DENIED},
      {u"ll", nullptr, FALSE, EFI_ACCESS_DENIED},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(EfiShellSetAlias(Each.Command, Each.Alias, Each.Replace, TRUE), Each.Status)
        << Narrow(Each.Command) << " " << Narrow(Each.Alias);
  }
  // None of the refused calls may have touched the existing alias.
  EXPECT_EQ(Text(EfiShellGetAlias(u"ll", nullptr)), u"ls -l");

  // Replacing with the other volatility, listing, and deleting.
  ASSERT_EQ(EfiShellSetAlias(u"ls -l -b", u"ll", TRUE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Text(EfiShellGetAlias(u"ll", &IsVolatile)), u"ls -l -b");
  EXPECT_FALSE(IsVolatile);
  ASSERT_EQ(EfiShellSetAlias(u"echo", u"e", FALSE, TRUE), EFI_SUCCESS);
  // Each name is followed by a semicolon, the last one too.
  EXPECT_EQ(Text(EfiShellGetAlias(nullptr, nullptr)), u"ll;e;");
  EXPECT_EQ(EfiShellSetAlias(u"ll", nullptr, TRUE, TRUE), EFI_SUCCESS);
  EXPECT_EQ(EfiShellGetAlias(u"ll", nullptr), nullptr);
  EXPECT_EQ(Text(EfiShellGetAlias(nullptr, nullptr)), u"e;");
}

TEST_F(ShellTest, NonVolatileVariablesAndAliasesSurviveARestart) {
  std::string File = (Scratch / "variables.store").string();
  // Each call opens the same file with a new store and new runtime services, which are destroyed
  // when it returns. Running it twice therefore acts as a restart: only what reached the file
  // carries over.
  auto RunPlatform = [&](auto Body) {
    std::string Error;
    std::unique_ptr<host::FileVariableStore> Store = host::FileVariableStore::Open(File, Error);
    ASSERT_TRUE(Store) << Error;
    host::Variables Vars(*Store);
    host::RealTimeClock Clock;
    host::RuntimeServices Services(Vars, Clock);
    EFI_RUNTIME_SERVICES *Previous = gRT;
    gRT = Services.Table();
    // Done after gRT is switched, so that the rebuilt copy comes from this platform's store and
    // holds nothing from the one before.
    ShellFreeEnvList(ShellEnvList());
    ASSERT_EQ(ShellBuildEnvList(ShellEnvList()), EFI_SUCCESS);
    Body();
    ShellFreeEnvList(ShellEnvList());
    EndCommand();
    // The table belongs to Services, which ends with this function, so gRT must point elsewhere
    // before the return.
    gRT = Previous;
  };
  RunPlatform([] {
    EXPECT_EQ(EfiShellSetEnv(u"kept", u"yes", FALSE), EFI_SUCCESS);
    EXPECT_EQ(EfiShellSetEnv(u"lost", u"yes", TRUE), EFI_SUCCESS);
    EXPECT_EQ(EfiShellSetAlias(u"ls -l", u"ll", FALSE, FALSE), EFI_SUCCESS);
    EXPECT_EQ(EfiShellSetAlias(u"echo", u"e", FALSE, TRUE), EFI_SUCCESS);
  });
  RunPlatform([] {
    // The names come from a copy built from the reopened file, so "lost" is missing because it was
    // volatile, not because it was deleted.
    EXPECT_EQ(Names(EfiShellGetEnv(nullptr)), std::vector<std::u16string>{u"kept"});
    EXPECT_EQ(Text(EfiShellGetEnv(u"kept")), u"yes");
    EXPECT_EQ(Text(EfiShellGetAlias(u"ll", nullptr)), u"ls -l");
    EXPECT_EQ(EfiShellGetAlias(u"e", nullptr), nullptr);
  });
}

}  // namespace
}  // namespace test
