// Reading and building device paths. The node accessors work on the bytes;
// whole-path operations go to the firmware's device path utilities protocol,
// which this library's constructor locates, and text to its device path to
// text protocol. Every path returned is new pool that the caller frees.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathUtilities.h>

#include <Protocol/DevicePathToText.h>

// The utilities protocol, located once at image entry.
extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities;
// The to-text protocol, once found.
extern EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mDevicePathLibDevicePathToText;

// Locates the utilities protocol; its absence is an assertion and its
// status is returned.
EFIAPI EFI_STATUS UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

//
// Nodes.
//
// The node's type (byte 0) and sub-type (byte 1).
EFIAPI UINT8 DevicePathType(const VOID *Node);
EFIAPI UINT8 DevicePathSubType(const VOID *Node);
// The node's 16-bit length, read unaligned.
EFIAPI UINTN DevicePathNodeSize(const VOID *Node);
// The node after Node.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *AdvanceDevicePathNode(const VOID *Node);
// TRUE for any end node (type 0x7F).
EFIAPI BOOLEAN HasEndNodeType(const VOID *Node);
// TRUE for the end of the entire path (0x7F, 0xFF) only.
EFIAPI BOOLEAN IsDevicePathEnd(const VOID *Node);
// Writes the end-entire node (7F FF 04 00) at Node; returns Node.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *WriteEndEntireNode(VOID *Node);
// Writes Length into the node's length field; a length below 4 or above
// 0xFFFF is an assertion and writes nothing. Returns the length stored, 0
// when refused.
EFIAPI UINT16 StoreDevicePathNodeSize(VOID *Node, UINTN Length);

//
// Whole paths.
//
// The path's bytes, end node included; 0 for NULL.
EFIAPI UINTN DevicePathTotalSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// A copy; NULL for NULL or when out of memory.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *CloneDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// First's nodes, then Second's (either may be NULL).
EFIAPI EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                                 const EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath);
// DevicePath with DevicePathNode appended before its end.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *JoinDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                    const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode);
// DevicePath with one more instance.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *JoinDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                        const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
// A copy of the instance at *DevicePath and its size; *DevicePath moves to
// the next instance (NULL after the last).
EFIAPI EFI_DEVICE_PATH_PROTOCOL *TakeNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size);

//
// Handles, files and text.
//
// The device path installed on Handle, or NULL.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *GetHandleDevicePath(EFI_HANDLE Handle);
// A file path node for FileName and an end node, after the device path of
// Device when one is given. NULL when out of memory or when the name is too
// long for a node's 16-bit length.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName);
// The text of a path through the to-text protocol (located on first use and
// kept; looked for again while absent): new pool, or NULL when the protocol
// is absent or the path is NULL.
EFIAPI CHAR16 *FormatDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                    BOOLEAN AllowShortcuts);
// The first interface of Protocol, or NULL.
EFIAPI VOID *LocateInterface(const EFI_GUID *Protocol);
