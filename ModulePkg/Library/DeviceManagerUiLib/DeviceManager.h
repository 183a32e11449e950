// The device manager page's parts that its tests reach.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// "MAC:" and the address of the path's MAC node (6 bytes for interface
// types 0 and 1, else all 32), two upper-case hexadecimal digits a byte
// separated by ':', then "\" and the 4-digit VLAN id of the last VLAN node
// whose id is not 0. NULL when the path has no MAC node or memory runs out.
CHAR16 *FormatMacText(const EFI_DEVICE_PATH_PROTOCOL *Path);
