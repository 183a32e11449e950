// Reads the assertion reports back from the debug port of the machine model:
// each "ASSERT <file>(<line>): <text>\n" line gives its text.
#pragma once

#include <string>
#include <vector>

namespace test {

// The texts of the assertion reports in DebugOutput, in order.
inline std::vector<std::string> AssertTexts(const std::string &DebugOutput) {
  std::vector<std::string> Texts;
  size_t Start = 0;
  while ((Start = DebugOutput.find("ASSERT ", Start)) != std::string::npos) {
    size_t Colon = DebugOutput.find("): ", Start);
    size_t End = DebugOutput.find('\n', Start);
    if (Colon == std::string::npos || End == std::string::npos || Colon > End) {
      break;
    }
    Texts.push_back(DebugOutput.substr(Colon + 3, End - Colon - 3));
    Start = End + 1;
  }
  return Texts;
}

}  // namespace test
