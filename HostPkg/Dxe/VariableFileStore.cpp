// The variable store file: a journal of checksummed records after a header.
//
//   header  "HOSTVARS" | version u32 = 1 | header size u32 = 32 |
//           reserved 12 bytes (0) | CRC-32 of the 28 bytes before it
//   record  magic u32 "VREC" | kind u32 (1 value, 2 deletion,
//           3 value with time stamp) | attributes u32 |
//           name size u32 (bytes, no terminator) | data size u32 |
//           vendor GUID (16 bytes) | [time stamp (EFI_TIME, 16 bytes),
//           kind 3 only] | name | data | CRC-32 of everything before it
//           in the record
//
// A variable with time-based authenticated writes is written as kind 3, any
// other value as kind 1, so stores written before time stamps were kept
// read as they are.
// All numbers are little-endian. A record is appended with one write and
// made durable (fdatasync) before the caller hears of success. Replay skips
// a record that is short or whose checksum does not match and looks for the
// next whole record behind it, so damage costs only the damaged bytes; a
// file in which damage was found is kept aside, under a new name beside it,
// before the compaction that follows rewrites the store without the damage.
#include <HostCrc32.h>
#include <HostVariableStore.h>
#include <Uefi/UefiMultiPhase.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

constexpr char kMagic[8] = {'H', 'O', 'S', 'T', 'V', 'A', 'R', 'S'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kRecordMagic = 0x43455256;  // "VREC"
constexpr uint32_t kKindValue = 1;
constexpr uint32_t kKindDeletion = 2;
constexpr uint32_t kKindTimedValue = 3;
constexpr size_t kTimeStampSize = sizeof(EFI_TIME);
constexpr size_t kRecordFixedSize = 5 * 4 + 16;
constexpr size_t kRecordOverhead = kRecordFixedSize + 4;
// No record of a sane store comes near this; a larger length is damage.
constexpr uint32_t kFieldLimit = 64u << 20;
// The journal is compacted when it is this much larger than its live part.
constexpr uint64_t kCompactSlack = 64 * 1024;

void PutU32(std::vector<uint8_t> &Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Value >> Shift));
  }
}

uint32_t GetU32(const uint8_t *In) {
  return uint32_t(In[0]) | uint32_t(In[1]) << 8 | uint32_t(In[2]) << 16 | uint32_t(In[3]) << 24;
}

// The 32-byte file header.
std::vector<uint8_t> Header() {
  std::vector<uint8_t> Out(kMagic, kMagic + 8);
  PutU32(Out, kVersion);
  PutU32(Out, kHeaderSize);
  Out.resize(28, 0);
  PutU32(Out, Crc32(Out));
  return Out;
}

bool KnownKind(uint32_t Kind) { return Kind == kKindValue || Kind == kKindDeletion || Kind == kKindTimedValue; }

// The bytes a record of this kind has beyond its names and data.
size_t OverheadOf(uint32_t Kind) { return kRecordOverhead + (Kind == kKindTimedValue ? kTimeStampSize : 0); }

