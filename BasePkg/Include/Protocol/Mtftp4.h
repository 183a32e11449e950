// The MTFTPv4 protocol and its service binding: TFTP transfers (with
// options) over an IPv4 interface.
#pragma once

#include <Protocol/ServiceBinding.h>
#include <Uefi/UefiBaseType.h>

// Transfers files by TFTP for the children of a service binding. A child is configured with
// addresses, ports and retry limits, then a token describes one read, write or directory transfer
// and may override some of those settings. Data passes through the token's buffer or, block by
// block, through its callbacks. The packed headers describe the packets as they travel, which is
// how callbacks and the option parser see them.
#define EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID \
  { 0x2FE800BE, 0x8F01, 0x4AA6, { 0x94, 0x6B, 0xD7, 0x13, 0x88, 0xE1, 0x83, 0x3F } }
#define EFI_MTFTP4_PROTOCOL_GUID \
  { 0x78247C57, 0x63DB, 0x4708, { 0x99, 0xC2, 0xA8, 0xB4, 0xA9, 0xA6, 0x1F, 0x6B } }

extern const EFI_GUID gEfiMtftp4ServiceBindingProtocolGuid;
extern const EFI_GUID gEfiMtftp4ProtocolGuid;

struct EFI_MTFTP4_PROTOCOL;
struct EFI_MTFTP4_TOKEN;

// Packet opcodes (in network byte order on the wire).
#define EFI_MTFTP4_OPCODE_RRQ   1
#define EFI_MTFTP4_OPCODE_WRQ   2
#define EFI_MTFTP4_OPCODE_DATA  3
#define EFI_MTFTP4_OPCODE_ACK   4
#define EFI_MTFTP4_OPCODE_ERROR 5
#define EFI_MTFTP4_OPCODE_OACK  6
#define EFI_MTFTP4_OPCODE_DIR   7
#define EFI_MTFTP4_OPCODE_DATA8 8
#define EFI_MTFTP4_OPCODE_ACK8  9

// Error codes of an ERROR packet.
#define EFI_MTFTP4_ERRORCODE_NOT_DEFINED         0
#define EFI_MTFTP4_ERRORCODE_FILE_NOT_FOUND      1
#define EFI_MTFTP4_ERRORCODE_ACCESS_VIOLATION    2
#define EFI_MTFTP4_ERRORCODE_DISK_FULL           3
#define EFI_MTFTP4_ERRORCODE_ILLEGAL_OPERATION   4
#define EFI_MTFTP4_ERRORCODE_UNKNOWN_TRANSFER_ID 5
#define EFI_MTFTP4_ERRORCODE_FILE_ALREADY_EXISTS 6
#define EFI_MTFTP4_ERRORCODE_NO_SUCH_USER        7
#define EFI_MTFTP4_ERRORCODE_REQUEST_DENIED      8

#pragma pack(push, 1)
// Packing to one byte matters here: without it the 64-bit block numbers below would move from
// offset 2 to an aligned offset and no longer match the packet.
typedef struct {
  UINT16 OpCode;
  // Start of a run of NUL-terminated strings: file name, mode, then option names and values. A
  // request for "boot.efi" in mode "octet" takes 2 + 9 + 6 = 17 bytes.
  UINT8 Filename[1];
} EFI_MTFTP4_REQ_HEADER;

typedef struct {
  UINT16 OpCode;
  UINT8 Data[1];
} EFI_MTFTP4_OACK_HEADER;

typedef struct {
  UINT16 OpCode;
  UINT16 Block;
  // Data begins at offset 4, but sizeof counts this placeholder byte and gives 5. A 512-byte block
  // therefore makes a packet of 516 bytes, not 517.
  UINT8 Data[1];
} EFI_MTFTP4_DATA_HEADER;

typedef struct {
  UINT16 OpCode;
  UINT16 Block[1];
} EFI_MTFTP4_ACK_HEADER;

typedef struct {
  UINT16 OpCode;
  // The wider block number puts the data at offset 10 rather than 4.
  UINT64 Block;
  UINT8 Data[1];
} EFI_MTFTP4_DATA8_HEADER;

typedef struct {
  UINT16 OpCode;
  UINT64 Block[1];
} EFI_MTFTP4_ACK8_HEADER;

typedef struct {
  UINT16 OpCode;
  UINT16 ErrorCode;
  UINT8 ErrorMessage[1];
} EFI_MTFTP4_ERROR_HEADER;

// OpCode overlays the first field of each header, so it can be read first to choose the member
// that applies. Multi-byte fields need a byte swap on a little-endian CPU.
typedef union {
  UINT16 OpCode;
  EFI_MTFTP4_REQ_HEADER Rrq;
  EFI_MTFTP4_REQ_HEADER Wrq;
  EFI_MTFTP4_OACK_HEADER Oack;
  EFI_MTFTP4_DATA_HEADER Data;
  EFI_MTFTP4_ACK_HEADER Ack;
  EFI_MTFTP4_DATA8_HEADER Data8;
  EFI_MTFTP4_ACK8_HEADER Ack8;
  EFI_MTFTP4_ERROR_HEADER Error;
} EFI_MTFTP4_PACKET;
#pragma pack(pop)

