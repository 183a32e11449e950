// The key-script reader: UTF-8 text and angle-bracket escapes to keystrokes.
#include <HostKeyScript.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace host {
namespace {

// Scan codes of the simple text input protocol.
constexpr uint16_t kScanUp = 0x01, kScanDown = 0x02, kScanRight = 0x03, kScanLeft = 0x04;
constexpr uint16_t kScanHome = 0x05, kScanEnd = 0x06, kScanInsert = 0x07, kScanDelete = 0x08;
constexpr uint16_t kScanPageUp = 0x09, kScanPageDown = 0x0A, kScanF1 = 0x0B, kScanEsc = 0x17;
// Shift state: the state is valid, and the left control key is held.
constexpr uint32_t kControlHeld = 0x80000000u | 0x00000004u;

struct NamedKey {
  std::string_view Name;
  KeyStroke Key;
};

constexpr std::array<NamedKey, 15> kNamedKeys = {{
    {"WAIT", {0, 0, 0, true}},
    {"ESC", {kScanEsc, 0, 0}},
    {"ENTER", {0, u'\r', 0}},
    {"TAB", {0, u'\t', 0}},
    {"BS", {0, 0x08, 0}},
    {"UP", {kScanUp, 0, 0}},
    {"DOWN", {kScanDown, 0, 0}},
    {"LEFT", {kScanLeft, 0, 0}},
    {"RIGHT", {kScanRight, 0, 0}},
    {"HOME", {kScanHome, 0, 0}},
    {"END", {kScanEnd, 0, 0}},
    {"INS", {kScanInsert, 0, 0}},
    {"DEL", {kScanDelete, 0, 0}},
    {"PGUP", {kScanPageUp, 0, 0}},
    {"PGDN", {kScanPageDown, 0, 0}},
}};

// Whether the text between angle brackets has the shape of an escape name:
// upper-case letters and digits, optionally "CTRL-" and one letter.
bool LooksLikeEscape(std::string_view Name) {
  if (Name.empty() || Name.size() > 8) {
    return false;
  }
  if (Name.size() == 6 && Name.substr(0, 5) == "CTRL-") {
    return true;
  }
  for (char Char : Name) {
    if (!((Char >= 'A' && Char <= 'Z') || (Char >= '0' && Char <= '9'))) {
      return false;
    }
  }
  return Name[0] >= 'A' && Name[0] <= 'Z';
}

// The key an escape name stands for; false when it names none.
bool EscapeKey(std::string_view Name, KeyStroke &Key) {
  for (const auto &Named : kNamedKeys) {
    if (Named.Name == Name) {
      Key = Named.Key;
      return true;
    }
  }
  if (Name.size() >= 2 && Name.size() <= 3 && Name[0] == 'F') {
    unsigned Number = 0;
    for (char Char : Name.substr(1)) {
      if (Char < '0' || Char > '9') {
        return false;
      }
      Number = Number * 10 + static_cast<unsigned>(Char - '0');
    }
    if (Number >= 1 && Number <= 12 && Name[1] != '0') {
      Key = {static_cast<uint16_t>(kScanF1 + Number - 1), 0, 0};
      return true;
    }
    return false;
  }
  if (Name.size() == 6 && Name.substr(0, 5) == "CTRL-") {
    char Letter = Name[5];
    if (Letter >= 'A' && Letter <= 'Z') {
      Letter = static_cast<char>(Letter - 'A' + 'a');
    }
    if (Letter >= 'a' && Letter <= 'z') {
      Key = {0, static_cast<char16_t>(Letter), kControlHeld};
      return true;
    }
  }
  return false;
}

// Decodes one UTF-8 character at Text[Index]; false when it is malformed or
// lies beyond the 16-bit range that UCS-2 keys can carry.
bool DecodeUtf8(std::string_view Text, size_t &Index, char16_t &Out) {
  const auto Lead = static_cast<unsigned char>(Text[Index]);
  unsigned Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : 0;
  if (Length == 0 || Index + Length > Text.size()) {
    return false;
  }
  uint32_t Value = Length == 1 ? Lead : Length == 2 ? (Lead & 0x1F) : (Lead & 0x0F);
  for (unsigned Step = 1; Step < Length; Step++) {
    const auto Next = static_cast<unsigned char>(Text[Index + Step]);
    if ((Next >> 6) != 0x2) {
      return false;
    }
    Value = Value << 6 | (Next & 0x3F);
  }
  // Over-long forms and surrogates are not characters.
  if ((Length == 2 && Value < 0x80) || (Length == 3 && (Value < 0x800 || (Value >= 0xD800 && Value <= 0xDFFF)))) {
    return false;
  }
  Index += Length;
  Out = static_cast<char16_t>(Value);
  return true;
}

// A pointer escape: 1 with its events appended, 0 when Name is no pointer
// escape, -1 when it is one but malformed. Held is the left button's state.
int PointerEscape(std::string_view Name, bool &Held, KeyQueue &Out) {
  KeyStroke Event;
  Event.Pointer = true;
  if (Name == "PRESS" || Name == "RELEASE") {
    Held = Name == "PRESS";
    Event.LeftButton = Held;
    Out.push_back(Event);
    return 1;
  }
  if (Name == "CLICK") {
    Event.LeftButton = true;
    Out.push_back(Event);
    Event.LeftButton = Held = false;
    Out.push_back(Event);
    return 1;
  }
  if (Name.substr(0, 5) != "MOVE ") {
    return 0;
  }
  int32_t Values[2];
  std::string_view Rest = Name.substr(5);
  for (int32_t &Value : Values) {
    const bool Negative = !Rest.empty() && Rest[0] == '-';
    Rest.remove_prefix(Negative ? 1 : 0);
    size_t Digits = 0;
    int64_t Number = 0;
    while (Digits < Rest.size() && Rest[Digits] >= '0' && Rest[Digits] <= '9' && Digits < 9) {
      Number = Number * 10 + (Rest[Digits] - '0');
      Digits++;
    }
    if (Digits == 0 || (Digits < Rest.size() && Rest[Digits] != ' ')) {
      return -1;
    }
    Value = static_cast<int32_t>(Negative ? -Number : Number);
    Rest.remove_prefix(Digits < Rest.size() ? Digits + 1 : Digits);
  }
  if (!Rest.empty()) {
    return -1;
  }
  Event.MoveX = Values[0];
  Event.MoveY = Values[1];
  Event.LeftButton = Held;
  Out.push_back(Event);
  return 1;
}

}  // namespace

