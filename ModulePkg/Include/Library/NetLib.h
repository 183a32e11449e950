// The network helpers the Shell's network commands use: the internet
// checksum's block sum, the media test of an interface, the end of a
// service-binding child, and the IPv6 link-local test.
#pragma once

#include <Uefi.h>

// The 16-bit one's-complement sum of Length bytes at Bulk, its words read
// little-endian and an odd last byte added as a number; not inverted (the
// caller inverts it to form a checksum).
EFIAPI UINT16 SumNetBlock16(const UINT8 *Bulk, UINT32 Length);

// Whether the simple network interface of ServiceHandle (on the handle or
// along its device path) has its media present. An interface that cannot
// say without it is restarted so that its driver looks again, and left in
// the state it had. EFI_INVALID_PARAMETER without an interface,
// EFI_UNSUPPORTED when it cannot tell media at all.
EFIAPI EFI_STATUS DetectNetworkMedia(EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent);

// Destroys ChildHandle through the service binding ServiceBindingGuid of
// Controller (opened with Image as agent).
EFIAPI EFI_STATUS DestroyNetServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                                         EFI_HANDLE ChildHandle);

// TRUE for an address of the link-local prefix FE80::/64.
EFIAPI BOOLEAN IsIp6LinkLocal(const EFI_IPv6_ADDRESS *Ip6);
