// The firmware configuration device's access library.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MachineLib.h>
#include <Library/QemuFwCfgLib.h>

BOOLEAN FwCfgSupported = FALSE;
BOOLEAN FwCfgDmaSupported = FALSE;

namespace {

constexpr UINTN kSelectorPort = 0x510, kDataPort = 0x511, kDmaHighPort = 0x514, kDmaLowPort = 0x518;
constexpr UINT32 kSignatureQemu = 0x554D4551;  // "QEMU"
constexpr UINT32 kRevisionDma = 0x02;
// Control bits of a DMA access record: a read, and the bits that the device
// clears when it has served the record (bit 0, the error bit, it leaves set).
constexpr UINT32 kDmaRead = 0x02, kDmaBusy = 0x1E;

// A directory entry as it streams from item 0x19, big-endian.
struct FW_CFG_FILE {
  UINT32 Size;
  UINT16 Select;
  UINT16 Reserved;
  CHAR8 Name[56];
};
static_assert(sizeof(FW_CFG_FILE) == 64, "a directory entry is 64 bytes");

// The DMA access record, big-endian fields.
struct FW_CFG_DMA_ACCESS {
  UINT32 Control;
  UINT32 Length;
  UINT64 Address;
};
static_assert(sizeof(FW_CFG_DMA_ACCESS) == 16, "a DMA access record is 16 bytes");

UINT16 SwapBytes16(UINT16 Value) { return (UINT16)((Value << 8) | (Value >> 8)); }
UINT64 SwapBytes64(UINT64 Value) {
  return (UINT64)ByteSwap32((UINT32)Value) << 32 | ByteSwap32((UINT32)(Value >> 32));
}

}  // namespace

VOID FwCfgProbe() {
  // Assumed there, without DMA, until the signature says otherwise.
  FwCfgSupported = TRUE;
  FwCfgDmaSupported = FALSE;
  FwCfgSelectItem(FW_CFG_ITEM_SIGNATURE);
  UINT32 Signature = FwCfgReadU32();
  DEBUG((DEBUG_INFO, "FW CFG Signature: 0x%x\n", Signature));
  FwCfgSelectItem(FW_CFG_ITEM_REVISION);
  UINT32 Revision = FwCfgReadU32();
  DEBUG((DEBUG_INFO, "FW CFG Revision: 0x%x\n", Revision));
  if (Signature != kSignatureQemu || Revision == 0) {
    DEBUG((DEBUG_INFO, "QemuFwCfg interface not supported.\n"));
    FwCfgSupported = FALSE;
    return;
  }
  if ((Revision & kRevisionDma) != 0) {
    FwCfgDmaSupported = TRUE;
    DEBUG((DEBUG_INFO, "QemuFwCfg interface (DMA) is supported.\n"));
  } else {
    DEBUG((DEBUG_INFO, "QemuFwCfg interface (IO Port) is supported.\n"));
  }
}

VOID FwCfgSelectItem(UINT16 Key) {
  DEBUG((DEBUG_INFO, "Select Item: 0x%x\n", Key));
  WritePort16(kSelectorPort, Key);
}

VOID FwCfgDmaTransfer(UINTN Size, VOID *Buffer) {
  if (!FwCfgDmaSupported || Size > 0xFFFFFFFFu) {
    ReadPortFifo8(kDataPort, Size, Buffer);
    return;
  }
  if (Size == 0) {
    return;
  }
  volatile FW_CFG_DMA_ACCESS Access;
  Access.Control = ByteSwap32(kDmaRead);
  Access.Length = ByteSwap32((UINT32)Size);
  Access.Address = SwapBytes64((UINT64)(UINTN)Buffer);
  const UINT64 RecordAddress = (UINT64)(UINTN)&Access;
  WritePort32(kDmaHighPort, ByteSwap32((UINT32)(RecordAddress >> 32)));
  WritePort32(kDmaLowPort, ByteSwap32((UINT32)RecordAddress));
  // The device clears the busy bits when it is done, and leaves the error
  // bit set when it could not serve the record: wait for the busy bits only.
  UINT32 Status;
  do {
    Status = ByteSwap32(Access.Control);
  } while ((Status & kDmaBusy) != 0);
  ASSERT((Status & 0x00000001) == 0);
}

VOID FwCfgReadData(UINTN Size, VOID *Buffer) {
  if (!FwCfgSupported) {
    ZeroBytes(Buffer, Size);
    return;
  }
  FwCfgDmaTransfer(Size, Buffer);
}

UINT32 FwCfgReadU32() {
  UINT8 Bytes[4];
  FwCfgReadData(sizeof Bytes, Bytes);
  return LoadU32(Bytes);
}

EFI_STATUS FwCfgLookupFile(const CHAR8 *Name, UINT16 *Item, UINTN *Size) {
  if (!FwCfgSupported) {
    return EFI_UNSUPPORTED;
  }
  FwCfgSelectItem(FW_CFG_ITEM_FILE_DIR);
  const UINT32 Count = ByteSwap32(FwCfgReadU32());
  for (UINT32 Index = 0; Index < Count; Index++) {
    FW_CFG_FILE File;
    UINT8 Word[4];
    FwCfgReadData(sizeof Word, Word);
    File.Size = ByteSwap32(LoadU32(Word));
    FwCfgReadData(sizeof File.Select, Word);
    File.Select = SwapBytes16(LoadU16(Word));
    FwCfgReadData(sizeof File.Reserved, Word);
    FwCfgReadData(sizeof File.Name, File.Name);
    // The device terminates the name; a damaged entry still ends here.
    File.Name[sizeof File.Name - 1] = 0;
    if (AsciiStrCompare(Name, File.Name) == 0) {
      *Item = File.Select;
      *Size = File.Size;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FwCfgReadBoolFile(const CHAR8 *Name, BOOLEAN *Value) {
  UINT16 Item;
  UINTN Size;
  EFI_STATUS Status = FwCfgLookupFile(Name, &Item, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Size >= 4) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8 Text[4] = {};
  FwCfgSelectItem(Item);
  FwCfgReadData(Size, Text);
  const bool Framed = Size == 1 || (Size == 2 && Text[1] == '\n') ||
                      (Size == 3 && Text[1] == '\r' && Text[2] == '\n');
  if (!Framed) {
    return EFI_PROTOCOL_ERROR;
  }
  switch (Text[0]) {
    case '0':
    case 'n':
    case 'N':
      *Value = FALSE;
      return EFI_SUCCESS;
    case '1':
    case 'y':
    case 'Y':
      *Value = TRUE;
      return EFI_SUCCESS;
    default:
      return EFI_PROTOCOL_ERROR;
  }
}
