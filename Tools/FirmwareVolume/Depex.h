// The dependency-expression compiler: a readable expression over GUID names,
// as it stands beside each image, turned into the postfix byte program of a
// depex section.
//
// Source form ('#' starts a comment that runs to the end of the line):
//
//   expression  := or-term
//   or-term     := and-term { "OR" and-term }
//   and-term    := factor { "AND" factor }
//   factor      := "NOT" factor | "(" expression ")" | "TRUE" | "FALSE" | guid
//   guid        := a name known to the GuidNames table, or 8-4-4-4-12 digits
//
// A DXE expression may instead be "BEFORE guid" or "AFTER guid", or begin
// with "SOR". An empty source means TRUE.
#pragma once

#include "FvWriter.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fvwriter {

enum class DepexKind { Pei, Dxe };

// Names of GUIDs: both the macro (EFI_PEI_..._PPI_GUID) and, where a source
// defines it, the variable (gEfiPei...PpiGuid).
class GuidNames {
 public:
  void Add(const std::string &Name, const Guid &Value) { Names_[Name] = Value; }
  const Guid *Find(const std::string &Name) const;
  size_t Size() const { return Names_.size(); }

  // Reads every .h and .cpp below the given folders: "#define NAME { 0x..., ...
  // }" gives NAME, and "gName = NAME;" gives gName the same value.
  static GuidNames Scan(const std::vector<std::filesystem::path> &Roots);
  // The same reading over one text (for tests and for single files).
  void ScanText(std::string_view Text);

 private:
  std::map<std::string, Guid> Names_;
  std::map<std::string, std::string> Aliases_;  // gName -> macro, resolved after the scan
  void ResolveAliases();
};

// Compiles Source; throws Error naming the line and column of a fault.
Bytes CompileDepex(std::string_view Source, DepexKind Kind, const GuidNames &Names);

}  // namespace fvwriter
