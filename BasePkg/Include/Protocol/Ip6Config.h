// The IPv6 configuration protocol: an interface's information, policy,
// duplicate-address detection, manual addresses, gateways and DNS servers.
#pragma once

#include <Protocol/Ip6.h>
#include <Uefi/UefiBaseType.h>

// Moves an interface's IPv6 settings through one set call and one get call, with a data type tag
// that says how the untyped buffer is laid out. The structures below are such layouts; tag and
// structure must be picked together, since VOID * hides a mismatch from the compiler. A setting
// can take effect after the set call returns, so a caller can register an event for its data type.
#define EFI_IP6_CONFIG_PROTOCOL_GUID \
  { 0x937FE521, 0x95AE, 0x4D1A, { 0x89, 0x29, 0x48, 0xBC, 0xD9, 0x0A, 0xD3, 0x1A } }

extern const EFI_GUID gEfiIp6ConfigProtocolGuid;

struct EFI_IP6_CONFIG_PROTOCOL;

typedef enum : UINT32 {
  Ip6ConfigDataTypeInterfaceInfo,
  Ip6ConfigDataTypeAltInterfaceId,
  Ip6ConfigDataTypePolicy,
  Ip6ConfigDataTypeDupAddrDetectTransmits,
  Ip6ConfigDataTypeManualAddress,
  Ip6ConfigDataTypeGateway,
  Ip6ConfigDataTypeDnsServer,
  // One past the last valid type, so a range check is DataType < 7.
  Ip6ConfigDataTypeMaximum
} EFI_IP6_CONFIG_DATA_TYPE;

typedef struct {
  CHAR16 Name[32];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  UINT32 AddressInfoCount;
  EFI_IP6_ADDRESS_INFO *AddressInfo;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE *RouteTable;
} EFI_IP6_CONFIG_INTERFACE_INFO;

typedef struct {
  UINT8 Id[8];
} EFI_IP6_CONFIG_INTERFACE_ID;

typedef enum : UINT32 {
  Ip6ConfigPolicyManual,
  Ip6ConfigPolicyAutomatic
} EFI_IP6_CONFIG_POLICY;

typedef struct {
  // 0 turns duplicate address detection off.
  UINT32 DupAddrDetectTransmits;
} EFI_IP6_CONFIG_DUP_ADDR_DETECT_TRANSMITS;

// SetData takes an array of these and gets the count from DataSize: two addresses need 2 *
// sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS).
typedef struct {
  EFI_IPv6_ADDRESS Address;
  BOOLEAN IsAnycast;
  UINT8 PrefixLength;
} EFI_IP6_CONFIG_MANUAL_ADDRESS;

typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_SET_DATA)(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                    UINTN DataSize, VOID *Data);
// *DataSize goes in as the buffer's size and comes back as the size needed when
// EFI_BUFFER_TOO_SMALL is returned, so a caller can ask with 0, allocate and ask again.
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_GET_DATA)(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE DataType,
                                                    UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_REGISTER_NOTIFY)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                           EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIG_UNREGISTER_NOTIFY)(EFI_IP6_CONFIG_PROTOCOL *This,
                                                             EFI_IP6_CONFIG_DATA_TYPE DataType, EFI_EVENT Event);

struct EFI_IP6_CONFIG_PROTOCOL {
  EFI_IP6_CONFIG_SET_DATA SetData;
  EFI_IP6_CONFIG_GET_DATA GetData;
  EFI_IP6_CONFIG_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP6_CONFIG_UNREGISTER_NOTIFY UnregisterDataNotify;
};
