// The dependency-expression reader on arbitrary bytes, and the compiler on
// arbitrary source text: each answers or refuses, and what the compiler
// accepts the reader reads back as well formed.
#include "Depex.h"
#include "FvReader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text;
  (void)fvreader::ReadDepex({Data, Size}, Size > 0 && (Data[0] & 1), Text);

  fvwriter::GuidNames Names;
  Names.Add("A", fvwriter::Guid::Parse("11111111-2222-3333-4444-555555555555"));
  Names.Add("B", fvwriter::Guid::Parse("66666666-7777-8888-9999-AAAAAAAAAAAA"));
  std::string_view Source(reinterpret_cast<const char *>(Data), Size);
  for (auto Kind : {fvwriter::DepexKind::Pei, fvwriter::DepexKind::Dxe}) {
    fvwriter::Bytes Code;
    try {
      Code = fvwriter::CompileDepex(Source, Kind, Names);
    } catch (const fvwriter::Error &) {
      continue;
    }
    if (!fvreader::ReadDepex(Code, Kind == fvwriter::DepexKind::Dxe, Text)) {
      std::abort();
    }
  }
  return 0;
}
