// The UEFI system table, boot services and runtime services, with the types
// their members take. Member order is the ABI: never reorder a table.
#pragma once

#include <Uefi/UefiMultiPhase.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

struct EFI_SYSTEM_TABLE;
struct EFI_BOOT_SERVICES;
struct EFI_RUNTIME_SERVICES;

//
// Memory allocation.
//
typedef enum : UINT32 {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
} EFI_ALLOCATE_TYPE;

// Allocates Pages 4 KiB pages of MemoryType; Memory is in or out by Type.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS *Memory);

// Frees pages that AllocatePages returned; EFI_NOT_FOUND for any other range.
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

// Copies the memory map; EFI_BUFFER_TOO_SMALL with the size needed when it
// does not fit.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                               UINTN *MapKey, UINTN *DescriptorSize, UINT32 *DescriptorVersion);

// Allocates Size bytes of PoolType, 8-byte aligned.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);

// Frees a buffer that AllocatePool returned.
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);

//
// Events, timers and task priority levels.
//
#define EVT_TIMER                         0x80000000u
#define EVT_RUNTIME                       0x40000000u
#define EVT_NOTIFY_WAIT                   0x00000100u
#define EVT_NOTIFY_SIGNAL                 0x00000200u
#define EVT_SIGNAL_EXIT_BOOT_SERVICES     0x00000201u
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u

#define TPL_APPLICATION 4
#define TPL_CALLBACK    8
#define TPL_NOTIFY      16
#define TPL_HIGH_LEVEL  31

// An event's notification function, called at the event's level.
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

// Creates an event of Type; a notify type needs a function and a level.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID *NotifyContext, EFI_EVENT *Event);

// The same, with an event group that the event joins.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup,
                                                EFI_EVENT *Event);

typedef enum : UINT32 {
  TimerCancel,
  TimerPeriodic,
  TimerRelative
} EFI_TIMER_DELAY;

// Arms or cancels a timer event; TriggerTime counts 100 ns units.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);

// Signals an event (and every event of its group).
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);

// Waits until one of the events is signalled; Index says which.
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);

// Closes an event, cancelling its timer and any pending notification.
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);

// EFI_SUCCESS (and clears the signal) when the event is signalled, else
// EFI_NOT_READY.
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);

// Raises the task priority level; returns the previous level.
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);

// Restores a level that RaiseTPL returned, running what became due.
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);

//
// Protocol handlers.
//
typedef enum : UINT32 {
  EFI_NATIVE_INTERFACE
} EFI_INTERFACE_TYPE;

typedef enum : UINT32 {
  AllHandles,
  ByRegisterNotify,
  ByProtocol
} EFI_LOCATE_SEARCH_TYPE;

// Installs a protocol interface; a NULL *Handle makes a new handle.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);

// Replaces one interface of a protocol with another.
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *OldInterface, VOID *NewInterface);

// Removes a protocol interface from a handle.
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *Interface);

// The interface of Protocol on Handle.
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);

// Signals Event whenever an interface of Protocol is installed; the
// registration key is used with ByRegisterNotify.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(EFI_GUID *Protocol, EFI_EVENT Event,
                                                         VOID **Registration);

// Fills Buffer with the handles that match; EFI_BUFFER_TOO_SMALL with the
// size needed when they do not fit.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                              VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);

// The handle with Protocol whose device path matches the longest start of
// *DevicePath; *DevicePath is moved past the matched part.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                   EFI_HANDLE *Device);

// Adds, replaces or (with a NULL Table) removes a configuration table entry.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(EFI_GUID *Guid, VOID *Table);

// The handles that match, in a pool buffer that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);

// The first interface of Protocol (or the next one for a registration).
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);

// Installs GUID and interface pairs closed by a NULL, all or none.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);

// Uninstalls GUID and interface pairs closed by a NULL, all or none.
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);

// The protocol GUIDs on a handle, in a pool buffer that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                     UINTN *ProtocolBufferCount);

//
// Open-protocol bookkeeping.
//
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL  0x00000001u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL        0x00000002u
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL       0x00000004u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008u
#define EFI_OPEN_PROTOCOL_BY_DRIVER           0x00000010u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE           0x00000020u

