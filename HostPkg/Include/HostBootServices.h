// The host platform's boot services: a real EFI_BOOT_SERVICES table whose
// entries run this class, with the UEFI semantics and status codes of memory,
// handles and protocols, open-protocol bookkeeping, the driver model, events,
// timers and task priority levels, and the miscellaneous services.
//
// One instance is active at a time (the most recently constructed one that is
// still alive); the table's EFIAPI entries call into it. The image services
// (LoadImage, StartImage, Exit, UnloadImage, ExitBootServices) belong to the
// image layer, which plugs its own entries in with SetImageServices; until
// then they return EFI_UNSUPPORTED.
//
// Time: timers run on a TimeSource. The real source follows the host's
// monotonic clock and sleeps while the code waits. The virtual source moves
// only when the code waits or polls: Stall moves it by the time asked,
// WaitForEvent, a CheckEvent that finds nothing and Poll jump it to the next
// timer deadline, so timeouts are instant and repeatable. Due timers and
// pending notifications run whenever the task priority level allows: in
// Stall, CheckEvent, WaitForEvent, RestoreTPL, SignalEvent and Poll.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host {

// Where the boot services read the time and how they let it pass.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Nanoseconds since an arbitrary start; never decreases.
  virtual uint64_t Now() = 0;
  // Lets time pass until Deadline (a real source sleeps, a virtual one jumps).
  virtual void PassUntil(uint64_t Deadline) = 0;
  // Whether time moves only when PassUntil moves it.
  virtual bool Virtual() const = 0;
};

// One live allocation of pool or pages.
struct MemoryAllocation {
  enum class Kind { Pool, Pages };
  Kind What;
  EFI_MEMORY_TYPE Type;
  uint64_t Address;
  uint64_t Size;      // bytes (pages: a multiple of EFI_PAGE_SIZE)
  uint64_t Sequence;  // allocation number, from 1
};

class BootServices {
 public:
  BootServices();
  ~BootServices();
  BootServices(const BootServices &) = delete;
  BootServices &operator=(const BootServices &) = delete;

  // The active instance; aborts with a message when there is none.
  static BootServices &Active();
  static BootServices *ActiveOrNull();

  // The table that images see (header CRC kept current).
  EFI_BOOT_SERVICES *Table();

  //
  // Seams for the rest of the host platform.
  //
  // The image layer's entries; a NULL member keeps EFI_UNSUPPORTED.
  struct ImageServices {
    EFI_IMAGE_LOAD LoadImage = nullptr;
    EFI_IMAGE_START StartImage = nullptr;
    EFI_EXIT Exit = nullptr;
    EFI_IMAGE_UNLOAD UnloadImage = nullptr;
    EFI_EXIT_BOOT_SERVICES ExitBootServices = nullptr;
  };
  void SetImageServices(const ImageServices &Services);
  // The agent that HandleProtocol records its opens under (the firmware's
  // own image handle); NULL until set.
  void SetFirmwareAgent(EFI_HANDLE Agent);
  // The system table whose configuration table InstallConfigurationTable
  // keeps (entries, count and header CRC).
  void AttachSystemTable(EFI_SYSTEM_TABLE *SystemTable);
  // Closes every open that Agent holds, on every handle (an image being
  // unloaded).
  void CloseProtocolsOpenedBy(EFI_HANDLE Agent);
  // Whether Handle is a live handle of the handle database.
  bool IsHandle(EFI_HANDLE Handle) const;
  // Whether Event is a live event.
  bool IsEvent(EFI_EVENT Event) const;
  // How many events are live (created and not closed).
  size_t EventCount() const;
  // Signals every event of an event group; EFI_SUCCESS (also for an empty
  // group).
  EFI_STATUS SignalEventGroup(const EFI_GUID &Group);
  // The upper half of the monotonic count, incremented (the runtime service
  // GetNextHighMonotonicCount).
  uint32_t NextHighMonotonicCount();

