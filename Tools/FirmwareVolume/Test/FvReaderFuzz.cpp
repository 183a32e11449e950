// The volume, file and section walkers on arbitrary bytes: every input is
// read or refused with a status, never read past its buffer.
#include "FvReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fvreader::VolumeInfo Volume;
  (void)fvreader::ReadVolume({Data, Size}, Volume);
  std::vector<fvreader::SectionInfo> Sections;
  (void)fvreader::ReadSections({Data, Size}, Size > 0 && (Data[0] & 1), Sections, 0, 0);
  return 0;
}
