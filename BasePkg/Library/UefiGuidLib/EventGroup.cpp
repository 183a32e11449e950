// The GUIDs that <Guid/EventGroup.h> declares.
#include <Guid/EventGroup.h>

// Gives storage to the GUIDs that identify event groups, each filled from the macro of its header.
// Because of constinit, an initialiser that is not a compile-time constant fails to build, so the
// values never depend on constructors having run.
constinit const EFI_GUID gEfiEventExitBootServicesGuid = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
constinit const EFI_GUID gEfiEventBeforeExitBootServicesGuid = EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES;
constinit const EFI_GUID gEfiEventVirtualAddressChangeGuid = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
constinit const EFI_GUID gEfiEventMemoryMapChangeGuid = EFI_EVENT_GROUP_MEMORY_MAP_CHANGE;
constinit const EFI_GUID gEfiEventReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT;
constinit const EFI_GUID gEfiEventAfterReadyToBootGuid = EFI_EVENT_GROUP_AFTER_READY_TO_BOOT;
constinit const EFI_GUID gEfiEventDxeDispatchGuid = EFI_EVENT_GROUP_DXE_DISPATCH_GUID;
constinit const EFI_GUID gEfiEndOfDxeEventGroupGuid = EFI_END_OF_DXE_EVENT_GROUP_GUID;
