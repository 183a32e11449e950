// Checked access to the memory a caller names. The platform cannot trust a
// pointer an image hands it: before a service reads or writes through one it
// asks the kernel whether the range is mapped with that access (by moving the
// bytes through a pipe, which fails with EFAULT rather than faulting) and,
// under AddressSanitizer, whether the range is a red zone or freed. Memory
// the platform knows to be mapped needs no question: the calling thread's
// stack above the service's frame, the program's heap below its break, and
// the registered segments of the loaded host images (most GUIDs and
// interface pointers a caller names lie there).
#include <HostMachineException.h>
#include <HostNoCoverage.h>

#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>
#include <sys/single_threaded.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_CALLER_MEMORY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HOST_CALLER_MEMORY_ASAN 1
#endif
#if defined(HOST_CALLER_MEMORY_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace host {
namespace {

constexpr size_t kPage = 4096;

// The pipe the probes move bytes through; -1 when it could not be made.
struct ProbePipe {
  int Read = -1;
  int Write = -1;
};

ProbePipe &Probe() {
  static ProbePipe Pipe;
  static std::once_flag Made;
  std::call_once(Made, [] {
    int Ends[2];
    if (pipe2(Ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      Pipe.Read = Ends[0];
      Pipe.Write = Ends[1];
    }
  });
  return Pipe;
}

// The system calls themselves: the sanitizers' wrappers of read and write
// would check the very bytes the kernel is asked about.
ssize_t RawWrite(int Fd, const void *From, size_t Size) { return syscall(SYS_write, Fd, From, Size); }
ssize_t RawRead(int Fd, void *To, size_t Size) { return syscall(SYS_read, Fd, To, Size); }

// Empties the pipe after a probe that failed half-way.
void Drain(const ProbePipe &Pipe) {
  char Scratch[kPage];
  while (RawRead(Pipe.Read, Scratch, sizeof Scratch) > 0) {
  }
}

// Moves Size bytes (at most a page) from From into To through the pipe: false
// when the kernel could not read From or write To.
bool MoveThroughPipe(const void *From, void *To, size_t Size) {
  const ProbePipe &Pipe = Probe();
  if (Pipe.Read < 0) {
    return true;  // No way to ask; trust the caller as before.
  }
  const ssize_t In = RawWrite(Pipe.Write, From, Size);
  if (In != static_cast<ssize_t>(Size)) {
    Drain(Pipe);
    return false;
  }
  const ssize_t Out = RawRead(Pipe.Read, To, Size);
  if (Out != static_cast<ssize_t>(Size)) {
    Drain(Pipe);
    return false;
  }
  return true;
}

// The ranges KnownMapped answers for, by their first byte.
struct KnownRange {
  uintptr_t High;
  bool Writable;
};

struct KnownRanges {
  std::mutex Lock;
  std::map<uintptr_t, KnownRange> Ranges;
};

// Drops every range of Table that overlaps [Start, Start + Size); the caller
// holds the lock.
void DropKnown(KnownRanges &Table, uintptr_t Start, size_t Size) {
  auto At = Table.Ranges.lower_bound(Start);
  if (At != Table.Ranges.begin() && std::prev(At)->second.High > Start) {
    At = std::prev(At);
  }
  while (At != Table.Ranges.end() && At->first < Start + Size) {
    At = Table.Ranges.erase(At);
  }
}

// Adds [Start, Start + Size) to Table in place of whatever it overlaps (the
// ranges never overlap); the caller holds the lock.
void InsertKnown(KnownRanges &Table, uintptr_t Start, size_t Size, bool Writable) {
  if (Size == 0 || Start + Size < Start) {
    return;
  }
  DropKnown(Table, Start, Size);
  Table.Ranges[Start] = KnownRange{Start + Size, Writable};
}

// The object whose segments AddSegments adds, and where.
struct ObjectToAdd {
  const char *Name;
  KnownRanges *Table;
};

// Adds the segments of the loaded object named in Data.
int AddSegments(dl_phdr_info *Info, size_t, void *Data) {
  const auto *Object = static_cast<const ObjectToAdd *>(Data);
  if (Info->dlpi_name == nullptr || std::strcmp(Info->dlpi_name, Object->Name) != 0) {
    return 0;
  }
  uintptr_t RelroEnd = 0;
  for (ElfW(Half) Index = 0; Index < Info->dlpi_phnum; Index++) {
    const ElfW(Phdr) &Segment = Info->dlpi_phdr[Index];
    if (Segment.p_type == PT_GNU_RELRO) {
      RelroEnd = (Info->dlpi_addr + Segment.p_vaddr + Segment.p_memsz + kPage - 1) & ~uintptr_t{kPage - 1};
    }
  }
  for (ElfW(Half) Index = 0; Index < Info->dlpi_phnum; Index++) {
    const ElfW(Phdr) &Segment = Info->dlpi_phdr[Index];
    if (Segment.p_type != PT_LOAD || Segment.p_memsz == 0 || (Segment.p_flags & PF_R) == 0) {
      continue;
    }
    const uintptr_t Low = Info->dlpi_addr + Segment.p_vaddr;
    const uintptr_t High = Low + Segment.p_memsz;
    const bool Writable = (Segment.p_flags & PF_W) != 0;
    // The part the loader made read-only after relocation is known for
    // reading only: a write check of it asks the kernel.
    const uintptr_t Split = Writable && RelroEnd > Low ? std::min(RelroEnd, High) : Low;
    InsertKnown(*Object->Table, Low, Split - Low, false);
    InsertKnown(*Object->Table, Split, High - Split, Writable);
  }
  return 1;
}

// Holds a table's lock while another thread could change the table; a
// process with one thread (every Shell run) looks it up without the lock,
// for most pointers an image hands a service.
class LookUpGuard {
 public:
  explicit LookUpGuard(std::mutex &Lock) : Lock_(__libc_single_threaded ? nullptr : &Lock) {
    if (Lock_ != nullptr) {
      Lock_->lock();
    }
  }
  LookUpGuard(const LookUpGuard &) = delete;
  LookUpGuard &operator=(const LookUpGuard &) = delete;
  ~LookUpGuard() {
    if (Lock_ != nullptr) {
      Lock_->unlock();
    }
  }

 private:
  std::mutex *Lock_;
};

KnownRanges &Known() {
  // Never destroyed: images unload during exit. The program's own segments
  // (the platform's GUIDs and tables that its devices hand its services)
  // are known from the start.
  static KnownRanges *Ranges = [] {
    auto *Made = new KnownRanges;
    ObjectToAdd Program{"", Made};
    dl_iterate_phdr(AddSegments, &Program);
    return Made;
  }();
  return *Ranges;
}

// The calling thread's stack, [Low, High), or an empty range when it cannot
// be told.
struct StackBounds {
  uintptr_t Low = 0;
  uintptr_t High = 0;
};

StackBounds ThreadStack() {
  thread_local StackBounds Bounds = [] {
    StackBounds Found;
    // The main thread's stack ends just above the program's file name,
    // which the kernel puts at its top; it reaches down as far as its
    // limit lets it grow, and no other mapping lies that close below it
    // while the limit is under the kernel's 128 MiB gap. (The thread
    // library would read the whole memory map to say so, which costs more
    // than everything else a short run asks of the kernel.)
    constexpr rlim_t kLargestKnownLimit = rlim_t{128} << 20;
    struct rlimit Limit {};
    const auto Name = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (gettid() == getpid() && Name != nullptr && getrlimit(RLIMIT_STACK, &Limit) == 0 &&
        Limit.rlim_cur <= kLargestKnownLimit) {
      Found.High = reinterpret_cast<uintptr_t>(Name) + std::strlen(Name) + 1;
      Found.Low = Found.High > Limit.rlim_cur ? Found.High - Limit.rlim_cur : 0;
      return Found;
    }
    pthread_attr_t Attributes;
    if (pthread_getattr_np(pthread_self(), &Attributes) == 0) {
      void *Low = nullptr;
      size_t Size = 0;
      if (pthread_attr_getstack(&Attributes, &Low, &Size) == 0) {
        Found.Low = reinterpret_cast<uintptr_t>(Low);
        Found.High = Found.Low + Size;
      }
      pthread_attr_destroy(&Attributes);
    }
    return Found;
  }();
  return Bounds;
}

// Where the kernel's break area begins: the 47th field of /proc/self/stat,
// or 0 when it cannot be read. (The name in parentheses, field 2, may hold
// blanks, so the count begins after its closing parenthesis.)
uintptr_t BreakAreaStart() {
  const int Fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return 0;
  }
  char Text[1024];
  const ssize_t Got = read(Fd, Text, sizeof Text - 1);
  close(Fd);
  if (Got <= 0) {
    return 0;
  }
  Text[Got] = 0;
  const char *At = std::strrchr(Text, ')');
  for (int Field = 2; At != nullptr && Field < 47; Field++) {
    At = std::strchr(At + 1, ' ');
  }
  return At != nullptr ? static_cast<uintptr_t>(std::strtoull(At + 1, nullptr, 10)) : 0;
}

// Whether every page of [Low, High) is mapped, asked of the kernel a few
// megabytes at a time.
bool AllMapped(uintptr_t Low, uintptr_t High) {
  unsigned char Pages[1024];
  for (uintptr_t At = Low & ~uintptr_t{kPage - 1}; At < High;) {
    const size_t Length = std::min<uintptr_t>(High - At, sizeof Pages * kPage);
    if (mincore(reinterpret_cast<void *>(At), Length, Pages) != 0) {
      return false;
    }
    At += Length;
  }
  return true;
}

// Where the program's heap begins, or 0 when that cannot be told. [start,
// current break) is one mapping, readable and writable, for as long as the
// break stays where it is. While the process has one thread, the only memory
// the allocator took other than by mmap is its main arena, which it takes
// from the break: that many bytes below the break (checked to be mapped)
// lie in the break area, and the records the platform hands out lie there.
// Else the kernel's start of the area is read from /proc, which costs a
// short run more than all its other checks.
uintptr_t HeapStart() {
  static const uintptr_t Start = [] {
    const auto Break = reinterpret_cast<uintptr_t>(sbrk(0));
    if (Break != uintptr_t(-1) && __libc_single_threaded) {
      const size_t Arena = mallinfo2().arena;
      if (Arena <= Break && AllMapped(Break - Arena, Break)) {
        return Break - Arena;
      }
    }
    return BreakAreaStart();
  }();
  return Start;
}

// The source SetKnownMemorySource set, or null.
std::atomic<uintptr_t (*)(uintptr_t)> gKnownSource{nullptr};

// How far memory known to be mapped with the access asked for reaches from
// Start without asking the kernel, or 0 when Start is not known: the live
// part of the thread's stack (from this frame up; not when the service runs
// on another stack), the heap below the break (where the platform's own
// records lie: the device paths and interfaces it hands out), a registered
// range, or a block of the known-memory source.
HOST_NO_COVERAGE uintptr_t KnownEnd(uintptr_t Start, bool Write) {
  const StackBounds Stack = ThreadStack();
  const auto Here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (Here >= Stack.Low && Here < Stack.High && Start >= Here && Start < Stack.High) {
    return Stack.High;
  }
  if (const uintptr_t Heap = HeapStart(); Heap != 0 && Start >= Heap) {
    const auto Break = reinterpret_cast<uintptr_t>(sbrk(0));
    if (Break != uintptr_t(-1) && Start < Break) {
      return Break;
    }
  }
  {
    KnownRanges &Table = Known();
    LookUpGuard Guard(Table.Lock);
    auto After = Table.Ranges.upper_bound(Start);
    if (After != Table.Ranges.begin()) {
      const KnownRange &Range = std::prev(After)->second;
      if (Start < Range.High && (!Write || Range.Writable)) {
        return Range.High;
      }
    }
  }
  uintptr_t (*Source)(uintptr_t) = gKnownSource.load(std::memory_order_relaxed);
  return Source != nullptr ? Source(Start) : 0;
}

// Whether [Start, End) is known to be mapped with the access asked for.
bool KnownMapped(uintptr_t Start, uintptr_t End, bool Write) { return End <= KnownEnd(Start, Write); }

// How many bytes from Address on, of Size, the program may touch without a
// sanitizer report.
size_t SanitizerAllowedBytes(const void *Address, size_t Size) {
#if defined(HOST_CALLER_MEMORY_ASAN)
  const void *Refused = __asan_region_is_poisoned(const_cast<void *>(Address), Size);
  return Refused == nullptr ? Size
                            : static_cast<size_t>(static_cast<const char *>(Refused) - static_cast<const char *>(Address));
#else
  (void)Address;
  return Size;
#endif
}

// Whether the whole range lies in memory the program may touch without a
// sanitizer report.
bool SanitizerAllows(const void *Address, size_t Size) { return SanitizerAllowedBytes(Address, Size) == Size; }

// Asks the kernel about the range a page at a time; Write also puts each
// page's bytes back in place, which the kernel refuses for memory that is not
// writable.
bool MappedFor(const void *Address, size_t Size, bool Write) {
  if (Size == 0) {
    return true;
  }
  const auto Start = reinterpret_cast<uintptr_t>(Address);
  if (Start == 0 || Start + Size < Start) {
    return false;
  }
  if (KnownMapped(Start, Start + Size, Write)) {
    return true;
  }
  char Scratch[kPage];
  uintptr_t At = Start;
  const uintptr_t End = Start + Size;
  while (At < End) {
    const size_t Chunk = std::min<uintptr_t>(End - At, kPage - (At % kPage));
    auto *Here = reinterpret_cast<char *>(At);
    if (!MoveThroughPipe(Here, Scratch, Chunk) || (Write && !MoveThroughPipe(Scratch, Here, Chunk))) {
      return false;
    }
    At += Chunk;
  }
  return true;
}

bool Reachable(const void *Address, size_t Size, bool Write) {
  return MappedFor(Address, Size, Write) && SanitizerAllows(Address, Size);
}

}  // namespace

