// The runtime services table: each member forwards to the live
// RuntimeServices object's variables, clock or reset.
#include <HostCrc32.h>
#include <HostMachineException.h>
#include <HostRuntimeServices.h>

#include <cstring>

namespace host {
namespace {

// The table's entries are plain functions with no object argument, so they find their object here.
// The constructor sets it and the destructor hands it back, so the forwarding entries may be
// called only while a RuntimeServices object lives.
RuntimeServices *gLive = nullptr;

EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  CallerSlot<EFI_TIME> Now("GetTime", Time);
  // Get() of each wrapper is what the clock receives, in place of the caller's own pointer.
  CallerSlot<EFI_TIME_CAPABILITIES> Kind("GetTime", Capabilities);
  return gLive->Clock().GetTime(Now.Get(), Kind.Get());
}

EFI_STATUS EFIAPI SetTime(EFI_TIME *Time) {
  CallerInput<EFI_TIME> New("SetTime", Time);
  return gLive->Clock().SetTime(New.Get());
}

EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) {
  constexpr const char *kService = "GetWakeupTime";
  CallerSlot<BOOLEAN> On(kService, Enabled);
  CallerSlot<BOOLEAN> Due(kService, Pending);
  CallerSlot<EFI_TIME> When(kService, Time);
  return gLive->Clock().GetWakeupTime(On.Get(), Due.Get(), When.Get());
}

EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN Enable, EFI_TIME *Time) {
  CallerInput<EFI_TIME> When("SetWakeupTime", Time);
  return gLive->Clock().SetWakeupTime(Enable, When.Get());
}

// Runtime code of this platform runs where it was loaded: there is no
// switch to virtual addresses.
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) { return EFI_UNSUPPORTED; }

// Goes with SetVirtualAddressMap: as addresses do not change, there is nothing to convert, and the
// caller's pointer is left as it was.
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) {
  return gLive->Vars().GetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  return gLive->Vars().GetNextVariableName(VariableNameSize, VariableName, VendorGuid);
}

EFI_STATUS EFIAPI SetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
                              VOID *Data) {
  return gLive->Vars().SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                    UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
  return gLive->Vars().QueryVariableInfo(Attributes, MaximumVariableStorageSize, RemainingVariableStorageSize,
                                         MaximumVariableSize);
}

EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
  // Checked before NextHighMonotonicCount is called, so a refused call leaves the count alone.
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  WriteToCaller("GetNextHighMonotonicCount", HighCount, gLive->NextHighMonotonicCount());
  return EFI_SUCCESS;
}

VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  // The caller's value may lie outside the enumeration: read its bits.
  uint32_t Type;
  // Reset compares these bits with the last known type. A caller's 7, for example, lies above
  // EfiResetPlatformSpecific (3) and becomes a cold reset.
  std::memcpy(&Type, &ResetType, sizeof Type);
  // Reset copies DataSize bytes from here, so the whole range is checked first. With a null
  // pointer Reset ignores DataSize, and there is nothing to check.
  if (ResetData != nullptr) {
    RequireReadable("ResetSystem", ResetData, DataSize);
  }
  // Control does not come back: Reset ends in OnReset's long jump or in abort. Keep objects with
  // destructors out of this frame, since the jump would skip them.
  gLive->Reset(Type, ResetStatus, DataSize, ResetData);
}

// There is no capsule update on this platform.
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

RuntimeServices::RuntimeServices(Variables &Vars, RealTimeClock &Clock) : Vars_(Vars), Clock_(Clock) {
  Table_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Table_.Hdr.Revision = EFI_RUNTIME_SERVICES_REVISION;
  // The header size spans the whole table, the same bytes that the checksum below covers.
  Table_.Hdr.HeaderSize = sizeof Table_;
  Table_.GetTime = GetTime;
  Table_.SetTime = SetTime;
  Table_.GetWakeupTime = GetWakeupTime;
  Table_.SetWakeupTime = SetWakeupTime;
  Table_.SetVirtualAddressMap = SetVirtualAddressMap;
  Table_.ConvertPointer = ConvertPointer;
  Table_.GetVariable = GetVariable;
  Table_.GetNextVariableName = GetNextVariableName;
  Table_.SetVariable = SetVariable;
  Table_.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Table_.ResetSystem = ResetSystem;
  Table_.UpdateCapsule = UpdateCapsule;
  Table_.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  Table_.QueryVariableInfo = QueryVariableInfo;
  // Computed after every other field is filled in, because a later change to the table would make
  // it stale. The standard counts this field as zero during the sum, so nothing above may set it.
  Table_.Hdr.CRC32 = Crc32(&Table_, sizeof Table_);
  // Objects nest like a stack. With A built and then B, B keeps A in Previous_ and takes the
  // calls; when B goes, A takes them again.
  Previous_ = gLive;
  gLive = this;
}

RuntimeServices::~RuntimeServices() {
  // An object that is not the live one leaves gLive alone, so the live object goes on serving the
  // calls.
  if (gLive == this) {
    gLive = Previous_;
  }
}

}  // namespace host
