// hostvm, the host platform's runner: "hostvm run IMAGE [options] [--
// IMAGE-OPTIONS]" builds a platform, starts the image with its options and
// ends with the low byte of the status it returned.
#include <HostDxePhase.h>
#include <HostExitStatus.h>
#include <HostFileSystem.h>
#include <HostFirmwareVolume.h>
#include <HostHobList.h>
#include <HostImages.h>
#include <HostFormBrowser.h>
#include <HostHii.h>
#include <HostImageVolume.h>
#include <HostKeyScript.h>
#include <HostPei.h>
#include <HostLoader.h>
#include <HostPcdStandIn.h>
#include <HostPlatform.h>
#include <HostPlatformDevices.h>
#include <HostRunner.h>
#include <HostTerminal.h>
#include <Library/UefiBootManagerLib.h>

#include <Guid/PcdDatabase.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exit statuses of the runner itself.
constexpr int kUsageError = host::kExitUsage;
constexpr int kSetUpError = host::kExitSetUp;
constexpr int kHalted = host::kExitHalted;

int Fail(const std::string &Message, int Status) {
  std::fprintf(stderr, "hostvm: %s\n", Message.c_str());
  return Status;
}

// The platform options common to the commands that start an image.
bool MakePlatformOptions(const host::RunnerOptions &Options, host::PlatformOptions &Platform, std::FILE *&Log,
                         std::string &Error) {
  Platform.VariablesFile = Options.VariablesFile;
  Platform.FixedClock = Options.FixedClock;
  Platform.VirtualClock = Options.VirtualClock;
  Log = nullptr;
  if (!Options.DebugLog.empty()) {
    Log = std::fopen(Options.DebugLog.c_str(), "wb");
    if (Log == nullptr) {
      Error = "cannot write the debug log " + Options.DebugLog;
      return false;
    }
  }
  Platform.DebugLog = Log != nullptr ? Log : stderr;
  return true;
}

// Gives the DXE phase the configuration database's PEI part (a file that
// PcdTool wrote) in its HOB, as the PEI module leaves it: the image followed
// by its zero fill. False with a reason when the file is no such part.
bool AddPcdDatabaseHob(host::Platform &Platform, const std::string &Path, std::string &Error) {
  std::ifstream In(Path, std::ios::binary);
  std::vector<uint8_t> Part;
  if (In) {
    Part.assign(std::istreambuf_iterator<char>(In), {});
  }
  PCD_DATABASE_IMAGE Header;
  if (!In || Part.size() < sizeof Header) {
    Error = "cannot read a configuration database part from " + Path;
    return false;
  }
  std::memcpy(&Header, Part.data(), sizeof Header);
  const GUID Signature = PCD_DATABASE_SIGNATURE_GUID;
  uint64_t Size = uint64_t(Header.ImageLength) + Header.ZeroFillSize;
  if (std::memcmp(&Header.SignatureGuid, &Signature, sizeof Signature) != 0 || Header.ImageLength != Part.size() ||
      Size > PCD_PEI_PART_MAX_SIZE) {
    Error = Path + " is not a PEI part of the configuration database";
    return false;
  }
  Part.resize(Size, 0);
  if (Platform.Hobs().AddGuidHob(gPcdDatabaseHobGuid, Part.data(), static_cast<UINT16>(Size)) == nullptr) {
    Error = "the HOB list has no room for " + Path;
    return false;
  }
  return true;
}

// Misuse that the machine model and the boot services refused during the
// run: accesses no device claimed, double frees, foreign pointers.
void ReportFaults(host::Platform &Platform) {
  constexpr size_t kShown = 20;
  const auto Report = [](const std::vector<std::string> &Faults, const char *Where) {
    for (size_t Index = 0; Index < Faults.size() && Index < kShown; Index++) {
      std::fprintf(stderr, "hostvm: %s fault: %s\n", Where, Faults[Index].c_str());
    }
    if (Faults.size() > kShown) {
      std::fprintf(stderr, "hostvm: %zu more %s faults\n", Faults.size() - kShown, Where);
    }
  };
  Report(Platform.Vm().Faults(), "machine");
  Report(Platform.Boot().Faults(), "boot services");
}

