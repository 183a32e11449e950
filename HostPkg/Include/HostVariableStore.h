// Where the host platform keeps its non-volatile UEFI variables: the rules of
// the variable services (HostVariables.h) sit apart from these stores, which
// only remember what was committed.
//
// The file store is a journal: a header, then one checksummed record per
// write or deletion, each made durable before the write is reported done.
// Loading replays the records; a record cut short by a crash in the middle
// of a write, or damaged later, is skipped and the records behind it are
// still read, so damage costs only the records it touched. A damaged file is
// kept aside under a new name before the store is rewritten. The journal is
// compacted by writing the live variables to a new file and renaming it over
// the old one.
#pragma once

#include <Base.h>
#include <Uefi/UefiBaseType.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

// One variable as a store keeps it; the name has no terminator. A variable
// with time-based authenticated writes keeps the time stamp of its last
// write, which a later write must pass.
struct StoredVariable {
  GUID VendorGuid{};
  std::u16string Name;
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
  EFI_TIME TimeStamp{};
};

class VariableStore {
 public:
  virtual ~VariableStore() = default;
  // The committed variables, in the order they were first written.
  virtual std::vector<StoredVariable> Load() = 0;
  // Makes a new value of a variable durable; false when it could not be.
  virtual bool Write(const StoredVariable &Variable) = 0;
  // Makes the deletion of a variable durable; false when it could not be.
  virtual bool Erase(const GUID &VendorGuid, const std::u16string &Name) = 0;
};

// A store that lives as long as the object: a fresh store of a run without a
// file, or one that a test hands from one platform to the next.
class MemoryVariableStore final : public VariableStore {
 public:
  std::vector<StoredVariable> Load() override { return Variables_; }
  bool Write(const StoredVariable &Variable) override;
  bool Erase(const GUID &VendorGuid, const std::u16string &Name) override;

 private:
  std::vector<StoredVariable> Variables_;
};

// A store file that survives the run (the journal described above).
class FileVariableStore final : public VariableStore {
 public:
  // Opens (or creates) the store file and locks it for this process. Returns
  // null with a one-line reason in Error when the file cannot be used: not a
  // store file, unreadable, in use by another run.
  static std::unique_ptr<FileVariableStore> Open(const std::string &Path, std::string &Error);
  ~FileVariableStore() override;

  std::vector<StoredVariable> Load() override { return Live_; }
  bool Write(const StoredVariable &Variable) override;
  bool Erase(const GUID &VendorGuid, const std::u16string &Name) override;

  // Bytes of unfinished writes or damaged records that the load skipped.
  uint64_t IgnoredBytes() const { return IgnoredBytes_; }
  // What the load skipped and where, and the name under which the damaged
  // file was kept; empty when the file was whole.
  std::string DamageReport() const;
  // The name the damaged file was kept under; empty when it was whole.
  const std::string &KeptAside() const { return KeptAside_; }
  // Rewrites the file with only the live variables; false on failure (the
  // old file then stays as it was).
  bool Compact();
  // The journal's length in bytes.
  uint64_t FileSize() const { return FileSize_; }

 private:
  FileVariableStore(std::string Path, int Fd) : Path_(std::move(Path)), Fd_(Fd) {}
  bool Replay(std::string &Error);
  bool KeepAside(const std::vector<uint8_t> &Bytes);
  bool Append(const std::vector<uint8_t> &Record);
  void Apply(StoredVariable Variable, bool Erase);
  uint64_t LiveBytes() const;

  std::string Path_;
  int Fd_;
  uint64_t FileSize_ = 0;
  uint64_t IgnoredBytes_ = 0;
  struct Damage {
    uint64_t Offset;
    uint64_t Length;
    bool Torn;  // the record runs past the end: a write that did not finish
  };
  std::vector<Damage> Damage_;
  std::string KeptAside_;
  std::vector<StoredVariable> Live_;
};

}  // namespace host
