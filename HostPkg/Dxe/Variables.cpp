// The variable services' rules: what a get, get-next-name, set and
// query-info answer, which writes are refused, and the room variables take.
#include <HostMachineException.h>
#include <HostVariables.h>

#include <algorithm>
#include <cstring>

namespace host {
namespace {

constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kKnown = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
                          EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE |
                          EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;
// Attributes this platform does not implement: hardware error records, the
// count-based authenticated writes that time-based ones replaced, and the
// enhanced authenticated variables.
constexpr UINT32 kUnsupported = EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS;

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof Left) == 0; }

// Bytes of a name with its terminator.
uint64_t NameSize(const std::u16string &Name) { return (Name.size() + 1) * 2; }

uint64_t Cost(const StoredVariable &Variable) {
  return NameSize(Variable.Name) + Variable.Data.size() + kVariableOverhead;
}

}  // namespace

Variables::Variables(VariableStore &Store, VariableLimits Limits)
    : Store_(Store), Limits_(Limits), Variables_(Store.Load()) {}

const StoredVariable *Variables::Find(const EFI_GUID &VendorGuid, const std::u16string &Name) const {
  auto It = std::find_if(Variables_.begin(), Variables_.end(), [&](const StoredVariable &Variable) {
    return Variable.Name == Name && SameGuid(Variable.VendorGuid, VendorGuid);
  });
  return It == Variables_.end() ? nullptr : &*It;
}

