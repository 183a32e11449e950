// Decides whether a loaded PEI module may run, from its authentication
// status.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_SECURITY2_PPI_GUID \
  { 0xDCD0BE23, 0x9586, 0x40F4, { 0xB6, 0x43, 0x06, 0x52, 0x2C, 0xED, 0x4E, 0xDE } }

extern const EFI_GUID gEfiPeiSecurity2PpiGuid;

typedef struct _EFI_PEI_SECURITY2_PPI EFI_PEI_SECURITY2_PPI;

// *DeferExecution set: the module must not run now.
typedef EFI_STATUS(EFIAPI *EFI_PEI_SECURITY_AUTHENTICATION_STATE)(const EFI_PEI_SERVICES **PeiServices,
                                                                  const EFI_PEI_SECURITY2_PPI *This,
                                                                  UINT32 AuthenticationStatus,
                                                                  EFI_PEI_FV_HANDLE FvHandle,
                                                                  EFI_PEI_FILE_HANDLE FileHandle,
                                                                  BOOLEAN *DeferExecution);

struct _EFI_PEI_SECURITY2_PPI {
  EFI_PEI_SECURITY_AUTHENTICATION_STATE AuthenticationState;
};
