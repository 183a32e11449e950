// cd when memory runs out: whichever allocation fails, cd either reaches
// the directory or reports a failure; it never reports success while it
// stays where it was.
#include "ShellLibFixture.h"

#include <Library/ShellCommandLib.h>

#include <ShellBase.h>

#include <string>

SHELL_STATUS EFIAPI CdCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace test {
namespace {

// The allocation that fails (counted from 1; 0 for none), and how many
// were asked for so far.
size_t gFailAt = 0;
size_t gAllocations = 0;
EFI_ALLOCATE_POOL gAllocatePool = nullptr;

EFI_STATUS EFIAPI FailingAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (++gAllocations == gFailAt) {
    return EFI_OUT_OF_RESOURCES;
  }
  return gAllocatePool(Type, Size, Buffer);
}

// Where cd moved the current directory ("" until it does).
std::u16string gNewDirectory;

EFI_STATUS EFIAPI RecordSetCurDir(CONST CHAR16 *FileSystem, CONST CHAR16 *Dir) {
  gNewDirectory = std::u16string(FileSystem) + u"|" + Dir;
  return EFI_SUCCESS;
}

class CdTest : public ShellLibTest {
 protected:
  CdTest() {
    EXPECT_EQ(ShellCommandLibEnsureCollation(), EFI_SUCCESS);
    Shell.SetCurDir = RecordSetCurDir;
    Environment[u"cwd"] = u"FS0:";
    MakeHostFolder("sub");
  }
  ~CdTest() override { mCollation = nullptr; }
};

TEST_F(CdTest, RunningOutOfMemoryIsNeverSuccessInTheOldDirectory) {
  gAllocatePool = St.BootServices->AllocatePool;
  for (gFailAt = 1;; gFailAt++) {
    SetArguments({u"cd", u"sub"});
    gNewDirectory.clear();
    gAllocations = 0;
    St.BootServices->AllocatePool = FailingAllocatePool;
    const SHELL_STATUS Result = CdCommand(nullptr, &St);
    St.BootServices->AllocatePool = gAllocatePool;
    if (gAllocations < gFailAt) {
      // Nothing failed: the run that reaches the directory.
      EXPECT_EQ(Result, SHELL_SUCCESS);
      EXPECT_EQ(gNewDirectory, u"FS0:|sub");
      break;
    }
    if (Result == SHELL_SUCCESS) {
      EXPECT_EQ(gNewDirectory, u"FS0:|sub") << "allocation " << gFailAt << " failed";
    } else {
      EXPECT_TRUE(gNewDirectory.empty()) << "allocation " << gFailAt << " failed";
    }
  }
  EXPECT_GT(gFailAt, 2u);
}

}  // namespace
}  // namespace test