// Reports a reset that ended the run, and gives the runner's exit status.
int ReportReset(const host::ResetRequest &Reset, EFI_STATUS Status) {
  const std::string Text = Reset.Text();
  std::fprintf(stderr, "hostvm: %s reset requested, status 0x%" PRIX64 "%s%s%s\n", Reset.TypeName(),
               static_cast<uint64_t>(Status), Text.empty() ? "" : " (\"", Text.c_str(), Text.empty() ? "" : "\")");
  return host::kExitReset;
}

// The device path of the image's file on the first --fs volume whose folder
// holds it (the volume's path, then the file's path in it), as firmware
// loads a file from a volume; empty when no volume holds it.
std::vector<uint8_t> VolumePathOf(host::Platform &Platform, host::PlatformDevices &Devices,
                                  const std::vector<std::string> &Folders, const std::string &Image) {
  const std::filesystem::path File = host::CanonicalPath(Image);
  for (size_t Index = 0; Index < Folders.size() && Index < Devices.FolderHandles().size(); Index++) {
    host::FolderVolumeOptions Volume;
    std::string Ignored;
    if (!host::ParseFolderVolumeSpec(Folders[Index], Volume, Ignored)) {
      continue;
    }
    const std::filesystem::path Folder = host::CanonicalPath(Volume.Folder);
    const std::filesystem::path Inside = File.lexically_relative(Folder);
    if (Inside.empty() || *Inside.begin() == "..") {
      continue;
    }
    VOID *Interface = nullptr;
    if (EFI_ERROR(Platform.Boot().HandleProtocol(Devices.FolderHandles()[Index], &gEfiDevicePathProtocolGuid,
                                                 &Interface))) {
      continue;
    }
    const auto *Start = static_cast<const uint8_t *>(Interface);
    const size_t Size = host::DevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
    if (Size < END_DEVICE_PATH_LENGTH) {
      continue;
    }
    std::vector<uint8_t> Path(Start, Start + Size - END_DEVICE_PATH_LENGTH);
    std::u16string Name;
    for (const auto &Part : Inside) {
      Name += u'\\';
      Name += Part.u16string();
    }
    const auto Node = host::FileDevicePath(Name);
    Path.insert(Path.end(), Node.begin(), Node.end());
    return Path;
  }
  return {};
}

// What an operating-system loader that exited boot services was handed: the
// memory map and the tables that stay.
std::string TakeOverReport(host::Platform &Platform) {
  std::vector<uint8_t> Map(64 * 1024);
  UINTN Size = Map.size(), Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  uint64_t Descriptors = 0, Conventional = 0;
  if (!EFI_ERROR(Platform.Boot().GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key,
                                              &DescriptorSize, &Version)) &&
      DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
    for (UINTN At = 0; At + DescriptorSize <= Size; At += DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR Descriptor;
      std::memcpy(&Descriptor, Map.data() + At, sizeof Descriptor);
      Descriptors++;
      if (Descriptor.Type == EfiConventionalMemory) {
        Conventional += Descriptor.NumberOfPages << EFI_PAGE_SHIFT;
      }
    }
  }
  const std::string Image = Platform.Images().RunningImageName();
  char Text[256];
  std::snprintf(Text, sizeof Text,
                "%s exited boot services and took over the machine: a memory map of %" PRIu64
                " descriptors with %" PRIu64 " MiB of conventional memory, the runtime services and %" PRIu64
                " configuration tables",
                Image.empty() ? "an image" : Image.c_str(), Descriptors, Conventional >> 20,
                static_cast<uint64_t>(Platform.Table()->NumberOfTableEntries));
  return Text;
}

// Reports how the run ended and gives the runner's exit status.
int Finish(const host::RunOutcome &Outcome) {
  switch (Outcome.How) {
    case host::RunOutcome::Ending::NotLoaded:
      return Fail(Outcome.Error, kSetUpError);
    case host::RunOutcome::Ending::Reset:
      return ReportReset(*Outcome.Reset, Outcome.Status);
    case host::RunOutcome::Ending::Returned:
      break;
  }
  return static_cast<int>(Outcome.Status & 0xFF);
}

