// The Secure Boot rules of the variable services: which keys sign a change
// of which key variable, the time stamps that order the changes, the modes
// (setup, user, custom) and the variables that report them.
#include <HostVariableAuthentication.h>
#include <HostVariables.h>

#include <Guid/GlobalVariable.h>

#include <cstring>

namespace host {
namespace {

constexpr UINT32 kKeyAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                  EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kSwitchAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kStateAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof Left) == 0; }

// Which of the key variables a name is, and so who signs its changes.
enum class KeyVariable {
  None,
  Platform,     // "PK": signed by the platform key
  KeyExchange,  // "KEK": signed by the platform key
  Database,     // "db", "dbx", "dbt", "dbr": signed by a key exchange key or the platform key
};

KeyVariable KindOf(const EFI_GUID &VendorGuid, const std::u16string &Name) {
  if (SameGuid(VendorGuid, gEfiGlobalVariableGuid)) {
    return Name == u"PK" ? KeyVariable::Platform : Name == u"KEK" ? KeyVariable::KeyExchange : KeyVariable::None;
  }
  if (SameGuid(VendorGuid, kImageSecurityDatabaseGuid) &&
      (Name == u"db" || Name == u"dbx" || Name == u"dbt" || Name == u"dbr")) {
    return KeyVariable::Database;
  }
  return KeyVariable::None;
}

// The variables that report the mode: only the platform writes them.
bool ReportsTheMode(const EFI_GUID &VendorGuid, const std::u16string &Name) {
  return SameGuid(VendorGuid, gEfiGlobalVariableGuid) &&
         (Name == u"SetupMode" || Name == u"SecureBoot" || Name == u"AuditMode" || Name == u"DeployedMode");
}

// The one-byte switches the platform's setup pages write.
bool IsSwitch(const EFI_GUID &VendorGuid, const std::u16string &Name) {
  return (SameGuid(VendorGuid, kSecureBootSwitchGuid) && Name == u"SecureBootEnable") ||
         (SameGuid(VendorGuid, kCustomModeSwitchGuid) && Name == u"CustomMode");
}

}  // namespace

uint8_t Variables::ByteOf(const EFI_GUID &VendorGuid, const std::u16string &Name, uint8_t Absent) const {
  const StoredVariable *Variable = Find(VendorGuid, Name);
  return Variable == nullptr || Variable->Data.size() != 1 ? Absent : Variable->Data[0];
}

bool Variables::InSetupMode() const { return Find(gEfiGlobalVariableGuid, u"PK") == nullptr; }

// Custom mode stands for a user at the machine during boot: once the
// operating system has the machine, keys need their signatures again.
bool Variables::InCustomMode() const {
  return !AtRuntime_ && ByteOf(kCustomModeSwitchGuid, u"CustomMode", 0) == 1;
}

// Writes a variable of the platform's own, past the rules that keep images
// from writing it.
void Variables::PutState(const EFI_GUID &VendorGuid, const std::u16string &Name, UINT32 Attributes, uint8_t Value) {
  StoredVariable Updated;
  Updated.VendorGuid = VendorGuid;
  Updated.Name = Name;
  Updated.Attributes = Attributes;
  Updated.Data = {Value};
  const StoredVariable *Existing = Find(VendorGuid, Name);
  if (Existing != nullptr && Existing->Attributes == Attributes && Existing->Data == Updated.Data) {
    return;
  }
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 && !Store_.Write(Updated)) {
    return;  // the store keeps the old value; so does the platform
  }
  if (Existing != nullptr) {
    Variables_[static_cast<size_t>(Existing - Variables_.data())] = std::move(Updated);
  } else {
    Variables_.push_back(std::move(Updated));
  }
}

void Variables::StartSecureBoot() {
  const bool Enrolled = !InSetupMode();
  if (Enrolled && Find(kSecureBootSwitchGuid, u"SecureBootEnable") == nullptr) {
    PutState(kSecureBootSwitchGuid, u"SecureBootEnable", kSwitchAttributes, 1);
  }
  const bool On = Enrolled && ByteOf(kSecureBootSwitchGuid, u"SecureBootEnable", 0) == 1;
  PutState(gEfiGlobalVariableGuid, u"SetupMode", kStateAttributes, Enrolled ? 0 : 1);
  PutState(gEfiGlobalVariableGuid, u"SecureBoot", kStateAttributes, On ? 1 : 0);
  PutState(gEfiGlobalVariableGuid, u"AuditMode", kStateAttributes, 0);
  PutState(gEfiGlobalVariableGuid, u"DeployedMode", kStateAttributes, 0);
}

// Enrolling a platform key moves to user mode with Secure Boot on; deleting
// it returns to setup mode with Secure Boot off.
void Variables::PlatformKeyChanged(bool Enrolled) {
  PutState(kSecureBootSwitchGuid, u"SecureBootEnable", kSwitchAttributes, Enrolled ? 1 : 0);
  PutState(gEfiGlobalVariableGuid, u"SetupMode", kStateAttributes, Enrolled ? 0 : 1);
  PutState(gEfiGlobalVariableGuid, u"SecureBoot", kStateAttributes, Enrolled ? 1 : 0);
}

