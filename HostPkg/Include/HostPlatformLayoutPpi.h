// The machine layout that the host platform's reset-vector stage hands the
// PEI phase of a whole boot (hostvm boot of a firmware image with a DXE
// volume): where its RAM is mapped, which part of it the PEI phase may take
// as permanent memory, and where the two firmware volumes were put.
#pragma once

#include <PiPei.h>

#define HOST_PLATFORM_LAYOUT_PPI_GUID \
  { 0x3C2A6F1D, 0x5B8E, 0x4A07, { 0x9D, 0x4C, 0x1E, 0x72, 0xA8, 0x53, 0x0F, 0x61 } }

struct HOST_PLATFORM_LAYOUT_PPI {
  // The RAM below 640 KiB (the application processors' start-up code goes
  // there) and the RAM of the boot.
  UINT64 LowRamBase;
  UINT64 LowRamSize;
  UINT64 RamBase;
  UINT64 RamSize;
  UINT64 PeiMemoryBase;
  UINT64 PeiMemorySize;
  UINT64 BootVolumeBase;
  UINT64 BootVolumeSize;
  UINT64 DxeVolumeBase;
  UINT64 DxeVolumeSize;
};