// Where the console's output goes: drawn on the terminal, else a transcript
// on standard output as it is written; with --screen the final screen grid
// at the end instead.
class ConsoleOutput {
 public:
  ConsoleOutput(host::Consoles &Console, bool Screen) : Console_(Console), Screen_(Screen) {
    if (Screen_) {
      return;
    }
    if (isatty(STDOUT_FILENO)) {
      Terminal_ = std::make_unique<host::TerminalScreen>(STDOUT_FILENO, Console.Out());
      Console.Out().OnChange = [this] { Terminal_->Draw(); };
      return;
    }
    auto Keep = Console.Out().OnText;
    Console.Out().OnText = [this, Keep](std::u16string_view Text) {
      Keep(Text);
      const std::string Part = Console_.Log().Take();
      std::fwrite(Part.data(), 1, Part.size(), stdout);
      std::fflush(stdout);
    };
  }
  // The end of the run: the screen for --screen.
  void Finish() {
    if (Screen_ && !Finished_) {
      std::fputs(Console_.Out().Screen().Dump().c_str(), stdout);
      std::fflush(stdout);
    }
    Finished_ = true;
  }

 private:
  host::Consoles &Console_;
  bool Screen_;
  bool Finished_ = false;
  std::unique_ptr<host::TerminalScreen> Terminal_;
};

// The images a boot manager finds in the firmware volume: the Shell, and the
// front page application when it is built (under its own file name).
constexpr EFI_GUID kShellFileGuid = {0xE0610C10, 0xADF5, 0x41CE, {0x84, 0x69, 0x51, 0x31, 0x00, 0x27, 0x54, 0xCD}};
constexpr EFI_GUID kImageVolumeGuid = {0xAAA4841F, 0xAC84, 0x4F8C, {0x97, 0xE8, 0xDA, 0x49, 0xC7, 0xD4, 0x08, 0xD6}};

bool ReadWholeFile(const std::string &Path, std::vector<uint8_t> &Bytes) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
  Bytes.assign(std::istreambuf_iterator<char>(In), {});
  return true;
}

// What a run does once its platform, devices, HII and form browser are set
// up: it starts images and says how the last one ended.
using RunBody = std::function<host::RunOutcome(host::Platform &, host::PlatformDevices &)>;

// Builds a platform with its devices and runs Body on it, ending with the
// status of how that went. A run that waits for a key the script does not
// have, or for an event nothing can signal, ends with a status of its own.
// Without a configuration database of the run's own the platform's stand-in
// serves configuration values.
// Scripted keys come from Kept when it is given (what a run before left of
// them, handed back at the end), else from the key file.
int RunOnPlatform(const host::RunnerOptions &Options, const host::PlatformOptions &PlatformOptions, bool PcdStandIn,
                  const RunBody &Body, host::KeyQueue *Kept = nullptr) {
  std::string Error;
  host::KeyQueue Keys;
  if (Kept != nullptr) {
    Keys = std::move(*Kept);
  } else if (!Options.KeysFile.empty() && !host::ReadKeyScript(Options.KeysFile, Keys, Error)) {
    return Fail(Error, kUsageError);
  }
  // A machine exception ends the run from its fault handler.
  host::OnMachineException(host::RestoreTerminalSettings);
  auto Platform = host::Platform::Create(PlatformOptions, Error);
  if (Platform == nullptr) {
    return Fail(Error, kSetUpError);
  }
  Platform->Vm().QuietPorts = !Options.StrictPorts;
  for (const auto &Note : Platform->Notes()) {
    std::fprintf(stderr, "hostvm: %s\n", Note.c_str());
  }
  Platform->Keys() = std::move(Keys);
  // Keys from the script, else from the terminal or standard input.
  std::unique_ptr<host::KeySource> KeySource;
  if (!Options.KeysFile.empty()) {
    KeySource = std::make_unique<host::ScriptKeySource>(Platform->Keys());
  } else {
    KeySource = std::make_unique<host::TerminalKeySource>(STDIN_FILENO);
  }
  host::DeviceOptions Devices;
  Devices.Folders = Options.Folders;
  Devices.Disks = Options.Disks;
  Devices.SerialPorts = Options.SerialPorts;
  Devices.Network = Options.Network;
  Devices.PciDumps = Options.PciDumps;
  Devices.SmbiosDumps = Options.SmbiosDumps;
  Devices.AcpiFolder = Options.AcpiFolder;
  Devices.Keys = KeySource.get();
  auto Installed = host::PlatformDevices::Install(*Platform, Devices, Error);
  if (Installed == nullptr) {
    return Fail(Error, kSetUpError);
  }
  ConsoleOutput Output(Installed->Console(), Options.Screen);
  host::PlatformDevices &Installed_ = *Installed;
  Platform->Boot().OnStuck = [&Installed_, &Output] {
    if (Installed_.Console().In().AwaitInput()) {
      return;  // a person may still type
    }
    Output.Finish();
    const bool Exhausted = Installed_.Console().In().Exhausted();
    std::fprintf(stderr, Exhausted ? "hostvm: the keys ran out while the system waits for a key\n"
                                   : "hostvm: the system waits for an event that nothing can signal\n");
    std::fflush(stdout);
    std::exit(Exhausted ? host::kExitKeysExhausted : host::kExitStuck);
  };
  host::Platform &Machine = *Platform;
  Platform->OnTakenOver = [&Machine, &Output] {
    Output.Finish();
    std::fputs(("hostvm: " + TakeOverReport(Machine) + "\n").c_str(), stderr);
    std::fflush(stdout);
    std::exit(host::kExitTakenOver);
  };
  const auto Stand = PcdStandIn ? host::InstallPcdStandIn(*Platform) : nullptr;
  // The HII database, string, font and configuration routing protocols.
  const auto Hii = host::InstallHii(*Platform);
  // The form browser, drawing through the form renderer a driver starts.
  const auto Browser = Hii != nullptr ? host::FormBrowser::Install(*Platform, *Hii) : nullptr;
  const host::RunOutcome Outcome = Body(*Platform, *Installed);
  Output.Finish();
  ReportFaults(*Platform);
  Platform->Boot().OnStuck = nullptr;
  if (Kept != nullptr) {
    *Kept = std::move(Platform->Keys());
  }
  return Finish(Outcome);
}

