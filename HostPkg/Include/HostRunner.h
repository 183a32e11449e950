// The hostvm runner's command line: a command ("run" or "shell"), its image,
// the platform options, and the image's own options after "--".
#pragma once

#include <HostBoard.h>
#include <HostNetwork.h>

#include <Uefi.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host {

struct RunnerOptions {
  std::string Command;
  std::string Image;
  // What follows "--": the options the image sees after its own name.
  std::vector<std::string> ImageOptions;
  // The variable store file; empty for a fresh store in memory.
  std::string VariablesFile;
  // A fixed real-time clock; none for the host's clock.
  std::optional<EFI_TIME> FixedClock;
  // Time jumps to the next timer deadline while the code waits or polls.
  bool VirtualClock = false;
  // Where the debug port's text goes; empty for standard error.
  std::string DebugLog;
  // A key script for the consoles; empty for none.
  std::string KeysFile;
  // Host folders shown as file systems, in order (--fs); disk images
  // attached as disks (--disk).
  std::vector<std::string> Folders;
  std::vector<std::string> Disks;
  // Configuration-space dump files whose functions join the PCI bus.
  std::vector<std::string> PciDumps;
  // SMBIOS table dump files published in the configuration table.
  std::vector<std::string> SmbiosDumps;
  std::string AcpiFolder;  // --acpi
  // Driver images started, in order, before the image (--driver).
  std::vector<std::string> Drivers;
  // Firmware volumes whose protocol the images' devices carry (--fv), and
  // the configuration database's PEI part given to DXE in its HOB
  // (--pcd-database; the stand-in of its protocol is then not installed).
  std::vector<std::string> FirmwareVolumes;
  std::string PcdDatabase;
  // Two serial ports (--serial).
  bool SerialPorts = false;
  // The network (--network sim|loopback[,cards=N][,unplugged=I]).
  NetworkOptions Network;
  // Print the final screen grid at the end instead of a transcript.
  bool Screen = false;
  // An access to a port no device claims is a fault reported at the end
  // (without it such a port reads all ones, noted once on the debug log).
  bool StrictPorts = false;
  // boot: print the HOB list that the DXE loader receives; hand the
  // foundation no DXE loader (it then halts at the end of PEI).
  bool PrintHobs = false;
  bool DxeLoader = true;
  // boot: the machine's processor count; its type, memory, configuration
  // device and Xen variant; a wake from S3 (CMOS register 0x0F = 0xFE).
  uint32_t Cpus = 1;
  // boot: how many times a reset of the DXE phase boots the machine again.
  uint32_t Resets = 8;
  BoardConfig Machine;
  bool S3Resume = false;
  // boot: a DXE volume put where the image's own would go, for the PEI
  // phase alone (the boot still ends at the hand-off).
  std::string DxeVolume;
  // boot: the outside PPIs to offer (reset, decompression, temporary-RAM
  // support); --vars also offers the read-only variable PPI.
  bool ResetPpi = false;
  bool DecompressPpi = false;
  bool TemporaryRamPpi = false;
  bool Help = false;
};

// Reads hostvm's arguments (without the program name). False with a
// one-line reason in Error on a malformed command line.
bool ParseRunnerArguments(std::span<const std::string> Arguments, RunnerOptions &Options, std::string &Error);

// The usage text, ending with a newline.
std::string RunnerUsage();

// The image's load options for a command line "NAME OPTION...": NAME is the
// image file's last path element, and an option holding a blank or being
// empty is put in double quotes. Returned as UCS-2 with its terminator.
std::u16string ImageCommandLine(const std::string &Image, const std::vector<std::string> &Options);

}  // namespace host
