// ResetSystem: the request is recorded and the run ends; the runner reports
// it and exits with the request's status.
#include <HostRuntimeServices.h>
#include <HostUtf8.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

std::string ResetRequest::Text() const {
  std::u16string Wide;
  for (size_t Index = 0; Index + 1 < Data.size(); Index += 2) {
    const char16_t Char = static_cast<char16_t>(Data[Index] | Data[Index + 1] << 8);
    if (Char == 0) {
      return Utf8Of(Wide);
    }
    Wide.push_back(Char);
  }
  return {};
}

const char *ResetRequest::TypeName() const {
  switch (Type) {
    case EfiResetCold:
      return "cold";
    case EfiResetWarm:
      return "warm";
    case EfiResetShutdown:
      return "shutdown";
    case EfiResetPlatformSpecific:
      return "platform-specific";
  }
  return "unknown";
}

void RuntimeServices::Reset(uint32_t Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data) {
  // Kept in the object, not on the stack: OnReset leaves by a long jump.
  LastReset_.emplace();
  // A reset of a type that does not exist is a cold one.
  LastReset_->Type = Type <= EfiResetPlatformSpecific ? static_cast<EFI_RESET_TYPE>(Type) : EfiResetCold;
  LastReset_->Status = Status;
  if (Data != nullptr && DataSize != 0) {
    const auto *Bytes = static_cast<const uint8_t *>(Data);
    LastReset_->Data.assign(Bytes, Bytes + DataSize);
  }
  if (OnReset) {
    OnReset(*LastReset_);
  }
  std::fprintf(stderr, "hostvm: %s reset requested, and no run to end\n", LastReset_->TypeName());
  std::abort();
}

}  // namespace host