// Starts the drivers of --driver in order, each left resident when its entry
// succeeds; the outcome of the first that does not start, else Returned.
host::RunOutcome StartDrivers(host::Platform &Platform, const std::vector<std::string> &Drivers) {
  host::RunOutcome Outcome;
  for (const std::string &Driver : Drivers) {
    Outcome = Platform.Run(Driver, host::ImageCommandLine(Driver, {}));
    if (Outcome.How == host::RunOutcome::Ending::Returned && EFI_ERROR(Outcome.Status)) {
      char Status[24];
      std::snprintf(Status, sizeof(Status), "0x%" PRIX64, static_cast<uint64_t>(Outcome.Status));
      Outcome.How = host::RunOutcome::Ending::NotLoaded;
      Outcome.Error = "the driver " + Driver + " did not start: status " + Status;
    }
    if (Outcome.How != host::RunOutcome::Ending::Returned) {
      break;
    }
  }
  return Outcome;
}

// Builds a platform with its devices, starts the image with the options
// after "--", and ends with the image's status. With VolumeFiles, a
// firmware volume holds them.
int StartImage(const host::RunnerOptions &Options, const std::string &Image,
               const std::vector<host::ImageVolume::File> *VolumeFiles = nullptr) {
  host::PlatformOptions PlatformOptions;
  std::FILE *Log = nullptr;
  std::string Error;
  if (!MakePlatformOptions(Options, PlatformOptions, Log, Error)) {
    return Fail(Error, kSetUpError);
  }
  // The configuration database's protocol: stood in for, unless the run
  // has a database of its own for the Ledgrin driver to serve.
  const int Status = RunOnPlatform(
      Options, PlatformOptions, Options.PcdDatabase.empty(),
      [&](host::Platform &Platform, host::PlatformDevices &Installed) {
        host::RunOutcome Outcome;
        std::string SetUpError;
        if (!Options.PcdDatabase.empty()) {
          AddPcdDatabaseHob(Platform, Options.PcdDatabase, SetUpError);
        }
        // Firmware volumes on the devices the images come from, so that a
        // driver reads its own file's sections there.
        std::vector<std::unique_ptr<host::FirmwareVolume>> Volumes;
        for (const std::string &Path : Options.FirmwareVolumes) {
          if (!SetUpError.empty()) {
            break;
          }
          auto Volume = host::FirmwareVolume::Open(Path, Platform.Boot(), SetUpError);
          std::vector<std::string> Images = Options.Drivers;
          Images.push_back(Image);
          for (const std::string &Each : Images) {
            std::string Folder = std::filesystem::absolute(Each).parent_path().string();
            if (Volume != nullptr && !Volume->InstallOn(Platform.ImageFolder(Folder))) {
              SetUpError = "cannot put the firmware volume " + Path + " on the device of " + Each;
            }
          }
          Volumes.push_back(std::move(Volume));
        }
        std::unique_ptr<host::ImageVolume> Volume;
        if (VolumeFiles != nullptr) {
          Volume = std::make_unique<host::ImageVolume>(Platform.Boot(), kImageVolumeGuid, *VolumeFiles);
        }
        if (!SetUpError.empty()) {
          Outcome.How = host::RunOutcome::Ending::NotLoaded;
          Outcome.Error = SetUpError;
          return Outcome;
        }
        Outcome = StartDrivers(Platform, Options.Drivers);
        if (Outcome.How == host::RunOutcome::Ending::Returned) {
          Outcome = Platform.Run(Image, host::ImageCommandLine(Image, Options.ImageOptions),
                                 VolumePathOf(Platform, Installed, Options.Folders, Image));
        }
        return Outcome;
      });
  if (Log != nullptr) {
    std::fclose(Log);
  }
  return Status;
}

