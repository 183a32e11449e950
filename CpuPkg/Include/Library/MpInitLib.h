// The multiprocessor core of the CPU module: finding, numbering and parking
// the application processors, and running procedures on them for the PI MP
// services PPI.
#pragma once

#include <PiPei.h>
#include <Ppi/MpServices.h>

// Wakes the application processors once, counts, numbers and sorts them,
// copies the boot processor's MTRRs to them and leaves them parked; the MP
// data is kept in its HOB.
EFIAPI EFI_STATUS MpInitialize();

// The number of processors and of those enabled (the caller must be the
// boot processor).
EFIAPI EFI_STATUS CountProcessors(UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors);
// Processor ProcessorNumber's information and, when BistResult is given,
// the BIST result it recorded when it started.
EFIAPI EFI_STATUS DescribeProcessor(UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer,
                                    UINT32 *BistResult);

// The MP services PPI this library serves.
extern EFI_PEI_MP_SERVICES_PPI gCohortinMpServicesPpi;
