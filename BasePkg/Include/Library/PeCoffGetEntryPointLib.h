// Facts read straight from a PE32+ or TE image's headers.
#pragma once

#include <Base.h>

// The Machine field of the PE or TE header (after a DOS header when there is
// one), or 0 when the image is neither; a null image is an assertion.
EFIAPI UINT16 PeCoffLoaderGetMachineType(const VOID *Pe32Data);
