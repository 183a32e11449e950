// hostvm's command line: one table of options, each valid with the commands
// it names, so a new command adds rows rather than a new parser.
#include <HostRunner.h>
#include <HostFileSystem.h>
#include <HostTime.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace host {
namespace {

// Turns the argument list into a filled RunnerOptions, and the image path with its trailing
// options into the UTF-16 line that an image is given. ParseRunnerArguments settles the command
// first, because an option's validity depends on it, then looks up each option by exact name and
// splits off its value. The row's Apply checks that value and stores it in the caller's
// RunnerOptions, the state the handlers share. What follows "--" is stored unparsed in
// ImageOptions. ImageCommandLine does not depend on the parser, and the usage text is kept by hand
// beside the table.
struct OptionRow {
  // Compared whole with the text before any '=', so it includes the leading dashes, and no
  // abbreviation matches.
  std::string_view Name;
  // When true, the parser passes Apply a non-empty value. When false, it rejects "--name=value"
  // and passes an empty string, which those handlers ignore.
  bool TakesValue;
  // The commands that accept the option.
  std::array<std::string_view, 4> Commands;
  // Stores the value; false with a reason when it is not acceptable.
  bool (*Apply)(RunnerOptions &Options, const std::string &Value, std::string &Error);
};

// The first argument must equal one of these. OptionRow::Commands has room for the same four, so a
// fifth command that shares an option with the others needs that array enlarged too.
constexpr std::array<std::string_view, 4> kCommands = {"run", "shell", "boot", "boot-manager"};

// A handler that assigns lets the last use of a repeated option win, while one that calls
// push_back collects the uses in command-line order. The handlers capture nothing, which is what
// lets them convert to the plain function pointer in Apply. The array size must follow the number
// of rows: too small does not compile, and too large leaves blank rows with a null Apply at the
// end.
constexpr std::array<OptionRow, 34> kOptions = {{
    {"--vars", true, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.VariablesFile = Value;
       return true;
     }},
    {"--clock", true, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &Error) {
       if (Value == "host") {
         // Clears a time set by an earlier --clock, so "--clock 2017-05-03T14:07:00 --clock host"
         // ends with the host's clock.
         Options.FixedClock.reset();
         return true;
       }
       // Parsed into a local first, so a rejected time leaves FixedClock as it was.
       EFI_TIME Time;
       if (!RealTimeClock::Parse(Value, Time)) {
         Error = "--clock takes 'host' or a time such as 2017-05-03T14:07:00, not '" + Value + "'";
         return false;
       }
       Options.FixedClock = Time;
       return true;
     }},
    {"--virtual-clock", false, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.VirtualClock = true;
       return true;
     }},
    {"--debug-log", true, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.DebugLog = Value;
       return true;
     }},
    {"--keys", true, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.KeysFile = Value;
       return true;
     }},
    {"--fs", true, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &Error) {
       // Setting is dropped after the check. Parsing here only makes a bad specification fail on
       // the command line with the parser's own reason; Folders keeps the original text, which has
       // to be parsed again where it is used.
       FolderVolumeOptions Setting;
       if (!ParseFolderVolumeSpec(Value, Setting, Error)) {
         return false;
       }
       Options.Folders.push_back(Value);
       return true;
     }},
    {"--disk", true, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.Disks.push_back(Value);
       return true;
     }},
    {"--pci", true, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.PciDumps.push_back(Value);
       return true;
     }},
    {"--smbios", true, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.SmbiosDumps.push_back(Value);
       return true;
     }},
    {"--acpi", true, {"run", "shell", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.AcpiFolder = Value;
       return true;
     }},
    {"--fv", true, {"run", "shell", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.FirmwareVolumes.push_back(Value);
       return true;
     }},
    {"--pcd-database", true, {"run", "shell", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.PcdDatabase = Value;
       return true;
     }},
    {"--driver", true, {"run", "shell", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.Drivers.push_back(Value);
       return true;
     }},
    {"--serial", false, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.SerialPorts = true;
       return true;
     }},
    {"--network", true, {"run", "shell", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &Error) {
       // The parser fills Options.Network directly and supplies the reason for a failure, so its
       // result is passed on unchanged.
       return ParseNetworkOptions(Value, Options.Network, Error);
     }},
    {"--screen", false, {"run", "shell", "boot", "boot-manager"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.Screen = true;
       return true;
     }},
    {"--strict-ports", false, {"run", "shell"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.StrictPorts = true;
       return true;
     }},
    {"--hobs", false, {"boot"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.PrintHobs = true;
       return true;
     }},
    {"--no-dxe-loader", false, {"boot"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       // This switch and the other --no- ones clear a field, so they have an effect only when
       // RunnerOptions starts with that field true.
       Options.DxeLoader = false;
       return true;
     }},
    {"--reset-ppi", false, {"boot"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.ResetPpi = true;
       return true;
     }},
    {"--decompress-ppi", false, {"boot"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.DecompressPpi = true;
       return true;
     }},
    {"--temporary-ram-ppi", false, {"boot"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.TemporaryRamPpi = true;
       return true;
     }},
    {"--cpus", true, {"boot"},
     [](RunnerOptions &Options, const std::string &Value, std::string &Error) {
       char *End = nullptr;
       unsigned long Count = std::strtoul(Value.c_str(), &End, 10);
       // End stops at the first character that is not part of the number, so "4x" and "0x10" are
       // refused, as is text without digits. A number too large for strtoul comes back as
       // ULONG_MAX and "-1" wraps to the same value; both then fail the upper limit.
       if (Value.empty() || *End != 0 || Count == 0 || Count > 512) {
         Error = "--cpus takes a processor count from 1 to 512";
         return false;
       }
       Options.Cpus = static_cast<uint32_t>(Count);
       return true;
     }},
    {"--machine", true, {"boot"},
     [](RunnerOptions &Options, const std::string &Value, std::string &Error) {
       // ParseMachineType gives no reason of its own, so the message is written here. It stores
       // the host bridge straight into Options.
       if (!ParseMachineType(Value, Options.Machine.HostBridge)) {
         Error = "--machine takes q35 or pc, not '" + Value + "'";
         return false;
       }
       return true;
     }},
    {"--memory", true, {"boot"},
     [](RunnerOptions &Options, const std::string &Value, std::string &Error) {
       uint64_t Bytes = 0;
       // The size must parse before Bytes means anything, hence the order of the tests. The limits
       // are 16 MiB and 64 TiB, both inclusive, in multiples of 4096 bytes: 16388K is 4097 pages
       // and passes, while 16386K ends in half a page and fails.
       if (!ParseMemorySize(Value, Bytes) || Bytes < (16u << 20) || Bytes % 4096 != 0 || Bytes > (1ull << 46)) {
         Error = "--memory takes a RAM size of at least 16M in whole pages (a number of MiB, or with K, M or G), "
                 "not '" + Value + "'";
         return false;
       }
       Options.Machine.RamSize = Bytes;
       return true;
     }},
    {"--max-ram-below-4g", true, {"boot"},
     [](RunnerOptions &Options, const std::string &Value, std::string &Error) {
       uint64_t Bytes = 0;
       // Exactly 4 GiB is allowed. The limit needs the 64-bit literal, because 4 shifted left by
       // 30 in 32 bits would be 0 and every size would be refused. The value is not compared with
       // --memory here, so the two options may come in either order.
       if (!ParseMemorySize(Value, Bytes) || Bytes < (16u << 20) || Bytes % 4096 != 0 || Bytes > (4ull << 30)) {
         Error = "--max-ram-below-4g takes a size from 16M to 4G in whole pages, not '" + Value + "'";
         return false;
       }
       Options.Machine.MaxRamBelow4G = Bytes;
       return true;
     }},
    {"--fw-cfg", true, {"boot"},
     [](RunnerOptions &Options, const std::string &Value, std::string &Error) {
       FwCfgFile File;
       if (!ParseFwCfgFile(Value, File, Error)) {
         return false;
       }
       // Appended only after a successful parse, so a bad specification adds no entry. Repeated
       // options keep their order, and names are not checked for duplicates here.
       Options.Machine.Files.push_back(std::move(File));
       return true;
     }},
    {"--no-fw-cfg", false, {"boot"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       // Independent of --fw-cfg: files already collected stay in Machine.Files, and later ones
       // are still added.
       Options.Machine.FwCfg = false;
       return true;
     }},
    {"--no-fw-cfg-dma", false, {"boot"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.Machine.FwCfgDma = false;
       return true;
     }},
    {"--xen", false, {"boot"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.Machine.Xen = true;
       return true;
     }},
    {"--dxe-volume", true, {"boot"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       Options.DxeVolume = Value;
       return true;
     }},
    {"--s3-resume", false, {"boot"},
     [](RunnerOptions &Options, const std::string &, std::string &) {
       Options.S3Resume = true;
       return true;
     }},
    {"--resets", true, {"boot"},
     [](RunnerOptions &Options, const std::string &Value, std::string &Error) {
       char *End = nullptr;
       unsigned long Count = std::strtoul(Value.c_str(), &End, 10);
       // Unlike --cpus, zero is accepted here. The End test and the upper limit refuse trailing
       // text, overflow and "-1" in the same way.
       if (Value.empty() || *End != 0 || Count > 1000) {
         Error = "--resets takes a count from 0 to 1000";
         return false;
       }
       Options.Resets = static_cast<uint32_t>(Count);
       return true;
     }},
    {"--image", true, {"shell", "boot-manager"},
     [](RunnerOptions &Options, const std::string &Value, std::string &) {
       // Only shell and boot-manager have this option; run and boot fill the same field from their
       // positional argument.
       Options.Image = Value;
       return true;
     }},
}};

