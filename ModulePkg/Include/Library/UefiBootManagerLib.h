// The boot manager library.
//
// Load options: a load option lives in a variable named by its kind and
// number ("Boot0003", "Driver0000", "SysPrep0001", "PlatformRecovery0000")
// under the global-variable GUID, as an EFI_LOAD_OPTION; the order variables
// ("BootOrder", "DriverOrder", "SysPrepOrder") list the numbers in use. This
// library converts between a variable and an in-memory record, writes,
// inserts and removes options, finds free numbers and reads the boot options
// in BootOrder order.
//
// Beside them: the boot options kept in step with the bootable devices,
// booting an option, connecting devices and consoles, the expansion of
// short-form boot paths, and the driver health repair loop.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverHealth.h>

// The kind of a load option; its value indexes the name tables.
typedef enum : UINT32 {
  LoadOptionTypeDriver = 0,
  LoadOptionTypeSysPrep = 1,
  LoadOptionTypeBoot = 2,
  LoadOptionTypePlatformRecovery = 3,
  LoadOptionTypeMax = 4,
} LOAD_OPTION_TYPE;

// OptionNumber of a record that has no number yet.
#define LOAD_OPTION_NUMBER_UNASSIGNED 0x10000u

// One load option in memory. The pointers are pool copies that the record
// owns (ReleaseLoadOption frees them); arrays of records are one pool block.
typedef struct {
  UINTN                    OptionNumber;      // 0x0000-0xFFFF, or LOAD_OPTION_NUMBER_UNASSIGNED
  LOAD_OPTION_TYPE         OptionType;
  UINT32                   Attributes;        // EFI_LOAD_OPTION attributes (LOAD_OPTION_ACTIVE ...)
  CHAR16                   *Description;      // NUL-terminated
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINT8                    *OptionalData;     // NULL exactly when OptionalDataSize is 0
  UINT32                   OptionalDataSize;
  EFI_GUID                 VendorGuid;        // the GUID the record was read under
  EFI_STATUS               Status;            // result of the last boot attempt
  CHAR16                   *ExitData;         // exit data of the started image
  UINTN                    ExitDataSize;
} LOAD_OPTION_RECORD;

// Where the parts of an EFI_LOAD_OPTION lie in a variable's data, as
// CheckLoadOptionData finds them; offsets from the start of the data.
typedef struct {
  UINT32 Attributes;
  UINTN  DescriptionSize;      // bytes, the NUL included; the text starts at offset 6
  UINTN  FilePathOffset;       // 6 + DescriptionSize
  UINTN  FilePathListLength;
  UINTN  OptionalDataOffset;   // FilePathOffset + FilePathListLength
  UINTN  OptionalDataSize;     // the bytes from there to the end
} LOAD_OPTION_LAYOUT;

// The variable prefix of a kind ("Driver", "SysPrep", "Boot",
// "PlatformRecovery"); NULL for a kind above 3.
EFIAPI CONST CHAR16 *LoadOptionPrefix(LOAD_OPTION_TYPE OptionType);
// The order variable of a kind ("DriverOrder", "SysPrepOrder",
// "BootOrder"); NULL for platform recovery and above.
EFIAPI CONST CHAR16 *LoadOptionOrderName(LOAD_OPTION_TYPE OptionType);

// Fills *Option with pool copies of the description, the path and the
// optional data; EFI_INVALID_PARAMETER for a NULL option, description or
// path, a path the device path utilities cannot measure, optional data with
// no size or a size without data, or a kind above 3.
EFIAPI EFI_STATUS FillLoadOption(LOAD_OPTION_RECORD *Option, UINTN OptionNumber, LOAD_OPTION_TYPE OptionType,
                                 UINT32 Attributes, CONST CHAR16 *Description,
                                 CONST EFI_DEVICE_PATH_PROTOCOL *FilePath, CONST UINT8 *OptionalData,
                                 UINT32 OptionalDataSize);
// Frees the copies a record owns (not its exit data); EFI_INVALID_PARAMETER
// for NULL.
EFIAPI EFI_STATUS ReleaseLoadOption(LOAD_OPTION_RECORD *Option);
// Releases each record and then the array; EFI_INVALID_PARAMETER for NULL.
EFIAPI EFI_STATUS ReleaseLoadOptionArray(LOAD_OPTION_RECORD *Options, UINTN Count);
// The index of the first record that is the same option as Key (kind,
// attributes, description, path and optional data; not the number or the
// GUID), or -1.
EFIAPI INTN FindLoadOptionIndex(CONST LOAD_OPTION_RECORD *Key, CONST LOAD_OPTION_RECORD *Array, UINTN Count);

