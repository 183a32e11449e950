// The boot services table and its instance, and the miscellaneous services:
// stall, watchdog, monotonic count, CRC-32, copy and set memory, the
// configuration table, and the image services' seam.
#include "BootServicesInternal.h"

#include <HostCrc32.h>
#include <HostExitStatus.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace host {

namespace {

// Top of a stack of live instances: the constructor saves the old value in State::Previous and the
// destructor puts it back. The table's functions carry no instance argument, so the entries below
// find theirs through this pointer.
BootServices *gActive = nullptr;

// Watchdog codes up to this value are the firmware's own.
constexpr UINT64 kLastFirmwareWatchdogCode = 0xFFFF;

// These five stand in for image services that have not been set, so a call through the table gets
// EFI_UNSUPPORTED instead of jumping through a null pointer.
EFI_STATUS EFIAPI NoLoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoStartImage(EFI_HANDLE, UINTN *, CHAR16 **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoExit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoUnloadImage(EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoExitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI EntryInstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  CallerInput<EFI_GUID> Copy("InstallConfigurationTable", Guid);
  return BootServices::Active().InstallConfigurationTable(Copy.Get(), Table);
}
EFI_STATUS EFIAPI EntryGetNextMonotonicCount(UINT64 *Count) {
  CallerSlot<UINT64> Slot("GetNextMonotonicCount", Count);
  return BootServices::Active().GetNextMonotonicCount(Slot.Get());
}
EFI_STATUS EFIAPI EntryStall(UINTN Microseconds) { return BootServices::Active().Stall(Microseconds); }
EFI_STATUS EFIAPI EntrySetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData) {
  return BootServices::Active().SetWatchdogTimer(Timeout, WatchdogCode, DataSize, WatchdogData);
}
EFI_STATUS EFIAPI EntryCalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32) {
  constexpr const char *kService = "CalculateCrc32";
  // A null Data skips the readability check, so that CalculateCrc32 can answer it with
  // EFI_INVALID_PARAMETER.
  if (Data != nullptr) {
    RequireReadable(kService, Data, DataSize);
  }
  CallerSlot<UINT32> Slot(kService, Crc32);
  return BootServices::Active().CalculateCrc32(Data, DataSize, Slot.Get());
}
VOID EFIAPI EntryCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  // With a length of zero neither pointer is looked at, so even null pointers are accepted.
  if (Length != 0) {
    RequireReadable("CopyMem", Source, Length);
    RequireWritable("CopyMem", Destination, Length);
    // The two ranges may overlap, which memmove handles and memcpy does not.
    std::memmove(Destination, Source, Length);
  }
}
VOID EFIAPI EntrySetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  if (Size != 0) {
    RequireWritable("SetMem", Buffer, Size);
    std::memset(Buffer, Value, Size);
  }
}

}  // namespace

void FillMiscEntries(EFI_BOOT_SERVICES &Table) {
  Table.InstallConfigurationTable = EntryInstallConfigurationTable;
  Table.GetNextMonotonicCount = EntryGetNextMonotonicCount;
  Table.Stall = EntryStall;
  Table.SetWatchdogTimer = EntrySetWatchdogTimer;
  Table.CalculateCrc32 = EntryCalculateCrc32;
  Table.CopyMem = EntryCopyMem;
  Table.SetMem = EntrySetMem;
  Table.LoadImage = NoLoadImage;
  Table.StartImage = NoStartImage;
  Table.Exit = NoExit;
  Table.UnloadImage = NoUnloadImage;
  Table.ExitBootServices = NoExitBootServices;
}