typedef struct {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32     Attributes;
  UINT32     OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

// Opens a protocol on Handle for an agent, recording the use.
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                              UINT32 Attributes);

// Closes what OpenProtocol opened for the agent and controller.
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                               EFI_HANDLE ControllerHandle);

// The opens of a protocol on a handle, in a pool buffer that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                          UINTN *EntryCount);

//
// Driver model.
//
// Connects drivers to a controller: the listed driver images first, then the
// rest by version, recursing into children when Recursive.
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                                   BOOLEAN Recursive);

// Stops one driver (or all) managing a controller, or one child of it.
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);

//
// Images.
//
// The entry point of an image.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Loads an image from a device path or a buffer; returns its new handle.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE *ImageHandle);

// Calls a loaded image's entry point; returns its exit status and data.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);

// Ends a started image, returning to its StartImage.
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                     CHAR16 *ExitData);

// Unloads an image (through its Unload function when it has started).
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);

// Ends boot services; MapKey must be that of the current memory map.
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);

//
// Miscellaneous boot services.
//
// Sets or (with Timeout 0) disables the watchdog timer, in seconds.
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   CHAR16 *WatchdogData);

// Waits at least Microseconds.
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);

// Copies Length bytes; the ranges may overlap.
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);

// Fills Size bytes with Value.
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);

// The next value of the platform's monotonic counter.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(UINT64 *Count);

// The CRC-32 of DataSize bytes.
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

//
// Runtime services: time.
//
typedef struct {
  UINT32  Resolution;
  UINT32  Accuracy;
  BOOLEAN SetsToZero;
} EFI_TIME_CAPABILITIES;

// The current time, and the clock's capabilities when asked.
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);

// Sets the current time; EFI_INVALID_PARAMETER for a time out of range.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(EFI_TIME *Time);

// The wake-up alarm's setting.
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);

// Sets or disables the wake-up alarm.
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(BOOLEAN Enable, EFI_TIME *Time);

//
// Runtime services: virtual addressing.
//
#define EFI_OPTIONAL_PTR 0x00000001

// Switches runtime services to virtual addresses.
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion,
                                                        EFI_MEMORY_DESCRIPTOR *VirtualMap);

// Converts a pointer to its virtual address during the switch.
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(UINTN DebugDisposition, VOID **Address);

//
// Runtime services: variables.
//
// Reads a variable; EFI_BUFFER_TOO_SMALL with the size needed.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                             UINTN *DataSize, VOID *Data);

// The name and GUID of the variable after the one given (the first for an
// empty name); EFI_NOT_FOUND after the last.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                       EFI_GUID *VendorGuid);

// Writes, appends to or (with no data) deletes a variable.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, VOID *Data);

// Storage figures for variables of the given attributes.
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                                    UINT64 *RemainingVariableStorageSize,
                                                    UINT64 *MaximumVariableSize);

//
// Runtime services: monotonic count and reset.
//
// The upper 32 bits of the next monotonic count.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(UINT32 *HighCount);

typedef enum : UINT32 {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
} EFI_RESET_TYPE;

// Resets or shuts down the platform; does not return.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID *ResetData);

//
// Runtime services: capsules.
//
typedef struct {
  UINT64 Length;
  union {
    EFI_PHYSICAL_ADDRESS DataBlock;
    EFI_PHYSICAL_ADDRESS ContinuationPointer;
  } Union;
} EFI_CAPSULE_BLOCK_DESCRIPTOR;

typedef struct {
  EFI_GUID CapsuleGuid;
  UINT32   HeaderSize;
  UINT32   Flags;
  UINT32   CapsuleImageSize;
} EFI_CAPSULE_HEADER;

typedef struct {
  UINT32 CapsuleArrayNumber;
  VOID   *CapsulePtr[1];
} EFI_CAPSULE_TABLE;

#define CAPSULE_FLAGS_PERSIST_ACROSS_RESET  0x00010000u
#define CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE 0x00020000u
#define CAPSULE_FLAGS_INITIATE_RESET        0x00040000u

// Passes capsules to the firmware.
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);

// Whether the capsules can be taken, their size limit and the reset they need.
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                           UINTN CapsuleCount, UINT64 *MaximumCapsuleSize,
                                                           EFI_RESET_TYPE *ResetType);

