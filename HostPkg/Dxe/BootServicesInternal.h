// The state behind host::BootServices, shared by its service-family files.
//
// Records that images name by pointer (handles, events, registrations) are
// never freed while the instance lives: a closed or deleted one stays in a
// graveyard with Live cleared, so a stale pointer is refused, never reused.
#pragma once

#include <HostBootServices.h>
#include <HostMachineException.h>

#include "PoolTable.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

// Serves a call that reads a caller's GUID and writes an interface pointer
// back: both are checked and copied byte-wise, so a pointer no memory backs
// ends the run as a machine exception of the caller naming Service, and a
// misaligned one is served. Call gets the platform's copies (null where the
// caller gave null).
template <typename Body>
EFI_STATUS CallWithCallerInterface(const char *Service, const EFI_GUID *Protocol, VOID **Interface, Body Call) {
  EFI_GUID Guid;
  if (Protocol != nullptr) {
    CopyFromCaller(Service, &Guid, Protocol, sizeof Guid);
  }
  if (Interface != nullptr && !CallerCanWrite(Interface, sizeof(VOID *))) {
    CallerMemoryFault(Service, Interface, true);
  }
  VOID *Found = nullptr;
  if (Interface != nullptr) {
    CopyFromCaller(Service, &Found, Interface, sizeof Found);
  }
  const EFI_STATUS Status = Call(Protocol != nullptr ? &Guid : nullptr, Interface != nullptr ? &Found : nullptr);
  if (Interface != nullptr) {
    CopyToCaller(Service, Interface, &Found, sizeof Found);
  }
  return Status;
}


// The byte order of memcmp, compared eight bytes at a time: every protocol
// look-up goes through it.
struct GuidLess {
  bool operator()(const EFI_GUID &Left, const EFI_GUID &Right) const {
    uint64_t L[2];
    uint64_t R[2];
    std::memcpy(L, &Left, sizeof L);
    std::memcpy(R, &Right, sizeof R);
    for (int Half = 0; Half < 2; Half++) {
      if (L[Half] != R[Half]) {
        return __builtin_bswap64(L[Half]) < __builtin_bswap64(R[Half]);
      }
    }
    return false;
  }
};

inline bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) {
  return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0;
}

// The text form of a GUID, for fault reports.
std::string GuidText(const EFI_GUID &Guid);

struct HandleRecord;
struct ProtocolEntry;
struct EventRecord;

// One use of a protocol interface recorded by OpenProtocol.
struct OpenEntry {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

// A protocol interface installed on a handle.
struct InterfaceRecord {
  HandleRecord *Owner;
  ProtocolEntry *Protocol;
  VOID *Interface;
  std::vector<OpenEntry> Opens;
};

struct HandleRecord {
  uint64_t Sequence = 0;
  bool Live = true;
  // In install order.
  std::vector<std::unique_ptr<InterfaceRecord>> Interfaces;
};

// A RegisterProtocolNotify registration: the interfaces installed (or
// reinstalled) since it was made that LocateHandle and LocateProtocol have
// not yet returned through it.
struct NotifyRecord {
  ProtocolEntry *Protocol;
  EventRecord *Event;
  std::deque<InterfaceRecord *> Pending;
  bool Live = true;
};

// Everything known about one protocol GUID; never freed, so the GUID's
// address can be handed out by ProtocolsPerHandle.
struct ProtocolEntry {
  EFI_GUID Guid;
  std::vector<InterfaceRecord *> Interfaces;  // install order
  std::vector<NotifyRecord *> Notifies;
};

struct EventRecord {
  UINT32 Type = 0;
  EFI_TPL NotifyTpl = 0;
  EFI_EVENT_NOTIFY NotifyFunction = nullptr;
  VOID *NotifyContext = nullptr;
  bool HasGroup = false;
  EFI_GUID Group{};
  bool Live = true;
  bool Signaled = false;
  bool Queued = false;
  // Timer.
  bool Armed = false;
  uint64_t Deadline = 0;  // nanoseconds
  uint64_t Period = 0;    // nanoseconds; 0 for a one-shot timer
  uint64_t ArmOrder = 0;
};

struct PoolBlock {
  size_t Size;
  EFI_MEMORY_TYPE Type;
  uint64_t Sequence;
  // Reserved-memory pool lies in pages of the machine's RAM (the memory map
  // lists it), not in the host heap: their count, else 0.
  uint64_t Pages = 0;
};

struct PageBlock {
  uint64_t Pages;
  EFI_MEMORY_TYPE Type;
  uint64_t Sequence;
};

struct BootServices::State {
  BootServices *Self = nullptr;
  BootServices *Previous = nullptr;
  EFI_BOOT_SERVICES Table{};
  ImageServices Images;

