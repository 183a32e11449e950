// The rules of the UEFI variable services: names, GUIDs, attributes and
// sizes, which writes are refused and with which status, and what get,
// get-next-name, set and query-info answer. The non-volatile variables are
// committed to a VariableStore (HostVariableStore.h) before a write succeeds;
// volatile ones live here only.
//
// The Secure Boot keys take only time-based authenticated writes (formats in
// HostVariableAuthentication.h): "PK" and "KEK" signed by the platform key,
// "db", "dbx", "dbt" and "dbr" by a key exchange key or the platform key, each
// with a time stamp later than the variable's last one (appends excepted).
// In setup mode (no "PK") and in custom mode ("CustomMode" 1, until
// ExitBootServices) the keys change without signatures. Enrolling a platform key leaves setup mode (Secure Boot
// on, "SecureBootEnable" 1), deleting it returns there (both off again);
// "SetupMode", "SecureBoot", "AuditMode" and "DeployedMode" are read-only,
// and a change of "SecureBootEnable" takes effect at the next start.
#pragma once

#include <HostVariableStore.h>
#include <Uefi.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct VariableLimits {
  // The largest variable: its name (with the terminator) and its data.
  uint64_t MaximumVariableSize = 64 * 1024;
  // Room for the non-volatile and for the volatile variables; every variable
  // takes its name, its data and kVariableOverhead bytes.
  uint64_t NonVolatileStorage = 1024 * 1024;
  uint64_t VolatileStorage = 1024 * 1024;
};

// What each variable costs its storage beyond its name and data.
inline constexpr uint64_t kVariableOverhead = 40;

class Variables {
 public:
  // Loads the committed variables of Store, which must outlive this object.
  explicit Variables(VariableStore &Store, VariableLimits Limits = {});

  // The runtime services of the same names, with their UEFI statuses.
  EFI_STATUS GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                         UINTN *DataSize, VOID *Data) const;
  EFI_STATUS GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) const;
  EFI_STATUS SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                         UINTN DataSize, const VOID *Data);
  EFI_STATUS QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                               UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) const;

  // After ExitBootServices only runtime-access variables are seen, and only
  // non-volatile ones can be written.
  void EnterRuntime() { AtRuntime_ = true; }

  // Sets the Secure Boot state variables from the keys the store holds, as
  // the platform does at every start ("SecureBootEnable" is made 1 when a
  // platform key has none).
  void StartSecureBoot();

  // Called the first time a write is refused because the non-volatile (or
  // the volatile) storage has no room left, with the storage's size; later
  // refusals of the same storage stay quiet.
  std::function<void(bool NonVolatile, uint64_t Storage)> OnFull;

 private:
  const StoredVariable *Find(const EFI_GUID &VendorGuid, const std::u16string &Name) const;
  bool Visible(const StoredVariable &Variable) const;
  uint64_t Used(bool NonVolatile) const;
  EFI_STATUS Delete(const StoredVariable &Existing);
  EFI_STATUS Commit(StoredVariable Updated, const StoredVariable *Existing, bool NonVolatile);
  // The Secure Boot rules (VariableSecureBoot.cpp).
  EFI_STATUS CheckSecureBootWrite(const EFI_GUID &VendorGuid, const std::u16string &Name, UINT32 Attributes,
                                  bool Deletion, const StoredVariable *Existing,
                                  const std::vector<uint8_t> &Payload) const;
  EFI_STATUS SetTimeBased(const EFI_GUID &VendorGuid, const std::u16string &Name, UINT32 Attributes,
                          const StoredVariable *Existing, const std::vector<uint8_t> &Payload);
  bool InSetupMode() const;
  bool InCustomMode() const;
  uint8_t ByteOf(const EFI_GUID &VendorGuid, const std::u16string &Name, uint8_t Absent) const;
  void PutState(const EFI_GUID &VendorGuid, const std::u16string &Name, UINT32 Attributes, uint8_t Value);
  void PlatformKeyChanged(bool Enrolled);

  VariableStore &Store_;
  VariableLimits Limits_;
  // In the order they were created: the order of get-next-name.
  std::vector<StoredVariable> Variables_;
  bool AtRuntime_ = false;
  bool FullReported_[2] = {false, false};
  // The name the last read asked for: kept, so that a read (the Shell reads
  // "PlatformLang" for every message it prints) makes no allocation.
  mutable std::u16string ReadName_;
};

}  // namespace host
