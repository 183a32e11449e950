// The PPI by which the boot probes order themselves: the first installs it,
// the second depends on it.
#pragma once

#include <PiPei.h>

#define PEI_BOOT_PROBE_PPI_GUID \
  { 0x6B3F1E2A, 0x9C41, 0x4D7E, { 0xA5, 0x0B, 0x2E, 0x8D, 0x61, 0x77, 0x3C, 0x19 } }
