// bcfg inside its library: the parsed request that the command line fills
// and each action carries out.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/BcfgCommandLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootManagerLib.h>

#include "UefiShellBcfgCommandLibStrings.h"

// The bcfg string package, once published.
extern EFI_HII_HANDLE gShellBcfgHiiHandle;

// Prints the bcfg string Id at the cursor with the arguments given.
#define BCFG_PRINT(Id, ...) ShellPrintStringIdAt(-1, -1, nullptr, (Id), gShellBcfgHiiHandle, ##__VA_ARGS__)

enum class BcfgList { None, Boot, Driver };

enum class BcfgAction { None, Dump, Add, AddP, AddH, Remove, Move, Option, Mod, ModF, ModP, ModH };

// What the command line asks for.
struct BcfgOperation {
  BcfgList List = BcfgList::None;
  BcfgAction Action = BcfgAction::None;
  UINT16 Number1 = 0;          // a position in the order list
  UINT16 Number2 = 0;          // the target position of mv
  UINT16 HandleIndex = 0;      // addh, modh
  PoolPointer<CHAR16> FileName;
  PoolPointer<CHAR16> Description;
  PoolPointer<UINT16> Order;   // the order variable, read whole
  UINTN OrderCount = 0;        // its entries
  CONST CHAR16 *OptionText = nullptr;  // the text after -opt (the option package's)

  LOAD_OPTION_TYPE Type() const { return List == BcfgList::Boot ? LoadOptionTypeBoot : LoadOptionTypeDriver; }
  CONST CHAR16 *Prefix() const { return List == BcfgList::Boot ? u"Boot" : u"Driver"; }
  CONST CHAR16 *OrderName() const { return List == BcfgList::Boot ? u"BootOrder" : u"DriverOrder"; }
  // The option variable's name of the order entry at Position (a position
  // checked against OrderCount), in Name of kBcfgNameChars.
  VOID NameAt(UINTN Position, CHAR16 *Name) const;
};

// "Driver" and four digits, with the terminator.
constexpr UINTN kBcfgNameChars = 12;

// The attributes of every variable bcfg writes.
constexpr UINT32 kBcfgAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The actions.
SHELL_STATUS BcfgDump(const BcfgOperation &Operation, BOOLEAN Verbose);
SHELL_STATUS BcfgAdd(const BcfgOperation &Operation);
SHELL_STATUS BcfgRemove(const BcfgOperation &Operation);
SHELL_STATUS BcfgMove(const BcfgOperation &Operation);
SHELL_STATUS BcfgModifyOption(const BcfgOperation &Operation, UINTN OrderCount);
SHELL_STATUS BcfgOption(const BcfgOperation &Operation);

// The path of a file argument for add, addp, modf and modp: the file's
// whole path, or from its hard-drive node on (HardDriveOnly). A new pool
// path, or NULL with *Result set after any message.
EFI_DEVICE_PATH_PROTOCOL *BcfgFilePath(CONST CHAR16 *FileName, BOOLEAN HardDriveOnly, SHELL_STATUS *Result);
// The device path of the driver image Image followed by its file path, in
// new pool.
EFI_STATUS BcfgImageFilePath(EFI_HANDLE Image, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
// Whether Handle has a driver, a parent or a child controller.
BOOLEAN BcfgHandleHasRelations(EFI_HANDLE Handle);

// SetVariable of a global variable with bcfg's attributes (deletion for a
// Size of 0).
EFI_STATUS BcfgSetGlobal(CONST CHAR16 *Name, UINTN Size, CONST VOID *Data);
// A global variable read whole into new pool; EFI_NOT_FOUND when it is not
// there.
EFI_STATUS BcfgGetGlobal(CONST CHAR16 *Name, UINT8 **Data, UINTN *Size);
