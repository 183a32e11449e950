// A working text buffer for one step of a command line: inside the caller's
// frame when the text is short, as most lines and words are, from pool
// otherwise. Each command line otherwise paid several pool round trips for
// buffers that never outlive the step.
#pragma once

#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>

template <UINTN InlineCharacters>
class ShellScratchText {
 public:
  // A buffer of Characters characters (its terminator included); Get() is
  // NULL when it cannot be had. The contents start undefined.
  explicit ShellScratchText(UINTN Characters) {
    if (Characters <= InlineCharacters) {
      Text_ = Inline_;
    } else if (Characters <= MAX_UINTN / sizeof(CHAR16)) {
      Pool_.Reset(static_cast<CHAR16 *>(AllocateBootPool(Characters * sizeof(CHAR16))));
      Text_ = Pool_.Get();
    }
  }
  ShellScratchText(const ShellScratchText &) = delete;
  ShellScratchText &operator=(const ShellScratchText &) = delete;

  CHAR16 *Get() const { return Text_; }
  explicit operator bool() const { return Text_ != nullptr; }

 private:
  CHAR16 Inline_[InlineCharacters];
  PoolPointer<CHAR16> Pool_;
  CHAR16 *Text_ = nullptr;
};
