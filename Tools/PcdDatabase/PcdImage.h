// Writes the two parts of the configuration database (the layout of
// ModulePkg/Include/Guid/PcdDatabase.h) from a description.
#pragma once

#include "PcdDescription.h"

namespace pcdtool {

struct DatabaseParts {
  Bytes Pei, Dxe;  // each ImageLength bytes: what goes into the raw section
  size_t PeiTokenCount = 0;
};

// Both parts. The PEI part's tokens are numbered 1 to P, the DXE part's
// P + 1 on; within a part the ex tokens follow the others. Throws Error when
// the PEI part does not fit its HOB or a slot lies beyond the reach of a
// token entry.
DatabaseParts BuildDatabase(const Description &D);

}  // namespace pcdtool