//
// Boot manager indications in the "OsIndications" variables.
//
#define EFI_OS_INDICATIONS_BOOT_TO_FW_UI                   0x0000000000000001ULL
#define EFI_OS_INDICATIONS_TIMESTAMP_REVOCATION            0x0000000000000002ULL
#define EFI_OS_INDICATIONS_FILE_CAPSULE_DELIVERY_SUPPORTED 0x0000000000000004ULL
#define EFI_OS_INDICATIONS_FMP_CAPSULE_SUPPORTED           0x0000000000000008ULL
#define EFI_OS_INDICATIONS_CAPSULE_RESULT_VAR_SUPPORTED    0x0000000000000010ULL
#define EFI_OS_INDICATIONS_START_OS_RECOVERY               0x0000000000000020ULL
#define EFI_OS_INDICATIONS_START_PLATFORM_RECOVERY         0x0000000000000040ULL

//
// Table signatures and revisions.
//
#define EFI_2_100_SYSTEM_TABLE_REVISION ((2 << 16) | (100))
#define EFI_2_90_SYSTEM_TABLE_REVISION  ((2 << 16) | (90))
#define EFI_2_80_SYSTEM_TABLE_REVISION  ((2 << 16) | (80))
#define EFI_2_70_SYSTEM_TABLE_REVISION  ((2 << 16) | (70))
#define EFI_2_60_SYSTEM_TABLE_REVISION  ((2 << 16) | (60))
#define EFI_2_50_SYSTEM_TABLE_REVISION  ((2 << 16) | (50))
#define EFI_2_40_SYSTEM_TABLE_REVISION  ((2 << 16) | (40))
#define EFI_2_31_SYSTEM_TABLE_REVISION  ((2 << 16) | (31))
#define EFI_2_30_SYSTEM_TABLE_REVISION  ((2 << 16) | (30))
#define EFI_2_20_SYSTEM_TABLE_REVISION  ((2 << 16) | (20))
#define EFI_2_10_SYSTEM_TABLE_REVISION  ((2 << 16) | (10))
#define EFI_2_00_SYSTEM_TABLE_REVISION  ((2 << 16) | (00))
#define EFI_1_10_SYSTEM_TABLE_REVISION  ((1 << 16) | (10))
#define EFI_1_02_SYSTEM_TABLE_REVISION  ((1 << 16) | (02))

#define EFI_SPECIFICATION_VERSION  EFI_2_70_SYSTEM_TABLE_REVISION
#define EFI_SYSTEM_TABLE_REVISION  EFI_SPECIFICATION_VERSION

#define EFI_SYSTEM_TABLE_SIGNATURE     SIGNATURE_64('I', 'B', 'I', ' ', 'S', 'Y', 'S', 'T')
#define EFI_BOOT_SERVICES_SIGNATURE    SIGNATURE_64('B', 'O', 'O', 'T', 'S', 'E', 'R', 'V')
#define EFI_RUNTIME_SERVICES_SIGNATURE SIGNATURE_64('R', 'U', 'N', 'T', 'S', 'E', 'R', 'V')
#define EFI_BOOT_SERVICES_REVISION     EFI_SPECIFICATION_VERSION
#define EFI_RUNTIME_SERVICES_REVISION  EFI_SPECIFICATION_VERSION

//
// The runtime services table.
//
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_GET_TIME        GetTime;
  EFI_SET_TIME        SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;

  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER         ConvertPointer;

  EFI_GET_VARIABLE           GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE           SetVariable;

  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM             ResetSystem;

  EFI_UPDATE_CAPSULE             UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;

  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};

