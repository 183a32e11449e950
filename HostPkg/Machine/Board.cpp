// The board of hostvm boot: the machine type's chipset with CMOS, the
// configuration device, port 0x92 and the Xen variant, and the options that
// choose them.
#include <HostBoard.h>
#include <HostClock.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host {
namespace {

constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;

void PutLittleEndian(std::vector<uint8_t> &Bytes, uint64_t Value, unsigned Count) {
  for (unsigned Index = 0; Index < Count; Index++) {
    Bytes.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
  }
}

// An E820 table: entries of {Base, Length, Type}, 20 bytes each.
struct E820Entry {
  uint64_t Base, Length;
  uint32_t Type;
};

std::vector<uint8_t> E820Bytes(const std::vector<E820Entry> &Entries) {
  std::vector<uint8_t> Bytes;
  for (const E820Entry &Entry : Entries) {
    PutLittleEndian(Bytes, Entry.Base, 8);
    PutLittleEndian(Bytes, Entry.Length, 8);
    PutLittleEndian(Bytes, Entry.Type, 4);
  }
  return Bytes;
}

}  // namespace

// The split of RAM between below and above 4 GiB: the 0x29C0 machine keeps
// below 4 GiB up to 2.75 GiB of RAM and otherwise 2 GiB; the 0x1237 machine
// up to 3.5 GiB, and a larger machine 3 GiB (a gigabyte boundary); a limit of
// the user's lowers either.
uint64_t BoardConfig::Below4G() const {
  uint64_t Low;
  if (HostBridge == 0x29C0) {
    Low = RamSize >= 0xB0000000 ? 0x80000000 : 0xB0000000;
    if (MaxRamBelow4G != 0 && Low > MaxRamBelow4G) {
      Low = MaxRamBelow4G;
    }
  } else {
    const uint64_t Limit = MaxRamBelow4G != 0 ? MaxRamBelow4G : 0xE0000000;
    Low = Limit;
    if (RamSize >= Limit && Low > 0xC0000000) {
      Low = 0xC0000000;
    }
  }
  return RamSize >= Low ? Low : RamSize;
}

uint64_t BoardConfig::Above4G() const { return RamSize - Below4G(); }

bool ParseMachineType(const std::string &Text, uint16_t &HostBridge) {
  if (Text == "q35") {
    HostBridge = 0x29C0;
  } else if (Text == "pc") {
    HostBridge = 0x1237;
  } else {
    return false;
  }
  return true;
}

bool ParseMemorySize(const std::string &Text, uint64_t &Bytes) {
  size_t Digits = 0;
  while (Digits < Text.size() && std::isdigit(static_cast<unsigned char>(Text[Digits]))) {
    Digits++;
  }
  if (Digits == 0 || Digits > 12 || Text.size() > Digits + 1) {
    return false;
  }
  uint64_t Scale = MiB;
  if (Text.size() == Digits + 1) {
    const char Unit = static_cast<char>(std::toupper(static_cast<unsigned char>(Text.back())));
    Scale = Unit == 'K' ? 1ull << 10 : Unit == 'M' ? MiB : Unit == 'G' ? GiB : 0;
  }
  Bytes = std::stoull(Text.substr(0, Digits)) * Scale;
  return Scale != 0 && Bytes != 0 && Bytes / Scale == std::stoull(Text.substr(0, Digits));
}

bool ParseFwCfgFile(const std::string &Text, FwCfgFile &File, std::string &Error) {
  const std::string Usage = "--fw-cfg takes name=NAME,file=PATH or name=NAME,string=TEXT, not '" + Text + "'";
  if (Text.rfind("name=", 0) != 0) {
    Error = Usage;
    return false;
  }
  const size_t Comma = Text.find(',');
  if (Comma == std::string::npos) {
    Error = Usage;
    return false;
  }
  File.Name = Text.substr(5, Comma - 5);
  const std::string Rest = Text.substr(Comma + 1);
  if (File.Name.empty() || File.Name.size() > 55) {
    Error = "--fw-cfg: a file name of 1 to 55 characters, not '" + File.Name + "'";
    return false;
  }
  if (Rest.rfind("string=", 0) == 0) {
    const std::string Value = Rest.substr(7);
    File.Bytes.assign(Value.begin(), Value.end());
    return true;
  }
  if (Rest.rfind("file=", 0) == 0) {
    const std::string Path = Rest.substr(5);
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
      Error = "--fw-cfg: cannot read " + Path;
      return false;
    }
    File.Bytes.assign(std::istreambuf_iterator<char>(In), {});
    return true;
  }
  Error = Usage;
  return false;
}

