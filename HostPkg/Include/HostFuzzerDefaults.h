// Options a fuzz target gives libFuzzer by default: each is put before the
// command line's own unless the command line names that option itself, so
// a run can still ask for anything. Called from LLVMFuzzerInitialize.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace host {

inline void AddFuzzerDefaults(int *Argc, char ***Argv, std::initializer_list<const char *> Defaults) {
  static std::vector<char *> Arguments;
  Arguments.assign(*Argv, *Argv + *Argc);
  for (const char *Default : Defaults) {
    const size_t NameLength = std::strchr(Default, '=') + 1 - Default;
    if (std::none_of(*Argv + 1, *Argv + *Argc,
                     [&](const char *Given) { return std::strncmp(Given, Default, NameLength) == 0; })) {
      // libFuzzer only reads its arguments.
      Arguments.insert(Arguments.begin() + 1, const_cast<char *>(Default));
    }
  }
  *Argc = static_cast<int>(Arguments.size());
  Arguments.push_back(nullptr);
  *Argv = Arguments.data();
}

}  // namespace host