//
// The boot services table.
//
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_RAISE_TPL   RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;

  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES     FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL  AllocatePool;
  EFI_FREE_POOL      FreePool;

  EFI_CREATE_EVENT   CreateEvent;
  EFI_SET_TIMER      SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT   SignalEvent;
  EFI_CLOSE_EVENT    CloseEvent;
  EFI_CHECK_EVENT    CheckEvent;

  EFI_INSTALL_PROTOCOL_INTERFACE   InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL              HandleProtocol;
  VOID                             *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY     RegisterProtocolNotify;
  EFI_LOCATE_HANDLE                LocateHandle;
  EFI_LOCATE_DEVICE_PATH           LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE  InstallConfigurationTable;

  EFI_IMAGE_LOAD         LoadImage;
  EFI_IMAGE_START        StartImage;
  EFI_EXIT               Exit;
  EFI_IMAGE_UNLOAD       UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;

  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL                    Stall;
  EFI_SET_WATCHDOG_TIMER       SetWatchdogTimer;

  EFI_CONNECT_CONTROLLER    ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;

  EFI_OPEN_PROTOCOL             OpenProtocol;
  EFI_CLOSE_PROTOCOL            CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;

  EFI_PROTOCOLS_PER_HANDLE                   ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER                   LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL                        LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES   InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;

  EFI_CALCULATE_CRC32 CalculateCrc32;

  EFI_COPY_MEM        CopyMem;
  EFI_SET_MEM         SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};

//
// The configuration table: vendor tables named by GUID.
//
typedef struct {
  EFI_GUID VendorGuid;
  VOID     *VendorTable;
} EFI_CONFIGURATION_TABLE;

//
// The system table handed to every image's entry point.
//
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER                Hdr;
  CHAR16                          *FirmwareVendor;
  UINT32                          FirmwareRevision;
  EFI_HANDLE                      ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL  *ConIn;
  EFI_HANDLE                      ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE                      StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES            *RuntimeServices;
  EFI_BOOT_SERVICES               *BootServices;
  UINTN                           NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE         *ConfigurationTable;
};

static_assert(sizeof(EFI_BOOT_SERVICES) == sizeof(EFI_TABLE_HEADER) + 44 * sizeof(VOID *),
              "boot services: the header and 44 members");
static_assert(sizeof(EFI_RUNTIME_SERVICES) == sizeof(EFI_TABLE_HEADER) + 14 * sizeof(VOID *),
              "runtime services: the header and 14 members");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LoadImage) == 24 + 8 * 22, "boot services member order");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, OpenProtocol) == 24 + 8 * 32, "boot services member order");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CreateEventEx) == 24 + 8 * 43, "boot services member order");
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, ResetSystem) == 24 + 8 * 10, "runtime services member order");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "system table layout");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40, "system table layout");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "system table layout");
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration table entry");
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24, "open-protocol information entry");

//
// Load options ("Boot####", "Driver####" and the like): a packed record of
// attributes, the device path list's length, a description string, the
// device path list and optional data.
//
#pragma pack(push, 1)
typedef struct {
  UINT32 Attributes;
  UINT16 FilePathListLength;
  // CHAR16 Description[], EFI_DEVICE_PATH_PROTOCOL FilePathList[] and
  // UINT8 OptionalData[] follow.
} EFI_LOAD_OPTION;
#pragma pack(pop)

#define LOAD_OPTION_ACTIVE          0x00000001u
#define LOAD_OPTION_FORCE_RECONNECT 0x00000002u
#define LOAD_OPTION_HIDDEN          0x00000008u
#define LOAD_OPTION_CATEGORY        0x00001F00u
#define LOAD_OPTION_CATEGORY_BOOT   0x00000000u
#define LOAD_OPTION_CATEGORY_APP    0x00000100u

// The key data of a hot-key option ("Key####").
typedef union {
  struct {
    UINT32 Revision : 8;
    UINT32 ShiftPressed : 1;
    UINT32 ControlPressed : 1;
    UINT32 AltPressed : 1;
    UINT32 LogoPressed : 1;
    UINT32 MenuPressed : 1;
    UINT32 SysReqPressed : 1;
    UINT32 Reserved : 16;
    UINT32 InputKeyCount : 2;
  } Options;
  UINT32 PackedValue;
} EFI_BOOT_KEY_DATA;

#pragma pack(push, 1)
typedef struct {
  EFI_BOOT_KEY_DATA KeyData;
  UINT32            BootOptionCrc;
  UINT16            BootOption;
  // EFI_INPUT_KEY Keys[] follow.
} EFI_KEY_OPTION;
#pragma pack(pop)

static_assert(sizeof(EFI_LOAD_OPTION) == 6, "load option header");
static_assert(sizeof(EFI_KEY_OPTION) == 10, "key option header");

//
// Well-known paths of removable media.
//
#define EFI_REMOVABLE_MEDIA_FILE_NAME_X64 u"\\EFI\\BOOT\\BOOTX64.EFI"