// "run": any host or PE32+ image.
int RunCommand(const host::RunnerOptions &Options) { return StartImage(Options, Options.Image); }

// "shell": the Shell image given with --image, else the build's own.
int ShellCommand(const host::RunnerOptions &Options) {
  const std::string Image = Options.Image.empty() ? std::string(HOSTVM_SHELL_IMAGE) : Options.Image;
  std::error_code Ignored;
  if (!std::filesystem::is_regular_file(Image, Ignored)) {
    return Fail("no Shell image at " + Image + (Options.Image.empty() ? " (build the Shell, or name one with --image)" : ""),
                kSetUpError);
  }
  return StartImage(Options, Image);
}

// "boot-manager": the host platform's boot manager over the devices, with
// the Shell (and the front page application, when built) in a firmware
// volume.
int BootManagerCommand(const host::RunnerOptions &Options) {
  const std::string Shell = Options.Image.empty() ? std::string(HOSTVM_SHELL_IMAGE) : Options.Image;
  std::vector<host::ImageVolume::File> Files;
  Files.push_back({kShellFileGuid, EFI_FV_FILETYPE_APPLICATION, {}});
  if (!ReadWholeFile(Shell, Files.back().Image)) {
    return Fail("no Shell image at " + Shell, kSetUpError);
  }
#ifdef HOSTVM_FRONT_PAGE_IMAGE
  std::vector<uint8_t> FrontPage;
  if (ReadWholeFile(HOSTVM_FRONT_PAGE_IMAGE, FrontPage)) {
    Files.push_back({gBootMenuAppFileGuid, EFI_FV_FILETYPE_APPLICATION, std::move(FrontPage)});
  }
#endif
  return StartImage(Options, HOSTVM_BOOT_MANAGER_IMAGE, &Files);
}

// What lasts from one boot of a machine to the next, across its resets.
struct MachineLifetime {
  // The variables when no store file keeps them.
  host::MemoryVariableStore Store;
  // What is left of the scripted keys.
  host::KeyQueue Keys;
  bool KeysRead = false;
  // The reset that ended the last boot, if one did.
  std::optional<host::ResetRequest> Reset;
};

// The Shell's vendor GUID for its environment and its "ShellOpt" variable.
constexpr EFI_GUID kShellEnvironmentGuid = {0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};

// Gives every Shell of the boot the options that follow "--", as a launcher
// does: the volatile variable "ShellOpt", which a Shell reads as if the
// options followed its name on its command line. False with a reason when
// the variable cannot be written (a non-volatile one in the store, say).
bool SetShellOptions(host::Platform &Vm, const std::vector<std::string> &ShellOptions, std::string &Error) {
  if (ShellOptions.empty()) {
    return true;
  }
  std::u16string Line = host::ImageCommandLine("", ShellOptions);
  Line.erase(0, 1);  // the blank after the (empty) image name
  const EFI_STATUS Status =
      Vm.Vars().SetVariable(u"ShellOpt", &kShellEnvironmentGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                            Line.size() * sizeof(char16_t), Line.data());
  if (EFI_ERROR(Status)) {
    char Text[96];
    std::snprintf(Text, sizeof Text, "the Shell's options cannot be set in \"ShellOpt\": status 0x%" PRIX64,
                  static_cast<uint64_t>(Status));
    Error = Text;
    return false;
  }
  return true;
}

