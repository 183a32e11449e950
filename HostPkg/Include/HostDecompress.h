// The decompress protocol of the host platform (the firmware's, for the
// images it runs): the UEFI compression format.
#pragma once

#include <Protocol/Decompress.h>
#include <Uefi.h>

namespace host {

// The protocol instance; it has no state, so one serves every handle.
EFI_DECOMPRESS_PROTOCOL *DecompressProtocol();

}  // namespace host
