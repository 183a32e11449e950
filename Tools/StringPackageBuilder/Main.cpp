// The string package builder: "StringPackageBuilder INPUT --header FILE
// --source FILE --symbol NAME" reads a string source file and writes the
// generated header (string ids, the array's declaration) and source (the
// string packages as one package array). A refusal is one line
// "INPUT:LINE: reason" and exit status 1.
#include "StringSource.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

bool ReadFile(const std::string &Path, std::string *Text) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
  std::ostringstream Buffer;
  Buffer << In.rdbuf();
  *Text = Buffer.str();
  return true;
}

bool WriteFile(const std::string &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
  return static_cast<bool>(Out);
}

std::string BaseName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace

int main(int Argc, char **Argv) {
  std::string Input, Header, Source, Symbol;
  for (int I = 1; I < Argc; ++I) {
    std::string Arg = Argv[I];
    std::string *Value = Arg == "--header" ? &Header : Arg == "--source" ? &Source : Arg == "--symbol" ? &Symbol : nullptr;
    if (Value != nullptr && I + 1 < Argc) {
      *Value = Argv[++I];
    } else if (Value == nullptr && Input.empty() && !Arg.empty() && Arg[0] != '-') {
      Input = Arg;
    } else {
      Input.clear();
      break;
    }
  }
  if (Input.empty() || Header.empty() || Source.empty() || Symbol.empty()) {
    std::cerr << "usage: StringPackageBuilder INPUT --header FILE --source FILE --symbol NAME\n";
    return 2;
  }
  std::string Text;
  if (!ReadFile(Input, &Text)) {
    std::cerr << Input << ": cannot be read\n";
    return 1;
  }
  tools::StringSource Parsed;
  std::string Error;
  if (!tools::ParseStringSource(Text, &Parsed, &Error)) {
    std::cerr << Input << ":" << Error << "\n";
    return 1;
  }
  if (tools::BuildStringPackages(Parsed).empty()) {
    std::cerr << Input << ": a language's package would pass 16 MiB\n";
    return 1;
  }
  std::string Name = BaseName(Input);
  if (!WriteFile(Header, tools::GenerateHeader(Parsed, Symbol, Name)) ||
      !WriteFile(Source, tools::GenerateSource(Parsed, Symbol, BaseName(Header), Name))) {
    std::cerr << Input << ": cannot write the generated files\n";
    return 1;
  }
  return 0;
}
