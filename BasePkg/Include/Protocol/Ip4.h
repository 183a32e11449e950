// The IPv4 protocol and its service binding: one IPv4 instance per child,
// with its own configuration, transmit and receive tokens.
#pragma once

#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>
#include <Uefi/UefiBaseType.h>

// Declares the interface through which a caller sends and receives IPv4 packets. A child made
// through the service binding carries its own function table, and that instance is configured
// before packets move through it. Transmit and Receive are asynchronous: each takes a completion
// token, and the outcome arrives later through the token's event and status. Separately built
// modules share these structures, so field order and widths are part of the interface.
#define EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xC51711E7, 0xB4BF, 0x404A, { 0xBF, 0xB8, 0x0A, 0x04, 0x8E, 0xF1, 0xFF, 0xE4 } }
#define EFI_IP4_PROTOCOL_GUID \
  { 0x41D94CD2, 0x35B6, 0x455A, { 0x82, 0x58, 0xD4, 0xE5, 0x13, 0x34, 0xAA, 0xDD } }

extern const EFI_GUID gEfiIp4ServiceBindingProtocolGuid;
extern const EFI_GUID gEfiIp4ProtocolGuid;

struct EFI_IP4_PROTOCOL;

typedef struct {
  // With AcceptAnyProtocol set, this value no longer filters what is received.
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  // When this is TRUE, StationAddress and SubnetMask are not used as input; the default address
  // takes their place.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  BOOLEAN RawData;
  // Both timeouts are in microseconds, so 1000000 is one second; zero means packets are not
  // dropped for age.
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
} EFI_IP4_CONFIG_DATA;

typedef struct {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
} EFI_IP4_ROUTE_TABLE;

typedef struct {
  UINT8 Type;
  UINT8 Code;
} EFI_IP4_ICMP_TYPE;

typedef struct {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  // This count, like RouteCount and IcmpTypeCount, gives the length of the array behind the
  // pointer that follows it. The arrays lie outside the structure, so copying it copies only their
  // addresses.
  UINT32 GroupCount;
  EFI_IPv4_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE *RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE *IcmpTypeList;
} EFI_IP4_MODE_DATA;

#pragma pack(push, 1)
typedef struct {
  // The low four bits come first, so a first byte of 0x45 reads as HeaderLength 5 and Version 4.
  // The length counts 32-bit words: 5 means 20 bytes, the header without options.
  UINT8 HeaderLength : 4;
  UINT8 Version : 4;
  UINT8 TypeOfService;
  UINT16 TotalLength;
  UINT16 Identification;
  // In network byte order, like the other 16-bit fields. After swapping, the top three bits are
  // flags and the low 13 are an offset in 8-byte units: 0x2001 means more fragments follow and
  // this one starts at byte 8.
  UINT16 Fragmentation;
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS DestinationAddress;
} EFI_IP4_HEADER;
#pragma pack(pop)
static_assert(sizeof(EFI_IP4_HEADER) == 20, "EFI_IP4_HEADER layout");

typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_IP4_FRAGMENT_DATA;

typedef struct {
  EFI_TIME TimeStamp;
  // The receiver signals this event once it has finished with the packet; the header, options and
  // fragment buffers must not be touched afterwards.
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP4_HEADER *Header;
  UINT32 OptionsLength;
  VOID *Options;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_RECEIVE_DATA;

typedef struct {
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT8 Protocol;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
} EFI_IP4_OVERRIDE_DATA;

typedef struct {
  EFI_IPv4_ADDRESS DestinationAddress;
  EFI_IP4_OVERRIDE_DATA *OverrideData;
  UINT32 OptionsLength;
  VOID *OptionsBuffer;
  UINT32 TotalDataLength;
  UINT32 FragmentCount;
  // The array really holds FragmentCount entries. The structure's size already includes one, so
  // three fragments need room for two more.
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_TRANSMIT_DATA;

typedef struct {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // Receive uses RxData and Transmit uses TxData. They share storage, so the call the token was
  // given to decides which one is valid.
  union {
    EFI_IP4_RECEIVE_DATA *RxData;
    EFI_IP4_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_IP4_COMPLETION_TOKEN;

typedef EFI_STATUS(EFIAPI *EFI_IP4_GET_MODE_DATA)(EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                                  EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                  EFI_SIMPLE_NETWORK_MODE *SnpModeData);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIGURE)(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData);
typedef EFI_STATUS(EFIAPI *EFI_IP4_GROUPS)(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress);
typedef EFI_STATUS(EFIAPI *EFI_IP4_ROUTES)(EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute,
                                           EFI_IPv4_ADDRESS *SubnetAddress, EFI_IPv4_ADDRESS *SubnetMask,
                                           EFI_IPv4_ADDRESS *GatewayAddress);
typedef EFI_STATUS(EFIAPI *EFI_IP4_TRANSMIT)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP4_RECEIVE)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP4_CANCEL)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP4_POLL)(EFI_IP4_PROTOCOL *This);

// Callers reach each function by its position, so the order must stay as it is.
struct EFI_IP4_PROTOCOL {
  EFI_IP4_GET_MODE_DATA GetModeData;
  EFI_IP4_CONFIGURE Configure;
  EFI_IP4_GROUPS Groups;
  EFI_IP4_ROUTES Routes;
  EFI_IP4_TRANSMIT Transmit;
  EFI_IP4_RECEIVE Receive;
  EFI_IP4_CANCEL Cancel;
  EFI_IP4_POLL Poll;
};
