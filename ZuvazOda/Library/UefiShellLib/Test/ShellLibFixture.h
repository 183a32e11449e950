// A Shell for the shell libraries' tests, on the support library's test
// platform: a console (screen grid and scripted keys), the HII services, a
// Shell protocol whose files live on a host folder mapped as "fs0:", and a
// parameters instance whose arguments and standard output a test sets. The
// shell, command and handle parsing libraries are started and bound, and
// ended again after the test.
#pragma once

#include "SupportLibFixture.h"

#include <HostConsole.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <HostFileSystem.h>
#include <HostHii.h>
#include <Library/ShellLib.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test {

class ShellLibTest : public SupportLibTest {
 protected:
  ShellLibTest();
  ~ShellLibTest() override;

  // The command's arguments (Argv[0] is the command word).
  void SetArguments(std::vector<std::u16string> Arguments);
  // Writes a file of the mapped folder (Path relative to it, '/' separated).
  void WriteHostFile(const std::string &Path, const std::string &Bytes);
  std::string ReadHostFile(const std::string &Path) const;
  void MakeHostFolder(const std::string &Path);
  bool HostExists(const std::string &Path) const;
  // Standard output goes to a new file of the mapped folder until the test
  // ends (or back to the console with an empty name).
  void RedirectOutput(const std::u16string &FileName);
  // The screen row's text, trailing blanks left out.
  std::string Row(size_t Number) const { return Out.Screen().RowText(Number); }
  uint8_t AttributeAt(size_t Column, size_t Row) const { return Out.Screen().At(Column, Row).Attribute; }
  // Queues keys from a key script ("ab<ENTER>") for a new console input.
  void Type(const std::string &Script);

  // The members are public: the fake Shell protocol's functions reach them.
 public:
  // What the fake Shell protocol saw and answers.
  std::map<std::u16string, std::u16string> Environment;
  std::vector<std::u16string> OpenedNames;
  bool PageBreakEnabled = false;

  std::filesystem::path Folder;
  host::TextOutput Out;
  host::KeyQueue Keys;
  host::ScriptKeySource KeySource{Keys};
  std::unique_ptr<host::TextInput> In;
  std::unique_ptr<host::HiiServices> Hii;
  std::unique_ptr<host::FolderVolume> Volume;
  EFI_HANDLE VolumeHandle = nullptr;
  std::vector<UINT8> VolumePath;
  EFI_SHELL_PROTOCOL Shell{};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  EFI_FILE_PROTOCOL *ConsoleFile = nullptr;
  SHELL_FILE_HANDLE RedirectedFile = nullptr;

 private:
  std::vector<std::u16string> ArgumentTexts_;
  std::vector<CHAR16 *> ArgumentPointers_;
};

// The fixture of the running test.
ShellLibTest *ActiveShellTest();

// UCS-2 text of ASCII, and back.
std::u16string U16(const std::string &Text);
std::string Narrow(const CHAR16 *Text);

}  // namespace test
