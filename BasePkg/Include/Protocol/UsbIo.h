// The USB I/O protocol: one interface of a USB device, its transfers and
// its standard descriptors.
#pragma once

#include <Uefi/UefiBaseType.h>

// Lays down the binary contract between a USB driver and the firmware that serves its device. A
// caller looks the table up by its GUID, calls through the function pointers and passes the table
// back as This. Control transfers carry a packed eight-byte request; the device, configuration,
// interface and endpoint getters fill packed structures that mirror the descriptor bytes of the
// USB standard. Field widths, field order and member order must stay as they are: the size checks
// would not notice two members of equal size changing places.
#define EFI_USB_IO_PROTOCOL_GUID \
  { 0x2B2F68D6, 0x0CD2, 0x44CF, { 0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75 } }

// Defined here rather than declared extern, so users of this GUID need no library object for it.
// The inline keyword lets many source files include the header without a duplicate definition at
// link time.
inline constexpr EFI_GUID gEfiUsbIoProtocolGuid = EFI_USB_IO_PROTOCOL_GUID;

// Declared early because the function pointer types below take a This pointer before the structure
// can be completed.
struct EFI_USB_IO_PROTOCOL;

#pragma pack(push, 1)
// The eight-byte USB setup packet (1 + 1 + 2 + 2 + 2). Reading a device descriptor, for example,
// uses RequestType 0x80, Request 6, Value 0x0100, Index 0 and Length 18.
typedef struct {
  UINT8  RequestType;
  UINT8  Request;
  UINT16 Value;
  UINT16 Index;
  UINT16 Length;
} EFI_USB_DEVICE_REQUEST;

typedef struct {
  UINT8  Length;
  UINT8  DescriptorType;
  // Binary-coded decimal: 0x0210 means USB 2.10, not 528.
  UINT16 BcdUSB;
  UINT8  DeviceClass;
  UINT8  DeviceSubClass;
  UINT8  DeviceProtocol;
  UINT8  MaxPacketSize0;
  UINT16 IdVendor;
  UINT16 IdProduct;
  UINT16 BcdDevice;
  // This and the next two fields are string indexes, not text; 0 means the device has no such
  // string.
  UINT8  StrManufacturer;
  UINT8  StrProduct;
  UINT8  StrSerialNumber;
  UINT8  NumConfigurations;
} EFI_USB_DEVICE_DESCRIPTOR;

// Nine bytes only because of the packing; natural alignment would pad it to ten.
typedef struct {
  UINT8  Length;
  UINT8  DescriptorType;
  // Covers this descriptor and the interface and endpoint descriptors that follow it, so it is
  // normally larger than this structure.
  UINT16 TotalLength;
  UINT8  NumInterfaces;
  UINT8  ConfigurationValue;
  UINT8  Configuration;
  UINT8  Attributes;
  UINT8  MaxPower;
} EFI_USB_CONFIG_DESCRIPTOR;

typedef struct {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  // Leaves out endpoint 0, which every device has for control transfers.
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
} EFI_USB_INTERFACE_DESCRIPTOR;

// Seven bytes when packed, eight without it.
typedef struct {
  UINT8  Length;
  UINT8  DescriptorType;
  // Bit 7 is the direction and bits 0-3 the number: 0x81 is endpoint 1, device to host. Transfers
  // take this address as DeviceEndpoint.
  UINT8  EndpointAddress;
  UINT8  Attributes;
  UINT16 MaxPacketSize;
  UINT8  Interval;
} EFI_USB_ENDPOINT_DESCRIPTOR;
#pragma pack(pop)

static_assert(sizeof(EFI_USB_DEVICE_DESCRIPTOR) == 18, "device descriptor");
static_assert(sizeof(EFI_USB_INTERFACE_DESCRIPTOR) == 9, "interface descriptor");

// The fixed UINT32 base keeps the argument at four bytes whatever the compiler. Directions are
// seen from the host, so EfiUsbDataIn reads from the device.
typedef enum : UINT32 {
  EfiUsbDataIn,
  EfiUsbDataOut,
  EfiUsbNoData
} EFI_USB_DATA_DIRECTION;

