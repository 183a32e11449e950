// The handle parsing library: handle numbers as the Shell shows them, the
// relationships between drivers, controllers and children, handle lists by
// protocol, driver names, short device path texts, and the protocol name
// table with its lookups and dump routines.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Uefi/UefiHii.h>

//
// Handle numbers.
//
typedef struct {
  LIST_LINK  Link;
  EFI_HANDLE Handle;   // NULL once the handle was found gone
  UINTN      Number;   // never 0, never reused
} HANDLE_NUMBER_ENTRY;

extern LIST_LINK HandleNumberList;
extern UINTN NextHandleNumber;

// Numbers every handle in the system, 1 to N in LocateHandleBuffer order.
EFIAPI EFI_STATUS BuildHandleNumbering();
// The live handle with that number, or NULL.
EFIAPI EFI_HANDLE LookupHandleByNumber(UINTN Number);
// The handle's number (a new one for a handle not yet numbered); 0 for NULL
// or a handle that is gone.
EFIAPI UINTN LookupNumberOfHandle(EFI_HANDLE Handle);

//
// Handle roles relative to a driver and/or a controller.
//
typedef UINTN HANDLE_ROLE_BITS;
#define HR_IMAGE_HANDLE            0x002u
#define HR_DRIVER_BINDING_HANDLE   0x004u
#define HR_DEVICE_DRIVER           0x008u
#define HR_BUS_DRIVER              0x010u
#define HR_DRIVER_CONFIGURATION    0x020u
#define HR_DRIVER_DIAGNOSTICS      0x040u
#define HR_COMPONENT_NAME          0x080u
#define HR_DEVICE_HANDLE           0x100u
#define HR_PARENT_HANDLE           0x200u
#define HR_CONTROLLER_HANDLE       0x400u
#define HR_CHILD_HANDLE            0x800u

// NULL-terminated pool array of the handles with Protocol (all handles for
// NULL), or NULL.
EFIAPI EFI_HANDLE *CollectHandlesByProtocol(CONST EFI_GUID *Protocol);
// NULL-terminated pool array of the handles with any of the protocols
// (a NULL-terminated array of GUID pointers), each handle once; or NULL.
EFIAPI EFI_HANDLE *CollectHandlesByProtocols(CONST EFI_GUID **Protocols);
// Every handle and its role bits (two parallel pool arrays, caller frees).
EFIAPI EFI_STATUS ClassifyHandles(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN *HandleCount,
                                  EFI_HANDLE **HandleBuffer, UINTN **HandleType);
// The handles whose role bits hold every bit of Mask.
EFIAPI EFI_STATUS SelectRelatedHandles(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN Mask,
                                       UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer);
// The child controllers of a controller, whichever of its drivers made them.
EFIAPI EFI_STATUS CollectChildControllers(EFI_HANDLE ControllerHandle, UINTN *MatchingHandleCount,
                                          EFI_HANDLE **MatchingHandleBuffer);
// The driver's name from its component-name protocols (owned by the
// driver), or NULL.
EFIAPI CONST CHAR16 *ComponentNameOfHandle(EFI_HANDLE Handle, CONST CHAR8 *Language);
// The device path's text (new pool), cut to ".." and its last 28
// characters when longer than 30 and not Verbose.
EFIAPI CHAR16 *ShortDevicePathText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Verbose);

//
// Protocol names and dumps.
//
// A dump routine: new pool text about the protocol on Handle, or NULL.
typedef CHAR16 *(EFIAPI *DUMP_PROTOCOL_INFO)(EFI_HANDLE Handle, BOOLEAN Verbose);

typedef struct {
  EFI_STRING_ID      StringId;
  CONST EFI_GUID     *Guid;
  DUMP_PROTOCOL_INFO Dump;
} PROTOCOL_NAME_ROW;

// The fixed tables, each ended by a row without a GUID.
extern const PROTOCOL_NAME_ROW ProtocolNameTable[];
extern const PROTOCOL_NAME_ROW ExtraProtocolNameTable[];
constexpr UINTN kProtocolNameTableRows = 256;
constexpr UINTN kExtraProtocolNameTableRows = 3;
// The rows that RegisterGuidName added (each with its own GUID copy).
extern PROTOCOL_NAME_ROW *RegisteredProtocolNames;
extern UINTN RegisteredProtocolNameCount;
extern EFI_HII_HANDLE mHandleParsingHiiHandle;

// Library start: empty state. Always EFI_SUCCESS.
EFIAPI EFI_STATUS HandleParsingLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Library end: frees the registered rows and removes the string package.
EFIAPI EFI_STATUS HandleParsingLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Publishes the library's string package once.
EFIAPI VOID HandleParsingLoadStrings();
EFIAPI CONST PROTOCOL_NAME_ROW *ProtocolRowForGuid(CONST EFI_GUID *Guid);
// The row's name in Language (new pool), or NULL.
EFIAPI CHAR16 *LookupProtocolNameByGuid(CONST EFI_GUID *Guid, CONST CHAR8 *Language);
EFIAPI EFI_STATUS LookupProtocolGuidByName(CONST CHAR16 *Name, CONST CHAR8 *Language, CONST EFI_GUID **Guid);
EFIAPI EFI_STATUS CopyKnownProtocolGuids(EFI_GUID *Guids, UINTN *Count);
// Adds a row for Guid named Name (a new string in every language of the
// package but "x-UEFI" ones); EFI_ACCESS_DENIED when a row knows Guid.
EFIAPI EFI_STATUS AddProtocolNameRow(CONST EFI_GUID *Guid, CONST CHAR16 *Name);
EFIAPI CHAR16 *DescribeProtocolOnHandle(EFI_HANDLE Handle, CONST EFI_GUID *Guid, BOOLEAN Verbose);
EFIAPI CHAR16 *MemoryTypeName(UINT32 Type);

// The dump routines of the table's rows.
EFIAPI CHAR16 *DescribeLoadedImage(EFI_HANDLE Handle, BOOLEAN Verbose);
EFIAPI CHAR16 *DescribeDevicePath(EFI_HANDLE Handle, BOOLEAN Verbose);
EFIAPI CHAR16 *DescribeImageDevicePath(EFI_HANDLE Handle, BOOLEAN Verbose);
EFIAPI CHAR16 *DescribeSpecVersion(EFI_HANDLE Handle, BOOLEAN Verbose);
EFIAPI CHAR16 *DescribeTextOutModes(EFI_HANDLE Handle, BOOLEAN Verbose);
EFIAPI CHAR16 *DescribeGraphicsOutput(EFI_HANDLE Handle, BOOLEAN Verbose);
EFIAPI CHAR16 *DescribeEdidDiscovered(EFI_HANDLE Handle, BOOLEAN Verbose);
EFIAPI CHAR16 *DescribeEdidActive(EFI_HANDLE Handle, BOOLEAN Verbose);
EFIAPI CHAR16 *DescribePciRootBridge(EFI_HANDLE Handle, BOOLEAN Verbose);
EFIAPI CHAR16 *DescribeFirmwareManagement(EFI_HANDLE Handle, BOOLEAN Verbose);
EFIAPI CHAR16 *DescribeAdapterInfo(EFI_HANDLE Handle, BOOLEAN Verbose);
