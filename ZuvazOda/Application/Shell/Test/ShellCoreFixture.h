// A Shell core on the support library's test platform: the command, shell
// and handle parsing libraries started, the Shell's parameters instance and
// its protocol installed and bound, the environment list built from the
// variable store, a console whose text a test reads, and host folders
// mapped as file systems on device paths the test chooses. Everything is
// ended again after the test, which must leave no pool behind.
#pragma once

#include "SupportLibFixture.h"

#include <HostConsole.h>
#include <HostDevicePath.h>
#include <HostFileSystem.h>
#include <Protocol/BlockIo.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test {

// UCS-2 text of ASCII, and ASCII (low bytes) of UCS-2.
std::u16string U16(const std::string &Text);
std::string Narrow(const CHAR16 *Text);
std::string Narrow(const std::u16string &Text);

// A whole device path of these nodes.
host::DevicePathBytes PathOf(std::initializer_list<host::DevicePathBytes> Nodes);

class ShellCoreTest : public SupportLibTest {
 protected:
  ShellCoreTest();
  ~ShellCoreTest() override;
  // Makes the system table's checksum again, as firmware does after it
  // changes the table.
  void RefreshTableCrc();

  // A new host folder shown as a file system on a handle with DevicePath;
  // the folder is removed after the test.
  EFI_HANDLE AddFolderVolume(const host::DevicePathBytes &DevicePath, std::filesystem::path *Folder = nullptr);
  // A handle that carries DevicePath and a block I/O protocol stand-in.
  EFI_HANDLE AddBlockDevice(const host::DevicePathBytes &DevicePath);
  // Frees what the protocol members handed out for the current command.
  void EndCommand();
  // A string the Shell keeps, as text (empty for NULL).
  static std::u16string Text(const CHAR16 *String) { return String != nullptr ? String : u""; }
  // The console's text so far.
  std::u16string Console;
  std::u16string ErrorConsole;

  // Whether the test fails when an assertion of the code under test fails.
  bool CheckAsserts = false;

  host::TextOutput Out;
  host::TextOutput ErrOut;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  std::filesystem::path Scratch;

 private:
  std::vector<std::unique_ptr<host::FolderVolume>> Volumes_;
  std::vector<std::unique_ptr<host::DevicePathBytes>> Paths_;
  std::vector<std::unique_ptr<EFI_BLOCK_IO_PROTOCOL>> Blocks_;
  std::vector<EFI_HANDLE> Handles_;
};

// The core's own tests: no assertion may fail in them.
class ShellTest : public ShellCoreTest {
 protected:
  ShellTest() { CheckAsserts = true; }
};

}  // namespace test
