// The rules of the UEFI variable services: names, GUIDs, attributes and
// sizes, which writes are refused and with which status, and what get,
// get-next-name, set and query-info answer. The non-volatile variables are
// committed to a VariableStore (HostVariableStore.h) before a write succeeds;
// volatile ones live here only.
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

  // Called the first time a write is refused because the non-volatile (or
  // the volatile) storage has no room left, with the storage's size; later
  // refusals of the same storage stay quiet.
  std::function<void(bool NonVolatile, uint64_t Storage)> OnFull;

 private:
  const StoredVariable *Find(const EFI_GUID &VendorGuid, const std::u16string &Name) const;
  bool Visible(const StoredVariable &Variable) const;
  uint64_t Used(bool NonVolatile) const;
  EFI_STATUS Delete(const StoredVariable &Existing);

  VariableStore &Store_;
  VariableLimits Limits_;
  // In the order they were created: the order of get-next-name.
  std::vector<StoredVariable> Variables_;
  bool AtRuntime_ = false;
  bool FullReported_[2] = {false, false};
};

}  // namespace host
