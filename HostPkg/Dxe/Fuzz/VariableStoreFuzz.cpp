// Fuzzes loading a variable store file. The first input byte picks the form:
// even, the rest of the input follows a valid header as the whole journal;
// odd, the input damages a store of known records (two bytes of offset, one
// byte that cuts the file there when odd, then bytes XORed in from that
// offset). Loading never crashes; a store that loaded is whole afterwards
// and loads the same again; and every known record whose bytes the damage
// did not touch survives, unless a whole record that the damage made covers
// it.
#include <HostCrc32.h>
#include <HostVariableStore.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Known {
  std::vector<uint8_t> Bytes;  // A store of the records below.
  std::vector<host::StoredVariable> Records;
  std::vector<size_t> Starts;  // Where each record begins, and the end.
};

std::filesystem::path Folder() {
  static const std::filesystem::path Path =
      (std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path()) /
      ("varstore-fuzz-" + std::to_string(::getpid()));
  return Path;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), {}};
}

void WriteFile(const std::filesystem::path &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// A fresh folder for one run, with the store file's path.
std::string FreshStore() {
  std::filesystem::remove_all(Folder());
  std::filesystem::create_directories(Folder());
  return (Folder() / "vars").string();
}

const Known &KnownStore() {
  static const Known Made = [] {
    Known Out;
    const std::string Path = FreshStore();
    std::string Error;
    auto Store = host::FileVariableStore::Open(Path, Error);
    if (Store == nullptr) {
      std::abort();
    }
    for (int Index = 0; Index < 6; Index++) {
      host::StoredVariable One;
      One.VendorGuid.Data1 = 0x1000u + static_cast<uint32_t>(Index);
      One.Name = u"Record" + std::u16string(1, static_cast<char16_t>(u'A' + Index));
      One.Attributes = 7;
      One.Data.assign(static_cast<size_t>(3 + 5 * Index), static_cast<uint8_t>(0x10 + Index));
      Out.Starts.push_back(Store->FileSize());
      if (!Store->Write(One)) {
        std::abort();
      }
      Out.Records.push_back(One);
    }
    Out.Starts.push_back(Store->FileSize());
    Store.reset();
    Out.Bytes = ReadFile(Path);
    return Out;
  }();
  return Made;
}

uint32_t GetU32(const uint8_t *In) {
  return uint32_t(In[0]) | uint32_t(In[1]) << 8 | uint32_t(In[2]) << 16 | uint32_t(In[3]) << 24;
}

// The size of the whole record (magic, sane sizes, matching checksum) that
// starts at Offset; 0 when none does.
size_t WholeRecordAt(const std::vector<uint8_t> &Bytes, size_t Offset) {
  if (Bytes.size() - Offset < 40 || GetU32(&Bytes[Offset]) != 0x43455256) {
    return 0;
  }
  const uint64_t Size = 40 + uint64_t(GetU32(&Bytes[Offset + 12])) + GetU32(&Bytes[Offset + 16]);
  if (Size > Bytes.size() - Offset ||
      host::Crc32(&Bytes[Offset], static_cast<size_t>(Size - 4)) !=
          GetU32(&Bytes[Offset + static_cast<size_t>(Size) - 4])) {
    return 0;
  }
  return static_cast<size_t>(Size);
}

bool Same(const host::StoredVariable &Left, const host::StoredVariable &Right) {
  return std::memcmp(&Left.VendorGuid, &Right.VendorGuid, sizeof(GUID)) == 0 && Left.Name == Right.Name &&
         Left.Attributes == Right.Attributes && Left.Data == Right.Data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  const Known &Base = KnownStore();
  std::vector<uint8_t> Bytes(Base.Bytes.begin(), Base.Bytes.begin() + 32);
  size_t DamageStart = Bytes.size();
  size_t DamageEnd = Bytes.size();
  if (Data[0] % 2 == 0) {
    Bytes.insert(Bytes.end(), Data + 1, Data + Size);
  } else {
    Bytes = Base.Bytes;
    if (Size < 4) {
      return 0;
    }
    DamageStart = 32 + (Data[1] | Data[2] << 8) % (Bytes.size() - 32);
    if (Data[3] % 2 != 0) {
      Bytes.resize(DamageStart);
      DamageEnd = Base.Bytes.size();
    } else {
      DamageEnd = DamageStart;
      for (size_t Index = 4; Index < Size && DamageEnd < Bytes.size(); Index++, DamageEnd++) {
        Bytes[DamageEnd] ^= Data[Index];
      }
    }
  }

  const std::string Path = FreshStore();
  WriteFile(Path, Bytes);
  std::vector<host::StoredVariable> Loaded;
  {
    std::string Error;
    auto Store = host::FileVariableStore::Open(Path, Error);
    if (Store == nullptr) {
      return 0;  // Refused with a reason; the file was left as it was.
    }
    Loaded = Store->Load();
  }
  {
    std::string Error;
    auto Again = host::FileVariableStore::Open(Path, Error);
    if (Again == nullptr || Again->IgnoredBytes() != 0 || Again->Load().size() != Loaded.size()) {
      std::abort();  // The rewritten store must be whole.
    }
  }
  if (Data[0] % 2 != 0) {
    for (size_t Index = 0; Index < Base.Records.size(); Index++) {
      const size_t Start = Base.Starts[Index];
      const size_t End = Base.Starts[Index + 1];
      if (End > DamageStart && Start < DamageEnd) {
        continue;  // Touched by the damage.
      }
      const bool Found = std::any_of(Loaded.begin(), Loaded.end(),
                                     [&](const host::StoredVariable &One) { return Same(One, Base.Records[Index]); });
      // A record the damage made, reaching over this one's start.
      bool Covered = false;
      for (size_t At = 32; At <= Start && At < DamageEnd && !Covered; At++) {
        const size_t Made = WholeRecordAt(Bytes, At);
        Covered = Made != 0 && At + Made > DamageStart && At + Made > Start;
      }
      if (!Found && !Covered) {
        std::abort();  // An untouched record was lost.
      }
    }
  }
  return 0;
}