std::string GuidText(const EFI_GUID &Guid) {
  // The text takes 36 characters (32 hex digits and 4 dashes) plus the terminator, so 40 bytes
  // hold it.
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

//
// The instance.
//

BootServices::BootServices() : S_(std::make_unique<State>()) {
  State &S = *S_;
  // State reaches the public services through Self, as AllocateReturnedPool does to call
  // AllocatePool.
  S.Self = this;
  S.Previous = gActive;
  gActive = this;
  UseRealTime();
  S.Table.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  S.Table.Hdr.Revision = EFI_BOOT_SERVICES_REVISION;
  S.Table.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  FillMemoryEntries(S.Table);
  FillHandleEntries(S.Table);
  FillOpenProtocolEntries(S.Table);
  FillDriverModelEntries(S.Table);
  FillEventEntries(S.Table);
  FillMiscEntries(S.Table);
  // The CRC covers the function pointers too, so it is computed after the last Fill call; a later
  // change to the table needs another refresh.
  S.RefreshTableCrc();
  OnStuck = [] {
    std::fprintf(stderr, "hostvm: the system waits for an event that nothing can signal\n");
    std::exit(kExitStuck);
  };
  OnWatchdog = [](UINT64 Code) {
    std::fprintf(stderr, "hostvm: the watchdog timer expired (code 0x%" PRIX64 ")\n", Code);
    std::exit(kExitWatchdog);
  };
}

BootServices::~BootServices() {
  S_->ReleaseAllMemory();
  if (gActive == this) {
    gActive = S_->Previous;
  }
}

// For callers that cannot go on without an instance: it aborts when there is none. ActiveOrNull is
// for those that can, such as the pool lookup of the caller-memory checks.
BootServices &BootServices::Active() {
  if (gActive == nullptr) {
    std::fprintf(stderr, "hostvm: a boot service was called while no boot services exist\n");
    std::abort();
  }
  return *gActive;
}

BootServices *BootServices::ActiveOrNull() { return gActive; }

EFI_BOOT_SERVICES *BootServices::Table() { return &S_->Table; }

void BootServices::State::RefreshTableCrc() {
  // The CRC field lies inside the summed bytes and must count as zero, so it is cleared before the
  // sum is taken.
  Table.Hdr.CRC32 = 0;
  Table.Hdr.CRC32 = Crc32(&Table, sizeof Table);
}

void BootServices::State::Fault(std::string Text) { Faults.push_back(std::move(Text)); }

const std::vector<std::string> &BootServices::Faults() const { return S_->Faults; }

// Hands the list over and leaves an empty one behind, so a second call returns just the faults
// recorded since the first.
std::vector<std::string> BootServices::TakeFaults() { return std::exchange(S_->Faults, {}); }

void BootServices::SetImageServices(const ImageServices &Services) {
  State &S = *S_;
  S.Images = Services;
  S.Table.LoadImage = Services.LoadImage != nullptr ? Services.LoadImage : NoLoadImage;
  S.Table.StartImage = Services.StartImage != nullptr ? Services.StartImage : NoStartImage;
  S.Table.Exit = Services.Exit != nullptr ? Services.Exit : NoExit;
  S.Table.UnloadImage = Services.UnloadImage != nullptr ? Services.UnloadImage : NoUnloadImage;
  S.Table.ExitBootServices = Services.ExitBootServices != nullptr ? Services.ExitBootServices : NoExitBootServices;
  S.RefreshTableCrc();
}

//
// Configuration table.
//

void BootServices::AttachSystemTable(EFI_SYSTEM_TABLE *SystemTable) {
  State &S = *S_;
  S.SystemTable = SystemTable;
  if (SystemTable != nullptr) {
    // The system table points straight into the vector's storage, which can move when the vector
    // grows. This must therefore run again after each change to the entries.
    SystemTable->NumberOfTableEntries = S.ConfigurationTable.size();
    SystemTable->ConfigurationTable = S.ConfigurationTable.empty() ? nullptr : S.ConfigurationTable.data();
    SystemTable->Hdr.CRC32 = 0;
    // The length comes from the system table's own header, so HeaderSize must be set before the
    // table is attached.
    SystemTable->Hdr.CRC32 = Crc32(SystemTable, SystemTable->Hdr.HeaderSize);
  }
}

// Adds, replaces or (Table NULL) removes the entry of a GUID, then signals
// the event group of that GUID.
EFI_STATUS BootServices::InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  State &S = *S_;
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto &Entries = S.ConfigurationTable;
  auto Found = std::find_if(Entries.begin(), Entries.end(),
                            [Guid](const EFI_CONFIGURATION_TABLE &Entry) { return SameGuid(Entry.VendorGuid, *Guid); });
  if (Table == nullptr) {
    if (Found == Entries.end()) {
      return EFI_NOT_FOUND;
    }
    Entries.erase(Found);
  } else if (Found != Entries.end()) {
    Found->VendorTable = Table;
  } else {
    // The GUID is copied into the entry, but of the table only the pointer is kept, so the
    // caller's table must stay alive while it is installed.
    Entries.push_back(EFI_CONFIGURATION_TABLE{*Guid, Table});
  }
  AttachSystemTable(S.SystemTable);
  // Signalled last, so that notified code already finds the updated entries in the system table.
  // The status of the signal becomes the result of the service.
  return SignalEventGroup(*Guid);
}