// The DXE phase of a whole boot: a platform whose memory, HOB list and boot
// mode are what the PEI phase handed over, the drivers of the DXE volumes
// its HOBs name dispatched, then the boot manager. Ends with the status of
// how that went.
int RunDxePhase(const host::RunnerOptions &Options, const void *Hobs,
                const std::vector<std::pair<uint64_t, uint64_t>> &Memory, std::FILE *Log, MachineLifetime &Life) {
  host::DxeHandOff HandOff;
  std::string Error;
  if (!host::ReadDxeHandOff(Hobs, Memory, HandOff, Error)) {
    return Fail("the DXE phase cannot start: " + Error, kSetUpError);
  }
  host::PlatformOptions Platform;
  Platform.VariablesFile = Options.VariablesFile;
  Platform.FixedClock = Options.FixedClock;
  Platform.VirtualClock = Options.VirtualClock;
  Platform.DebugLog = Log;
  Platform.SharedStore = Options.VariablesFile.empty() ? &Life.Store : nullptr;
  host::ApplyDxeHandOff(HandOff, Platform);
  // The configuration database is the one PEI built, served by its driver.
  return RunOnPlatform(Options, Platform, false, [&](host::Platform &Vm, host::PlatformDevices &) {
    host::RunOutcome Outcome;
    if (!SetShellOptions(Vm, Options.ImageOptions, Outcome.Error)) {
      Outcome.How = host::RunOutcome::Ending::NotLoaded;
      return Outcome;
    }
    host::DxeDispatcher Dispatcher(Vm);
    for (const auto &[Base, Length] : HandOff.Volumes) {
      std::string VolumeError;
      auto Volume = host::FirmwareVolume::FromMemory(
          {reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(Base)), static_cast<size_t>(Length)}, Vm.Boot(),
          VolumeError);
      if (Volume == nullptr || !Dispatcher.AddVolume(std::move(Volume))) {
        Outcome.How = host::RunOutcome::Ending::NotLoaded;
        Outcome.Error = "the DXE volume of the HOB list cannot be used: " + VolumeError;
        return Outcome;
      }
    }
    const size_t Started = Dispatcher.Dispatch();
    for (const std::string &Name : Dispatcher.Undispatched()) {
      std::fprintf(Log, "hostvm: the DXE driver %s was not dispatched: its dependencies are never met\n",
                   Name.c_str());
    }
    std::fprintf(Log, "hostvm: the DXE dispatch started %zu drivers; the boot manager starts\n", Started);
    // The boot manager, to which the DXE phase hands the machine; the
    // firmware volume's Shell is one of its boot options.
    Outcome = Vm.Run(HOSTVM_BOOT_MANAGER_IMAGE, host::ImageCommandLine(HOSTVM_BOOT_MANAGER_IMAGE, {"-firmware-shell"}));
    if (Outcome.How == host::RunOutcome::Ending::Reset) {
      Life.Reset = Outcome.Reset;
    }
    return Outcome;
  }, &Life.Keys);
}

// Whether a firmware image goes on past its boot volume (with the DXE
// volume): then the boot goes on past PEI.
bool HoldsDxeVolume(const std::vector<uint8_t> &Image) {
  EFI_FIRMWARE_VOLUME_HEADER Header;
  if (Image.size() < sizeof Header) {
    return false;
  }
  std::memcpy(&Header, Image.data(), sizeof Header);
  return Header.Signature == EFI_FVH_SIGNATURE && Header.FvLength < Image.size();
}

