// Checks that a line's environment references, when planned over a table of
// the names, come out as trying every name in the list's order gives them.
// The input is lines of bytes (each byte one character): every line but the
// last is a variable "name=value" of the list, in order ("name" alone is an
// entry without a value); the last one is the command line. Names and values
// may hold '%', '^' and '"', and a name may stand twice. Aborts when the two
// lines, or their statuses, differ.
#include "FuzzPlatform.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../CommandLineExpansion.h"

namespace {

// Up to this many variables; the rest of the input is the line.
constexpr size_t kMaxVariables = 24;
// The longest a line may grow to by its replacements for the input to be
// tried: values that bring in references can multiply the line once per
// variable, and trying every name on such a line takes seconds.
constexpr size_t kMaxGrownLine = 1 << 16;

struct Variable {
  std::u16string Key;
  std::u16string Value;
  bool HasValue = false;
  ENV_VAR_ENTRY Entry{};
};

// The line after the replacement, and whether it succeeded.
struct Outcome {
  bool Succeeded;
  std::u16string Line;
  bool operator==(const Outcome &) const = default;
};

// Whether replacing the references of a line of Length characters with
// Variables may give more than kMaxGrownLine characters: each "%key%"
// becomes the value, so a variable's turn multiplies the line's length by
// at most its value's length over its reference's, and only values holding
// a '%' bring in references for the turns after them.
bool MayGrowTooLong(size_t Length, const std::vector<Variable> &Variables) {
  double Bound = Length;
  double Largest = 1;
  for (const Variable &Each : Variables) {
    const double Factor = std::max(1.0, double(Each.Value.size()) / double(Each.Key.size() + 2));
    if (Each.Value.find(u'%') != std::u16string::npos) {
      Bound *= Factor;
    } else {
      Largest = std::max(Largest, Factor);
    }
  }
  return Bound * Largest > kMaxGrownLine;
}

Outcome Replace(const std::u16string &Text, LIST_LINK *List, BOOLEAN Planned) {
  auto *Line = (CHAR16 *)AllocatePoolCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str());
  Outcome Result{ShellReplaceReferencesFrom(&Line, List, GetFirstNode(List), Planned) != FALSE, u""};
  if (Line != nullptr) {
    Result.Line = Line;
    ReleasePool(Line);
  }
  return Result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static fuzz::Platform *Platform = new fuzz::Platform();
  (void)Platform;
  std::vector<std::u16string> Pieces(1);
  for (size_t Index = 0; Index < Size; Index++) {
    if (Data[Index] == u'\n' && Pieces.size() <= kMaxVariables) {
      Pieces.emplace_back();
    } else {
      Pieces.back().push_back(static_cast<char16_t>(Data[Index]));
    }
  }
  const std::u16string Line = Pieces.back();
  Pieces.pop_back();

  std::vector<Variable> Variables(Pieces.size());
  LIST_LINK List;
  InitListHead(&List);
  for (size_t Index = 0; Index < Pieces.size(); Index++) {
    Variable &Current = Variables[Index];
    const size_t Equals = Pieces[Index].find(u'=');
    Current.Key = Pieces[Index].substr(0, Equals);
    if (Equals != std::u16string::npos) {
      Current.Value = Pieces[Index].substr(Equals + 1);
      Current.HasValue = true;
    }
    Current.Entry.Key = Current.Key.data();
    Current.Entry.Value = Current.HasValue ? Current.Value.data() : nullptr;
    InsertListTail(&List, &Current.Entry.Link);
  }

  if (MayGrowTooLong(Line.size(), Variables)) {
    return 0;
  }
  if (Replace(Line, &List, TRUE) != Replace(Line, &List, FALSE)) {
    std::abort();
  }
  return 0;
}