//
// Miscellaneous services.
//

// Waits Microseconds: on virtual time the clock moves by exactly that, the
// timers due on the way firing at their deadlines.
EFI_STATUS BootServices::Stall(UINTN Microseconds) {
  State &S = *S_;
  // Both the conversion and the sum below stop at MAX_UINT64 instead of wrapping to an early end.
  // Stall(5) at time 1000 gives 5000 ns and an End of 6000.
  uint64_t Nanoseconds = Microseconds > MAX_UINT64 / 1000 ? MAX_UINT64 : Microseconds * 1000ULL;
  uint64_t Start = S.Now();
  uint64_t End = Start > MAX_UINT64 - Nanoseconds ? MAX_UINT64 : Start + Nanoseconds;
  for (;;) {
    // Runs before the end is tested, so work due exactly at End is still served, and a stall of 0
    // serves once.
    S.Service();
    uint64_t Current = S.Now();
    if (Current >= End) {
      return EFI_SUCCESS;
    }
    uint64_t Next = End;
    uint64_t Deadline = 0;
    // Stops at the next timer on the way: with Current 1000, End 6000 and a deadline of 3000, time
    // passes to 3000, Service runs, then it passes to 6000. A deadline not after Current is
    // ignored, as waiting for it would make no progress. At TPL_HIGH_LEVEL the wait goes straight
    // to End.
    if (S.Tpl < TPL_HIGH_LEVEL && S.NextDeadline(Deadline) && Deadline > Current && Deadline < Next) {
      Next = Deadline;
    }
    S.Time->PassUntil(Next);
  }
}

// Arms the watchdog for Timeout seconds, or disarms it with 0. Codes up to
// 0xFFFF are the firmware's own and refused.
EFI_STATUS BootServices::SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData) {
  State &S = *S_;
  // Disarming comes before the code check, so it succeeds with any code.
  if (Timeout == 0) {
    S.WatchdogArmed = false;
    return EFI_SUCCESS;
  }
  if (WatchdogCode <= kLastFirmwareWatchdogCode) {
    return EFI_INVALID_PARAMETER;
  }
  // Capped like the stall: a Timeout of 300 gives 300,000,000,000 ns, and one above 18,446,744,073
  // seconds becomes MAX_UINT64. Arming again replaces the earlier deadline and code.
  uint64_t Nanoseconds = Timeout > MAX_UINT64 / 1'000'000'000ULL ? MAX_UINT64 : Timeout * 1'000'000'000ULL;
  uint64_t Current = S.Now();
  S.WatchdogDeadline = Current > MAX_UINT64 - Nanoseconds ? MAX_UINT64 : Current + Nanoseconds;
  S.WatchdogCode = WatchdogCode;
  S.WatchdogArmed = true;
  return EFI_SUCCESS;
}

// The next value of the 64-bit count: the low half counts up and carries
// into the high half.
EFI_STATUS BootServices::GetNextMonotonicCount(UINT64 *Count) {
  State &S = *S_;
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // At the top the count is refused rather than wrapped to 0.
  if (S.MonotonicCount == MAX_UINT64) {
    return EFI_DEVICE_ERROR;
  }
  S.MonotonicCount++;
  *Count = S.MonotonicCount;
  return EFI_SUCCESS;
}

uint32_t BootServices::NextHighMonotonicCount() {
  State &S = *S_;
  // Moves to the next high half and clears the low one: from 0x0000000100000005 the count becomes
  // 0x0000000200000000 and 2 is returned. The next GetNextMonotonicCount then gives
  // 0x0000000200000001.
  uint32_t High = static_cast<uint32_t>(S.MonotonicCount >> 32);
  if (High != MAX_UINT32) {
    High++;
  }
  S.MonotonicCount = static_cast<uint64_t>(High) << 32;
  return High;
}

EFI_STATUS BootServices::CalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc32Out) {
  // Empty data is an error here, not a CRC of nothing. The output is named Crc32Out because a
  // parameter called Crc32 would hide the function called below.
  if (Data == nullptr || Crc32Out == nullptr || DataSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32Out = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

}  // namespace host
