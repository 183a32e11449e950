// Access to the hypervisor's firmware configuration device: numbered items
// and a directory of named files, read through the selector and data ports
// (0x510, 0x511) or the DMA interface (0x514, 0x518). FwCfgProbe decides once
// whether the device and its DMA interface are there; every other call
// follows that decision. Boot processor only: the selector and the data
// stream are one state, so a lookup must not be interleaved with a read.
#pragma once

#include <Base.h>
#include <Uefi/UefiBaseType.h>

// Item keys.
#define FW_CFG_ITEM_SIGNATURE  0x0000
#define FW_CFG_ITEM_REVISION   0x0001
#define FW_CFG_ITEM_CPU_COUNT  0x0005
#define FW_CFG_ITEM_FILE_DIR   0x0019

// The device's state as FwCfgProbe found it.
extern BOOLEAN FwCfgSupported;
extern BOOLEAN FwCfgDmaSupported;

// Reads the signature and the revision: supported when the signature is
// "QEMU" and the revision not 0; DMA when revision bit 1 is set.
VOID FwCfgProbe();
// Selects an item; the next read starts at its first byte.
VOID FwCfgSelectItem(UINT16 Key);
// Reads Size bytes of the selected item into Buffer (zeros without the
// device).
VOID FwCfgReadData(UINTN Size, VOID *Buffer);
// Moves Size bytes of the selected item into Buffer: by DMA when it is
// there and Size fits its length field, else byte by byte from the data
// port.
VOID FwCfgDmaTransfer(UINTN Size, VOID *Buffer);
// The next 4 bytes of the selected item, little-endian.
UINT32 FwCfgReadU32();
// The item key and size of the file Name: EFI_UNSUPPORTED without the
// device, EFI_NOT_FOUND when the directory does not hold it.
EFI_STATUS FwCfgLookupFile(const CHAR8 *Name, UINT16 *Item, UINTN *Size);
// A boolean file: "0", "n", "N" or "1", "y", "Y", alone or followed by "\n"
// or "\r\n". A lookup's failure is returned; a file of 4 bytes or more is
// EFI_BAD_BUFFER_SIZE; any other text EFI_PROTOCOL_ERROR.
EFI_STATUS FwCfgReadBoolFile(const CHAR8 *Name, BOOLEAN *Value);
