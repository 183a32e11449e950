// ResetSystem: the request is recorded and the run ends; the runner reports
// it and exits with the request's status.
#include <HostRuntimeServices.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

std::string ResetRequest::Text() const {
  std::u16string Wide;
  for (size_t Index = 0; Index + 1 < Data.size(); Index += 2) {
    const char16_t Char = static_cast<char16_t>(Data[Index] | Data[Index + 1] << 8);
    if (Char == 0) {
      std::string Text;
      for (char16_t Each : Wide) {
        if (Each < 0x80) {
          Text.push_back(static_cast<char>(Each));
        } else if (Each < 0x800) {
          Text.push_back(static_cast<char>(0xC0 | Each >> 6));
          Text.push_back(static_cast<char>(0x80 | (Each & 0x3F)));
        } else {
          Text.push_back(static_cast<char>(0xE0 | Each >> 12));
          Text.push_back(static_cast<char>(0x80 | (Each >> 6 & 0x3F)));
          Text.push_back(static_cast<char>(0x80 | (Each & 0x3F)));
        }
      }
      return Text;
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
