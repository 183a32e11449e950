// Switching to a new stack, and the 32-bit-to-64-bit paging switch that
// 64-bit images do not have.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

namespace {

// What SwitchStack's trampoline calls on the new stack. It stays on the old
// stack, which the switch leaves in place.
struct STACK_SWITCH_CALL {
  SWITCH_STACK_ENTRY_POINT EntryPoint;
  VOID *Context1;
  VOID *Context2;
};

// Runs the entry point; should it come back, there is no caller to return
// to: the failure is reported and the processor stays here.
EFIAPI VOID SwitchStackTrampoline(VOID *Call, VOID *) {
  const STACK_SWITCH_CALL *Target = (const STACK_SWITCH_CALL *)Call;
  Target->EntryPoint(Target->Context1, Target->Context2);
  ASSERT (((BOOLEAN)(0==1)));
  for (;;) {
    CPU_DEAD_LOOP();
  }
}

}  // namespace

[[noreturn]] EFIAPI VOID InternalStackSwitch(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1,
                                             VOID *Context2, VOID *NewStack) {
  MachineStackSwitch(EntryPoint, Context1, Context2, (UINT8 *)NewStack - 32);
}

EFIAPI VOID SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack) {
  // Without an entry point or a usable stack the switch is refused and the
  // caller goes on where it was.
  if (!ASSERT_HOLDS (EntryPoint != ((void *) 0)) || !ASSERT_HOLDS (NewStack != ((void *) 0)) ||
      !ASSERT_HOLDS (((UINTN)NewStack & (16 - 1)) == 0)) {
    return;
  }
  STACK_SWITCH_CALL Call = {EntryPoint, Context1, Context2};
  InternalStackSwitch(SwitchStackTrampoline, &Call, nullptr, NewStack);
}

EFIAPI VOID SwitchTo64BitPaging(UINT16 CodeSelector, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                                UINT64 NewStack) {
  ASSERT (EntryPoint != 0);
  ASSERT (NewStack != 0);
  if (IsAssertEnabled()) {
    ReportAssertFailure("BasePkg/Library/BaseLib/X64/Non-existing", __LINE__, "((BOOLEAN)(0==1))");
  }
}