// Called when an asynchronous transfer completes.
typedef EFI_STATUS(EFIAPI *EFI_ASYNC_USB_TRANSFER_CALLBACK)(VOID *Data, UINTN DataLength, VOID *Context,
                                                            UINT32 Status);

typedef EFI_STATUS(EFIAPI *EFI_USB_IO_CONTROL_TRANSFER)(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                                        EFI_USB_DATA_DIRECTION Direction, UINT32 Timeout,
                                                        VOID *Data, UINTN DataLength, UINT32 *Status);
// DataLength is a pointer here: it gives the buffer size on entry and the bytes moved on return.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_BULK_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint, VOID *Data,
                                                     UINTN *DataLength, UINTN Timeout, UINT32 *Status);
// IsNewTransfer TRUE starts the polling, FALSE cancels it.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                                BOOLEAN IsNewTransfer, UINTN PollingInterval,
                                                                UINTN DataLength,
                                                                EFI_ASYNC_USB_TRANSFER_CALLBACK InterruptCallBack,
                                                                VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_SYNC_INTERRUPT_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                               VOID *Data, UINTN *DataLength, UINTN Timeout,
                                                               UINT32 *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                            VOID *Data, UINTN DataLength, UINT32 *Status);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER)(EFI_USB_IO_PROTOCOL *This, UINT8 DeviceEndpoint,
                                                                  VOID *Data, UINTN DataLength,
                                                                  EFI_ASYNC_USB_TRANSFER_CALLBACK IsochronousCallBack,
                                                                  VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_DEVICE_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                             EFI_USB_DEVICE_DESCRIPTOR *DeviceDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_CONFIG_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                             EFI_USB_CONFIG_DESCRIPTOR *ConfigurationDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_INTERFACE_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This,
                                                                EFI_USB_INTERFACE_DESCRIPTOR *InterfaceDescriptor);
// EndpointIndex counts from 0 to NumEndpoints - 1; it is not an endpoint address such as 0x81.
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, UINT8 EndpointIndex,
                                                               EFI_USB_ENDPOINT_DESCRIPTOR *EndpointDescriptor);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_STRING_DESCRIPTOR)(EFI_USB_IO_PROTOCOL *This, UINT16 LangID,
                                                             UINT8 StringID, CHAR16 **String);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_GET_SUPPORTED_LANGUAGE)(EFI_USB_IO_PROTOCOL *This, UINT16 **LangIDTable,
                                                              UINT16 *TableSize);
typedef EFI_STATUS(EFIAPI *EFI_USB_IO_PORT_RESET)(EFI_USB_IO_PROTOCOL *This);

struct EFI_USB_IO_PROTOCOL {
  EFI_USB_IO_CONTROL_TRANSFER           UsbControlTransfer;
  EFI_USB_IO_BULK_TRANSFER              UsbBulkTransfer;
  EFI_USB_IO_ASYNC_INTERRUPT_TRANSFER   UsbAsyncInterruptTransfer;
  EFI_USB_IO_SYNC_INTERRUPT_TRANSFER    UsbSyncInterruptTransfer;
  EFI_USB_IO_ISOCHRONOUS_TRANSFER       UsbIsochronousTransfer;
  EFI_USB_IO_ASYNC_ISOCHRONOUS_TRANSFER UsbAsyncIsochronousTransfer;
  EFI_USB_IO_GET_DEVICE_DESCRIPTOR      UsbGetDeviceDescriptor;
  EFI_USB_IO_GET_CONFIG_DESCRIPTOR      UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR   UsbGetInterfaceDescriptor;
  EFI_USB_IO_GET_ENDPOINT_DESCRIPTOR    UsbGetEndpointDescriptor;
  EFI_USB_IO_GET_STRING_DESCRIPTOR      UsbGetStringDescriptor;
  EFI_USB_IO_GET_SUPPORTED_LANGUAGE     UsbGetSupportedLanguages;
  EFI_USB_IO_PORT_RESET                 UsbPortReset;
};

// Catches an added or dropped member: thirteen pointers are 104 bytes on a 64-bit target.
static_assert(sizeof(EFI_USB_IO_PROTOCOL) == 13 * sizeof(VOID *), "thirteen members");