// TRUE when Name is a load-option variable name: a prefix followed by
// exactly four hexadecimal digits 0-9, A-F; *OptionType and *OptionNumber
// (each may be NULL) then receive what it names.
EFIAPI BOOLEAN ParseLoadOptionName(CONST CHAR16 *Name, LOAD_OPTION_TYPE *OptionType, UINT16 *OptionNumber);
// Checks the bytes of an EFI_LOAD_OPTION: a description that ends in a NUL
// inside the data, a non-zero path length that stays inside the data, and a
// path whose nodes stay inside that length and end with an end-of-path
// node. TRUE with *Layout filled, else FALSE.
EFIAPI BOOLEAN CheckLoadOptionData(CONST VOID *Data, UINTN DataSize, LOAD_OPTION_LAYOUT *Layout);
// TRUE when the device path in the Size bytes at Path is a run of whole
// nodes (each at least a node header long) that ends with an end-of-path
// node inside those bytes; end-of-instance nodes are walked through.
EFIAPI BOOLEAN DevicePathFitsIn(CONST VOID *Path, UINTN Size);

// Reads the option variable VariableName under VendorGuid into *Option.
// EFI_INVALID_PARAMETER for a NULL argument, a name that is not an option's
// or data that is malformed; EFI_NOT_FOUND when the variable cannot be read.
EFIAPI EFI_STATUS ReadLoadOptionVariable(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid,
                                         LOAD_OPTION_RECORD *Option);
// Stores the record as its option variable under the global-variable GUID
// (platform-recovery options volatile and locked read-only); the result of
// SetVariable, or EFI_INVALID_PARAMETER for a record without a number or a
// path, or of a kind above 3.
EFIAPI EFI_STATUS WriteLoadOptionVariable(CONST LOAD_OPTION_RECORD *Option);
// Takes the number out of its kind's order variable (its first occurrence)
// and deletes the option variable; the result of the deletion.
EFIAPI EFI_STATUS RemoveLoadOptionVariable(UINTN OptionNumber, LOAD_OPTION_TYPE OptionType);
// The lowest number that the kind's order list (and for boot options
// BootNext) does not hold; EFI_OUT_OF_RESOURCES when none is free, and
// EFI_INVALID_PARAMETER for a kind without an order list.
EFIAPI EFI_STATUS FindFreeOrderNumber(LOAD_OPTION_TYPE OptionType, UINTN *FreeNumber);
// Gives the option a free number when it has none, appends the number to
// its order variable and writes the option; the order entry is taken out
// again when the option cannot be written. EFI_ALREADY_STARTED when the
// number is already listed.
EFIAPI EFI_STATUS InsertLoadOptionVariable(LOAD_OPTION_RECORD *Option);
// The boot options in BootOrder order (pool array, ReleaseLoadOptionArray),
// or NULL with *Count 0 when there is no BootOrder. Entries whose variable
// is missing or malformed are removed from BootOrder and deleted.
EFIAPI LOAD_OPTION_RECORD *CollectBootOptions(UINTN *Count);
// The first number that is neither in the order list of Prefix ("Boot",
// "Driver", ...) nor the number of an existing variable with that prefix.
EFIAPI UINT16 FindUnusedOptionNumber(CONST CHAR16 *Prefix);

//
// Boot options in step with the devices.
//
// The optional data of every boot option that SyncBootOptionsWithDevices
// made: what tells such an option from one a user or an OS made.
#define AUTO_BOOT_OPTION_MARKER_GUID \
  { 0x8108AC4E, 0x9F11, 0x4D59, { 0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2 } }
inline constexpr EFI_GUID gAutoBootOptionMarkerGuid = AUTO_BOOT_OPTION_MARKER_GUID;

// Adds a boot option for each bootable device that has none and deletes the
// options it made earlier whose device has gone; options it did not make are
// never deleted.
EFIAPI VOID SyncBootOptionsWithDevices();
// The description of the boot option of a device: "UEFI " and what the
// device says of itself. New pool (caller frees); NULL only when out of
// memory.
EFIAPI CHAR16 *GetBootDescription(EFI_HANDLE Handle);
// In place: drops leading spaces and every space that follows a kept space.
EFIAPI VOID FoldSpaces(CHAR16 *String);

