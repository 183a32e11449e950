// The PI multiprocessor services of the PEI phase: counting and describing
// the processors, running procedures on the application processors,
// switching the boot processor, and enabling or disabling processors.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_MP_SERVICES_PPI_GUID \
  { 0xEE16160A, 0xE8BE, 0x47A6, { 0x82, 0x0A, 0xC6, 0x90, 0x0D, 0xB0, 0x25, 0x0A } }

extern const EFI_GUID gEfiPeiMpServicesPpiGuid;

// Combined in StatusFlag: 0x7 is an enabled, healthy boot processor, and 0x6 an enabled, healthy
// application processor.
#define PROCESSOR_AS_BSP_BIT        0x00000001u
#define PROCESSOR_ENABLED_BIT       0x00000002u
#define PROCESSOR_HEALTH_STATUS_BIT 0x00000004u

typedef struct {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
} EFI_CPU_PHYSICAL_LOCATION;

typedef struct {
  // The hardware's identifier (the APIC ID on x86), which need not equal the ProcessorNumber index
  // that the services take.
  UINT64                    ProcessorId;
  UINT32                    StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION Location;
} EFI_PROCESSOR_INFORMATION;
// 8 + 4 + 12 bytes, without padding.
static_assert(sizeof(EFI_PROCESSOR_INFORMATION) == 24, "processor information is 24 bytes");

// Returns nothing, so results must go through the argument. StartupAllAPs hands every processor
// the same pointer, so procedures that write there need separate slots or atomic access.
typedef VOID (EFIAPI *EFI_AP_PROCEDURE)(VOID *ProcedureArgument);

struct EFI_PEI_MP_SERVICES_PPI;

// Both counts include the boot processor, so the number of application processors is the total
// less one.
typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS)(
    const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This, UINTN *NumberOfProcessors,
    UINTN *NumberOfEnabledProcessors);
// ProcessorNumber runs from 0 to the total number of processors less one, disabled ones included.
typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_GET_PROCESSOR_INFO)(const EFI_PEI_SERVICES **PeiServices,
                                                                    EFI_PEI_MP_SERVICES_PPI *This,
                                                                    UINTN ProcessorNumber,
                                                                    EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
// SingleThread TRUE runs the processors one after another, FALSE all together. The timeout is in
// microseconds, so 1000000 is one second, and 0 waits without limit. There is no event parameter:
// the call blocks until they finish or time runs out.
typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_STARTUP_ALL_APS)(const EFI_PEI_SERVICES **PeiServices,
                                                                 EFI_PEI_MP_SERVICES_PPI *This,
                                                                 EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                                                 UINTN TimeoutInMicroSeconds,
                                                                 VOID *ProcedureArgument);
typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_STARTUP_THIS_AP)(const EFI_PEI_SERVICES **PeiServices,
                                                                 EFI_PEI_MP_SERVICES_PPI *This,
                                                                 EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                                                                 UINTN TimeoutInMicroseconds,
                                                                 VOID *ProcedureArgument);
// On success the caller's code carries on as the new boot processor; EnableOldBSP decides whether
// the former one stays enabled as an application processor.
typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_SWITCH_BSP)(const EFI_PEI_SERVICES **PeiServices,
                                                            EFI_PEI_MP_SERVICES_PPI *This, UINTN ProcessorNumber,
                                                            BOOLEAN EnableOldBSP);
// HealthFlag is optional: NULL leaves the health state alone, otherwise
// PROCESSOR_HEALTH_STATUS_BIT in it gives the new state.
typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_ENABLEDISABLEAP)(const EFI_PEI_SERVICES **PeiServices,
                                                                 EFI_PEI_MP_SERVICES_PPI *This,
                                                                 UINTN ProcessorNumber, BOOLEAN EnableAP,
                                                                 UINT32 *HealthFlag);
// Gives the caller's own index, so a procedure on an application processor can use it to pick its
// slot in shared data.
typedef EFI_STATUS (EFIAPI *EFI_PEI_MP_SERVICES_WHOAMI)(const EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_MP_SERVICES_PPI *This, UINTN *ProcessorNumber);

// Callers use these by position, so the order is fixed, as for the services table.
struct EFI_PEI_MP_SERVICES_PPI {
  EFI_PEI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS GetNumberOfProcessors;
  EFI_PEI_MP_SERVICES_GET_PROCESSOR_INFO       GetProcessorInfo;
  EFI_PEI_MP_SERVICES_STARTUP_ALL_APS          StartupAllAPs;
  EFI_PEI_MP_SERVICES_STARTUP_THIS_AP          StartupThisAP;
  EFI_PEI_MP_SERVICES_SWITCH_BSP               SwitchBSP;
  EFI_PEI_MP_SERVICES_ENABLEDISABLEAP          EnableDisableAP;
  EFI_PEI_MP_SERVICES_WHOAMI                   WhoAmI;
};