// Boot-service variables disappear at ExitBootServices.
bool Variables::Visible(const StoredVariable &Variable) const {
  return !AtRuntime_ || (Variable.Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
}

// The storage the non-volatile (or the volatile) variables take.
uint64_t Variables::Used(bool NonVolatile) const {
  uint64_t Total = 0;
  for (const auto &Variable : Variables_) {
    if (((Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == NonVolatile) {
      Total += Cost(Variable);
    }
  }
  return Total;
}

// Returns the variable's attributes and data; a buffer too small for the
// data gets the size it needs.
EFI_STATUS Variables::GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                  UINTN *DataSize, VOID *Data) const {
  constexpr const char *kService = "GetVariable";
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string &Name = ReadName_;
  if (!ReadCallerString(kService, VariableName, Limits_.MaximumVariableSize / 2, Name) || Name.empty()) {
    return EFI_NOT_FOUND;
  }
  const EFI_GUID Guid = ReadFromCaller(kService, VendorGuid);
  const UINTN Size = ReadFromCaller(kService, DataSize);
  const StoredVariable *Variable = Find(Guid, Name);
  if (Variable == nullptr || !Visible(*Variable)) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = Variable->Data.size();
  if (Size < Needed) {
    WriteToCaller(kService, DataSize, Needed);
    if (Attributes != nullptr) {
      WriteToCaller(kService, Attributes, Variable->Attributes);
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CopyToCaller(kService, Data, Variable->Data.data(), Needed);
  WriteToCaller(kService, DataSize, Needed);
  if (Attributes != nullptr) {
    WriteToCaller(kService, Attributes, Variable->Attributes);
  }
  return EFI_SUCCESS;
}

// Steps from the given variable (an empty name starts the walk) to the next
// one: its name and GUID replace the input; EFI_NOT_FOUND after the last.
EFI_STATUS Variables::GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                          EFI_GUID *VendorGuid) const {
  constexpr const char *kService = "GetNextVariableName";
  if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The input name must end within the buffer the caller says it has.
  const UINTN Size = ReadFromCaller(kService, VariableNameSize);
  std::u16string &Name = ReadName_;
  if (Size < 2 || !ReadCallerString(kService, VariableName, Size / 2 - 1, Name)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Next = Variables_.begin();
  if (!Name.empty()) {
    const StoredVariable *Current = Find(ReadFromCaller(kService, VendorGuid), Name);
    if (Current == nullptr || !Visible(*Current)) {
      return EFI_INVALID_PARAMETER;
    }
    Next = Variables_.begin() + (Current - Variables_.data()) + 1;
  }
  Next = std::find_if(Next, Variables_.end(), [&](const StoredVariable &Variable) { return Visible(Variable); });
  if (Next == Variables_.end()) {
    return EFI_NOT_FOUND;
  }
  const UINTN Needed = NameSize(Next->Name);
  if (Size < Needed) {
    WriteToCaller(kService, VariableNameSize, Needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyToCaller(kService, VariableName, Next->Name.c_str(), Needed);
  WriteToCaller(kService, VendorGuid, Next->VendorGuid);
  WriteToCaller(kService, VariableNameSize, Needed);
  return EFI_SUCCESS;
}

// Removes a variable (committing the removal of a non-volatile one first).
EFI_STATUS Variables::Delete(const StoredVariable &Existing) {
  if ((Existing.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 && !Store_.Erase(Existing.VendorGuid, Existing.Name)) {
    return EFI_DEVICE_ERROR;
  }
  Variables_.erase(Variables_.begin() + (&Existing - Variables_.data()));
  return EFI_SUCCESS;
}

// Creates, replaces, appends to or deletes a variable.
EFI_STATUS Variables::SetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                  UINTN DataSize, const VOID *Data) {
  constexpr const char *kService = "SetVariable";
  if (VariableName == nullptr || VendorGuid == nullptr || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Name;
  if (!ReadCallerString(kService, VariableName, Limits_.MaximumVariableSize / 2, Name) || Name.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID Guid = ReadFromCaller(kService, VendorGuid);
  if ((Attributes & ~kKnown) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & kUnsupported) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & kAccess) == EFI_VARIABLE_RUNTIME_ACCESS) {
    return EFI_INVALID_PARAMETER;  // Runtime access needs boot-service access.
  }
  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const UINT32 Kept = Attributes & ~EFI_VARIABLE_APPEND_WRITE;
  const bool Deletion = (DataSize == 0 && !Append) || (Attributes & kAccess) == 0;
  if (AtRuntime_ && !Deletion && (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (NameSize(Name) + DataSize > Limits_.MaximumVariableSize) {
    return EFI_INVALID_PARAMETER;
  }

  const StoredVariable *Existing = Find(Guid, Name);
  if (Existing != nullptr && !Visible(*Existing)) {
    // A boot-service variable after ExitBootServices: gone for a delete,
    // and not to be replaced by a runtime one of the same name.
    if (Deletion) {
      return EFI_NOT_FOUND;
    }
    return EFI_INVALID_PARAMETER;
  }
  if (Existing != nullptr && (Attributes & kAccess) != 0 && Existing->Attributes != Kept) {
    return EFI_INVALID_PARAMETER;
  }
  const bool NonVolatile = Existing != nullptr ? (Existing->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0
                                               : (Kept & EFI_VARIABLE_NON_VOLATILE) != 0;
  if (AtRuntime_ && !NonVolatile && (Existing != nullptr || !Deletion)) {
    return EFI_WRITE_PROTECTED;  // Volatile variables are read-only at runtime.
  }
  std::vector<uint8_t> Payload(DataSize);
  CopyFromCaller(kService, Payload.data(), Data, DataSize);
  if (const EFI_STATUS Refused = CheckSecureBootWrite(Guid, Name, Attributes, Deletion, Existing, Payload);
      EFI_ERROR(Refused)) {
    return Refused;
  }
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    return SetTimeBased(Guid, Name, Attributes, Existing, Payload);
  }

  if (Deletion) {
    return Existing == nullptr ? EFI_NOT_FOUND : Delete(*Existing);
  }
  if (Append && DataSize == 0) {
    return EFI_SUCCESS;  // Nothing to append.
  }

  StoredVariable Updated;
  Updated.VendorGuid = Guid;
  Updated.Name = Name;
  Updated.Attributes = Kept;
  if (Append && Existing != nullptr) {
    Updated.Data = Existing->Data;
  }
  Updated.Data.insert(Updated.Data.end(), Payload.begin(), Payload.end());
  return Commit(std::move(Updated), Existing, NonVolatile);
}

// Puts a new value in place of Existing (or beside the others when null),
// if it fits, committing a non-volatile one to the store first.
EFI_STATUS Variables::Commit(StoredVariable Updated, const StoredVariable *Existing, bool NonVolatile) {
  if (NameSize(Updated.Name) + Updated.Data.size() > Limits_.MaximumVariableSize) {
    return EFI_OUT_OF_RESOURCES;  // An append that outgrows a variable.
  }
  const uint64_t Storage = NonVolatile ? Limits_.NonVolatileStorage : Limits_.VolatileStorage;
  const uint64_t Others = Used(NonVolatile) - (Existing != nullptr ? Cost(*Existing) : 0);
  if (Others + Cost(Updated) > Storage) {
    if (!FullReported_[NonVolatile] && OnFull) {
      FullReported_[NonVolatile] = true;
      OnFull(NonVolatile, Storage);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  if (NonVolatile && !Store_.Write(Updated)) {
    return EFI_DEVICE_ERROR;
  }
  if (Existing != nullptr) {
    Variables_[static_cast<size_t>(Existing - Variables_.data())] = std::move(Updated);
  } else {
    Variables_.push_back(std::move(Updated));
  }
  return EFI_SUCCESS;
}

// The room of the storage that variables with these attributes live in.
EFI_STATUS Variables::QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                        UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) const {
  if (MaximumVariableStorageSize == nullptr || RemainingVariableStorageSize == nullptr ||
      MaximumVariableSize == nullptr || (Attributes & ~kKnown) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Attributes & kUnsupported) != 0) {
    return EFI_UNSUPPORTED;
  }
  if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0 ||
      (AtRuntime_ && (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const bool NonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  const uint64_t Storage = NonVolatile ? Limits_.NonVolatileStorage : Limits_.VolatileStorage;
  const uint64_t Remaining = Storage - std::min(Storage, Used(NonVolatile));
  constexpr const char *kService = "QueryVariableInfo";
  WriteToCaller<UINT64>(kService, MaximumVariableStorageSize, Storage);
  WriteToCaller<UINT64>(kService, RemainingVariableStorageSize, Remaining);
  WriteToCaller<UINT64>(kService, MaximumVariableSize,
                        std::min(Limits_.MaximumVariableSize,
                                 Remaining > kVariableOverhead ? Remaining - kVariableOverhead : 0));
  return EFI_SUCCESS;
}

}  // namespace host
