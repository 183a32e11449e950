// The simple network protocol: a network interface's frames, receive
// filters, station address, statistics and state.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_SIMPLE_NETWORK_PROTOCOL_GUID \
  { 0xA19832B9, 0xAC25, 0x11D3, { 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

// This is a declaration only, so code that uses the GUID must link against exactly one definition
// of it.
extern const EFI_GUID gEfiSimpleNetworkProtocolGuid;

// Declared ahead because the function pointer types take a This pointer before the structure that
// holds them can be complete.
struct EFI_SIMPLE_NETWORK_PROTOCOL;

#define EFI_SIMPLE_NETWORK_PROTOCOL_REVISION 0x00010000
// Sizes the MCastFilter array in the mode structure, so changing it shifts CurrentAddress and the
// fields after it and breaks binary compatibility.
#define MAX_MCAST_FILTER_CNT                 16

// Start goes from stopped to started and Initialize from started to initialized; Shutdown and Stop
// step back in that order. EfiSimpleNetworkMaxState is a bound, not a state. The fixed 32-bit type
// matches the width of State in the mode structure.
typedef enum : UINT32 {
  EfiSimpleNetworkStopped,
  EfiSimpleNetworkStarted,
  EfiSimpleNetworkInitialized,
  EfiSimpleNetworkMaxState
} EFI_SIMPLE_NETWORK_STATE;

// Receive filter bits combine with OR: unicast and broadcast together are 0x01 | 0x04 = 0x05.
#define EFI_SIMPLE_NETWORK_RECEIVE_UNICAST               0x01
#define EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST             0x02
#define EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST             0x04
#define EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS           0x08
#define EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST 0x10

// These bits are reported through InterruptStatus and reuse the numeric values of the receive
// filter bits, so the two sets must not be mixed.
#define EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT  0x01
#define EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT 0x02
#define EFI_SIMPLE_NETWORK_COMMAND_INTERRUPT  0x04
#define EFI_SIMPLE_NETWORK_SOFTWARE_INTERRUPT 0x08

typedef struct {
  UINT32 State;
  // Number of leading bytes that count in each EFI_MAC_ADDRESS, which is larger than most hardware
  // addresses; Ethernet uses 6.
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  // Excludes the media header: with Ethernet's 1500 here and a 14-byte header, a frame buffer
  // needs 1514 bytes.
  UINT32 MaxPacketSize;
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  // The mask holds the filter bits the interface supports, while ReceiveFilterSetting holds those
  // now enabled.
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  // Number of MCastFilter entries in use; entries beyond it carry no meaning.
  UINT32 MCastFilterCount;
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  BOOLEAN MediaPresentSupported;
  // Meaningful only while MediaPresentSupported is TRUE.
  BOOLEAN MediaPresent;
} EFI_SIMPLE_NETWORK_MODE;

// Twenty-six 64-bit counters, 208 bytes in all. A counter with all bits set is one the device does
// not keep, so do not add it to totals.
typedef struct {
  UINT64 RxTotalFrames;
  UINT64 RxGoodFrames;
  UINT64 RxUndersizeFrames;
  UINT64 RxOversizeFrames;
  UINT64 RxDroppedFrames;
  UINT64 RxUnicastFrames;
  UINT64 RxBroadcastFrames;
  UINT64 RxMulticastFrames;
  UINT64 RxCrcErrorFrames;
  UINT64 RxTotalBytes;
  UINT64 TxTotalFrames;
  UINT64 TxGoodFrames;
  UINT64 TxUndersizeFrames;
  UINT64 TxOversizeFrames;
  UINT64 TxDroppedFrames;
  UINT64 TxUnicastFrames;
  UINT64 TxBroadcastFrames;
  UINT64 TxMulticastFrames;
  UINT64 TxCrcErrorFrames;
  UINT64 TxTotalBytes;
  UINT64 Collisions;
  UINT64 UnsupportedProtocol;
  UINT64 RxDuplicatedFrames;
  UINT64 RxDecryptErrorFrames;
  UINT64 TxErrorFrames;
  UINT64 TxRetryFrames;
} EFI_NETWORK_STATISTICS;

typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_START)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STOP)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_INITIALIZE)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize,
                                                          UINTN ExtraTxBufferSize);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RESET)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_SHUTDOWN)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
// A bit given in both Enable and Disable ends up disabled.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RECEIVE_FILTERS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable,
                                                               UINT32 Disable, BOOLEAN ResetMCastFilter,
                                                               UINTN MCastFilterCnt, EFI_MAC_ADDRESS *MCastFilter);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STATION_ADDRESS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                               EFI_MAC_ADDRESS *New);
// StatisticsSize is in bytes, holding the table's capacity on entry and the size available on
// return.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STATISTICS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                          UINTN *StatisticsSize,
                                                          EFI_NETWORK_STATISTICS *StatisticsTable);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6,
                                                               EFI_IP_ADDRESS *IP, EFI_MAC_ADDRESS *MAC);
// ReadWrite TRUE reads and FALSE writes; Offset and BufferSize must be multiples of
// NvRamAccessSize.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_NVDATA)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite,
                                                      UINTN Offset, UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_GET_STATUS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus,
                                                          VOID **TxBuf);
// Queues a frame, so Buffer must stay untouched until GetStatus hands it back through TxBuf.
// HeaderSize 0 means the caller has already built the media header; otherwise it must equal
// MediaHeaderSize, and DestAddr and Protocol are required.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_TRANSMIT)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize,
                                                        UINTN BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                                        EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RECEIVE)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize,
                                                       UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                                       EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);

// Callers reach members by offset, so their order and types are a binary contract.
struct EFI_SIMPLE_NETWORK_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_NETWORK_START Start;
  EFI_SIMPLE_NETWORK_STOP Stop;
  EFI_SIMPLE_NETWORK_INITIALIZE Initialize;
  EFI_SIMPLE_NETWORK_RESET Reset;
  EFI_SIMPLE_NETWORK_SHUTDOWN Shutdown;
  EFI_SIMPLE_NETWORK_RECEIVE_FILTERS ReceiveFilters;
  EFI_SIMPLE_NETWORK_STATION_ADDRESS StationAddress;
  EFI_SIMPLE_NETWORK_STATISTICS Statistics;
  EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC MCastIpToMac;
  EFI_SIMPLE_NETWORK_NVDATA NvData;
  EFI_SIMPLE_NETWORK_GET_STATUS GetStatus;
  EFI_SIMPLE_NETWORK_TRANSMIT Transmit;
  EFI_SIMPLE_NETWORK_RECEIVE Receive;
  EFI_EVENT WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE *Mode;
};
