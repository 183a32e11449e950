// The managed network protocol and its service binding: a shared network
// interface's frames for several clients, and its mode data.
#pragma once

#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>
#include <Uefi/UefiBaseType.h>

// Lets several clients send and receive frames on one network interface. The service binding
// creates a child for each client, which must be configured before it can transfer frames.
// Transmit and Receive queue a completion token and return; the token's event and status report
// the end, while Poll gives the driver a chance to move frames sooner.
#define EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xF36FF770, 0xA7E1, 0x42CF, { 0x9E, 0xD2, 0x56, 0xF0, 0xF2, 0x71, 0xF4, 0x4C } }
#define EFI_MANAGED_NETWORK_PROTOCOL_GUID \
  { 0x7AB33A91, 0xACE5, 0x4326, { 0xB5, 0x72, 0xE7, 0xEE, 0x33, 0xD3, 0x9F, 0x16 } }

extern const EFI_GUID gEfiManagedNetworkServiceBindingProtocolGuid;
extern const EFI_GUID gEfiManagedNetworkProtocolGuid;

struct EFI_MANAGED_NETWORK_PROTOCOL;

// The timeouts are in 100 ns units, and 0 means that queued packets don't expire.
typedef struct {
  UINT32 ReceivedQueueTimeoutValue;
  UINT32 TransmitQueueTimeoutValue;
  // An Ethernet type in host byte order: 0x0800 passes IPv4 frames, and 0 passes frames of
  // whatever type.
  UINT16 ProtocolTypeFilter;
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  BOOLEAN DisableBackgroundPolling;
} EFI_MANAGED_NETWORK_CONFIG_DATA;

typedef struct {
  EFI_TIME Timestamp;
  // The receiver signals this when it is done with the packet. The driver then takes the buffer
  // back, so the four pointers below must not be used afterwards.
  EFI_EVENT RecycleEvent;
  // Covers header and data: a 14-byte Ethernet header with 1500 bytes of data gives 1514.
  UINT32 PacketLength;
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;
  VOID *DestinationAddress;
  VOID *SourceAddress;
  VOID *MediaHeader;
  VOID *PacketData;
} EFI_MANAGED_NETWORK_RECEIVE_DATA;

typedef struct {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
} EFI_MANAGED_NETWORK_FRAGMENT_DATA;

typedef struct {
  EFI_MAC_ADDRESS *DestinationAddress;
  EFI_MAC_ADDRESS *SourceAddress;
  UINT16 ProtocolType;
  UINT32 DataLength;
  // 0 has the driver build the media header from the addresses and type above. Otherwise it is the
  // size of a header that the caller has already put at the start of the first fragment, and those
  // fields are ignored.
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  // The first of FragmentCount entries, so three fragments need room for two entries beyond the
  // structure's own size.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
} EFI_MANAGED_NETWORK_TRANSMIT_DATA;

// Must stay in place, along with what it points to, until Event is signalled, because the driver
// writes Status after the queuing call has returned.
typedef struct {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    // Filled in by the driver for Receive, while TxData is supplied by the caller for Transmit.
    EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData;
  } Packet;
} EFI_MANAGED_NETWORK_COMPLETION_TOKEN;

typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_GET_MODE_DATA)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                              EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                              EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// A null MnpConfigData resets the instance, which also ends its pending tokens.
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_CONFIGURE)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                          EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC)(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6Flag,
                                                                EFI_IP_ADDRESS *IpAddress, EFI_MAC_ADDRESS *MacAddress);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_GROUPS)(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag,
                                                       EFI_MAC_ADDRESS *MacAddress);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_TRANSMIT)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                         EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_RECEIVE)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                        EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
// A null Token cancels all of this instance's pending requests.
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_CANCEL)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                       EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_POLL)(EFI_MANAGED_NETWORK_PROTOCOL *This);

struct EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_MANAGED_NETWORK_GET_MODE_DATA GetModeData;
  EFI_MANAGED_NETWORK_CONFIGURE Configure;
  EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC McastIpToMac;
  EFI_MANAGED_NETWORK_GROUPS Groups;
  EFI_MANAGED_NETWORK_TRANSMIT Transmit;
  EFI_MANAGED_NETWORK_RECEIVE Receive;
  EFI_MANAGED_NETWORK_CANCEL Cancel;
  EFI_MANAGED_NETWORK_POLL Poll;
};