typedef struct {
  UINT8 *OptionStr;
  UINT8 *ValueStr;
} EFI_MTFTP4_OPTION;

typedef struct {
  // TRUE takes the station address and subnet mask from the interface's default IPv4 settings, and
  // the two fields below are ignored.
  BOOLEAN UseDefaultSetting;
  EFI_IPv4_ADDRESS StationIp;
  EFI_IPv4_ADDRESS SubnetMask;
  // 0 lets the driver pick a port.
  UINT16 LocalPort;
  EFI_IPv4_ADDRESS GatewayIp;
  EFI_IPv4_ADDRESS ServerIp;
  // Used for the first request only, with 0 meaning the standard port 69; a TFTP server answers
  // from a port of its own choosing, which the rest of the transfer uses.
  UINT16 InitialServerPort;
  UINT16 TryCount;
  // In seconds, for each of the TryCount attempts.
  UINT16 TimeoutValue;
} EFI_MTFTP4_CONFIG_DATA;

typedef struct {
  EFI_MTFTP4_CONFIG_DATA ConfigData;
  UINT8 SupportedOptionCount;
  UINT8 **SupportedOptoins;
  UINT8 UnsupportedOptionCount;
  UINT8 **UnsupportedOptoins;
} EFI_MTFTP4_MODE_DATA;

// Replaces the configured values for one transfer; a 0 in ServerPort, TryCount or TimeoutValue
// keeps the configured one.
typedef struct {
  EFI_IPv4_ADDRESS GatewayIp;
  EFI_IPv4_ADDRESS ServerIp;
  UINT16 ServerPort;
  UINT16 TryCount;
  UINT16 TimeoutValue;
} EFI_MTFTP4_OVERRIDE_DATA;

// Called for a received packet; a status other than EFI_SUCCESS aborts the transfer.
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_CHECK_PACKET)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token,
                                                    UINT16 PacketLen, EFI_MTFTP4_PACKET *Paket);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_TIMEOUT_CALLBACK)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_PACKET_NEEDED)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token,
                                                     UINT16 *Length, VOID **Buffer);

struct EFI_MTFTP4_TOKEN {
  EFI_STATUS Status;
  // If null, the call blocks until the transfer ends.
  EFI_EVENT Event;
  EFI_MTFTP4_OVERRIDE_DATA *OverrideData;
  UINT8 *Filename;
  UINT8 *ModeStr;
  UINT32 OptionCount;
  EFI_MTFTP4_OPTION *OptionList;
  // For a read, holds the buffer's capacity on the way in and the file's size on the way out.
  UINT64 BufferSize;
  // May be null if a callback handles the data instead: CheckPacket for a read, PacketNeeded for a
  // write.
  VOID *Buffer;
  VOID *Context;
  EFI_MTFTP4_CHECK_PACKET CheckPacket;
  EFI_MTFTP4_TIMEOUT_CALLBACK TimeoutCallback;
  EFI_MTFTP4_PACKET_NEEDED PacketNeeded;
};

typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_GET_MODE_DATA)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_MODE_DATA *ModeData);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_CONFIGURE)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_CONFIG_DATA *MtftpConfigData);
// OptionCount is 8 bits wide here but 32 in the token and in ParseOptions, so a larger count would
// be cut: 256 becomes 0. The reply returned in *Packet is the caller's to free.
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_GET_INFO)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_OVERRIDE_DATA *OverrideData,
                                                UINT8 *Filename, UINT8 *ModeStr, UINT8 OptionCount,
                                                EFI_MTFTP4_OPTION *OptionList, UINT32 *PacketLength,
                                                EFI_MTFTP4_PACKET **Packet);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_PARSE_OPTIONS)(EFI_MTFTP4_PROTOCOL *This, UINT32 PacketLen,
                                                     EFI_MTFTP4_PACKET *Packet, UINT32 *OptionCount,
                                                     EFI_MTFTP4_OPTION **OptionList);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_READ_FILE)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_WRITE_FILE)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_READ_DIRECTORY)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_POLL)(EFI_MTFTP4_PROTOCOL *This);

struct EFI_MTFTP4_PROTOCOL {
  EFI_MTFTP4_GET_MODE_DATA GetModeData;
  EFI_MTFTP4_CONFIGURE Configure;
  EFI_MTFTP4_GET_INFO GetInfo;
  EFI_MTFTP4_PARSE_OPTIONS ParseOptions;
  EFI_MTFTP4_READ_FILE ReadFile;
  EFI_MTFTP4_WRITE_FILE WriteFile;
  EFI_MTFTP4_READ_DIRECTORY ReadDirectory;
  EFI_MTFTP4_POLL Poll;
};
