// What the PEI phase hands to the DXE phase, written to the debug port one
// fact a line in a stable text form that tests compare: the HOB list (the
// lines of the host platform's "hostvm boot --hobs") and every configuration
// value. The PEI phase's DXE loader of a QEMU boot writes it at the end of
// PEI; a DXE image can write the same from what the DXE phase sees.
#pragma once

#include <Uefi.h>
#include <Protocol/PcdToken.h>

// One line per HOB from HobList to its end-of-list HOB, after "HOB list:".
VOID ReportHobList(CONST VOID *HobList);

// "configuration values:", then one line per token of the database that
// Pcd serves (the PEI phase's PPI or the DXE phase's protocol, one shape),
// in token order: its number, value and size.
VOID ReportConfigurationValues(PCD_TOKEN_PROTOCOL *Pcd);
