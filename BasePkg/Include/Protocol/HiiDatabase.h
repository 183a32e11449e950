// The HII database: package lists registered by images, found by handle,
// exported as bytes, updated in place, and watched through notifications.
#pragma once

#include <Uefi/UefiHii.h>

#define EFI_HII_DATABASE_PROTOCOL_GUID \
  { 0xEF9FC172, 0xA1B2, 0x4693, { 0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42 } }

extern const EFI_GUID gEfiHiiDatabaseProtocolGuid;

struct EFI_HII_DATABASE_PROTOCOL;

typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;

#define EFI_HII_DATABASE_NOTIFY_NEW_PACK    0x00000001
#define EFI_HII_DATABASE_NOTIFY_REMOVE_PACK 0x00000002
#define EFI_HII_DATABASE_NOTIFY_EXPORT_PACK 0x00000004
#define EFI_HII_DATABASE_NOTIFY_ADD_PACK    0x00000008

// Called for each package of the registered type that is added, removed or
// exported; the status is ignored.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NOTIFY)(UINT8 PackageType, CONST EFI_GUID *PackageGuid,
                                                    CONST EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                                                    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// Adds a copy of a package list, tied to DriverHandle's device path when one
// is given; returns the list's new handle.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NEW_PACK)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                      CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                                      EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);

// Removes a package list; EFI_NOT_FOUND for an unknown handle.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REMOVE_PACK)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                         EFI_HII_HANDLE Handle);

// Replaces, type by type, the packages of a list with those of PackageList.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UPDATE_PACK)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                         EFI_HII_HANDLE Handle,
                                                         CONST EFI_HII_PACKAGE_LIST_HEADER *PackageList);

// The handles of the lists that hold a package of PackageType (of
// PackageGuid for GUID packages); EFI_BUFFER_TOO_SMALL with the length needed.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_LIST_PACKS)(CONST EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                                        CONST EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                                        EFI_HII_HANDLE *Handle);

// Copies one package list (or, for a NULL handle, every list) as bytes;
// EFI_BUFFER_TOO_SMALL with the size needed.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_EXPORT_PACKS)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                          EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                                          EFI_HII_PACKAGE_LIST_HEADER *Buffer);

// Registers a function called on the chosen events for one package type.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REGISTER_NOTIFY)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                             UINT8 PackageType, CONST EFI_GUID *PackageGuid,
                                                             EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                             EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                             EFI_HANDLE *NotifyHandle);

// Removes a registration; EFI_NOT_FOUND for an unknown one.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UNREGISTER_NOTIFY)(CONST EFI_HII_DATABASE_PROTOCOL *This,
                                                               EFI_HANDLE NotificationHandle);

// The GUIDs of every keyboard layout; the length is in bytes.
typedef EFI_STATUS(EFIAPI *EFI_HII_FIND_KEYBOARD_LAYOUTS)(EFI_HII_DATABASE_PROTOCOL *This,
                                                          UINT16 *KeyGuidBufferLength, EFI_GUID *KeyGuidBuffer);

// A copy of one keyboard layout (NULL KeyGuid: the current one).
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_KEYBOARD_LAYOUT)(EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_GUID *KeyGuid,
                                                        UINT16 *KeyboardLayoutLength,
                                                        EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);

// Makes a keyboard layout the current one.
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_KEYBOARD_LAYOUT)(EFI_HII_DATABASE_PROTOCOL *This, CONST EFI_GUID *KeyGuid);

// The driver handle a package list was registered for.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_GET_PACK_HANDLE)(EFI_HII_DATABASE_PROTOCOL *This,
                                                             EFI_HII_HANDLE PackageListHandle,
                                                             EFI_HANDLE *DriverHandle);

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK          NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK       RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK       UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS        ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS      ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY   RegisterPackageNotify;
  EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS      FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT        GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT        SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE   GetPackageListHandle;
};

static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 11 * sizeof(VOID *), "HII database members");
