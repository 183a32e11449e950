// The NVM Express pass-through protocol: admin and I/O commands sent to an
// NVMe controller and its namespaces.
#pragma once

#include <Protocol/DevicePath.h>
#include <Uefi/UefiBaseType.h>

// Carries raw NVMe commands from a caller to a controller. The caller fills a command and a packet
// that ties it to its buffers and queue, PassThru submits it, and the controller's answer lands in
// the completion structure. The other calls walk the namespaces and translate between a namespace
// ID and its device path node, so a caller can find a target before sending to it.
#define EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID \
  { 0x52C78312, 0x8EDC, 0x4233, { 0x98, 0xF2, 0x1A, 0x1A, 0xA5, 0xE3, 0x88, 0xA5 } }

inline constexpr EFI_GUID gEfiNvmExpressPassThruProtocolGuid = EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID;

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL;

typedef struct {
  UINT32 Attributes;
  // Required alignment of the transfer and metadata buffers, a power of two; 0 and 1 both mean
  // none.
  UINT32 IoAlign;
  UINT32 NvmeVersion;
} EFI_NVM_EXPRESS_PASS_THRU_MODE;

// Which command dwords of EFI_NVM_EXPRESS_COMMAND are given.
#define CDW2_VALID  0x01
#define CDW3_VALID  0x02
#define CDW10_VALID 0x04
#define CDW11_VALID 0x08
#define CDW12_VALID 0x10
#define CDW13_VALID 0x20
#define CDW14_VALID 0x40
#define CDW15_VALID 0x80

// Queue types of a command packet.
#define NVME_ADMIN_QUEUE 0x00
#define NVME_IO_QUEUE    0x01

// Not the 64-byte queue entry itself: data pointers are absent, because the driver derives them
// from the packet's buffers. A dword counts only if its bit is set in Flags. Reading blocks uses
// Cdw10 and Cdw11 for the start and Cdw12 for the length, so Flags is 0x04 | 0x08 | 0x10 = 0x1C.
typedef struct {
  UINT32 Cdw0;   // bits 0-7 the opcode, 8-9 the fused operation
  UINT8  Flags;  // CDWn_VALID bits
  UINT32 Nsid;
  UINT32 Cdw2;
  UINT32 Cdw3;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  UINT32 Cdw13;
  UINT32 Cdw14;
  UINT32 Cdw15;
} EFI_NVM_EXPRESS_COMMAND;

typedef struct {
  UINT32 DW0;
  UINT32 DW1;
  // DW3 holds the status field in bits 17-31; DW0 is the command's own result.
  UINT32 DW2;
  UINT32 DW3;
} EFI_NVM_EXPRESS_COMPLETION;

typedef struct {
  // One second is 10,000,000.
  UINT64                      CommandTimeout;  // units of 100 ns; 0 waits for ever
  VOID                        *TransferBuffer;
  UINT32                      TransferLength;
  VOID                        *MetadataBuffer;
  UINT32                      MetadataLength;
  UINT8                       QueueType;
  EFI_NVM_EXPRESS_COMMAND     *NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION  *NvmeCompletion;
} EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET;

// With an Event the call may return before the command ends, so the packet and its buffers must
// outlive it. Namespace 0 addresses the controller itself.
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                               UINT32 NamespaceId,
                                                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet,
                                                               EFI_EVENT Event);
// Start with *NamespaceId at 0xFFFFFFFF and pass each result back in; EFI_NOT_FOUND ends the walk.
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                                         UINT32 *NamespaceId);
// The node comes from pool and is the caller's to free.
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                                        UINT32 NamespaceId,
                                                                        EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_STATUS(EFIAPI *EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This,
                                                                    EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                                    UINT32 *NamespaceId);

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_NVM_EXPRESS_PASS_THRU_MODE               *Mode;
  EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU           PassThru;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE GetNextNamespace;
  EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH  BuildDevicePath;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE      GetNamespace;
};