// "boot": the PEI phase of a host firmware image, to the hand-off to DXE;
// when the image holds a DXE volume, the DXE phase and the boot manager.
int BootCommand(const host::RunnerOptions &Options) {
  std::ifstream In(Options.Image, std::ios::binary);
  if (!In) {
    return Fail("cannot read the firmware image " + Options.Image, kSetUpError);
  }
  std::vector<uint8_t> Image{std::istreambuf_iterator<char>(In), {}};
  const bool WholeBoot = HoldsDxeVolume(Image);
  if (!Options.DxeVolume.empty()) {
    std::ifstream Dxe(Options.DxeVolume, std::ios::binary);
    if (!Dxe || WholeBoot) {
      return Fail(WholeBoot ? "the firmware image holds a DXE volume of its own"
                            : "cannot read the DXE volume " + Options.DxeVolume,
                  kSetUpError);
    }
    Image.insert(Image.end(), std::istreambuf_iterator<char>(Dxe), {});
  }
  std::FILE *Log = stderr;
  if (!Options.DebugLog.empty() && (Log = std::fopen(Options.DebugLog.c_str(), "wb")) == nullptr) {
    return Fail("cannot write the debug log " + Options.DebugLog, kSetUpError);
  }
  // Each line reaches the log as it is written, so that one who follows it
  // (a pipe, the boot benchmark) sees every phase when it ends.
  if (Log != stderr) {
    std::setvbuf(Log, nullptr, _IOLBF, 0);
  }
  host::Machine Vm;
  Vm.EchoDebugOutput(Log);
  host::PeiBootOptions Boot;
  Boot.DxeLoader = Options.DxeLoader;
  Boot.Reset = Options.ResetPpi;
  Boot.Decompress = Options.DecompressPpi;
  Boot.TemporaryRamSupport = Options.TemporaryRamPpi;
  for (uint32_t Cpu = 0; Cpu < Options.Cpus; Cpu++) {
    Boot.ApicIds.push_back(Cpu);
  }
  Boot.Serial = Log;
  Boot.Machine = Options.Machine;
  Boot.S3Resume = Options.S3Resume;
  Boot.ConfigurationValues = Options.PrintHobs;
  // The variables the PEI phase reads, from the store a DXE run keeps: a
  // copy of them, so that the DXE phase can take the file itself.
  host::MemoryVariableStore Snapshot;
  std::unique_ptr<host::Variables> Vars;
  if (!Options.VariablesFile.empty()) {
    std::string Error;
    auto Store = host::FileVariableStore::Open(Options.VariablesFile, Error);
    if (Store == nullptr) {
      return Fail(Error, kSetUpError);
    }
    if (Store->IgnoredBytes() != 0) {
      std::fprintf(stderr, "hostvm: the variable store %s: %s\n", Options.VariablesFile.c_str(),
                   Store->DamageReport().c_str());
    }
    for (const host::StoredVariable &Each : Store->Load()) {
      Snapshot.Write(Each);
    }
    Vars = std::make_unique<host::Variables>(Snapshot);
    Boot.Vars = Vars.get();
  }
  int DxeStatus = 0;
  MachineLifetime Life;
  // The machine's memory lasts across its resets (when the DXE phase runs).
  host::MachineRam Ram;
  if (WholeBoot) {
    Boot.Ram = &Ram;
  }
  if (!Options.KeysFile.empty()) {
    std::string Error;
    if (!host::ReadKeyScript(Options.KeysFile, Life.Keys, Error)) {
      return Fail(Error, kUsageError);
    }
  }
  if (WholeBoot) {
    Boot.Dxe = [&](const void *Hobs, const std::vector<std::pair<uint64_t, uint64_t>> &Memory,
                   const std::string &ConfigurationValues) {
      if (Options.PrintHobs) {
        std::fputs((host::FormatHobList(Hobs) + ConfigurationValues).c_str(), stdout);
        std::fflush(stdout);
      }
      DxeStatus = RunDxePhase(Options, Hobs, Memory, Log, Life);
    };
  }
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Image, Boot);
  // A reset of the DXE phase (other than a shutdown) boots the machine
  // again from the reset vector, with the same variables and what is left
  // of the keys, as often as --resets allows.
  for (uint32_t Resets = 0; Boot.Dxe && Life.Reset && Life.Reset->Type != EfiResetShutdown; Resets++) {
    if (Resets == Options.Resets) {
      std::fprintf(stderr, "hostvm: the machine reset %u times, as many as --resets allows\n", Resets);
      break;
    }
    // A warm reset starts the processors again and leaves the memory as it
    // was; a cold one is a power cycle, and a platform-specific reset is
    // done as a cold one. Non-volatile variables outlive
    // both, volatile variables neither.
    const bool Warm = Life.Reset->Type == EfiResetWarm;
    const std::string Reason = Life.Reset->Text();
    std::fprintf(Log, "hostvm: %s reset%s%s%s: the machine boots again %s\n", Life.Reset->TypeName(),
                 Reason.empty() ? "" : " (\"", Reason.c_str(), Reason.empty() ? "" : "\")",
                 Warm ? "with its memory as it was" : "with its memory cleared");
    if (!Warm) {
      Ram.Clear();
    }
    Life.Reset.reset();
    if (!Options.VariablesFile.empty()) {
      // The PEI phase reads the store as the last boot left it.
      std::string Error;
      auto Store = host::FileVariableStore::Open(Options.VariablesFile, Error);
      if (Store == nullptr) {
        return Fail(Error, kSetUpError);
      }
      Snapshot = host::MemoryVariableStore();
      for (const host::StoredVariable &Each : Store->Load()) {
        Snapshot.Write(Each);
      }
      Vars = std::make_unique<host::Variables>(Snapshot);
      Boot.Vars = Vars.get();
    }
    host::Machine Again;
    Again.EchoDebugOutput(Log);
    Outcome = host::BootPei(Again, Image, Boot);
  }
  for (const auto &Fault : Vm.Faults()) {
    std::fprintf(stderr, "hostvm: machine fault: %s\n", Fault.c_str());
  }
  if (Log != stderr) {
    std::fclose(Log);
  }
  switch (Outcome.How) {
    case host::PeiBootOutcome::Ending::NotStarted:
      return Fail(Outcome.Error, kSetUpError);
    case host::PeiBootOutcome::Ending::Halted:
      std::fprintf(stderr, "hostvm: the processor halted in the PEI phase\n");
      return kHalted;
    case host::PeiBootOutcome::Ending::Reset:
      return ReportReset(*Outcome.Reset, Outcome.Reset->Status);
    case host::PeiBootOutcome::Ending::WakingVector:
      if (Options.PrintHobs) {
        std::fputs(Outcome.HobList.c_str(), stdout);
      }
      std::fprintf(stderr, "hostvm: the S3 resume jumped to the %u-bit waking vector 0x%" PRIX64 "\n",
                   unsigned(Outcome.WakingVectorMode), Outcome.WakingVector);
      return host::kExitWakingVector;
    case host::PeiBootOutcome::Ending::HandedOff:
      break;
  }
  if (Boot.Dxe) {
    return DxeStatus;
  }
  if (Options.PrintHobs) {
    std::fputs((Outcome.HobList + Outcome.ConfigurationValues).c_str(), stdout);
  }
  return 0;
}

