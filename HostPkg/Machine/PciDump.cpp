// Configuration spaces read from dump files in the text form of "lspci -x".
#include <HostPci.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace host {
namespace {

// Reads Digits hexadecimal digits at Text[At]; false when one is missing.
bool Hex(const std::string &Text, size_t At, size_t Digits, unsigned &Value) {
  Value = 0;
  for (size_t Index = 0; Index < Digits; Index++) {
    if (At + Index >= Text.size() || !std::isxdigit(static_cast<unsigned char>(Text[At + Index]))) {
      return false;
    }
    const char Digit = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[At + Index])));
    // Letters were folded to lower case above, and digits sort before them. "1F" gives 1, then 1 *
    // 16 + 15 = 31.
    Value = Value * 16 + static_cast<unsigned>(Digit <= '9' ? Digit - '0' : Digit - 'a' + 10);
  }
  return true;
}

// "BB:DD.F" (after an optional "SSSS:") at the start of Line, followed by the
// end or a blank.
bool ParseAddress(const std::string &Line, PciDumpFunction &Out, std::string &Error) {
  size_t At = 0;
  unsigned Segment = 0, Bus = 0, Device = 0, Function = 0;
  // Only the form with a segment has a colon at index 4; the short form has its colon at index 2.
  if (Line.size() > 4 && Line[4] == ':') {
    if (!Hex(Line, 0, 4, Segment)) {
      return false;
    }
    At = 5;
  }
  if (!Hex(Line, At, 2, Bus) || Line.size() <= At + 2 || Line[At + 2] != ':' || !Hex(Line, At + 3, 2, Device) ||
      Line.size() <= At + 5 || Line[At + 5] != '.' || !Hex(Line, At + 6, 1, Function) ||
      (Line.size() > At + 7 && Line[At + 7] != ' ')) {
    return false;
  }
  // Error is set only here, for a well-formed address that is out of range. A line of another
  // shape returns false with Error untouched, and the caller tells the two apart by that.
  if (Segment != 0 || Device > 0x1F || Function > 7) {
    Error = "no such function in segment 0: " + Line.substr(0, At + 7);
    return false;
  }
  Out.Bus = static_cast<uint8_t>(Bus);
  Out.Device = static_cast<uint8_t>(Device);
  Out.Function = static_cast<uint8_t>(Function);
  return true;
}

}  // namespace

// A function line appends an entry to Out, and the byte rows after it fill that entry. Out is not
// cleared first and keeps what was read before a failure. Error should be empty on entry, because
// its being empty is tested below.
bool LoadPciDump(const std::string &Path, std::vector<PciDumpFunction> &Out, std::string &Error) {
  std::ifstream File(Path);
  if (!File) {
    Error = "cannot read the PCI dump " + Path;
    return false;
  }
  std::set<std::tuple<uint8_t, uint8_t, uint8_t>> Seen;
  std::string Line;
  for (unsigned Number = 1; std::getline(File, Line); Number++) {
    const std::string Where = Path + " line " + std::to_string(Number) + ": ";
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    if (Line.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    const size_t Colon = Line.find(':');
    // One to three characters, a colon and a space mark a byte row. In "00:1f.3" a digit follows
    // the colon, and with a segment the first colon is at index 4, so neither is taken for a row.
    if (Colon != std::string::npos && Colon >= 1 && Colon <= 3 && Line.size() > Colon + 1 && Line[Colon + 1] == ' ') {
      // A row of bytes: "OOO: xx xx ...".
      unsigned Offset = 0;
      if (!Hex(Line, 0, Colon, Offset) || Out.empty()) {
        Error = Where + (Out.empty() ? "bytes before the first function" : "malformed offset");
        return false;
      }
      std::istringstream Bytes(Line.substr(Colon + 1));
      std::string Byte;
      while (Bytes >> Byte) {
        unsigned Value = 0;
        if (Byte.size() != 2 || !Hex(Byte, 0, 2, Value)) {
          Error = Where + "malformed byte '" + Byte + "'";
          return false;
        }
        // Tested for each byte, as a row can start inside the space and run out of it: at FF8
        // eight bytes fit and a ninth is refused.
        if (Offset >= PciFunction::kSpaceSize) {
          Error = Where + "bytes past the 4 KiB configuration space";
          return false;
        }
        Out.back().Space->Set(static_cast<uint16_t>(Offset++), 1, Value);
      }
      continue;
    }
    PciDumpFunction Next{};
    if (!ParseAddress(Line, Next, Error)) {
      if (Error.empty()) {
        Error = Where + "neither a function nor a row of bytes";
      } else {
        Error = Where + Error;
      }
      return false;
    }
    if (!Seen.insert({Next.Bus, Next.Device, Next.Function}).second) {
      Error = Where + "the function is given twice";
      return false;
    }
    Next.Space = std::make_unique<PciFunction>(0, 0, 0);
    // Nothing of a dump is writable, the command register included.
    Next.Space->SetWritable(PciFunction::kCommand, 2, 0);
    // Clears the vendor and device ids, so that they come from the dump's rows alone.
    Next.Space->Set(PciFunction::kVendorId, 4, 0);
    Out.push_back(std::move(Next));
  }
  return true;
}

}  // namespace host
