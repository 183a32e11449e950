// PcdTool: writes the configuration database's two parts from a
// description (PcdDescription.h says its form).
//
//   PcdTool DESCRIPTION --pei FILE --dxe FILE
//
// Each part is written whole through a temporary file beside it.
#include "PcdImage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Reads the description, builds both parts in memory and then writes them, so a fault in the
// description leaves existing outputs untouched. WriteFile fills the temporary file, closes it and
// renames it over the target, so a failed write does not leave a half-written part under the final
// name. Failures travel as exceptions to main, which prints them and returns 1; a usage error
// returns 2.
void WriteFile(const std::filesystem::path &Path, const pcdtool::Bytes &Data) {
  std::filesystem::path Temporary = Path;
  Temporary += ".tmp";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
    // Flushing here brings a late write error to light while it can still be thrown; the
    // destructor would close the file silently.
    if (!Out.flush()) {
      throw pcdtool::Error("cannot write " + Temporary.string());
    }
  }
  std::filesystem::rename(Temporary, Path);
}

}  // namespace

int main(int Argc, char **Argv) {
  std::string Description, Pei, Dxe;
  for (int I = 1; I < Argc; I++) {
    std::string Arg = Argv[I];
    if ((Arg == "--pei" || Arg == "--dxe") && I + 1 < Argc) {
      (Arg == "--pei" ? Pei : Dxe) = Argv[++I];
    } else if (Description.empty() && !Arg.starts_with("-")) {
      Description = Arg;
    } else {
      // An unknown option, a second description or an option without its file ends here; the empty
      // Description then leads to the usage message.
      Description.clear();
      break;
    }
  }
  if (Description.empty() || Pei.empty() || Dxe.empty()) {
    std::fputs("usage: PcdTool DESCRIPTION --pei FILE --dxe FILE\n", stderr);
    return 2;
  }
  try {
    std::ifstream In(Description, std::ios::binary);
    if (!In) {
      throw pcdtool::Error("cannot read " + Description);
    }
    std::string Text{std::istreambuf_iterator<char>(In), {}};
    pcdtool::DatabaseParts Parts;
    try {
      Parts = pcdtool::BuildDatabase(pcdtool::ParseDescription(Text));
    } catch (const pcdtool::Error &E) {
      throw pcdtool::Error(Description + ": " + E.what());
    }
    WriteFile(Pei, Parts.Pei);
    WriteFile(Dxe, Parts.Dxe);
  } catch (const std::exception &E) {
    std::fprintf(stderr, "PcdTool: %s\n", E.what());
    return 1;
  }
  return 0;
}