bool ParseKeyScript(std::string_view Script, KeyQueue &Keys, std::string &Error) {
  KeyQueue Parsed;
  bool Held = false;  // the pointer's left button
  unsigned Line = 1;
  size_t Index = 0;
  while (Index < Script.size()) {
    const char Char = Script[Index];
    if (Char == '\n' || Char == '\r') {
      // "\r\n", "\n" and "\r" are each one Enter.
      Index += (Char == '\r' && Index + 1 < Script.size() && Script[Index + 1] == '\n') ? 2 : 1;
      Parsed.push_back({0, u'\r', 0});
      Line++;
      continue;
    }
    if (Char == '<') {
      const size_t Close = Script.find('>', Index + 1);
      if (Close != std::string_view::npos) {
        const std::string_view Name = Script.substr(Index + 1, Close - Index - 1);
        const int Pointer = PointerEscape(Name, Held, Parsed);
        if (Pointer < 0) {
          Error = "line " + std::to_string(Line) + ": malformed pointer escape <" + std::string(Name) + ">";
          return false;
        }
        if (Pointer > 0) {
          Index = Close + 1;
          continue;
        }
        if (LooksLikeEscape(Name)) {
          KeyStroke Key;
          if (!EscapeKey(Name, Key)) {
            Error = "line " + std::to_string(Line) + ": unknown key <" + std::string(Name) + ">";
            return false;
          }
          Parsed.push_back(Key);
          Index = Close + 1;
          continue;
        }
      }
    }
    if (Char == 0x1B) {
      Parsed.push_back({kScanEsc, 0, 0});
      Index++;
      continue;
    }
    char16_t Decoded;
    if (!DecodeUtf8(Script, Index, Decoded)) {
      Error = "line " + std::to_string(Line) + ": not UTF-8 text, or a character beyond U+FFFF";
      return false;
    }
    Parsed.push_back({0, Decoded, 0});
  }
  Keys.insert(Keys.end(), Parsed.begin(), Parsed.end());
  return true;
}

bool ReadKeyScript(const std::string &Path, KeyQueue &Keys, std::string &Error) {
  std::error_code Ignored;
  std::ifstream File(Path, std::ios::binary);
  if (!File || std::filesystem::is_directory(Path, Ignored)) {
    Error = "cannot read the key file " + Path;
    return false;
  }
  // Read as a stream: the file may be a pipe or a device without an end.
  std::string Text;
  char Chunk[65536];
  while (File.read(Chunk, sizeof Chunk) || File.gcount() > 0) {
    Text.append(Chunk, static_cast<size_t>(File.gcount()));
    if (Text.size() > kMaxKeyScriptSize) {
      Error = "the key file " + Path + " is larger than " + std::to_string(kMaxKeyScriptSize >> 20) +
              " MiB, more than a key script holds";
      return false;
    }
  }
  if (File.bad()) {
    Error = "cannot read the key file " + Path;
    return false;
  }
  if (!ParseKeyScript(Text, Keys, Error)) {
    Error = Path + ": " + Error;
    return false;
  }
  return true;
}

}  // namespace host