  //
  // Memory bookkeeping.
  //
  // The sequence number that the next allocation will get; live allocations
  // at or after a mark are what code run since then has not freed.
  uint64_t AllocationMark() const;
  std::vector<MemoryAllocation> Outstanding(uint64_t SinceMark = 0) const;
  // One line per outstanding allocation since the mark; empty when none.
  std::string LeakReport(uint64_t SinceMark = 0) const;
  // Refuses allocations beyond this many bytes of pool and pages in all.
  void SetMemoryLimit(uint64_t Bytes);
  // The key of the current memory map (changes with every allocation).
  UINTN MapKey() const;
  // Gives the machine RAM: [Base, Base + Size) is reserved in the process
  // (elsewhere when that range is taken), pages are carved from it, and the
  // memory map lists what is free of it as conventional memory. Returns the
  // base of the RAM, or 0 when none could be reserved (pages then come from
  // anywhere in the process, as without RAM).
  uint64_t UseMachineRam(uint64_t Base, uint64_t Size);
  // Gives the machine RAM that the phase before mapped at its physical
  // address: pages are carved from it as from UseMachineRam's, but its
  // owner keeps the mapping. Ranges may be given one after the other, none
  // overlapping another. False when the range is malformed or overlaps.
  bool AdoptMachineRam(uint64_t Base, uint64_t Size);
  // Marks pages of adopted RAM as allocated with Type, as the phase before
  // left them (its HOB list, its volumes, what it allocated); their
  // contents stay. False when they are not free RAM.
  bool TakeMachinePages(uint64_t Base, uint64_t Pages, EFI_MEMORY_TYPE Type);
  // A range the memory map lists as it is (reserved memory, MMIO); nothing
  // is allocated from it.
  void DescribeMemory(EFI_MEMORY_TYPE Type, uint64_t Base, uint64_t Pages, uint64_t Attributes);

  //
  // Time and polling.
  //
  void UseRealTime();
  void UseVirtualTime();
  // A source owned by the caller (for example one that follows the machine
  // model's clock); it must outlive its use here.
  void UseTimeSource(TimeSource &Source);
  bool VirtualTime() const;
  // The time timers see, in nanoseconds.
  uint64_t Nanoseconds();
  // A service point for polled devices (a console's ReadKeyStroke that finds
  // no key): runs due timers and what the level allows; on virtual time
  // first jumps to the next deadline.
  void Poll();
  // Functions called while WaitForEvent finds nothing signalled (devices
  // that look for input); the id removes one.
  int AddIdlePoller(std::function<void()> Poller);
  void RemoveIdlePoller(int Id);
  // Functions called when a program waits for an event (once per call of
  // WaitForEvent) or checks it (CheckEvent), before the event is looked at:
  // a device learns that the program asks for what the event stands for.
  // The id removes one.
  int AddWaitWatcher(EFI_EVENT Event, std::function<void()> Watcher);
  void RemoveWaitWatcher(int Id);
  // Called when WaitForEvent waits for events that nothing can signal (no
  // timer armed and nothing polled made one ready). The default prints a
  // line on standard error and ends the process with kExitStuck; when a hook
  // returns and still nothing can happen, WaitForEvent returns EFI_TIMEOUT.
  // (The statuses are HostExitStatus.h's.)
  std::function<void()> OnStuck;
  // Called when the watchdog expires, with its code; the default prints a
  // line on standard error and ends the process with kExitWatchdog.
  std::function<void(UINT64 WatchdogCode)> OnWatchdog;
  EFI_TPL CurrentTpl() const;

  //
  // Misuse seen and refused (a double free, a foreign pointer, a lowering
  // RaiseTPL), one line each, in order.
  //
  const std::vector<std::string> &Faults() const;
  // The faults seen so far, which are forgotten (a platform that runs one
  // program after another looks at each one's own).
  std::vector<std::string> TakeFaults();
  // Whether [Address, Address + Size) lies inside one live page allocation
  // or pool block: memory the firmware handed out.
  bool OwnsMemory(uint64_t Address, uint64_t Size) const;
  // The end of the live pool block that begins at Start (pool from the host
  // heap, not pool in pages), or 0.
  uintptr_t PoolBlockEnd(uintptr_t Start) const;

  //
  // The services, as the table's entries call them.
  //
  EFI_TPL RaiseTPL(EFI_TPL NewTpl);
  void RestoreTPL(EFI_TPL OldTpl);

  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                          UINTN *DescriptorSize, UINT32 *DescriptorVersion);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);

  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                         EFI_EVENT *Event);
  EFI_STATUS CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                           const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS CheckEvent(EFI_EVENT Event);

  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                      VOID *Interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                        VOID *NewInterface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                          UINTN *BufferSize, EFI_HANDLE *Buffer);
  EFI_STATUS LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);

  EFI_STATUS GetNextMonotonicCount(UINT64 *Count);
  EFI_STATUS Stall(UINTN Microseconds);
  EFI_STATUS SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);

  EFI_STATUS ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);

  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                          EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                           EFI_HANDLE ControllerHandle);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);

  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // The variadic pairs (GUID pointer, interface) closed by a NULL GUID.
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs);
  EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs);

  EFI_STATUS CalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc32);

  struct State;

 private:
  std::unique_ptr<State> S_;
};

}  // namespace host