// The kind of record a variable's value is written as.
uint32_t ValueKind(const StoredVariable &Variable) {
  return (Variable.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0 ? kKindTimedValue
                                                                                        : kKindValue;
}

// One journal record: a value (Erase false) or a deletion.
std::vector<uint8_t> Record(const StoredVariable &Variable, bool Erase) {
  std::vector<uint8_t> Out;
  const uint32_t Kind = Erase ? kKindDeletion : ValueKind(Variable);
  const size_t NameBytes = Variable.Name.size() * 2;
  const size_t DataBytes = Erase ? 0 : Variable.Data.size();
  Out.reserve(OverheadOf(Kind) + NameBytes + DataBytes);
  PutU32(Out, kRecordMagic);
  PutU32(Out, Kind);
  PutU32(Out, Erase ? 0 : Variable.Attributes);
  PutU32(Out, static_cast<uint32_t>(NameBytes));
  PutU32(Out, static_cast<uint32_t>(DataBytes));
  const auto *Guid = reinterpret_cast<const uint8_t *>(&Variable.VendorGuid);
  Out.insert(Out.end(), Guid, Guid + sizeof(GUID));
  if (Kind == kKindTimedValue) {
    const auto *Time = reinterpret_cast<const uint8_t *>(&Variable.TimeStamp);
    Out.insert(Out.end(), Time, Time + kTimeStampSize);
  }
  for (char16_t Char : Variable.Name) {
    Out.push_back(static_cast<uint8_t>(Char));
    Out.push_back(static_cast<uint8_t>(Char >> 8));
  }
  if (!Erase) {
    Out.insert(Out.end(), Variable.Data.begin(), Variable.Data.end());
  }
  PutU32(Out, Crc32(Out));
  return Out;
}

bool WriteAll(int Fd, const uint8_t *Data, size_t Size, off_t Offset) {
  while (Size > 0) {
    ssize_t Done = ::pwrite(Fd, Data, Size, Offset);
    if (Done < 0 && errno == EINTR) {
      continue;
    }
    if (Done <= 0) {
      return false;
    }
    Data += Done;
    Size -= static_cast<size_t>(Done);
    Offset += Done;
  }
  return true;
}

bool ReadAll(int Fd, std::vector<uint8_t> &Out, std::string &Error) {
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) {
    Error = std::strerror(errno);
    return false;
  }
  Out.resize(static_cast<size_t>(Info.st_size));
  size_t Done = 0;
  while (Done < Out.size()) {
    ssize_t Count = ::pread(Fd, Out.data() + Done, Out.size() - Done, static_cast<off_t>(Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      Error = std::strerror(errno);
      return false;
    }
    if (Count == 0) {
      break;
    }
    Done += static_cast<size_t>(Count);
  }
  Out.resize(Done);
  return true;
}

// Makes a rename in the store's folder durable.
void SyncFolder(const std::string &Path) {
  const auto Slash = Path.rfind('/');
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd >= 0) {
    ::fsync(Fd);
    ::close(Fd);
  }
}

// The size of the whole, checksummed record at Offset; 0 when none starts
// there.
size_t WholeRecordAt(const std::vector<uint8_t> &Bytes, size_t Offset) {
  if (Bytes.size() - Offset < kRecordOverhead) {
    return 0;
  }
  const uint8_t *At = Bytes.data() + Offset;
  const uint32_t Kind = GetU32(At + 4);
  const uint32_t NameBytes = GetU32(At + 12);
  const uint32_t DataBytes = GetU32(At + 16);
  if (GetU32(At) != kRecordMagic || !KnownKind(Kind) || NameBytes == 0 || NameBytes % 2 != 0 ||
      NameBytes > kFieldLimit || DataBytes > kFieldLimit) {
    return 0;
  }
  const size_t Size = OverheadOf(Kind) + NameBytes + DataBytes;
  if (Bytes.size() - Offset < Size || Crc32(At, Size - 4) != GetU32(At + Size - 4)) {
    return 0;
  }
  return Size;
}

// True when the bytes at Offset begin a record whose fixed part is sound but
// which the file ends inside: the mark of a write that did not finish.
bool RunsPastTheEnd(const std::vector<uint8_t> &Bytes, size_t Offset) {
  const size_t Left = Bytes.size() - Offset;
  const uint8_t *At = Bytes.data() + Offset;
  if (Left < kRecordFixedSize) {
    // Too short to tell: only the start of the magic can be checked.
    uint8_t Magic[4];
    for (int Index = 0; Index < 4; Index++) {
      Magic[Index] = static_cast<uint8_t>(kRecordMagic >> (8 * Index));
    }
    return std::memcmp(At, Magic, Left < 4 ? Left : 4) == 0;
  }
  const uint32_t Kind = GetU32(At + 4);
  const uint64_t Size = OverheadOf(Kind) + uint64_t(GetU32(At + 12)) + GetU32(At + 16);
  return GetU32(At) == kRecordMagic && KnownKind(Kind) && Size > Left;
}

bool SameKey(const StoredVariable &Variable, const GUID &VendorGuid, const std::u16string &Name) {
  return Variable.Name == Name && std::memcmp(&Variable.VendorGuid, &VendorGuid, sizeof(GUID)) == 0;
}

}  // namespace

