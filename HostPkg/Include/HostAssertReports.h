// Reads assertion reports back from the debug port text of the machine model:
// each report is a line "ASSERT <file>(<line>): <text>\r\n".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// The texts of the assertion reports in DebugOutput, in order.
inline std::vector<std::string> AssertTexts(const std::string &DebugOutput) {
  std::vector<std::string> Texts;
  size_t Start = 0;
  while ((Start = DebugOutput.find("ASSERT ", Start)) != std::string::npos) {
    size_t Colon = DebugOutput.find("): ", Start);
    size_t End = DebugOutput.find("\r\n", Start);
    if (Colon == std::string::npos || End == std::string::npos || Colon > End) {
      break;
    }
    Texts.push_back(DebugOutput.substr(Colon + 3, End - Colon - 3));
    Start = End + 2;
  }
  return Texts;
}

// How many reports in DebugOutput have exactly the text Text.
inline size_t CountAssertReports(const std::string &DebugOutput, const std::string &Text) {
  size_t Count = 0;
  for (const std::string &Each : AssertTexts(DebugOutput)) {
    Count += Each == Text ? 1 : 0;
  }
  return Count;
}

// Whether DebugOutput holds a report with exactly the text Text.
inline bool HasAssertReport(const std::string &DebugOutput, const std::string &Text) {
  return CountAssertReports(DebugOutput, Text) != 0;
}

}  // namespace host
