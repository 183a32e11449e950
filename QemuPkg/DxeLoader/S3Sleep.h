// The S3 test of a QEMU boot: the DXE phase's and the operating system's
// part of a sleep, played by the DXE loader (S3Sleep.cpp says how).
#pragma once

#include <PiPei.h>

// TRUE when the configuration device asks for the S3 test
// ("opt/zolt/test-s3").
BOOLEAN S3TestRequested();

// Saves what the resume needs, fills the operating system's memory with the
// pattern the waking vector checks, and puts the machine into S3. Returns
// only when that cannot be done (after saying why on the debug port).
VOID SleepToS3(EFI_PEI_HOB_POINTERS HobList);
