// The PPI by which the boot probes order themselves: the first installs it,
// the second depends on it.
#pragma once

#include <PiPei.h>

#define PEI_BOOT_PROBE_PPI_GUID \
  { 0x6B3F1E2A, 0x9C41, 0x4D7E, { 0xA5, 0x0B, 0x2E, 0x8D, 0x61, 0x77, 0x3C, 0x19 } }

// The vendor of the test variables the PEI boots read.
#define PEI_BOOT_VARIABLE_GUID \
  { 0x6B3F1E2A, 0x9C41, 0x4D7E, { 0xA5, 0x0B, 0x2E, 0x8D, 0x61, 0x77, 0x3C, 0x1A } }

// The host platform's test encoding of GUID-defined sections (the data as
// it stands, which only the host's extraction PPI opens).
#define PEI_BOOT_TEST_SECTION_GUID \
  { 0x0D5E7B3A, 0x1F0C, 0x4E55, { 0x8A, 0x2B, 0x7C, 0x3D, 0x9E, 0x4F, 0x1B, 0x01 } }
