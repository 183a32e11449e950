// The IPv6 protocol and its service binding: one IPv6 instance per child,
// with its own configuration, transmit and receive tokens.
#pragma once

#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>
#include <Uefi/UefiBaseType.h>

// Declares the interface through which a caller sends and receives IPv6 packets. Each child made
// through the service binding is configured on its own, then queues completion tokens whose events
// report when a packet has been sent or has arrived. Besides groups and routes, callers can edit
// the neighbor cache, which maps IPv6 addresses to link addresses. Prefix lengths take the place
// of subnet masks throughout.
#define EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xEC835DD3, 0xFE0F, 0x617B, { 0xA6, 0x21, 0xB3, 0x50, 0xC3, 0xE1, 0x33, 0x88 } }
#define EFI_IP6_PROTOCOL_GUID \
  { 0x2C8759D5, 0x5C2D, 0x66EF, { 0x92, 0x5F, 0xB6, 0x6C, 0x10, 0x19, 0x57, 0xE2 } }

extern const EFI_GUID gEfiIp6ServiceBindingProtocolGuid;
extern const EFI_GUID gEfiIp6ProtocolGuid;

struct EFI_IP6_PROTOCOL;

typedef struct {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptPromiscuous;
  EFI_IPv6_ADDRESS DestinationAddress;
  EFI_IPv6_ADDRESS StationAddress;
  UINT8 TrafficClass;
  UINT8 HopLimit;
  // A flow label has 20 significant bits, so the largest value is 0xFFFFF.
  UINT32 FlowLabel;
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
} EFI_IP6_CONFIG_DATA;

typedef struct {
  EFI_IPv6_ADDRESS Address;
  // Counts leading bits, from 0 to 128; 64 covers the first 8 bytes of the address.
  UINT8 PrefixLength;
} EFI_IP6_ADDRESS_INFO;

typedef struct {
  // The gateway comes before the destination here, while the Routes call takes the destination
  // first. Both have the same type, so the compiler will not catch a swap.
  EFI_IPv6_ADDRESS Gateway;
  EFI_IPv6_ADDRESS Destination;
  UINT8 PrefixLength;
} EFI_IP6_ROUTE_TABLE;

// The values run from 0 to 4 in declaration order and are stored as 32 bits in each cache entry;
// inserting a state in the middle would renumber those after it.
typedef enum : UINT32 {
  EfiNeighborInComplete,
  EfiNeighborReachable,
  EfiNeighborStale,
  EfiNeighborDelay,
  EfiNeighborProbe
} EFI_IP6_NEIGHBOR_STATE;

typedef struct {
  EFI_IPv6_ADDRESS Neighbor;
  EFI_MAC_ADDRESS LinkAddress;
  EFI_IP6_NEIGHBOR_STATE State;
} EFI_IP6_NEIGHBOR_CACHE;

typedef struct {
  UINT8 Type;
  UINT8 Code;
} EFI_IP6_ICMP_TYPE;

typedef struct {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP6_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  // Each count from here on belongs to the pointer right after it. AddressList and PrefixTable
  // share one entry type but have separate counts.
  UINT32 AddressCount;
  EFI_IP6_ADDRESS_INFO *AddressList;
  UINT32 GroupCount;
  EFI_IPv6_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE *RouteTable;
  UINT32 NeighborCount;
  EFI_IP6_NEIGHBOR_CACHE *NeighborCache;
  UINT32 PrefixCount;
  EFI_IP6_ADDRESS_INFO *PrefixTable;
  UINT32 IcmpTypeCount;
  EFI_IP6_ICMP_TYPE *IcmpTypeList;
} EFI_IP6_MODE_DATA;

#pragma pack(push, 1)
typedef struct {
  // Traffic class and flow label are split across bytes, low bit field first. Version 6 with
  // traffic class 0xB8 and flow label 0 gives the bytes 0x6B 0x80: TrafficClassH is 0xB and
  // TrafficClassL is 8.
  UINT8 TrafficClassH : 4;
  UINT8 Version : 4;
  UINT8 FlowLabelH : 4;
  UINT8 TrafficClassL : 4;
  UINT16 FlowLabelL;
  // In network byte order, and without the fixed 40-byte header; extension headers do count.
  UINT16 PayloadLength;
  UINT8 NextHeader;
  UINT8 HopLimit;
  EFI_IPv6_ADDRESS SourceAddress;
  EFI_IPv6_ADDRESS DestinationAddress;
} EFI_IP6_HEADER;
#pragma pack(pop)
static_assert(sizeof(EFI_IP6_HEADER) == 40, "EFI_IP6_HEADER layout");

typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_IP6_FRAGMENT_DATA;

typedef struct {
  EFI_TIME TimeStamp;
  // Signalling this event hands the packet's buffers back, so anything still needed must be copied
  // out first.
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP6_HEADER *Header;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_IP6_FRAGMENT_DATA FragmentTable[1];
} EFI_IP6_RECEIVE_DATA;

typedef struct {
  UINT8 Protocol;
  UINT8 HopLimit;
  UINT32 FlowLabel;
} EFI_IP6_OVERRIDE_DATA;

typedef struct {
  EFI_IPv6_ADDRESS DestinationAddress;
  EFI_IP6_OVERRIDE_DATA *OverrideData;
  UINT32 ExtHdrsLength;
  VOID *ExtHdrs;
  // Names the first header in ExtHdrs, and matters only when ExtHdrsLength is not zero.
  UINT8 NextHeader;
  UINT32 DataLength;
  UINT32 FragmentCount;
  // Sized by FragmentCount, with one entry already inside the structure: a packet in two pieces
  // needs space for one more.
  EFI_IP6_FRAGMENT_DATA FragmentTable[1];
} EFI_IP6_TRANSMIT_DATA;

// The token and the packet data it points to must stay valid until Event is signalled, because the
// request is still pending when the call returns.
typedef struct {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_IP6_RECEIVE_DATA *RxData;
    EFI_IP6_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_IP6_COMPLETION_TOKEN;

typedef EFI_STATUS(EFIAPI *EFI_IP6_GET_MODE_DATA)(EFI_IP6_PROTOCOL *This, EFI_IP6_MODE_DATA *Ip6ModeData,
                                                  EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                  EFI_SIMPLE_NETWORK_MODE *SnpModeData);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CONFIGURE)(EFI_IP6_PROTOCOL *This, EFI_IP6_CONFIG_DATA *Ip6ConfigData);
typedef EFI_STATUS(EFIAPI *EFI_IP6_GROUPS)(EFI_IP6_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv6_ADDRESS *GroupAddress);
typedef EFI_STATUS(EFIAPI *EFI_IP6_ROUTES)(EFI_IP6_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv6_ADDRESS *Destination,
                                           UINT8 PrefixLength, EFI_IPv6_ADDRESS *GatewayAddress);
// Timeout is in 100-nanosecond units, unlike the microseconds of the configuration data: one
// second is 10000000. Zero makes the entry permanent. Override decides whether an existing entry's
// link address may be replaced.
typedef EFI_STATUS(EFIAPI *EFI_IP6_NEIGHBORS)(EFI_IP6_PROTOCOL *This, BOOLEAN DeleteFlag,
                                              EFI_IPv6_ADDRESS *TargetIp6Address, EFI_MAC_ADDRESS *TargetLinkAddress,
                                              UINT32 Timeout, BOOLEAN Override);
typedef EFI_STATUS(EFIAPI *EFI_IP6_TRANSMIT)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_RECEIVE)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_CANCEL)(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_IP6_POLL)(EFI_IP6_PROTOCOL *This);

// Neighbors sits before Transmit, so the later members are one slot further on than in the IPv4
// table; the two tables cannot stand in for each other.
struct EFI_IP6_PROTOCOL {
  EFI_IP6_GET_MODE_DATA GetModeData;
  EFI_IP6_CONFIGURE Configure;
  EFI_IP6_GROUPS Groups;
  EFI_IP6_ROUTES Routes;
  EFI_IP6_NEIGHBORS Neighbors;
  EFI_IP6_TRANSMIT Transmit;
  EFI_IP6_RECEIVE Receive;
  EFI_IP6_CANCEL Cancel;
  EFI_IP6_POLL Poll;
};
