// Fuzzes time-based authenticated writes of the Secure Boot keys: the input
// is the payload (the authentication header, its PKCS#7 signature and the
// signature lists behind it). Nothing crashes or reads past the payload;
// a platform key enrolled from it in setup mode makes the same payload a
// replay that user mode refuses; and an append of it to db a second time
// adds nothing, for db already holds every entry.
#include <HostVariableAuthentication.h>
#include <HostVariables.h>

#include <Guid/GlobalVariable.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr UINT32 kKeyAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                  EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

std::vector<uint8_t> Read(host::Variables &Vars, const CHAR16 *Name, const EFI_GUID &Guid) {
  std::vector<uint8_t> Data(64 * 1024);
  UINTN Size = Data.size();
  if (Vars.GetVariable(Name, &Guid, nullptr, &Size, Data.data()) != EFI_SUCCESS) {
    return {};
  }
  Data.resize(Size);
  return Data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<uint8_t> Payload(Data, Data + Size);
  host::AuthenticatedWrite Write;
  if (host::ParseAuthentication2(Payload, Write)) {
    const auto Certificates = host::X509Certificates(
        host::ValidSignatureLists(Write.Data) ? Write.Data : std::span<const uint8_t>());
    host::VerifyPkcs7(Write.Signature, Certificates, Write.Data);
  }

  host::MemoryVariableStore Store;
  host::Variables Vars(Store);
  Vars.StartSecureBoot();
  const EFI_GUID &Global = gEfiGlobalVariableGuid;
  const EFI_GUID &Database = host::kImageSecurityDatabaseGuid;
  const EFI_STATUS Appended =
      Vars.SetVariable(u"db", &Database, kKeyAttributes | EFI_VARIABLE_APPEND_WRITE, Payload.size(), Payload.data());
  if (Appended == EFI_SUCCESS) {
    const auto Once = Read(Vars, u"db", Database);
    if (Vars.SetVariable(u"db", &Database, kKeyAttributes | EFI_VARIABLE_APPEND_WRITE, Payload.size(),
                         Payload.data()) != EFI_SUCCESS ||
        Read(Vars, u"db", Database) != Once) {
      std::abort();
    }
  }
  if (Vars.SetVariable(u"PK", &Global, kKeyAttributes, Payload.size(), Payload.data()) == EFI_SUCCESS &&
      !Read(Vars, u"PK", Global).empty() &&
      Vars.SetVariable(u"PK", &Global, kKeyAttributes, Payload.size(), Payload.data()) != EFI_SECURITY_VIOLATION) {
    std::abort();
  }
  return 0;
}