void AddKnownMemory(const void *Low, size_t Size, bool Writable) {
  const auto Start = reinterpret_cast<uintptr_t>(Low);
  if (Size == 0 || Start + Size < Start) {
    return;
  }
  KnownRanges &Table = Known();
  std::lock_guard<std::mutex> Guard(Table.Lock);
  InsertKnown(Table, Start, Size, Writable);
}

void AddKnownObject(const char *Name) {
  KnownRanges &Table = Known();
  std::lock_guard<std::mutex> Guard(Table.Lock);
  ObjectToAdd Object{Name, &Table};
  dl_iterate_phdr(AddSegments, &Object);
}

void SetKnownMemorySource(uintptr_t (*BlockEnd)(uintptr_t Start)) {
  gKnownSource.store(BlockEnd, std::memory_order_relaxed);
}

void ForgetKnownMemory(const void *Low, size_t Size) {
  const auto Start = reinterpret_cast<uintptr_t>(Low);
  KnownRanges &Table = Known();
  std::lock_guard<std::mutex> Guard(Table.Lock);
  DropKnown(Table, Start, Size);
}

bool CallerCanRead(const void *Address, size_t Size) { return Reachable(Address, Size, false); }

bool CallerCanWrite(void *Address, size_t Size) { return Reachable(Address, Size, true); }