Board::Board(Machine &Vm, VirtualClock &Clock, const BoardConfig &Config)
    : Config_(Config), Vm_(Vm), Chips_(Vm, Clock, Config.HostBridge), Cmos_(Vm), Port92_(Vm) {
  const uint64_t Below = Config_.Below4G(), Above = Config_.Above4G();
  Cmos_.SetMemory(Below, Above, Config_.Cpus);
  if (Config_.FwCfg) {
    FwCfg_ = std::make_unique<FwCfg>(Vm, Config_.FwCfgDma);
    std::vector<uint8_t> Bytes;
    PutLittleEndian(Bytes, Config_.RamSize, 8);
    FwCfg_->SetItem(FwCfg::kRamSize, Bytes);
    Bytes.clear();
    PutLittleEndian(Bytes, Config_.Cpus, 2);
    FwCfg_->SetItem(FwCfg::kCpuCount, Bytes);
    FwCfg_->SetItem(FwCfg::kMaxCpus, Bytes);
    std::vector<E820Entry> Map = {{0, Below, 1}};
    if (Above != 0) {
      Map.push_back({4 * GiB, Above, 1});
    }
    FwCfg_->AddFile("etc/e820", E820Bytes(Map));
    // The sleep states the power-management function offers: S3 and S4.
    FwCfg_->AddFile("etc/system-states", {0x80, 0x00, 0x00, 0x81, 0x82, 0x80});
    for (const FwCfgFile &File : Config_.Files) {
      if (!FwCfg_->AddFile(File.Name, File.Bytes)) {
        SetUpError_ = "the firmware configuration file " + File.Name + " is given twice";
      }
    }
  }
  if (Config_.Xen) {
    const uint32_t Base = Config_.XenCpuidBase;
    uint32_t Signature[3];
    std::memcpy(Signature, "XenVMMXenVMM", 12);
    Vm_.CpuidTable[{Base, 0}] = {Base + 2, Signature[0], Signature[1], Signature[2]};
    Vm_.CpuidTable[{Base + 1, 0}] = {kXenVersion, 0, 0, 0};
    Vm_.CpuidTable[{Base + 2, 0}] = {Config_.XenHypercallPages, kXenHypercallMsr, 0, 0};
    Vm_.MapMsrs(
        kXenHypercallMsr, 1,
        [this](uint32_t) -> uint64_t { return HypercallWrites_.empty() ? 0 : HypercallWrites_.back(); },
        [this](uint32_t, uint64_t Value) { HypercallWrites_.push_back(Value); });
  }
}

Board::~Board() {
  if (Config_.Xen) {
    Vm_.UnmapMsrs(kXenHypercallMsr, 1);
  }
}

// The information page: the signature, and at 0x1C the address of its E820
// map (at 0x1100 in the same page) with the entry count at 0x24.
std::vector<uint8_t> Board::XenPage() const {
  std::vector<uint8_t> Page(0x1000, 0);
  std::memcpy(Page.data(), kXenInfoSignature, 10);
  std::vector<E820Entry> Map = {{0, 0xA0000, 1}, {0xF0000, 0x10000, 2}, {MiB, Config_.Below4G() - MiB, 1}};
  if (Config_.Above4G() != 0) {
    Map.push_back({4 * GiB, Config_.Above4G(), 1});
  }
  const std::vector<uint8_t> Table = E820Bytes(Map);
  const uint64_t TableAddress = kXenInfoPage + 0x100;
  std::memcpy(Page.data() + 0x100, Table.data(), Table.size());
  std::memcpy(Page.data() + 0x1C, &TableAddress, 8);
  const uint32_t Count = static_cast<uint32_t>(Map.size());
  std::memcpy(Page.data() + 0x24, &Count, 4);
  return Page;
}

}  // namespace host