  //
  // Memory.
  //
  PoolTable<PoolBlock> Pool;
  // The last kRecentFrees pool addresses freed, a ring, so that a double
  // free is told from a foreign pointer without a record of every free.
  std::vector<uintptr_t> RecentFrees;
  size_t NextRecentFree = 0;
  std::map<uint64_t, PageBlock> Pages;  // by address
  // The machine's RAM that pages are carved from, in address order: ranges
  // reserved in the process, or adopted from the phase before (mapped by
  // their owner, who also unmaps them); none when pages come from anywhere
  // in the process.
  struct RamRange {
    uint64_t Base = 0;
    uint64_t Size = 0;
    bool Adopted = false;
  };
  std::vector<RamRange> Ram;
  // The RAM's free runs: what no allocation takes, in address order.
  std::vector<std::pair<uint64_t, uint64_t>> FreeRam() const;
  // Ranges the memory map lists as they are: reserved and MMIO.
  std::vector<EFI_MEMORY_DESCRIPTOR> DescribedRanges;
  // Unmaps pages, or gives pages of the RAM back to its reservation.
  void GiveBack(uint64_t Address, uint64_t Size);
  uint64_t NextSequence = 1;
  uint64_t BytesInUse = 0;
  uint64_t MemoryLimit = 1ULL << 30;
  UINTN MapKey = 1;

  //
  // Handles and protocols.
  //
  std::unordered_map<const HandleRecord *, std::unique_ptr<HandleRecord>> Handles;
  std::vector<HandleRecord *> HandleOrder;  // creation order
  // Deleted handles, oldest first, held back from the heap for a while so
  // that a stale handle is refused rather than taken for a new one.
  std::deque<std::unique_ptr<HandleRecord>> DeadHandles;
  uint64_t NextHandleSequence = 1;
  std::map<EFI_GUID, std::unique_ptr<ProtocolEntry>, GuidLess> Protocols;
  std::unordered_map<const NotifyRecord *, std::unique_ptr<NotifyRecord>> Notifies;
  // Closed events and their notifications, oldest first, held back from the
  // heap for a while as the deleted handles are.
  std::deque<std::unique_ptr<NotifyRecord>> DeadNotifies;
  EFI_HANDLE FirmwareAgent = nullptr;

  //
  // Events, timers and levels.
  //
  std::unordered_map<const EventRecord *, std::unique_ptr<EventRecord>> Events;
  std::vector<EventRecord *> EventOrder;  // creation order, live ones
  std::deque<std::unique_ptr<EventRecord>> DeadEvents;
  // A few at most for each level: vectors, which take no memory until used
  // (a deque takes a block for each of the 32 levels when it is made).
  std::vector<EventRecord *> PendingNotifies[TPL_HIGH_LEVEL + 1];
  size_t QueuedNotifies = 0;  // the events PendingNotifies holds, each once
  EFI_TPL Tpl = TPL_APPLICATION;
  uint64_t NextArmOrder = 1;
  std::unique_ptr<TimeSource> OwnTime;
  TimeSource *Time = nullptr;
  std::map<int, std::function<void()>> Pollers;
  int NextPollerId = 1;
  std::map<int, std::pair<EFI_EVENT, std::function<void()>>> WaitWatchers;
  bool WatchdogArmed = false;
  uint64_t WatchdogDeadline = 0;
  UINT64 WatchdogCode = 0;