void CopyFromCaller(const char *Service, void *To, const void *From, size_t Size) {
  if (!CallerCanRead(From, Size)) {
    CallerMemoryFault(Service, From, false);
  }
  if (Size != 0) {
    std::memcpy(To, From, Size);
  }
}

void CopyToCaller(const char *Service, void *To, const void *From, size_t Size) {
  if (!CallerCanWrite(To, Size)) {
    CallerMemoryFault(Service, To, true);
  }
  if (Size != 0) {
    std::memcpy(To, From, Size);
  }
}

HOST_NO_COVERAGE bool ReadCallerString(const char *Service, const char16_t *From, uint64_t Limit,
                                       std::u16string &Out) {
  Out.clear();
  const auto Base = reinterpret_cast<uintptr_t>(From);
  // Memory known to be mapped is taken as far as it reaches; beyond it the
  // kernel is asked once a page (a character may straddle two). The
  // sanitizer is asked once a run of characters: the characters before the
  // first byte it refuses are read, and the one that byte falls in is
  // refused.
  constexpr uint64_t kRun = 256;
  uintptr_t Checked = 0;
  for (uint64_t Index = 0; Index <= Limit;) {
    const uintptr_t Start = Base + 2 * Index;
    const uintptr_t Last = Start + 1;
    if (Last < Start) {
      CallerMemoryFault(Service, reinterpret_cast<const void *>(Start), false);
    }
    if (Index == 0 || Last >= Checked) {
      const uintptr_t Known = KnownEnd(Start, false);
      if (Known > Last) {
        Checked = Known;
      } else {
        const uintptr_t PageEnd = (Last | (kPage - 1)) + 1;
        if (PageEnd < Last || !MappedFor(reinterpret_cast<const void *>(Start), PageEnd - Start, false)) {
          CallerMemoryFault(Service, reinterpret_cast<const void *>(Start), false);
        }
        Checked = PageEnd;
      }
    }
    // Whole characters below Checked (at least this one), within the limit.
    const uint64_t Left = Limit - Index;
    const uint64_t Count = std::min<uint64_t>({(Checked - Start) / 2, Left < kRun ? Left + 1 : kRun});
    const uint64_t Allowed = SanitizerAllowedBytes(reinterpret_cast<const void *>(Start), 2 * Count) / 2;
    char16_t Run[kRun];
    std::memcpy(Run, reinterpret_cast<const void *>(Start), 2 * Allowed);
    for (uint64_t At = 0; At < Allowed; At++) {
      if (Run[At] == 0) {
        Out.append(Run, At);
        return true;
      }
    }
    Out.append(Run, Allowed);
    if (Allowed < Count) {
      CallerMemoryFault(Service, reinterpret_cast<const void *>(Start + 2 * Allowed), false);
    }
    Index += Count;
  }
  return false;
}

