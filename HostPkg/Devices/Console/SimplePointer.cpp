// A simple pointer whose movements and buttons are reported to it.
#include <HostGraphics.h>
#include <HostLiveInstances.h>
#include <HostMachineException.h>

#include <set>

namespace host {
namespace {

// Serves the simple pointer protocol from movements that are reported to it or fetched from a
// script. Report adds them to State_, sets Changed_ and signals WaitForInput; GetState hands the
// sum out once and clears the movement. The Entry functions find the object through From, which
// knows an instance from its constructor until its destructor.
EFI_STATUS EFIAPI EntryReset(EFI_SIMPLE_POINTER_PROTOCOL *This, BOOLEAN) {
  PointerDevice *Pointer = PointerDevice::From(This);
  return Pointer == nullptr ? EFI_INVALID_PARAMETER : Pointer->Reset();
}
EFI_STATUS EFIAPI EntryGetState(EFI_SIMPLE_POINTER_PROTOCOL *This, EFI_SIMPLE_POINTER_STATE *State) {
  PointerDevice *Pointer = PointerDevice::From(This);
  if (Pointer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<EFI_SIMPLE_POINTER_STATE> Slot("EFI_SIMPLE_POINTER_PROTOCOL.GetState", State);
  return Pointer->GetState(Slot.Get());
}

}  // namespace

PointerDevice::PointerDevice(BootServices &Boot) : Boot_(Boot) {
  // Two counts per millimetre on X and Y, no Z axis, two buttons.
  Mode_ = {2, 2, 0, TRUE, TRUE};
  Instance_ = {{EntryReset, EntryGetState, nullptr, &Mode_}, this};
  Boot_.Table()->CreateEvent(0, 0, nullptr, nullptr, &Instance_.Protocol.WaitForInput);
  LiveInstances<PointerDevice>().insert(&Instance_.Protocol);
}

PointerDevice::~PointerDevice() {
  // The instance is unregistered before its event is closed, so From no longer finds it by then.
  LiveInstances<PointerDevice>().erase(&Instance_.Protocol);
  Boot_.Table()->CloseEvent(Instance_.Protocol.WaitForInput);
}

PointerDevice *PointerDevice::From(EFI_SIMPLE_POINTER_PROTOCOL *This) {
  return LiveInstances<PointerDevice>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

void PointerDevice::Report(int32_t X, int32_t Y, int32_t Z, bool Left, bool Right) {
  // Movements add up between reads while buttons keep the latest value: reports of 3 and -1 on X
  // are read as 2.
  State_.RelativeMovementX += X;
  State_.RelativeMovementY += Y;
  State_.RelativeMovementZ += Z;
  State_.LeftButton = Left ? TRUE : FALSE;
  State_.RightButton = Right ? TRUE : FALSE;
  Changed_ = true;
  Boot_.Table()->SignalEvent(Instance_.Protocol.WaitForInput);
}

EFI_STATUS PointerDevice::Reset() {
  State_ = {};
  Changed_ = false;
  return EFI_SUCCESS;
}

// The movement since the last call; EFI_NOT_READY when there was none.
EFI_STATUS PointerDevice::GetState(EFI_SIMPLE_POINTER_STATE *State) {
  if (State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  int32_t X = 0, Y = 0;
  bool Left = false;
  // The script is asked on each call, before Changed_ is tested, so its movement is returned by
  // this same call.
  if (Scripted && Scripted(X, Y, Left)) {
    Report(X, Y, 0, Left, false);
  }
  if (!Changed_) {
    return EFI_NOT_READY;
  }
  *State = State_;
  // The buttons are kept, since they are a state and not a distance.
  State_.RelativeMovementX = State_.RelativeMovementY = State_.RelativeMovementZ = 0;
  Changed_ = false;
  return EFI_SUCCESS;
}

}  // namespace host