struct Command {
  const char *Name;
  int (*Run)(const host::RunnerOptions &Options);
};

constexpr Command kCommands[] = {
    {"run", RunCommand},
    {"shell", ShellCommand},
    {"boot", BootCommand},
    {"boot-manager", BootManagerCommand},
};

}  // namespace

// A sanitizer's report of a fault of the platform itself ends the run with a
// status no image gives.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() { return "exitcode=108"; }
extern "C" __attribute__((visibility("default"), used)) const char *__ubsan_default_options() { return "exitcode=108"; }
static_assert(host::kExitSanitizer == 108, "the sanitizers' exit code above");

#ifdef HOSTVM_STATIC
// The C library's start of a static program asks the kernel where the
// program's file lies (a readlink of /proc/self/exe, some 2% of a short
// run), for a $ORIGIN in library paths, which hostvm never uses: it names
// libcrypto by its soname and every image by its path. This answers "not
// known" without asking, as the library does when the link cannot be read.
extern "C" const char *_dl_get_origin(void) { return reinterpret_cast<const char *>(-1); }
#endif

int main(int Argc, char **Argv) {
  const std::vector<std::string> Arguments(Argv + 1, Argv + Argc);
  host::RunnerOptions Options;
  std::string Error;
  if (!host::ParseRunnerArguments(Arguments, Options, Error)) {
    std::fprintf(stderr, "hostvm: %s\n%s", Error.c_str(), host::RunnerUsage().c_str());
    return kUsageError;
  }
  if (Options.Help) {
    std::fputs(host::RunnerUsage().c_str(), stdout);
    return 0;
  }
  for (const auto &Each : kCommands) {
    if (Options.Command == Each.Name) {
      const int Status = Each.Run(Options);
      if (Status == host::kExitReset) {
        // A reset leaves the frames of the images and of the services they
        // were in (a form browser's pages, say) by a long jump: what those
        // frames held is unreachable by design, and the leak check at exit
        // would call it a fault of hostvm.
        std::fflush(nullptr);
        std::_Exit(Status);
      }
      return Status;
    }
  }
  return Fail("unknown command '" + Options.Command + "'", kUsageError);
}