std::unique_ptr<FileVariableStore> FileVariableStore::Open(const std::string &Path, std::string &Error) {
  int Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (Fd < 0) {
    Error = "cannot open the variable store " + Path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    Error = "the variable store " + Path + " is in use by another run";
    ::close(Fd);
    return nullptr;
  }
  std::unique_ptr<FileVariableStore> Store(new FileVariableStore(Path, Fd));
  if (!Store->Replay(Error)) {
    Error = "the variable store " + Path + ": " + Error;
    return nullptr;
  }
  return Store;
}

FileVariableStore::~FileVariableStore() { ::close(Fd_); }

// Reads the journal into the live set; a fresh (empty) file gets its header.
bool FileVariableStore::Replay(std::string &Error) {
  std::vector<uint8_t> Bytes;
  if (!ReadAll(Fd_, Bytes, Error)) {
    return false;
  }
  if (Bytes.empty()) {
    // A new store: written through Compact so that it appears whole.
    if (!Compact()) {
      Error = "cannot create the store file";
      return false;
    }
    return true;
  }
  const auto Expected = Header();
  if (Bytes.size() < kHeaderSize || std::memcmp(Bytes.data(), kMagic, sizeof kMagic) != 0) {
    Error = "not a variable store file";
    return false;
  }
  if (!std::equal(Expected.begin(), Expected.end(), Bytes.begin())) {
    Error = "unsupported store version or damaged header";
    return false;
  }
  size_t Offset = kHeaderSize;
  while (Offset < Bytes.size()) {
    const size_t Size = WholeRecordAt(Bytes, Offset);
    if (Size == 0) {
      // Damage: skipped up to the next whole record, or to the end.
      size_t Next = Offset + 1;
      while (Next < Bytes.size() && WholeRecordAt(Bytes, Next) == 0) {
        Next++;
      }
      Damage_.push_back({Offset, Next - Offset, Next == Bytes.size() && RunsPastTheEnd(Bytes, Offset)});
      IgnoredBytes_ += Next - Offset;
      Offset = Next;
      continue;
    }
    const uint8_t *At = Bytes.data() + Offset;
    const uint32_t NameBytes = GetU32(At + 12);
    const uint32_t DataBytes = GetU32(At + 16);
    StoredVariable Variable;
    const uint32_t Kind = GetU32(At + 4);
    Variable.Attributes = GetU32(At + 8);
    std::memcpy(&Variable.VendorGuid, At + 20, sizeof(GUID));
    const uint8_t *Name = At + kRecordFixedSize;
    if (Kind == kKindTimedValue) {
      std::memcpy(&Variable.TimeStamp, Name, kTimeStampSize);
      Name += kTimeStampSize;
    }
    for (uint32_t Index = 0; Index < NameBytes; Index += 2) {
      Variable.Name.push_back(static_cast<char16_t>(Name[Index] | Name[Index + 1] << 8));
    }
    Variable.Data.assign(Name + NameBytes, Name + NameBytes + DataBytes);
    Apply(std::move(Variable), Kind == kKindDeletion);
    Offset += Size;
  }
  FileSize_ = Bytes.size();
  if (!Damage_.empty()) {
    // The damaged file stays as it was, under a new name, before the store
    // is rewritten without the damage.
    if (!KeepAside(Bytes)) {
      Error = "damaged, and a copy of it cannot be kept aside (" + std::string(std::strerror(errno)) +
              "): left as it is";
      return false;
    }
  }
  // Damage must go before anything is appended behind it; a journal much
  // longer than what it holds is shortened.
  if (!Damage_.empty() || FileSize_ > 2 * LiveBytes() + kCompactSlack) {
    if (!Compact()) {
      Error = "cannot rewrite the store file";
      return false;
    }
  }
  return true;
}

// Writes the bytes of a damaged store to the first free name of the form
// PATH.damaged, PATH.damaged.2, ...; false when none can be written.
bool FileVariableStore::KeepAside(const std::vector<uint8_t> &Bytes) {
  for (unsigned Number = 1; Number < 1000; Number++) {
    std::string Name = Path_ + ".damaged";
    if (Number > 1) {
      Name += "." + std::to_string(Number);
    }
    int Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Fd < 0 && errno == EEXIST) {
      continue;
    }
    if (Fd < 0) {
      return false;
    }
    const bool Written = WriteAll(Fd, Bytes.data(), Bytes.size(), 0) && ::fsync(Fd) == 0;
    ::close(Fd);
    if (!Written) {
      ::unlink(Name.c_str());
      return false;
    }
    SyncFolder(Name);
    KeptAside_ = std::move(Name);
    return true;
  }
  errno = EEXIST;
  return false;
}