//
// Booting.
//
// Boots the option: the outcome is in its Status, ExitData and ExitDataSize.
EFIAPI VOID StartBootOption(LOAD_OPTION_RECORD *BootOption);
// SetVariable; a failure is also reported as a status code (with the
// variable's name, data and the status) and returned unchanged.
EFIAPI EFI_STATUS SetVariableReportingError(CONST CHAR16 *Name, CONST EFI_GUID *VendorGuid, UINT32 Attributes,
                                            UINTN DataSize, CONST VOID *Data);
// Writes the path's text to the debug output.
EFIAPI VOID DebugPrintDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
// TRUE when the Size bytes at Image are a PE32/PE32+ EFI application for
// x64 or EBC, the only files a boot option starts (or an image of the
// platform's own format that the firmware loads in their place).
EFIAPI BOOLEAN IsBootableImage(CONST VOID *Image, UINTN Size);
// The pages of a memory type to reserve at the next boot, from what the
// previous boot reserved (Previous) and what this boot used (Current).
EFIAPI UINT32 NextMemoryTypePages(UINT32 Previous, UINT32 Current, BOOLEAN DefaultSettings);

//
// Driver health.
//
// One report of a driver health instance about the driver, a controller or
// a child of one.
typedef struct {
  EFI_DRIVER_HEALTH_PROTOCOL    *DriverHealth;
  EFI_HANDLE                    DriverHealthHandle;
  EFI_HANDLE                    ControllerHandle;  // NULL for the driver as a whole
  EFI_HANDLE                    ChildHandle;       // NULL unless a child was asked about
  EFI_DRIVER_HEALTH_HII_MESSAGE *MessageList;      // may be NULL; ends with a NULL HII handle
  EFI_HII_HANDLE                HiiHandle;         // the configuration form's package list
  EFI_DRIVER_HEALTH_STATUS      HealthStatus;
} DRIVER_HEALTH_INFO_ENTRY;

// The form set of the driver health manager page, which the repair loop
// opens for a driver that asks to be configured.
#define HEALTH_MANAGER_FORMSET_GUID \
  { 0x4296D9F4, 0xF6FC, 0x4DDE, { 0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0 } }
inline constexpr EFI_GUID gHealthManagerFormSetGuid = HEALTH_MANAGER_FORMSET_GUID;

// Every report of every driver health instance (pool array, released with
// ReleaseDriverHealthInfo), or NULL with *Count 0 when there is none.
EFIAPI DRIVER_HEALTH_INFO_ENTRY *GatherDriverHealthInfo(UINTN *Count);
// Asks the instance on DriverHealthHandle about ControllerHandle (NULL: the
// driver itself) and ChildHandle and appends its report to *Info. For the
// driver itself: EFI_ABORTED with an entry when it is healthy, else its
// status without an entry. For a controller: the status of the question.
EFIAPI EFI_STATUS AppendControllerHealthInfo(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverHealthHandle,
                                             EFI_HANDLE ChildHandle, DRIVER_HEALTH_INFO_ENTRY **Info,
                                             UINTN *Count);
// Frees each entry's message list and the array.
EFIAPI EFI_STATUS ReleaseDriverHealthInfo(DRIVER_HEALTH_INFO_ENTRY *Info, UINTN Count);
// The controller's (or child's) name as its driver gives it, else the text
// of its device path. New pool, or NULL.
EFIAPI CHAR16 *GetControllerDisplayName(EFI_HANDLE DriverHealthHandle, EFI_HANDLE ControllerHandle,
                                        EFI_HANDLE ChildHandle);
// Prints the entry's messages on the console, under the controller's name.
EFIAPI VOID ShowHealthMessages(CONST DRIVER_HEALTH_INFO_ENTRY *Entry);
// The progress function handed to Repair.
EFIAPI EFI_STATUS RepairNotify(UINTN Value, UINTN Limit);
// Repairs, configures (through the driver health page) and reconnects what
// the drivers ask for, and resets the platform when one asks for a reboot.
EFIAPI VOID RepairAllControllers();

//
// Connecting devices and consoles.
//
typedef enum : UINTN {
  ConsoleIn = 0,   // "ConIn"
  ConsoleOut = 1,  // "ConOut"
  ConsoleErr = 2,  // "ErrOut"
} CONSOLE_VARIABLE;