bool ReadCallerDevicePath(const char *Service, const void *From, size_t Limit, std::vector<uint8_t> &Out) {
  Out.clear();
  const auto *At = static_cast<const uint8_t *>(From);
  // The nodes after the first mostly lie in the same block of known memory
  // (a pool block is known by its start only): they need no question to the
  // kernel as far as it reaches. The sanitizer is asked about every node.
  const uintptr_t Known = KnownEnd(reinterpret_cast<uintptr_t>(From), false);
  const auto Copy = [&](void *To, const uint8_t *Node, size_t Size) {
    const auto First = reinterpret_cast<uintptr_t>(Node);
    if (First + Size >= First && First + Size <= Known && SanitizerAllows(Node, Size)) {
      std::memcpy(To, Node, Size);
    } else {
      CopyFromCaller(Service, To, Node, Size);
    }
  };
  for (;;) {
    uint8_t Header[4];
    if (Out.size() + sizeof Header > Limit) {
      return false;
    }
    Copy(Header, At, sizeof Header);
    const size_t Length = Header[2] | (size_t(Header[3]) << 8);
    if (Length < sizeof Header || Out.size() + Length > Limit) {
      return false;
    }
    const size_t Start = Out.size();
    Out.resize(Start + Length);
    Copy(Out.data() + Start, At, Length);
    // The end of the entire path: type 0x7F, sub-type 0xFF.
    if (Header[0] == 0x7F && Header[1] == 0xFF) {
      return true;
    }
    At += Length;
  }
}

}  // namespace host
