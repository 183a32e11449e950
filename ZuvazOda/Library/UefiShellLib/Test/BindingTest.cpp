// Binding to an older shell's interfaces when the Shell's own are missing:
// the environment record must carry its second GUID, and the argument
// record gives the arguments and the output with its size unit.
#include "ShellLibFixture.h"

#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace test {
namespace {

// Attaches the library to faked records of an older shell and watches what it then binds, writes,
// parses and clears. The fixture takes the Shell's own two protocols off the image and fills in
// the older records, but leaves installing them to each test, since which record sits on which
// handle is what the tests vary. The write callback gets no pointer to the fixture, so it reaches
// the recording fields through one global that is valid only during a test.
struct OlderShell {
  SHELL_ENVIRONMENT2 Environment{};
  SHELL_INTERFACE Interface{};
  EFI_FILE_PROTOCOL Out{};
  std::vector<UINTN> WriteSizes;
  std::u16string Written;
};
OlderShell *gOlder = nullptr;

CHAR16 *EFIAPI OlderGetEnv(CHAR16 *Name) {
  return std::u16string(Name) == u"path" ? const_cast<CHAR16 *>(u"fs9:\\") : nullptr;
}
BOOLEAN EFIAPI OlderBreak() { return TRUE; }
// Records the size just as it was passed, because its unit is under test, and takes the text up to
// its terminator instead of trusting that size.
EFI_STATUS EFIAPI OlderWrite(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *Buffer) {
  gOlder->WriteSizes.push_back(*Size);
  gOlder->Written += static_cast<const char16_t *>(Buffer);
  return EFI_SUCCESS;
}

class OlderShellBinding : public ShellLibTest {
 protected:
  // The base fixture is already built here, so its two protocols can be removed before a test
  // calls ShellLibAttach.
  OlderShellBinding() {
    gOlder = &Older;
    Uninstall(Image, gEfiShellProtocolGuid, &Shell);
    Uninstall(Image, gEfiShellParametersProtocolGuid, &Parameters);
    Older.Environment.GetEnv = OlderGetEnv;
    Older.Environment.GetExecutionBreak = OlderBreak;
    Older.Environment.SESGuid = gShellEnvironment2IdentityGuid;
    Older.Out.Write = OlderWrite;
    Older.Interface.Argv = Arguments;
    Older.Interface.Argc = 2;
    Older.Interface.StdOut = &Older.Out;
  }
  ~OlderShellBinding() override { gOlder = nullptr; }

  OlderShell Older;
  CHAR16 *Arguments[2] = {const_cast<CHAR16 *>(u"cmd"), const_cast<CHAR16 *>(u"-r")};
};

TEST_F(OlderShellBinding, FindsTheEnvironmentOnAnotherHandleByItsSecondGuid) {
  // Installed first and without the identity GUID, so taking the first record found would bind the
  // wrong one.
  SHELL_ENVIRONMENT2 Impostor{};
  Install(gShellEnvironment2ProtocolGuid, &Impostor);
  EFI_HANDLE Owner = Install(gShellEnvironment2ProtocolGuid, &Older.Environment);
  Install(gShellInterfaceProtocolGuid, &Older.Interface, Image);
  ASSERT_EQ(ShellLibAttach(), EFI_SUCCESS);
  EXPECT_EQ(mShellProtocol, nullptr);
  EXPECT_EQ(mEfiShellEnvironment2, &Older.Environment);
  EXPECT_EQ(mEnvironment2Handle, Owner);
  EXPECT_EQ(Narrow(ShellQueryEnv(u"path")), "fs9:\\");
  EXPECT_TRUE(ShellBreakRequested());

  // Writes count characters while the unit word is 0, bytes otherwise.
  ASSERT_EQ(ShellWriteText(u"abc"), EFI_SUCCESS);
  Older.Interface.OutputUnit = 1;
  ASSERT_EQ(ShellWriteText(u"de"), EFI_SUCCESS);
  // "abc" with unit 0 gives 3 characters; "de" with unit 1 gives 2 * 2 = 4 bytes. Neither counts
  // the terminator.
  EXPECT_EQ(Older.WriteSizes, (std::vector<UINTN>{3, 4}));
  EXPECT_EQ(Older.Written, u"abcde");

  const SHELL_OPTION_ROW Table[] = {{u"-r", OptFlag}, {nullptr, OptEnd}};
  SHELL_OPTION_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
  ASSERT_EQ(ShellParseCommandOptions(Table, &Package, &Problem, TRUE, FALSE), EFI_SUCCESS);
  // "-r" exists only in the older record's Argv, so finding it shows where the arguments came
  // from.
  EXPECT_TRUE(ShellHasOption(Package, u"-r"));
  ShellFreeOptionPackage(Package);

  EXPECT_EQ(ShellLibDetach(Image), EFI_SUCCESS);
  EXPECT_EQ(mEfiShellEnvironment2, nullptr);
  EXPECT_EQ(mEnvironment2Handle, nullptr);
}

TEST_F(OlderShellBinding, WithoutAnyCompleteSetNothingIsBound) {
  SHELL_ENVIRONMENT2 Impostor{};
  // Sitting on the image's own handle does not make up for the missing identity GUID, and the
  // argument record alone is not enough to bind.
  Install(gShellEnvironment2ProtocolGuid, &Impostor, Image);
  Install(gShellInterfaceProtocolGuid, &Older.Interface, Image);
  EXPECT_EQ(ShellLibAttach(), EFI_NOT_FOUND);
  EXPECT_EQ(mEfiShellEnvironment2, nullptr);
  // With nothing bound, a write still reports success and a query gives null.
  EXPECT_EQ(ShellWriteText(u"x"), EFI_SUCCESS);
  EXPECT_EQ(ShellQueryEnv(u"path"), nullptr);
}

}  // namespace
}  // namespace test
