// The boot manager library: load options and their variables. A load option
// lives in a variable named by its kind and number ("Boot0003", "Driver0000",
// "SysPrep0001", "PlatformRecovery0000") under the global-variable GUID, as
// an EFI_LOAD_OPTION; the order variables ("BootOrder", "DriverOrder",
// "SysPrepOrder") list the numbers in use. This library converts between a
// variable and an in-memory record, writes, inserts and removes options,
// finds free numbers and reads the boot options in BootOrder order.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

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
