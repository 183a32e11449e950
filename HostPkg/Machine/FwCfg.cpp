// The firmware configuration device: items, the file directory, the port
// interface and the DMA interface.
#include <HostBoard.h>

#include <cstring>

namespace host {
namespace {

constexpr uint16_t kEntryMask = 0x3FFF;  // the selector's item bits
constexpr char kDmaSignature[] = "QEMU CFG";

uint32_t Swap32(uint32_t Value) { return __builtin_bswap32(Value); }

void PutBigEndian(uint8_t *At, uint64_t Value, unsigned Bytes) {
  for (unsigned Index = 0; Index < Bytes; Index++) {
    At[Index] = static_cast<uint8_t>(Value >> (8 * (Bytes - 1 - Index)));
  }
}

uint64_t GetBigEndian(const uint8_t *At, unsigned Bytes) {
  uint64_t Value = 0;
  for (unsigned Index = 0; Index < Bytes; Index++) {
    Value = Value << 8 | At[Index];
  }
  return Value;
}

}  // namespace

FwCfg::FwCfg(Machine &Vm, bool Dma) : Vm_(Vm), Dma_(Dma) {
  SetItem(kSignature, {'Q', 'E', 'M', 'U'});
  SetItem(kFeatures, {static_cast<uint8_t>(Dma ? 0x03 : 0x01), 0, 0, 0});
  SetItem(kUuid, std::vector<uint8_t>(16, 0));
  Rebuild();
  // The selector and data ports: a 16-bit write selects, a byte read at
  // either port reads the next byte; a byte write (the old write interface)
  // is ignored.
  Vm_.MapPorts(
      kSelectorPort, 2,
      [this](uint16_t, uint8_t Width) -> uint32_t {
        if (Width != 1) {
          Vm_.Fault("firmware configuration data read that is not one byte wide");
          return 0xFFFFFFFF >> (32 - 8 * Width);
        }
        return ReadByte();
      },
      [this](uint16_t, uint8_t Width, uint32_t Value) {
        if (Width == 2) {
          Select(static_cast<uint16_t>(Value));
        } else if (Width != 1) {
          Vm_.Fault("firmware configuration port write that is not one or two bytes wide");
        }
      });
  if (!Dma_) {
    return;
  }
  // The DMA address register, big-endian: a 32-bit access at either half.
  Vm_.MapPorts(
      kDmaPort, 8,
      [this](uint16_t Port, uint8_t Width) -> uint32_t {
        if (Width != 4 || (Port - kDmaPort) % 4 != 0) {
          Vm_.Fault("firmware configuration DMA register access that is not an aligned 32-bit one");
          return 0xFFFFFFFF >> (32 - 8 * Width);
        }
        uint32_t Value;
        std::memcpy(&Value, kDmaSignature + (Port - kDmaPort), 4);
        return Value;
      },
      [this](uint16_t Port, uint8_t Width, uint32_t Value) {
        if (Width != 4 || (Port - kDmaPort) % 4 != 0) {
          Vm_.Fault("firmware configuration DMA register access that is not an aligned 32-bit one");
          return;
        }
        if (Port == kDmaPort) {
          DmaAddress_ = static_cast<uint64_t>(Swap32(Value)) << 32;
          return;
        }
        const uint64_t Record = DmaAddress_ | Swap32(Value);
        DmaAddress_ = 0;
        RunDma(Record);
      });
}

FwCfg::~FwCfg() {
  Vm_.UnmapPorts(kSelectorPort, 2);
  if (Dma_) {
    Vm_.UnmapPorts(kDmaPort, 8);
  }
}

void FwCfg::SetItem(uint16_t Key, std::vector<uint8_t> Bytes) { Items_[Key & kEntryMask] = std::move(Bytes); }

bool FwCfg::AddFile(const std::string &Name, std::vector<uint8_t> Bytes) {
  if (Name.empty() || Name.size() > 55 || Files_.count(Name) != 0) {
    return false;
  }
  Files_[Name] = std::move(Bytes);
  Rebuild();
  return true;
}

// The directory and the files' items: selectors from 0x20 in name order, as
// the device keeps them.
void FwCfg::Rebuild() {
  for (auto It = Items_.begin(); It != Items_.end();) {
    It = It->first >= kFirstFile ? Items_.erase(It) : std::next(It);
  }
  std::vector<uint8_t> Directory(4 + 64 * Files_.size(), 0);
  PutBigEndian(Directory.data(), Files_.size(), 4);
  uint16_t Key = kFirstFile;
  uint8_t *Entry = Directory.data() + 4;
  for (const auto &[Name, Bytes] : Files_) {
    PutBigEndian(Entry, Bytes.size(), 4);
    PutBigEndian(Entry + 4, Key, 2);
    std::memcpy(Entry + 8, Name.data(), Name.size());
    Items_[Key++] = Bytes;
    Entry += 64;
  }
  Items_[kFileDirectory] = std::move(Directory);
}

void FwCfg::Select(uint16_t Key) {
  Selected_ = Key & kEntryMask;
  Offset_ = 0;
}

const std::vector<uint8_t> *FwCfg::Item() const {
  auto It = Items_.find(Selected_);
  return It == Items_.end() ? nullptr : &It->second;
}

uint8_t FwCfg::ReadByte() {
  const std::vector<uint8_t> *Bytes = Item();
  if (Bytes == nullptr || Offset_ >= Bytes->size()) {
    return 0;
  }
  return (*Bytes)[Offset_++];
}

// One DMA access record {Control, Length, Address}, all big-endian: select
// first when asked, then read, skip or (refused: no item is writable) write
// Length bytes, and write the control word back, 0 when done and the error
// bit alone when the record could not be served.
void FwCfg::RunDma(uint64_t RecordAddress) {
  DmaTransfers_++;
  uint8_t Record[16];
  if (!Vm_.MemoryRead(RecordAddress, Record, sizeof Record)) {
    Vm_.Fault("firmware configuration DMA record at an address without memory");
    return;
  }
  uint32_t Control = static_cast<uint32_t>(GetBigEndian(Record, 4));
  uint32_t Length = static_cast<uint32_t>(GetBigEndian(Record + 4, 4));
  uint64_t Address = GetBigEndian(Record + 8, 8);
  if ((Control & kDmaSelect) != 0) {
    Select(static_cast<uint16_t>(Control >> 16));
  }
  const bool Read = (Control & kDmaRead) != 0;
  const bool Write = !Read && (Control & kDmaWrite) != 0;
  const bool Skip = !Read && !Write && (Control & kDmaSkip) != 0;
  if (!Read && !Write && !Skip) {
    Length = 0;
  }
  // No item takes a write.
  uint32_t Result = Write && Length != 0 ? kDmaError : 0;
  while (Result == 0 && Length != 0) {
    const std::vector<uint8_t> *Bytes = Item();
    const uint64_t Left = Bytes == nullptr || Offset_ >= Bytes->size() ? 0 : Bytes->size() - Offset_;
    if (Left == 0) {
      // Past the item's end: zeros.
      if (Read) {
        std::vector<uint8_t> Zeros(Length, 0);
        if (!Vm_.MemoryWrite(Address, Zeros.data(), Length)) {
          Result = kDmaError;
        }
      }
      break;
    }
    const uint32_t Chunk = static_cast<uint32_t>(Left < Length ? Left : Length);
    if (Read && !Vm_.MemoryWrite(Address, Bytes->data() + Offset_, Chunk)) {
      Result = kDmaError;
      break;
    }
    Offset_ += Chunk;
    Address += Chunk;
    Length -= Chunk;
  }
  uint8_t Done[4];
  PutBigEndian(Done, Result, 4);
  if (!Vm_.MemoryWrite(RecordAddress, Done, 4)) {
    Vm_.Fault("firmware configuration DMA record that cannot be written back");
  }
}

}  // namespace host