// Starts the drivers along the path. The status of the last step;
// *MatchingHandle (optional) receives the handle last connected.
EFIAPI EFI_STATUS ConnectDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *MatchingHandle);
// Connects the USB host controllers for a path that begins with a USB Class
// or USB WWID node; success when one of them connected.
EFIAPI EFI_STATUS ConnectUsbShortFormPath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Connects every controller (and the consoles) until no new driver appears.
EFIAPI VOID ConnectAllHandles();
// Connects the devices one console variable names, dropping from it those
// that cannot be connected. EFI_UNSUPPORTED without the variable, success
// when one connected, else EFI_NOT_FOUND.
EFIAPI EFI_STATUS ConnectConsoleVariable(CONSOLE_VARIABLE Console);
// ConIn, ConOut and ErrOut connected and the system table's consoles set to
// them; EFI_DEVICE_ERROR when none of them connected.
EFIAPI EFI_STATUS ConnectAllDefaultConsoles();
// Points one console pair of the system table at the first device of the
// variable that carries the protocol; TRUE when the pair changed.
EFIAPI BOOLEAN UpdateSystemTableConsole(CONST CHAR16 *VariableName, CONST EFI_GUID *ProtocolGuid,
                                        EFI_HANDLE *ConsoleHandle, VOID **ProtocolInterface);
// TRUE when some instance of Multi is the path Single.
EFIAPI BOOLEAN MultiInstancePathContains(CONST EFI_DEVICE_PATH_PROTOCOL *Multi,
                                         CONST EFI_DEVICE_PATH_PROTOCOL *Single);
// A new multi-instance path of the instances of Multi that do not match
// Single (the same bytes over the shorter of the two, end nodes aside);
// NULL when none is left or an argument is NULL.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *RemoveMatchingInstances(CONST EFI_DEVICE_PATH_PROTOCOL *Multi,
                                                         CONST EFI_DEVICE_PATH_PROTOCOL *Single);

//
// Boot path expansion.
//
// The vendor GUID of "HDDP", the cache of the disk paths that short-form
// hard-drive paths were last found on.
#define HARD_DRIVE_PATH_CACHE_GUID \
  { 0xFAB7E9E1, 0x39DD, 0x4F2B, { 0x84, 0x08, 0xE2, 0x0E, 0x90, 0x6C, 0xB6, 0xDE } }
inline constexpr EFI_GUID gHardDrivePathCacheGuid = HARD_DRIVE_PATH_CACHE_GUID;
#define HARD_DRIVE_PATH_CACHE_NAME u"HDDP"
// The instances "HDDP" keeps, most recently used first.
#define HARD_DRIVE_PATH_CACHE_LIMIT 12

// The file GUID of the front page application, whose boot option boots the
// firmware's own menu.
#define BOOT_MENU_APP_FILE_GUID \
  { 0x462CAA21, 0x7614, 0x4503, { 0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31 } }
inline constexpr EFI_GUID gBootMenuAppFileGuid = BOOT_MENU_APP_FILE_GUID;

// The default file of a removable medium.
#define REMOVABLE_MEDIA_FILE_NAME u"\\EFI\\BOOT\\BOOTX64.EFI"

// The full path after Previous (NULL: the first) among those FilePath
// expands to; new pool, or NULL when there is none.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *ExpandNextBootPath(CONST EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                    CONST EFI_DEVICE_PATH_PROTOCOL *Previous);
// The default file on each volume of a removable or whole-device path.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *ExpandMediaPath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                 CONST EFI_DEVICE_PATH_PROTOCOL *Previous);
// The full path of what a load-file device delivers for FilePath.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *ExpandLoadFilePath(EFI_HANDLE LoadFileHandle,
                                                    CONST EFI_DEVICE_PATH_PROTOCOL *FilePath);
// The start of FilePath up to its RAM Disk node right after a load-file
// device, or NULL.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *FindRamDiskPath(CONST EFI_DEVICE_PATH_PROTOCOL *FilePath);
// Unregisters the RAM disk and frees its pages.
EFIAPI VOID DestroyRamDisk(CONST EFI_DEVICE_PATH_PROTOCOL *RamDiskPath);
// The full path of a firmware-volume file path, or NULL.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *ResolveFvFilePath(CONST EFI_DEVICE_PATH_PROTOCOL *FilePath);
// TRUE when the path names the front page application's file in a volume.
EFIAPI BOOLEAN PathNamesBootMenuApp(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
// TRUE when the first Hard Drive node of DevicePath names the partition of
// HardDriveNode (number, MBR type, signature type and signature).
EFIAPI BOOLEAN MatchPartitionNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                  CONST HARDDRIVE_DEVICE_PATH *HardDriveNode);
// Puts Path at the front of the multi-instance *Cache (taking out an equal
// instance, keeping at most HARD_DRIVE_PATH_CACHE_LIMIT); *Cache is
// replaced by new pool.
EFIAPI VOID CacheHardDrivePath(EFI_DEVICE_PATH_PROTOCOL **Cache, CONST EFI_DEVICE_PATH_PROTOCOL *Path);
