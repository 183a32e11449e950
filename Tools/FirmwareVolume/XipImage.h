// The PE32+ post-processor for images that run where they lie in a volume:
// the file is laid out as the image is in memory (every section at its
// virtual address, so no loader has to copy it), rebased to the address it
// will run at, with its base relocations kept so that a loader can still
// move it (the PEI foundation copies images once memory exists). Optionally
// the headers are replaced by the smaller TE header.
#pragma once

#include "FvWriter.h"

namespace fvwriter {

// A PE32+ image laid out for execution in place at Address (a multiple of
// its section alignment). Throws Error for an image it cannot lay out: not
// PE32+, sections outside the image, a certificate table, relocation types
// other than DIR64 and HIGHLOW, or relocations that were stripped.
Bytes MakeXipPe(std::span<const uint8_t> Pe, uint64_t Address);

// What a TE image needs of its place: its first byte at an address A with
// A % Alignment == Offset, so that its sections lie at their alignment.
struct TePlacement {
  uint32_t Alignment;
  uint32_t Offset;
};
TePlacement TePlacementOf(std::span<const uint8_t> Pe);

// The same image as TE, its first byte (the TE header) at Address, which must
// satisfy TePlacementOf(Pe).
Bytes MakeXipTe(std::span<const uint8_t> Pe, uint64_t Address);

}  // namespace fvwriter
