// The IPv4 configuration 2 protocol: an interface's information, policy
// (static or DHCP), manual address, gateways and DNS servers, with
// notification of their changes.
#pragma once

#include <Protocol/Ip4.h>
#include <Uefi/UefiBaseType.h>

// Declares how an interface's IPv4 settings are read, changed and watched. One pair of get and set
// calls serves all the settings: the data type selects what the untyped buffer holds. A caller can
// register an event for a data type, then read the data again when it is signalled.
#define EFI_IP4_CONFIG2_PROTOCOL_GUID \
  { 0x5B446ED1, 0xE30B, 0x4FAA, { 0x87, 0x1A, 0x36, 0x54, 0xEC, 0xA3, 0x60, 0x80 } }

extern const EFI_GUID gEfiIp4Config2ProtocolGuid;

struct EFI_IP4_CONFIG2_PROTOCOL;

// The fixed 32-bit base keeps the argument's width the same in every module. Numbering starts at
// 0, so Maximum is 5, a bound and not a setting.
typedef enum : UINT32 {
  Ip4Config2DataTypeInterfaceInfo,
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
  Ip4Config2DataTypeMaximum
} EFI_IP4_CONFIG2_DATA_TYPE;

#define EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE 32

typedef struct {
  // Stored inline: 32 CHAR16 units take 64 bytes, terminator included.
  CHAR16 Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  // Only this many leading bytes of HwAddress are meaningful, for example 6 on Ethernet.
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE *RouteTable;
} EFI_IP4_CONFIG2_INTERFACE_INFO;

typedef enum : UINT32 {
  Ip4Config2PolicyStatic,
  Ip4Config2PolicyDhcp,
  Ip4Config2PolicyMax
} EFI_IP4_CONFIG2_POLICY;

typedef struct {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
} EFI_IP4_CONFIG2_MANUAL_ADDRESS;

// DataSize is in bytes and also tells how many entries a list has: 8 bytes of DNS servers are two
// IPv4 addresses.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_SET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize, VOID *Data);
// DataSize goes in as the buffer's capacity and comes back as the size of the data, so a caller
// can ask for the size first and allocate.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_GET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                     EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_REGISTER_NOTIFY)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                            EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_UNREGISTER_NOTIFY)(EFI_IP4_CONFIG2_PROTOCOL *This,
                                                              EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);

struct EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA SetData;
  EFI_IP4_CONFIG2_GET_DATA GetData;
  EFI_IP4_CONFIG2_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP4_CONFIG2_UNREGISTER_NOTIFY UnregisterDataNotify;
};
