// The runtime services table of the host platform: variables, time, reset
// and the high part of the monotonic count, with the capsule and virtual
// address services answering EFI_UNSUPPORTED.
//
// The table's functions take no instance, so one RuntimeServices object is
// the live one at a time: the last constructed, until it is destroyed.
#pragma once

#include <HostTime.h>
#include <HostVariables.h>
#include <Uefi.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

// What ResetSystem was asked for.
struct ResetRequest {
  EFI_RESET_TYPE Type = EfiResetCold;
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Data;

  // The text that starts the reset data (empty when there is none or it is
  // not terminated within the data), as UTF-8.
  std::string Text() const;
  // "cold", "warm", "shutdown" or "platform-specific".
  const char *TypeName() const;
};

class RuntimeServices {
 public:
  RuntimeServices(Variables &Vars, RealTimeClock &Clock);
  ~RuntimeServices();
  RuntimeServices(const RuntimeServices &) = delete;
  RuntimeServices &operator=(const RuntimeServices &) = delete;

  EFI_RUNTIME_SERVICES *Table() { return &Table_; }
  Variables &Vars() { return Vars_; }
  RealTimeClock &Clock() { return Clock_; }

  // Ends the run for ResetSystem, which has recorded the request; it must
  // not return (the runner unwinds to its start). Without it, a reset ends
  // the process with a message.
  std::function<void(const ResetRequest &)> OnReset;
  // The last reset requested, if any.
  const std::optional<ResetRequest> &LastReset() const { return LastReset_; }

  // The runtime services' view after ExitBootServices.
  void EnterRuntime() { Vars_.EnterRuntime(); }

  // The next high 32 bits of the monotonic count: from HighCounter when set
  // (the boot services' counter, so both halves agree), else from a count
  // of its own.
  std::function<uint32_t()> HighCounter;
  uint32_t NextHighMonotonicCount() { return HighCounter ? HighCounter() : ++HighCount_; }

  // The service behind ResetSystem (Type as the caller gave it, an unknown
  // one resetting cold); does not return.
  [[noreturn]] void Reset(uint32_t Type, EFI_STATUS Status, UINTN DataSize, const VOID *Data);

 private:
  Variables &Vars_;
  RealTimeClock &Clock_;
  EFI_RUNTIME_SERVICES Table_{};
  RuntimeServices *Previous_ = nullptr;
  std::optional<ResetRequest> LastReset_;
  uint32_t HighCount_ = 0;
};

}  // namespace host