// The checks a write of a Secure Boot variable must pass before the general
// rules apply; EFI_SUCCESS when the write may go on.
EFI_STATUS Variables::CheckSecureBootWrite(const EFI_GUID &VendorGuid, const std::u16string &Name, UINT32 Attributes,
                                           bool Deletion, const StoredVariable *Existing,
                                           const std::vector<uint8_t> &Payload) const {
  if (ReportsTheMode(VendorGuid, Name)) {
    return EFI_WRITE_PROTECTED;
  }
  if (IsSwitch(VendorGuid, Name) &&
      ((Attributes & ~EFI_VARIABLE_APPEND_WRITE) != kSwitchAttributes || (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 ||
       Payload.size() != 1 || Payload[0] > 1)) {
    return EFI_INVALID_PARAMETER;  // one byte, 0 or 1, and never deleted
  }
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
    return EFI_SUCCESS;
  }
  const bool Authenticated =
      Existing != nullptr && (Existing->Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
  if (Deletion && Authenticated) {
    return EFI_SECURITY_VIOLATION;  // only an authenticated write deletes it
  }
  if (!Deletion && KindOf(VendorGuid, Name) != KeyVariable::None) {
    return EFI_INVALID_PARAMETER;  // keys take only time-based authenticated writes
  }
  return EFI_SUCCESS;
}

// A time-based authenticated write: the header checked and taken off, the
// signature and time stamp checked when the mode asks for it, then the new
// data written, appended (an image database gaining only entries it lacks)
// or, when none is left, the variable deleted.
EFI_STATUS Variables::SetTimeBased(const EFI_GUID &VendorGuid, const std::u16string &Name, UINT32 Attributes,
                                   const StoredVariable *Existing, const std::vector<uint8_t> &Payload) {
  AuthenticatedWrite Write;
  if (!ParseAuthentication2(Payload, Write)) {
    return EFI_SECURITY_VIOLATION;
  }
  const KeyVariable Kind = KindOf(VendorGuid, Name);
  if (Kind == KeyVariable::None) {
    return EFI_UNSUPPORTED;  // authenticated variables of images' own are not kept here
  }
  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  if ((Attributes & ~EFI_VARIABLE_APPEND_WRITE) != kKeyAttributes) {
    return EFI_INVALID_PARAMETER;
  }
  if (!InSetupMode() && !InCustomMode()) {
    const StoredVariable *Platform = Find(gEfiGlobalVariableGuid, u"PK");
    std::vector<std::span<const uint8_t>> Trusted = X509Certificates(Platform->Data);
    if (Kind == KeyVariable::Database) {
      if (const StoredVariable *Exchange = Find(gEfiGlobalVariableGuid, u"KEK"); Exchange != nullptr) {
        const auto Keys = X509Certificates(Exchange->Data);
        Trusted.insert(Trusted.begin(), Keys.begin(), Keys.end());
      }
    }
    if (!VerifyPkcs7(Write.Signature, Trusted,
                     SignedBytes(Name, VendorGuid, Attributes, Write.TimeStamp, Write.Data))) {
      return EFI_SECURITY_VIOLATION;
    }
    if (!Append && Existing != nullptr && CompareTimeStamps(Write.TimeStamp, Existing->TimeStamp) <= 0) {
      return EFI_SECURITY_VIOLATION;  // a replay of an older write
    }
  }
  if (!ValidSignatureLists(Write.Data)) {
    return EFI_INVALID_PARAMETER;
  }

  if (!Append && Write.Data.empty()) {
    if (Existing == nullptr) {
      return EFI_NOT_FOUND;
    }
    const EFI_STATUS Status = Delete(*Existing);
    if (!EFI_ERROR(Status) && Kind == KeyVariable::Platform) {
      PlatformKeyChanged(false);
    }
    return Status;
  }
  if (Append && Write.Data.empty() && Existing == nullptr) {
    return EFI_SUCCESS;  // nothing to append to nothing
  }
  StoredVariable Updated;
  Updated.VendorGuid = VendorGuid;
  Updated.Name = Name;
  Updated.Attributes = kKeyAttributes;
  Updated.TimeStamp = Write.TimeStamp;
  if (Append && Existing != nullptr) {
    Updated.Data = Existing->Data;
    if (CompareTimeStamps(Existing->TimeStamp, Write.TimeStamp) > 0) {
      Updated.TimeStamp = Existing->TimeStamp;  // an append never moves the time stamp back
    }
    if (Kind == KeyVariable::Database) {
      const auto Added = NewSignatureEntries(Existing->Data, Write.Data);
      Updated.Data.insert(Updated.Data.end(), Added.begin(), Added.end());
    } else {
      Updated.Data.insert(Updated.Data.end(), Write.Data.begin(), Write.Data.end());
    }
  } else {
    Updated.Data.assign(Write.Data.begin(), Write.Data.end());
  }
  const bool Enrolled = Kind == KeyVariable::Platform && Existing == nullptr;
  const EFI_STATUS Status = Commit(std::move(Updated), Existing, true);
  if (!EFI_ERROR(Status) && Enrolled) {
    PlatformKeyChanged(true);
  }
  return Status;
}

}  // namespace host