std::string FileVariableStore::DamageReport() const {
  if (Damage_.empty()) {
    return "";
  }
  std::string Report;
  constexpr size_t kShown = 4;
  for (size_t Index = 0; Index < Damage_.size() && Index < kShown; Index++) {
    const auto &One = Damage_[Index];
    Report += Index == 0 ? "" : "; ";
    Report += (One.Torn ? "a record cut short at the end of the file, " : "a damaged record, ") + std::to_string(One.Length) +
              " bytes at offset " + std::to_string(One.Offset) + ", ignored";
  }
  if (Damage_.size() > kShown) {
    Report += "; and " + std::to_string(Damage_.size() - kShown) + " more damaged places";
  }
  Report += "; the file as it was is kept as " + KeptAside_;
  return Report;
}

// Brings the live set up to date with one record.
void FileVariableStore::Apply(StoredVariable Variable, bool Erase) {
  auto It = std::find_if(Live_.begin(), Live_.end(), [&](const StoredVariable &Old) {
    return SameKey(Old, Variable.VendorGuid, Variable.Name);
  });
  if (Erase) {
    if (It != Live_.end()) {
      Live_.erase(It);
    }
  } else if (It == Live_.end()) {
    Live_.push_back(std::move(Variable));
  } else {
    *It = std::move(Variable);
  }
}

// The bytes the live variables take in a compacted journal.
uint64_t FileVariableStore::LiveBytes() const {
  uint64_t Total = kHeaderSize;
  for (const auto &Variable : Live_) {
    Total += OverheadOf(ValueKind(Variable)) + Variable.Name.size() * 2 + Variable.Data.size();
  }
  return Total;
}

// Appends one record and makes it durable.
bool FileVariableStore::Append(const std::vector<uint8_t> &Record) {
  if (!WriteAll(Fd_, Record.data(), Record.size(), static_cast<off_t>(FileSize_)) || ::fdatasync(Fd_) != 0) {
    // Whatever part of the record reached the file is cut off again, so the
    // next record does not land behind a damaged one.
    if (::ftruncate(Fd_, static_cast<off_t>(FileSize_)) == 0) {
      ::fdatasync(Fd_);
    }
    return false;
  }
  FileSize_ += Record.size();
  return true;
}

bool FileVariableStore::Write(const StoredVariable &Variable) {
  if (!Append(Record(Variable, false))) {
    return false;
  }
  Apply(Variable, false);
  if (FileSize_ > 2 * LiveBytes() + kCompactSlack) {
    Compact();  // A failed compaction leaves the longer, equally valid file.
  }
  return true;
}

bool FileVariableStore::Erase(const GUID &VendorGuid, const std::u16string &Name) {
  StoredVariable Key;
  Key.VendorGuid = VendorGuid;
  Key.Name = Name;
  if (!Append(Record(Key, true))) {
    return false;
  }
  Apply(std::move(Key), true);
  return true;
}

bool FileVariableStore::Compact() {
  std::vector<uint8_t> Bytes = Header();
  for (const auto &Variable : Live_) {
    const auto One = Record(Variable, false);
    Bytes.insert(Bytes.end(), One.begin(), One.end());
  }
  const std::string Temporary = Path_ + ".tmp";
  int Fd = ::open(Temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    return false;
  }
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0 || !WriteAll(Fd, Bytes.data(), Bytes.size(), 0) || ::fsync(Fd) != 0 ||
      ::rename(Temporary.c_str(), Path_.c_str()) != 0) {
    ::close(Fd);
    ::unlink(Temporary.c_str());
    return false;
  }
  SyncFolder(Path_);
  ::close(Fd_);
  Fd_ = Fd;
  FileSize_ = Bytes.size();
  return true;
}

}  // namespace host