// A row that names fewer than four commands has empty strings in the remaining places. They match
// nothing, because the parser calls this only with a command found in kCommands.
bool Accepts(const OptionRow &Row, std::string_view Command) {
  for (auto Name : Row.Commands) {
    if (Name == Command) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Arguments starts with the command, not the program name. Fields whose options are absent keep
// the values the caller passed in, so defaults must be set beforehand. On failure Error holds the
// reason, but options handled before the bad one have already been applied, so Options should not
// be used then. A true result with Help set does not promise a command or an image.
bool ParseRunnerArguments(std::span<const std::string> Arguments, RunnerOptions &Options, std::string &Error) {
  if (Arguments.empty()) {
    Error = "no command given";
    return false;
  }
  // Checked before the command is stored, so plain help succeeds with Command untouched. The bare
  // word "help" counts only in this first place.
  if (Arguments[0] == "--help" || Arguments[0] == "-h" || Arguments[0] == "help") {
    Options.Help = true;
    return true;
  }
  Options.Command = Arguments[0];
  bool Known = false;
  for (auto Name : kCommands) {
    Known = Known || Name == Options.Command;
  }
  if (!Known) {
    Error = "unknown command '" + Options.Command + "'";
    return false;
  }
  for (size_t Index = 1; Index < Arguments.size(); Index++) {
    const std::string &Argument = Arguments[Index];
    // Must come before the option branch, which would look up "--" as a name and report it as
    // unknown. With nothing after it, ImageOptions becomes empty.
    if (Argument == "--") {
      Options.ImageOptions.assign(Arguments.begin() + static_cast<std::ptrdiff_t>(Index) + 1, Arguments.end());
      break;
    }
    if (Argument == "--help" || Argument == "-h") {
      // Parsing goes on, so a wrong option after --help is still an error.
      Options.Help = true;
      continue;
    }
    // A lone "-" is not an option and is handled below as a positional argument.
    if (Argument.size() > 1 && Argument[0] == '-') {
      // "--name=value" or "--name value".
      const auto Equals = Argument.find('=');
      // Without '=', Equals is npos and substr returns the whole argument. Only the first '='
      // splits: "--fw-cfg=name=a,string=b" gives the name "--fw-cfg" and the value
      // "name=a,string=b".
      const std::string Name = Argument.substr(0, Equals);
      const OptionRow *Row = nullptr;
      // The scan does not stop at a match, so if two rows shared a name the later one would win.
      // Names therefore have to be unique, even for options of different commands.
      for (const auto &Candidate : kOptions) {
        if (Candidate.Name == Name) {
          Row = &Candidate;
        }
      }
      // An option that exists but belongs to another command gets the same message as an unknown
      // one, which is why the message names the command.
      if (Row == nullptr || !Accepts(*Row, Options.Command)) {
        Error = "unknown option '" + Name + "' for '" + Options.Command + "'";
        return false;
      }
      std::string Value;
      if (Row->TakesValue) {
        if (Equals != std::string::npos) {
          Value = Argument.substr(Equals + 1);
        } else if (Index + 1 < Arguments.size()) {
          // Consumes the next argument whatever it looks like: "--vars --serial" makes "--serial"
          // the file name, and a "--" in this place is a value, not the separator.
          Value = Arguments[++Index];
        } else {
          Error = Name + " needs a value";
          return false;
        }
        // Catches both "--vars=" and an empty following argument, so handlers of options with
        // values need not deal with an empty string.
        if (Value.empty()) {
          Error = Name + " needs a value";
          return false;
        }
      } else if (Equals != std::string::npos) {
        Error = Name + " takes no value";
        return false;
      }
      if (!Row->Apply(Options, Value, Error)) {
        return false;
      }
      continue;
    }
    // The first positional argument becomes the image, before or after options. A second one, or
    // any for shell and boot-manager, falls through to the error below.
    if ((Options.Command == "run" || Options.Command == "boot") && Options.Image.empty()) {
      Options.Image = Argument;
      continue;
    }
    Error = "unexpected argument '" + Argument + "' (image options go after --)";
    return false;
  }
  // Must precede the image checks, so that "run --help" succeeds without an image.
  if (Options.Help) {
    return true;
  }
  if (Options.Command == "run" && Options.Image.empty()) {
    Error = "'run' needs an image file";
    return false;
  }
  if (Options.Command == "boot" && Options.Image.empty()) {
    Error = "'boot' needs a firmware image";
    return false;
  }
  return true;
}

// Nothing ties this text to kOptions, so a new or changed row needs its lines here as well,
// including the accepted commands and any default it quotes.
std::string RunnerUsage() {
  return "usage: hostvm run IMAGE [options] [-- IMAGE-OPTIONS]\n"
         "       hostvm shell [options] [-- SHELL-OPTIONS]\n"
         "       hostvm boot FIRMWARE-IMAGE [options] [--hobs] [--no-dxe-loader] [--reset-ppi]\n"
         "                   [--decompress-ppi] [--temporary-ram-ppi] [--cpus N] [--resets N]\n"
         "                   [--machine q35|pc] [--memory SIZE] [--fw-cfg FILE-SPEC] ...\n"
         "                   [-- SHELL-OPTIONS]\n"
         "       hostvm boot-manager [options]\n"
         "  Starts a host image or a PE32+ UEFI image (shell: the Shell image); the\n"
         "  run's exit status is the low byte of the status the image returns.\n"
         "  boot runs the PEI phase of a host firmware image; with a DXE volume after the boot\n"
         "  volume (build/host/Volumes/FIRMWARE.fd) then the DXE phase and the boot manager.\n"
         "  A boot volume alone ends with status 0 at the hand-off to DXE; either ends with\n"
         "  109 when the processor halts. The options after -- go to every Shell the boot\n"
         "  starts (the volatile variable ShellOpt), such as -delay 0.\n"
         "  boot-manager connects the devices, keeps the boot options in step with them and\n"
         "  boots a Key#### hot key's option, BootNext, or BootOrder's until one succeeds,\n"
         "  else the front page application or the Shell from the firmware volume.\n"
         "options:\n"
         "  --vars FILE        the variable store (default: a fresh store in memory)\n"
         "  --clock host|YYYY-MM-DDTHH:MM:SS\n"
         "                     the real-time clock: the host's, or fixed at a time\n"
         "  --virtual-clock    time jumps to the next timer deadline while the code waits\n"
         "  --debug-log FILE   where the debug port's text goes (default: standard error)\n"
         "  --keys FILE        keystrokes for the console, with <ENTER>, <ESC>, <F1>...\n"
         "                     (default: the terminal, or standard input)\n"
         "  --fs DIR[,size=N][,free=N][,ro]\n"
         "                     a host folder as a file system (repeatable; the first is FS0),\n"
         "                     with its size and free space (bytes, or 64K, 64M, 1G) and\n"
         "                     read-only\n"
         "  --disk IMAGE       a raw disk image as a SATA disk (repeatable)\n"
         "  --smbios FILE      an SMBIOS table dump (dmidecode --dump-bin) in the configuration table\n"
         "  --acpi DIR         the ACPI table protocols, each table installed also written into DIR\n"
         "  --pci FILE         the PCI functions of a configuration-space dump (lspci -x text; repeatable)\n"
         "  --driver FILE      a driver image started before the image (repeatable, in order)\n"
         "  --fv VOLUME        the images' devices carry the firmware volume protocol of VOLUME\n"
         "  --pcd-database FILE  the configuration database's PEI part (PcdTool's) in its HOB; the\n"
         "                     configuration values then come from the Ledgrin driver, not a stand-in\n"
         "  --serial           two serial ports, their line settings kept\n"
         "  --network sim|loopback[,cards=N][,unplugged=I][,boot=FILE]\n"
         "                     network cards on the simulated network or the host's\n"
         "                     loopback (UDP to 127.0.0.1 only); with boot=, each card's\n"
         "                     network boot agent serves FILE (the rest of the text)\n"
         "  --screen           print the final screen at the end instead of a transcript\n"
         "  --strict-ports     an access to a port no device claims is a fault (default: it\n"
         "                     reads all ones and is noted once per port on the debug log)\n"
         "  --image FILE       (shell, boot-manager) the Shell image to start (or to put in the\n"
         "                     firmware volume) instead of the default\n"
         "  --hobs             (boot) print the HOB list that the DXE loader receives and the\n"
         "                     configuration values of that moment\n"
         "  --no-dxe-loader    (boot) give the PEI phase no DXE loader\n"
         "  --reset-ppi        (boot) the reset PPIs: a reset ends the run\n"
         "  --decompress-ppi   (boot) the decompression PPI for compressed sections, and the\n"
         "                     extraction PPI of the host's test encoding of GUID-defined ones\n"
         "  --temporary-ram-ppi (boot) the reset-vector stage moves temporary RAM itself\n"
         "  --resets N         (boot) how many resets boot the machine again (default 8)\n"
         "  --cpus N           (boot) the machine's processors (default 1); the serial port's\n"
         "                     text (exception dumps) goes where the debug log goes\n"
         "                     (with --vars, the PEI phase reads that store's variables)\n"
         "  --machine q35|pc   (boot) the machine type: host bridge 0x29C0 (default) or 0x1237\n"
         "  --memory SIZE      (boot) the RAM (default 128M; MiB, or with K, M or G), split\n"
         "                     below and above 4 GiB as the hypervisor splits it for the type\n"
         "  --max-ram-below-4g SIZE  (boot) the most RAM below 4 GiB\n"
         "  --fw-cfg name=NAME,file=PATH|string=TEXT\n"
         "                     (boot) a file of the firmware configuration device (repeatable)\n"
         "  --no-fw-cfg        (boot) a machine without the firmware configuration device\n"
         "  --no-fw-cfg-dma    (boot) the configuration device without its DMA interface\n"
         "  --xen              (boot) a Xen guest: its CPUID leaves and information page\n"
         "  --s3-resume        (boot) the machine wakes from S3 (CMOS register 0x0F = 0xFE)\n"
         "  --dxe-volume FILE  (boot) a DXE volume put where a whole image's goes (0x2000000),\n"
         "                     for the PEI phase alone\n";
}

// Builds the image's file name followed by its options, separated by spaces, and converts the
// result from UTF-8 to 16-bit characters. For "build/Shell.efi" with "-delay" and "0" the text is
// "Shell.efi -delay 0".
std::u16string ImageCommandLine(const std::string &Image, const std::vector<std::string> &Options) {
  // Keeps what follows the last '/'. In "build/Shell.efi" the slash is at 5, so the copy starts at
  // 6; without a slash it starts at 0.
  std::string Line = Image.substr(Image.find_last_of('/') == std::string::npos ? 0 : Image.find_last_of('/') + 1);
  for (const auto &Option : Options) {
    // Quotes keep an option with blanks in one piece and make an empty one visible, so "a b" and
    // an empty option are appended as "a b" "" with their quotes.
    const bool Quote = Option.empty() || Option.find_first_of(" \t") != std::string::npos;
    Line += ' ';
    Line += Quote ? "\"" + Option + "\"" : Option;
  }
  // The options are UTF-8 on the host side; characters beyond the 16-bit
  // range cannot be carried and become U+FFFD.
  std::u16string Wide;
  // The step is left out of the loop header because it depends on how many bytes each character
  // used.
  for (size_t Index = 0; Index < Line.size();) {
    const auto Lead = static_cast<unsigned char>(Line[Index]);
    // The high bits of the lead byte give the sequence length: 110 for two bytes, 1110 for three,
    // 11110 for four. A stray continuation byte or another invalid lead also gets length 1 and is
    // told apart from ASCII by the test for Good.
    const size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 1;
    uint32_t Value = Length == 1 ? Lead : Length == 2 ? (Lead & 0x1F) : Length == 3 ? (Lead & 0x0F) : (Lead & 0x07);
    // The length test comes before any following byte is read, so a sequence cut off at the end of
    // the line does not read past it.
    bool Good = Index + Length <= Line.size() && (Length > 1 || Lead < 0x80);
    for (size_t Step = 1; Good && Step < Length; Step++) {
      const auto Next = static_cast<unsigned char>(Line[Index + Step]);
      Good = (Next >> 6) == 0x2;
      // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x02 to 0x82 to
      // 0x20AC, the euro sign.
      Value = Value << 6 | (Next & 0x3F);
    }
    Wide.push_back(Good && Value <= 0xFFFF ? static_cast<char16_t>(Value) : u'\xFFFD');
    // A well-formed four-byte character is skipped whole and yields a single U+FFFD. After a
    // malformed sequence only one byte is skipped, so decoding resumes at the next possible lead;
    // a trailing E2 82 therefore yields two replacements.
    Index += Good ? Length : 1;
  }
  // The terminator is part of the string, so size() is one more than the number of characters and
  // covers the null when the buffer is copied by size.
  Wide.push_back(0);
  return Wide;
}

}  // namespace host
