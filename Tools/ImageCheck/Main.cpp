// ImageCheck [--subsystem N] IMAGE...
// Checks firmware images; prints "IMAGE: ok" or one line per problem, and
// exits with status 1 when any image is refused (2 for a usage error).
#include "ImageCheck.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Parses the whole command line into an expected subsystem and a list of paths, then reads each
// file into memory and hands its bytes to CheckImage. Parsing ends before the first image is
// opened, so a usage error means that nothing was checked. A file that cannot be opened or is
// refused sets the exit status to 1 but does not stop the loop, so one run reports on all the
// images.
int Usage() {
  std::fprintf(stderr, "usage: ImageCheck [--subsystem 10|11|12] IMAGE...\n");
  return 2;
}

}  // namespace

int main(int Argc, char **Argv) {
  imagecheck::Options Options;
  std::vector<std::string> Paths;
  for (int Index = 1; Index < Argc; Index++) {
    if (std::strcmp(Argv[Index], "--subsystem") == 0) {
      if (Index + 1 >= Argc) {
        return Usage();
      }
      // The option may stand before or after the paths: it applies to all images, and the last one
      // given wins.
      std::string Value = Argv[++Index];
      if (Value != "10" && Value != "11" && Value != "12") {
        return Usage();
      }
      // The value is one of three known strings by now, so stoi cannot throw and the cast loses
      // nothing.
      Options.Subsystem = static_cast<uint16_t>(std::stoi(Value));
    } else if (Argv[Index][0] == '-') {
      return Usage();
    } else {
      Paths.push_back(Argv[Index]);
    }
  }
  if (Paths.empty()) {
    return Usage();
  }
  int Status = 0;
  for (const std::string &Path : Paths) {
    std::ifstream Stream(Path, std::ios::binary);
    if (!Stream) {
      std::fprintf(stderr, "%s: cannot open\n", Path.c_str());
      Status = 1;
      continue;
    }
    std::vector<uint8_t> File((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    std::vector<std::string> Problems = imagecheck::CheckImage(File, Options);
    for (const std::string &Problem : Problems) {
      std::fprintf(stderr, "%s: %s\n", Path.c_str(), Problem.c_str());
    }
    if (Problems.empty()) {
      std::printf("%s: ok\n", Path.c_str());
    } else {
      Status = 1;
    }
  }
  return Status;
}