  //
  // Miscellaneous.
  //
  uint64_t MonotonicCount = 0;
  EFI_SYSTEM_TABLE *SystemTable = nullptr;
  std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTable;
  std::vector<std::string> Faults;

  // Records misuse that a service refused.
  void Fault(std::string Text);
  // Recomputes the table header's CRC.
  void RefreshTableCrc();

  //
  // Memory helpers (Memory.cpp).
  //
  // Pool for a buffer a service hands to its caller; NULL when refused.
  VOID *AllocateReturnedPool(size_t Size);
  void ReleaseAllMemory();

  //
  // Handle helpers (Handles.cpp).
  //
  HandleRecord *FindHandle(EFI_HANDLE Handle) const;
  ProtocolEntry *FindProtocol(const EFI_GUID &Guid) const;
  ProtocolEntry *ProtocolFor(const EFI_GUID &Guid);
  InterfaceRecord *FindInterface(EFI_HANDLE Handle, const EFI_GUID &Guid) const;
  // Installs without checks of the caller's arguments beyond the handle and
  // duplicates; queues the registrations' notifications.
  EFI_STATUS InstallInterface(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface);
  // Uninstalls, disconnecting the drivers that use the interface first;
  // KeepEmptyHandle leaves a handle without protocols alive for the caller
  // to delete.
  EFI_STATUS UninstallInterface(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface, bool KeepEmptyHandle);
  // Disconnects the drivers that opened the interface BY_DRIVER and drops
  // the plain opens; EFI_ACCESS_DENIED when a use remains.
  EFI_STATUS DisconnectUsers(EFI_HANDLE Handle, const EFI_GUID &Guid);
  void DeleteHandleIfEmpty(HandleRecord *Record);
  // Queues interface I for every registration of its protocol.
  void NotifyRegistrations(InterfaceRecord *Interface);
  void ForgetInterface(InterfaceRecord *Interface);

  //
  // Event helpers (Events.cpp).
  //
  EventRecord *FindEvent(EFI_EVENT Event) const;
  // Marks an event signalled and queues its notification (no dispatch).
  void SignalOne(EventRecord *Event);
  // Signals an event, or every event of its group.
  void SignalWithGroup(EventRecord *Event);
  void QueueNotify(EventRecord *Event);
  // Runs queued notifications above the current level, highest first.
  void DispatchNotifies();
  // Signals the timers that are due (and the watchdog).
  void CheckTimers();
  // Due timers, then the notifications the level allows.
  void Service();
  // The earliest armed deadline (timers and watchdog); false when none.
  // The earliest deadline of an armed timer event (the watchdog aside).
  bool NextEventDeadline(uint64_t &Deadline) const;
  bool NextDeadline(uint64_t &Deadline) const;
  // CheckEvent without moving virtual time.
  EFI_STATUS CheckOne(EFI_EVENT Event);
  void RunPollers();
  // Tells the watchers of an event that a program waits for or checks it.
  void Watch(EFI_EVENT Event);
  uint64_t Now();
  // Takes another time source (Owned when it is the instance's own).
  void SwitchTime(std::unique_ptr<TimeSource> Owned, TimeSource *Source);
};

// The entries of each service family, written into the table.
void FillMemoryEntries(EFI_BOOT_SERVICES &Table);
void FillHandleEntries(EFI_BOOT_SERVICES &Table);
void FillOpenProtocolEntries(EFI_BOOT_SERVICES &Table);
void FillDriverModelEntries(EFI_BOOT_SERVICES &Table);
void FillEventEntries(EFI_BOOT_SERVICES &Table);
void FillMiscEntries(EFI_BOOT_SERVICES &Table);

// The size of a device path's first instance, up to (not counting) its end
// node; false when a node is malformed before an end node is found within
// Limit bytes.
bool DevicePathInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit, size_t &Size);

}  // namespace host
