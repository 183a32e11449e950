// A whole script run by the Shell: the script text is the fuzzer's bytes,
// run with -exit from a small FAT volume in memory mapped as fs0:. The run
// must end (a budget of steps, then Ctrl-C: the Shell's own execution break
// ends every script), must not crash, and must write nothing outside its
// volume (the volume's device refuses any access beyond its end; nothing
// else is writable).
//
// The platform and the Shell are made once per process: the Shell's code is
// linked into this program, its library constructors and its start-up run
// once, and each input is one run of the file named on its command line
// (the step of the Shell's entry between start-up and tear-down). Each input
// starts from the same state: a fresh volume and console, the Shell's static
// data as start-up left it (the linker gathers it into one section, see
// ScriptFuzzState.ld), the pool blocks allocated until then as they were,
// and the variables (environment, aliases) as they were. A run may free
// those blocks (they are kept, poisoned, until the state is put back) and
// keep new ones where the Shell's state reaches them (they are freed when it
// is put back). Anything else a run leaves ends the process as a fault of
// the Shell: memory that nothing reaches, handles or protocols, events, HII
// package lists, or misuse the platform refused. A state that cannot be put
// back in place (a variable that cannot be rewritten) makes a new platform.
#include <HostConsoles.h>
#include <HostDevicePath.h>
#include <HostFatVolume.h>
#include <HostFuzzerDefaults.h>
#include <HostHii.h>
#include <HostPcdStandIn.h>
#include <HostPlatform.h>
#include <HostUnicodeCollation.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/ImageEntryLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellMappingLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UnicodeCollation.h>

#include "Shell.h"
#include "ShellInfo.h"
#include "ShellEnvVar.h"

#include <sanitizer/asan_interface.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The bounds of the Shell's static data (ScriptFuzzState.ld).
extern "C" char __shell_state_start[];
extern "C" char __shell_state_end[];

namespace {

// What a run may do before Ctrl-C is pressed for it: checks of an event
// (the Shell checks its execution break after every script line and in its
// long commands) and pool allocations (one or more per command line). The
// scenarios' scripts run whole; a script that loops ends within a few
// milliseconds.
constexpr uint64_t kStepBudget = 200;
constexpr uint64_t kAllocationBudget = 5000;
// The largest pool block a run may have: a bigger one is refused (out of
// resources) and Ctrl-C pressed. The scenarios' scripts ask for 37 KiB at
// most; a script whose lines grow as it goes (a script calling itself with
// its parameters repeated, a variable set to itself twice) would otherwise
// make lines of megabytes in a few steps, each scanned many times over.
constexpr UINTN kLargestAllocation = 64 * 1024;
// The longest script a run takes; a longer input is passed over.
constexpr size_t kLargestScript = 8192;

// EFI_SHELL_PROTOCOL's GUID.
constexpr EFI_GUID kShellProtocolGuid = {0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};
constexpr EFI_GUID kVolumeGuid = {0x6C1B3E55, 0x0F4A, 0x4B8E, {0x9D, 0x21, 0x5A, 0x77, 0x13, 0xC2, 0x8E, 0x40}};

EFI_BOOT_SERVICES *gBoot = nullptr;
EFI_ALLOCATE_POOL gRealAllocatePool = nullptr;
uint64_t gAllocations = 0;
EFI_CHECK_EVENT gRealCheckEvent = nullptr;
uint64_t gSteps = 0;
EFI_SET_VARIABLE gRealSetVariable = nullptr;
EFI_FREE_POOL gRealFreePool = nullptr;

// A pool block that was live when the runs' starting state was taken, and
// whether the run freed it: such a block is kept, poisoned, until the state
// is put back, so that the block and the pointers to it are as they were.
struct KeptBlock {
  uintptr_t Address;
  uint64_t Size;
  size_t Index;  // in the fixture's list of saved blocks
  bool Freed;
};
// By address.
std::vector<KeptBlock> gKept;
// The pages live then, by address: a run must not free them.
std::vector<uintptr_t> gKeptPages;
EFI_FREE_PAGES gRealFreePages = nullptr;

// A variable's GUID and name: what a write names.
struct VariableKey {
  EFI_GUID Guid;
  std::u16string Name;
};

// The same, in the caller's memory: a write already noted is looked up
// without a copy.
struct VariableKeyView {
  const EFI_GUID &Guid;
  std::u16string_view Name;
};

// Orders keys and views by GUID, then name.
struct VariableKeyOrder {
  using is_transparent = void;
  template <typename Left, typename Right>
  bool operator()(const Left &A, const Right &B) const {
    const int Order = std::memcmp(&A.Guid, &B.Guid, sizeof A.Guid);
    return Order != 0 ? Order < 0 : std::u16string_view(A.Name) < std::u16string_view(B.Name);
  }
};

// The variables a run wrote, each with whether a write deleted it, and
// whether it wrote one of a GUID other than the Shell's environment and
// alias GUIDs (whose writes can change other variables: the Secure Boot
// state follows its keys).
std::map<VariableKey, bool, VariableKeyOrder> gWritten;
bool gWroteOtherGuid = false;

// Ends the process with a line that names what a run left behind.
[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "ShellScriptFuzz: %s\n", What.c_str());
  std::abort();
}

// Signals the Shell's execution break (Ctrl-C), so that each script level
// sees it.
void PressCtrlC() {
  EFI_SHELL_PROTOCOL *Shell = nullptr;
  if (!EFI_ERROR(gBoot->LocateProtocol(const_cast<EFI_GUID *>(&kShellProtocolGuid), nullptr,
                                       reinterpret_cast<VOID **>(&Shell))) &&
      Shell->ExecutionBreak != nullptr) {
    gBoot->SignalEvent(Shell->ExecutionBreak);
  }
}

// Counts allocations; past the budget every allocation presses Ctrl-C. A
// block larger than a run may have is refused.
EFI_STATUS EFIAPI CountingAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (++gAllocations > kAllocationBudget) {
    PressCtrlC();
  }
  if (Size > kLargestAllocation) {
    PressCtrlC();
    return EFI_OUT_OF_RESOURCES;
  }
  return gRealAllocatePool(Type, Size, Buffer);
}

// Counts checks of events; past the budget every check presses Ctrl-C
// first, so that a check of the execution break finds it.
EFI_STATUS EFIAPI CountingCheckEvent(EFI_EVENT Event) {
  if (++gSteps > kStepBudget) {
    PressCtrlC();
  }
  return gRealCheckEvent(Event);
}

// Frees pool, except a block that was live before the run, which is only
// noted and poisoned: any use of it from now on is reported as a use after
// it was freed, and a second free of it ends the process.
EFI_STATUS EFIAPI KeepingFreePool(VOID *Buffer) {
  const auto Address = reinterpret_cast<uintptr_t>(Buffer);
  const auto Place = std::lower_bound(gKept.begin(), gKept.end(), Address,
                                      [](const KeptBlock &Block, uintptr_t Key) { return Block.Address < Key; });
  if (Place == gKept.end() || Place->Address != Address) {
    return gRealFreePool(Buffer);
  }
  if (Place->Freed) {
    Fail("the run freed a pool block twice (" + std::to_string(Place->Size) + " bytes, allocated before the run)");
  }
  Place->Freed = true;
  ASAN_POISON_MEMORY_REGION(Buffer, Place->Size);
  return EFI_SUCCESS;
}

// Frees pages, except pages that were live before the run: freeing those
// ends the process.
EFI_STATUS EFIAPI KeepingFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  if (std::binary_search(gKeptPages.begin(), gKeptPages.end(), static_cast<uintptr_t>(Memory))) {
    Fail("the run freed pages allocated before it (" + std::to_string(Pages) + " pages)");
  }
  return gRealFreePages(Memory, Pages);
}

// Notes each variable a write changed: the others are as they were. A write
// the firmware refused changed nothing (and its pointers may be bad).
EFI_STATUS EFIAPI CountingSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  const EFI_STATUS Status = gRealSetVariable(Name, Guid, Attributes, Size, Data);
  if (!EFI_ERROR(Status)) {
    auto Written = gWritten.find(VariableKeyView{*Guid, Name});
    if (Written == gWritten.end()) {
      Written = gWritten.emplace(VariableKey{*Guid, Name}, false).first;
    }
    // A deletion, as the firmware tells one from a write.
    constexpr UINT32 kAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    if ((Size == 0 && (Attributes & EFI_VARIABLE_APPEND_WRITE) == 0) || (Attributes & kAccess) == 0) {
      Written->second = true;
    }
    if (!CompareGuid(Guid, &ShellEnvVendorGuid) && !CompareGuid(Guid, &ShellAliasVendorGuid)) {
      gWroteOtherGuid = true;
    }
  }
  return Status;
}

// Keys for whatever asks for one (pause, a prompt): always 'q', so that a
// question gets its answer and a pause ends its script.
class EndlessKeys : public host::KeySource {
 public:
  std::optional<host::KeyStroke> Next() override { return host::KeyStroke{0, u'q', 0}; }
  bool Exhausted() const override { return false; }
};

// A reset would end the run in the middle of the Shell; the reset command
// goes on (with success) when the firmware's ResetSystem returns.
VOID EFIAPI IgnoreReset(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *) {}

// An empty FAT12 volume of 2048 sectors of 512 bytes (1 MiB): one reserved
// sector, two FATs of 6 sectors, a root folder of 64 entries, a sector per
// cluster.
std::vector<uint8_t> EmptyVolume() {
  std::vector<uint8_t> Disk(2048 * 512, 0);
  const uint8_t Boot[] = {0xEB, 0x3C, 0x90, 'F', 'U', 'Z', 'Z', 'V', 'O', 'L', ' ', 0x00, 0x02, 1, 1, 0, 2, 64, 0,
                          0x00, 0x08, 0xF8, 6, 0};
  std::memcpy(Disk.data(), Boot, sizeof(Boot));
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  for (size_t Fat : {512u, 512u * 7}) {
    Disk[Fat] = 0xF8;
    Disk[Fat + 1] = 0xFF;
    Disk[Fat + 2] = 0xFF;
  }
  return Disk;
}

// The byte ranges of a disk that were written, [first, end).
using WrittenRanges = std::vector<std::pair<uint64_t, uint64_t>>;

// A device over Disk that refuses every access beyond its end and notes
// in Written what it writes.
host::FatDevice MemoryDevice(std::vector<uint8_t> &Disk, WrittenRanges &Written) {
  host::FatDevice Device;
  Device.Size = Disk.size();
  Device.Read = [&Disk](uint64_t Offset, void *Buffer, size_t Length) {
    if (Offset > Disk.size() || Length > Disk.size() - Offset) {
      std::abort();
    }
    std::memcpy(Buffer, Disk.data() + Offset, Length);
    return true;
  };
  Device.Write = [&Disk, &Written](uint64_t Offset, const void *Buffer, size_t Length) {
    if (Offset > Disk.size() || Length > Disk.size() - Offset) {
      std::abort();
    }
    std::memcpy(Disk.data() + Offset, Buffer, Length);
    if (!Written.empty() && Written.back().second == Offset) {
      Written.back().second += Length;
    } else {
      Written.emplace_back(Offset, Offset + Length);
    }
    return true;
  };
  return Device;
}

// Writes the script to the volume's root as fuzz.nsh.
void PutScript(host::FatVolume &Volume, const uint8_t *Data, size_t Size) {
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *Script = nullptr;
  if (Volume.OpenRoot(&Root) != EFI_SUCCESS ||
      Root->Open(Root, &Script, const_cast<CHAR16 *>(u"fuzz.nsh"),
                 EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0) != EFI_SUCCESS) {
    std::abort();
  }
  // From the program's own data, which the platform's checks of a caller's
  // memory know without asking the kernel (the fuzzer's input lies in the
  // heap).
  static uint8_t Text[kLargestScript];
  std::memcpy(Text, Data, Size);
  UINTN Written = Size;
  if (Script->Write(Script, &Written, Text) != EFI_SUCCESS || Written != Size) {
    std::abort();
  }
  Script->Close(Script);
  Root->Close(Root);
}

// Copies static data word by word: the section holds the sanitizer's red
// zones between its variables, which a checked copy (the sanitizer's own
// memcpy) would report.
__attribute__((no_sanitize("address", "coverage"), no_builtin("memcpy"))) void CopyStaticData(
    uint64_t *__restrict To, const uint64_t *__restrict From, size_t Words) {
  for (size_t Index = 0; Index < Words; Index++) {
    To[Index] = From[Index];
  }
}

// A copy of the Shell's static data.
std::vector<uint64_t> StaticData() {
  std::vector<uint64_t> Words((__shell_state_end - __shell_state_start) / sizeof(uint64_t));
  CopyStaticData(Words.data(), reinterpret_cast<uint64_t *>(__shell_state_start), Words.size());
  return Words;
}

// A pool block's bytes, for a scan for pointers, and its number in the
// caller's list of blocks.
struct BlockRange {
  uint64_t Begin;
  uint64_t End;
  size_t Index;
};

// What a scan for pointers has found: by block number, 0 for a block not
// reached (yet), 1 for one reached, 2 for one not to reach or scan (freed).
enum : uint8_t { kNotReached = 0, kReached = 1, kNotScanned = 2 };

// The block of Ranges (sorted by address) that Value points into, its
// start or any byte inside it, or NULL.
const BlockRange *BlockHolding(const std::vector<BlockRange> &Ranges, uint64_t Value) {
  if (Ranges.empty() || Value < Ranges.front().Begin || Value >= Ranges.back().End) {
    return nullptr;
  }
  // The last block that begins at or below Value.
  size_t Low = 0;
  size_t Count = Ranges.size();
  while (Count > 1) {
    const size_t Half = Count / 2;
    if (Ranges[Low + Half].Begin <= Value) {
      Low += Half;
      Count -= Half;
    } else {
      Count = Half;
    }
  }
  return Value < Ranges[Low].End ? &Ranges[Low] : nullptr;
}

// Marks every block of Ranges (sorted by address) that a word of
// [From, From + Words) points into, its start or any byte inside it, and
// queues its number for its own scan. Reads every word as it is: the
// Shell's static data holds the sanitizer's red zones, which a checked read
// would report.
__attribute__((no_sanitize("address", "coverage"))) void ScanForPointers(const uint64_t *From, size_t Words,
                                                                          const std::vector<BlockRange> &Ranges,
                                                                          std::vector<uint8_t> &Reached,
                                                                          std::vector<size_t> &ToScan) {
  for (size_t Word = 0; Word < Words; Word++) {
    const BlockRange *Block = BlockHolding(Ranges, From[Word]);
    if (Block != nullptr && Reached[Block->Index] == kNotReached) {
      Reached[Block->Index] = kReached;
      ToScan.push_back(Block->Index);
    }
  }
}

// Scans each queued block, and each block that one reaches, until every
// block that the queued ones reach is marked. ByIndex gives each block's
// range by its number; Known(number) gives the numbers of the blocks a
// block is known to point to without a scan, or NULL.
template <typename KnownTargets>
void FollowPointers(const std::vector<BlockRange> &Ranges, const std::vector<const BlockRange *> &ByIndex,
                    std::vector<uint8_t> &Reached, std::vector<size_t> &ToScan, KnownTargets Known) {
  while (!ToScan.empty()) {
    const size_t Index = ToScan.back();
    ToScan.pop_back();
    if (const std::vector<size_t> *Targets = Known(Index)) {
      for (size_t Target : *Targets) {
        if (Reached[Target] == kNotReached) {
          Reached[Target] = kReached;
          ToScan.push_back(Target);
        }
      }
      continue;
    }
    const BlockRange &Block = *ByIndex[Index];
    const uint64_t First = (Block.Begin + 7) & ~uint64_t{7};
    if (First < Block.End) {
      ScanForPointers(reinterpret_cast<const uint64_t *>(First), (Block.End - First) / sizeof(uint64_t), Ranges,
                      Reached, ToScan);
    }
  }
}

// Each block's range by its number (Count numbers; NULL for a number no
// range has).
std::vector<const BlockRange *> RangesByIndex(const std::vector<BlockRange> &Ranges, size_t Count) {
  std::vector<const BlockRange *> ByIndex(Count, nullptr);
  for (const BlockRange &Each : Ranges) {
    ByIndex[Each.Index] = &Each;
  }
  return ByIndex;
}

// The static data is compared and put back in pieces of this many words:
// a run changes few of them.
constexpr size_t kChunkWords = 8;

// Appends to Changed the number of every piece of Now that differs from
// Saved. Reads the static data as it is, red zones included.
__attribute__((no_sanitize("address", "coverage"))) void ChangedChunks(const uint64_t *Now, const uint64_t *Saved,
                                                                        size_t Words, std::vector<uint32_t> &Changed) {
  // A piece at a time in vector registers (the fuzz build's -O1 makes no
  // vector loops of its own).
  typedef uint64_t Piece __attribute__((vector_size(kChunkWords * sizeof(uint64_t))));
  for (size_t Chunk = 0; Chunk < Words / kChunkWords; Chunk++) {
    Piece Left;
    Piece Right;
    __builtin_memcpy(&Left, Now + Chunk * kChunkWords, sizeof Left);
    __builtin_memcpy(&Right, Saved + Chunk * kChunkWords, sizeof Right);
    const Piece Difference = Left ^ Right;
    uint64_t Any = 0;
    for (size_t Word = 0; Word < kChunkWords; Word++) {
      Any |= Difference[Word];
    }
    if (Any != 0) {
      Changed.push_back(static_cast<uint32_t>(Chunk));
    }
  }
}

// One line of a leak report.
std::string LeakLine(const host::MemoryAllocation &Leak, const char *How) {
  char Line[160];
  std::snprintf(Line, sizeof Line, "leak: %s of %llu bytes (allocation #%llu)%s\n",
                Leak.What == host::MemoryAllocation::Kind::Pool ? "pool" : "pages",
                static_cast<unsigned long long>(Leak.Size), static_cast<unsigned long long>(Leak.Sequence), How);
  return Line;
}

// One protocol on a handle and its interface.
struct ProtocolEntry {
  EFI_GUID Guid;
  VOID *Interface;
  bool operator==(const ProtocolEntry &Other) const {
    return std::memcmp(&Guid, &Other.Guid, sizeof Guid) == 0 && Interface == Other.Interface;
  }
  bool operator<(const ProtocolEntry &Other) const {
    const int Order = std::memcmp(&Guid, &Other.Guid, sizeof Guid);
    return Order != 0 ? Order < 0 : Interface < Other.Interface;
  }
};

// One handle of the handle database: its protocols and their interfaces.
using HandleEntry = std::pair<EFI_HANDLE, std::vector<ProtocolEntry>>;

std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// One variable: its name, GUID, attributes and bytes.
struct Variable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<uint8_t> Data;
  bool operator==(const Variable &Other) const {
    return Name == Other.Name && std::memcmp(&Guid, &Other.Guid, sizeof Guid) == 0 &&
           Attributes == Other.Attributes && Data == Other.Data;
  }
};

// The platform, the Shell's image handle after its constructors and its
// start-up ran, and the state every run starts from and must leave as it
// found it.
class Fixture {
 public:
  Fixture() {
    host::PlatformOptions Options;
    Options.VirtualClock = true;
    Options.DebugLog = nullptr;
    std::string Error;
    Platform_ = host::Platform::Create(Options, Error);
    if (!Platform_) {
      Fail("no platform: " + Error);
    }
    Pcd_ = host::InstallPcdStandIn(*Platform_);
    Hii_ = host::InstallHii(*Platform_);
    auto &Boot = Platform_->Boot();
    host::BindDevicePathProtocols(Boot.Table());
    EFI_HANDLE Services = nullptr;
    Boot.InstallProtocolInterface(&Services, &gEfiDevicePathUtilitiesProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::DevicePathUtilitiesProtocol());
    Boot.InstallProtocolInterface(&Services, &gEfiDevicePathToTextProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::DevicePathToTextProtocol());
    Boot.InstallProtocolInterface(&Services, &gEfiDevicePathFromTextProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::DevicePathFromTextProtocol());
    Boot.InstallProtocolInterface(&Services, &gEfiUnicodeCollation2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::UnicodeCollation2Protocol());

    // A small frame buffer: filling a full-size one costs more than most
    // scripts. Nothing reads the transcript.
    Console_ = std::make_unique<host::Consoles>(Boot, &Keys_, host::TextOutput::DefaultModes(),
                                                std::vector<host::GraphicsMode>{{64, 48}});
    Console_->Out().OnText = nullptr;
    Console_->Attach(Platform_->Table());
    // The volume, mapped as fs0: (each run gets a fresh one on this handle).
    // Its device path lies in pool, as a driver's does, which the
    // platform's checks of callers' pointers know without asking the kernel.
    Mount();
    const std::vector<uint8_t> Path =
        host::AppendToPath(host::EndDevicePath(), host::VendorNode(HARDWARE_DEVICE_PATH, kVolumeGuid));
    if (Boot.AllocatePool(EfiBootServicesData, Path.size(), reinterpret_cast<VOID **>(&VolumePath_)) !=
        EFI_SUCCESS) {
      Fail("no pool for the volume's device path");
    }
    std::memcpy(VolumePath_, Path.data(), Path.size());
    Boot.InstallProtocolInterface(&VolumeHandle_, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE,
                                  Volume_->Protocol());
    Boot.InstallProtocolInterface(&VolumeHandle_, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, VolumePath_);

    // The Shell's image handle, with the load options of a run of the script.
    LoadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    LoadedImage_.SystemTable = Platform_->Table();
    LoadedImage_.LoadOptions = CommandLine_.data();
    LoadedImage_.LoadOptionsSize = static_cast<UINT32>((CommandLine_.size() + 1) * sizeof(char16_t));
    LoadedImage_.ImageCodeType = EfiLoaderCode;
    LoadedImage_.ImageDataType = EfiLoaderData;
    Boot.InstallProtocolInterface(&Image_, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &LoadedImage_);

    // The constructors start from the static data the program began with.
    static const std::vector<uint64_t> Pristine = StaticData();
    CopyStaticData(reinterpret_cast<uint64_t *>(__shell_state_start), Pristine.data(), Pristine.size());
    HostMachineBind(Platform_->Vm().Ops());
    if (EFI_ERROR(RunLibraryConstructors(Image_, Platform_->Table()))) {
      Fail("the Shell's library constructors failed");
    }
    EFI_SYSTEM_TABLE *Table = Platform_->Table();
    Table->ConOut->ClearScreen(Table->ConOut);
    if (EFI_ERROR(ShellStartUp(Image_))) {
      Fail("the Shell's start-up failed");
    }
    ExecutionBreak_ = ShellInfoObject.NewEfiShellProtocol->ExecutionBreak;
    ConOut_ = Table->ConOut;
    ConIn_ = Table->ConIn;
    StdErr_ = Table->StdErr;
    Mark_ = Boot.AllocationMark();
    gKept.clear();
    gKeptPages.clear();
    for (const host::MemoryAllocation &Block : Boot.Outstanding()) {
      if (Block.What == host::MemoryAllocation::Kind::Pool) {
        gKept.push_back({Block.Address, Block.Size, Blocks_.size(), false});
      } else {
        gKeptPages.push_back(Block.Address);
      }
      if (DiscardsToZero(Block)) {
        Blocks_.push_back({Block, {}, true, false});
      } else {
        const auto *Bytes = reinterpret_cast<const uint8_t *>(Block.Address);
        Blocks_.push_back({Block, std::vector<uint8_t>(Bytes, Bytes + Block.Size), false, false});
      }
    }
    std::sort(gKept.begin(), gKept.end(),
              [](const KeptBlock &Left, const KeptBlock &Right) { return Left.Address < Right.Address; });
    std::sort(gKeptPages.begin(), gKeptPages.end());
    for (const KeptBlock &Each : gKept) {
      KeptRanges_.push_back({Each.Address, Each.Address + std::max<uint64_t>(Each.Size, 1), Each.Index});
    }
    StaticData_ = StaticData();
    // What the static data reaches: the words that point into a block are
    // kept, so that a run's check scans only the pieces it changed.
    std::vector<uint8_t> Reached(Blocks_.size(), kNotReached);
    std::vector<size_t> ToScan;
    for (size_t Word = 0; Word < StaticData_.size(); Word++) {
      const BlockRange *Block = BlockHolding(KeptRanges_, StaticData_[Word]);
      if (Block != nullptr) {
        StaticRoots_.push_back({Word, Block->Index});
        if (Reached[Block->Index] == kNotReached) {
          Reached[Block->Index] = kReached;
          ToScan.push_back(Block->Index);
        }
      }
    }
    FollowPointers(KeptRanges_, RangesByIndex(KeptRanges_, Blocks_.size()), Reached, ToScan,
                   [](size_t) -> const std::vector<size_t> * { return nullptr; });
    for (size_t Index = 0; Index < Blocks_.size(); Index++) {
      SavedBlock &Block = Blocks_[Index];
      Block.Reached = Reached[Index] == kReached;
      // The blocks its words point to, as a run that leaves its bytes
      // alone finds them without a scan.
      const uint64_t Begin = Block.Allocation.Address;
      for (uint64_t Word = (Begin + 7) & ~uint64_t{7}; Word + 8 <= Begin + Block.Bytes.size(); Word += 8) {
        uint64_t Value = 0;
        std::memcpy(&Value, Block.Bytes.data() + (Word - Begin), sizeof Value);
        if (const BlockRange *Target = BlockHolding(KeptRanges_, Value)) {
          Block.Targets.push_back(Target->Index);
        }
      }
    }
    Handles_ = HandleDatabase();
    Events_ = Boot.EventCount();
    PackageLists_ = PackageListCount();
    Variables_ = VariableList();
    for (size_t Index = 0; Index < Variables_.size(); Index++) {
      Saved_.emplace(VariableKey{Variables_[Index].Guid, Variables_[Index].Name}, Index);
    }
  }

  // The static data is start-up's again (each run puts it back), so the
  // tear-down and the destructors free what start-up and the constructors
  // allocated.
  ~Fixture() {
    auto &Boot = Platform_->Boot();
    HostMachineBind(Platform_->Vm().Ops());
    ShellTearDown(Image_);
    RunLibraryDestructors(Image_, Platform_->Table());
    gKept.clear();
    Boot.UninstallProtocolInterface(Image_, &gEfiLoadedImageProtocolGuid, &LoadedImage_);
    Boot.UninstallProtocolInterface(VolumeHandle_, &gEfiDevicePathProtocolGuid, VolumePath_);
    Boot.FreePool(VolumePath_);
    Boot.UninstallProtocolInterface(VolumeHandle_, &gEfiSimpleFileSystemProtocolGuid, Volume_->Protocol());
    Console_->Detach(Platform_->Table());
  }

  // Runs one script; false when the state it left cannot be put back in
  // place (the caller then makes a new fixture).
  bool Run(const uint8_t *Data, size_t Size) {
    auto &Boot = Platform_->Boot();
    // A fresh volume with the script in place of the last one.
    auto Old = std::move(Volume_);
    Mount();
    PutScript(*Volume_, Data, Size);
    Boot.ReinstallProtocolInterface(VolumeHandle_, &gEfiSimpleFileSystemProtocolGuid, Old->Protocol(),
                                    Volume_->Protocol());
    Old.reset();
    // The console in its first mode, cleared, with the default attribute.
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console_->Out().Protocol();
    Out->Reset(Out, FALSE);

    HostMachineBind(Platform_->Vm().Ops());
    gBoot = Boot.Table();
    // A Ctrl-C that ended the last run is not pending for this one.
    gBoot->CheckEvent(ExecutionBreak_);
    gRealAllocatePool = gBoot->AllocatePool;
    gAllocations = 0;
    gBoot->AllocatePool = CountingAllocatePool;
    gRealCheckEvent = gBoot->CheckEvent;
    gSteps = 0;
    gBoot->CheckEvent = CountingCheckEvent;
    gRealFreePool = gBoot->FreePool;
    gBoot->FreePool = KeepingFreePool;
    gRealFreePages = gBoot->FreePages;
    gBoot->FreePages = KeepingFreePages;
    EFI_RUNTIME_SERVICES *Runtime = Platform_->Table()->RuntimeServices;
    const EFI_RESET_SYSTEM RealReset = Runtime->ResetSystem;
    Runtime->ResetSystem = IgnoreReset;
    gRealSetVariable = Runtime->SetVariable;
    gWritten.clear();
    gWroteOtherGuid = false;
    Runtime->SetVariable = CountingSetVariable;
    ShellRunStartupFile();
    // The handle parsing library registers its strings' package list when
    // it first needs it and keeps it until its destructor, which (as its
    // constructor makes nothing) puts it back as start-up left it.
    HandleParsingLibDestructor(Image_, Platform_->Table());
    Runtime->SetVariable = gRealSetVariable;
    gBoot->FreePool = gRealFreePool;
    gBoot->FreePages = gRealFreePages;
    Runtime->ResetSystem = RealReset;
    gBoot->AllocatePool = gRealAllocatePool;
    gBoot->CheckEvent = gRealCheckEvent;
    CheckNothingLeft();
    for (uint32_t Chunk : ChangedChunks_) {
      CopyStaticData(reinterpret_cast<uint64_t *>(__shell_state_start) + Chunk * kChunkWords,
                     StaticData_.data() + Chunk * kChunkWords, kChunkWords);
    }
    return RestoreVariables();
  }

 private:
  // Mounts an empty volume on Disk_ (whose device refuses any access beyond
  // its end): what the last one wrote is put back first.
  void Mount() {
    static const std::vector<uint8_t> Empty = EmptyVolume();
    if (Disk_.size() != Empty.size()) {
      Disk_ = Empty;
    } else {
      for (const auto &[First, End] : DiskWritten_) {
        std::memcpy(Disk_.data() + First, Empty.data() + First, End - First);
      }
    }
    DiskWritten_.clear();
    std::string Error;
    Volume_ = host::FatVolume::Mount(MemoryDevice(Disk_, DiskWritten_), Error);
    if (!Volume_) {
      Fail("the empty volume does not mount: " + Error);
    }
  }

  // Whether Block is zero pages of private memory, which discarding puts
  // back (tried once: a page is written, discarded and must read as zero).
  static bool DiscardsToZero(const host::MemoryAllocation &Block) {
    auto *Bytes = reinterpret_cast<uint8_t *>(Block.Address);
    if (Block.What != host::MemoryAllocation::Kind::Pages || Block.Address % EFI_PAGE_SIZE != 0 || Block.Size == 0 ||
        Bytes[0] != 0 || std::memcmp(Bytes, Bytes + 1, Block.Size - 1) != 0) {
      return false;
    }
    Bytes[0] = 1;
    if (madvise(Bytes, Block.Size, MADV_DONTNEED) != 0 || Bytes[0] != 0) {
      Bytes[0] = 0;
      return false;
    }
    return true;
  }

  // Ends the process when the run left something behind, and puts the
  // pool blocks of the starting state back as they were: a block the run
  // freed comes back, and a block it made that the Shell's state reaches is
  // freed (the state that reaches it goes back to what it was).
  void CheckNothingLeft() {
    auto &Boot = Platform_->Boot();
    for (const std::string &Fault : Boot.TakeFaults()) {
      Fail("the platform refused: " + Fault);
    }
    // The blocks the run made and did not free, oldest first: each must be
    // pool that the Shell's state reaches. A block of the starting state
    // that it reached then must be reached still, unless the run freed it.
    const std::vector<host::MemoryAllocation> Made = Boot.Outstanding(Mark_);
    std::vector<BlockRange> Ranges = KeptRanges_;
    std::vector<uint8_t> Reached(Blocks_.size() + Made.size(), kNotReached);
    for (const KeptBlock &Each : gKept) {
      if (Each.Freed) {
        Reached[Each.Index] = kNotScanned;
      }
    }
    const size_t Kept = Ranges.size();
    for (size_t Index = 0; Index < Made.size(); Index++) {
      // A block of no bytes is reached by a pointer to where it begins.
      if (Made[Index].What == host::MemoryAllocation::Kind::Pool) {
        Ranges.push_back({Made[Index].Address, Made[Index].Address + std::max<uint64_t>(Made[Index].Size, 1),
                          Blocks_.size() + Index});
      }
    }
    const auto ByAddress = [](const BlockRange &Left, const BlockRange &Right) { return Left.Begin < Right.Begin; };
    std::sort(Ranges.begin() + Kept, Ranges.end(), ByAddress);
    std::inplace_merge(Ranges.begin(), Ranges.begin() + Kept, Ranges.end(), ByAddress);
    // The static data's pieces that the run left as they were reach what
    // they reached before; the others are scanned.
    ChangedChunks_.clear();
    ChangedChunks(reinterpret_cast<const uint64_t *>(__shell_state_start), StaticData_.data(), StaticData_.size(),
                  ChangedChunks_);
    std::vector<uint8_t> Changed(StaticData_.size() / kChunkWords, 0);
    std::vector<size_t> ToScan;
    for (uint32_t Chunk : ChangedChunks_) {
      Changed[Chunk] = 1;
      ScanForPointers(reinterpret_cast<const uint64_t *>(__shell_state_start) + Chunk * kChunkWords, kChunkWords,
                      Ranges, Reached, ToScan);
    }
    for (const auto &[Word, Index] : StaticRoots_) {
      if (Changed[Word / kChunkWords] == 0 && Reached[Index] == kNotReached) {
        Reached[Index] = kReached;
        ToScan.push_back(Index);
      }
    }
    // A block of the starting state whose bytes the run left alone points
    // where it pointed then.
    Unchanged_.assign(Blocks_.size(), kNotCompared);
    FollowPointers(Ranges, RangesByIndex(Ranges, Reached.size()), Reached, ToScan,
                   [this](size_t Index) -> const std::vector<size_t> * {
                     if (Index >= Blocks_.size() || Blocks_[Index].Discard) {
                       return nullptr;
                     }
                     const SavedBlock &Block = Blocks_[Index];
                     if (Unchanged_[Index] == kNotCompared) {
                       Unchanged_[Index] = std::memcmp(reinterpret_cast<const void *>(Block.Allocation.Address),
                                                       Block.Bytes.data(), Block.Bytes.size()) == 0
                                               ? kSame
                                               : kChanged;
                     }
                     return Unchanged_[Index] == kSame ? &Block.Targets : nullptr;
                   });
    std::string Leaks;
    for (size_t Index = 0; Index < Blocks_.size(); Index++) {
      if (Blocks_[Index].Reached && Reached[Index] == kNotReached) {
        Leaks += LeakLine(Blocks_[Index].Allocation, ", which the Shell's state reached before the run");
      }
    }
    for (size_t Index = 0; Index < Made.size(); Index++) {
      if (Made[Index].What != host::MemoryAllocation::Kind::Pool || Reached[Blocks_.size() + Index] != kReached) {
        Leaks += LeakLine(Made[Index], "");
      }
    }
    if (!Leaks.empty()) {
      Fail("the run left memory allocated:\n" + Leaks);
    }
    for (const host::MemoryAllocation &Each : Made) {
      Boot.FreePool(reinterpret_cast<VOID *>(Each.Address));
    }
    for (KeptBlock &Each : gKept) {
      if (Each.Freed) {
        ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(Each.Address), Each.Size);
        Each.Freed = false;
      }
    }
    for (size_t Index = 0; Index < Blocks_.size(); Index++) {
      const SavedBlock &Each = Blocks_[Index];
      void *Address = reinterpret_cast<void *>(Each.Allocation.Address);
      if (Each.Discard) {
        madvise(Address, Each.Allocation.Size, MADV_DONTNEED);
      } else if (Unchanged_[Index] != kSame) {
        std::memcpy(Address, Each.Bytes.data(), Each.Bytes.size());
      }
    }
    if (Boot.EventCount() != Events_) {
      Fail("the run left " + std::to_string(Boot.EventCount() - Events_) + " events");
    }
    EFI_SYSTEM_TABLE *Table = Platform_->Table();
    if (Table->ConOut != ConOut_ || Table->ConIn != ConIn_ || Table->StdErr != StdErr_) {
      Fail("the run left other consoles in the system table");
    }
    if (PackageListCount() != PackageLists_) {
      Fail("the run left HII package lists");
    }
    const auto Handles = HandleDatabase();
    if (Handles != Handles_) {
      std::string Text = "the handle database changed:";
      for (const auto &[Handle, Protocols] : Handles) {
        if (std::find(Handles_.begin(), Handles_.end(), HandleEntry{Handle, Protocols}) == Handles_.end()) {
          for (const auto &Protocol : Protocols) {
            Text += "\n  " + GuidText(Protocol.Guid) + " on a handle";
          }
        }
      }
      Fail(Text);
    }
  }

  // Puts the variables back as they were; false when one cannot be.
  bool RestoreVariables() {
    if (gWritten.empty()) {
      return true;
    }
    host::Variables &Vars = Platform_->Vars();
    // Most runs only write variables of the Shell's own (lasterror above
    // all) and delete none that was there before: the new ones are
    // deleted, which leaves the others in their order, and the old ones
    // get their value back in place.
    bool InPlace = !gWroteOtherGuid;
    for (const auto &[Key, Deleted] : gWritten) {
      InPlace = InPlace && !(Deleted && Saved_.contains(Key));
    }
    for (auto Each = gWritten.begin(); InPlace && Each != gWritten.end(); ++Each) {
      const VariableKey &Key = Each->first;
      const auto Old = Saved_.find(Key);
      const Variable *Was = Old != Saved_.end() ? &Variables_[Old->second] : nullptr;
      // The name, GUID and value from the program's own data, which the
      // platform's checks of a caller's memory know without asking the
      // kernel.
      static char16_t Name[1024];
      static EFI_GUID Guid;
      static uint8_t Data[4096];
      const bool NameFits = Key.Name.size() < std::size(Name);
      if (NameFits) {
        std::copy(Key.Name.begin(), Key.Name.end(), Name);
        Name[Key.Name.size()] = 0;
      }
      Guid = Key.Guid;
      const char16_t *NameAt = NameFits ? Name : Key.Name.c_str();
      if (Was == nullptr) {
        const EFI_STATUS Status = Vars.SetVariable(NameAt, &Guid, 0, 0, nullptr);
        InPlace = Status == EFI_SUCCESS || Status == EFI_NOT_FOUND;
      } else {
        const bool DataFits = Was->Data.size() <= sizeof Data;
        if (DataFits) {
          std::copy(Was->Data.begin(), Was->Data.end(), Data);
        }
        InPlace = Vars.SetVariable(NameAt, &Guid, Was->Attributes, Was->Data.size(),
                                   DataFits ? Data : const_cast<uint8_t *>(Was->Data.data())) == EFI_SUCCESS;
      }
    }
    if (InPlace) {
      return true;
    }
    std::vector<Variable> Now = VariableList();
    if (Now == Variables_) {
      return true;
    }
    for (const Variable &Each : Now) {
      if (std::find(Variables_.begin(), Variables_.end(), Each) == Variables_.end()) {
        Vars.SetVariable(Each.Name.c_str(), &Each.Guid, 0, 0, nullptr);
      }
    }
    for (const Variable &Each : Variables_) {
      if (std::find(Now.begin(), Now.end(), Each) == Now.end()) {
        Vars.SetVariable(Each.Name.c_str(), &Each.Guid, Each.Attributes, Each.Data.size(),
                         const_cast<uint8_t *>(Each.Data.data()));
      }
    }
    return VariableList() == Variables_;
  }

  // Every handle with its protocols and interfaces; the volume's handle
  // (whose file system is a new one every run) as its protocols only.
  std::vector<HandleEntry> HandleDatabase() {
    auto &Boot = Platform_->Boot();
    std::vector<HandleEntry> Entries;
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (Boot.LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles) != EFI_SUCCESS) {
      return Entries;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      EFI_GUID **Guids = nullptr;
      UINTN GuidCount = 0;
      HandleEntry Entry{Handles[Index], {}};
      if (Boot.ProtocolsPerHandle(Handles[Index], &Guids, &GuidCount) == EFI_SUCCESS) {
        for (UINTN Which = 0; Which < GuidCount; Which++) {
          VOID *Interface = nullptr;
          if (Handles[Index] != VolumeHandle_) {
            Boot.HandleProtocol(Handles[Index], Guids[Which], &Interface);
          }
          Entry.second.push_back({*Guids[Which], Interface});
        }
        Boot.FreePool(Guids);
      }
      std::sort(Entry.second.begin(), Entry.second.end());
      Entries.push_back(std::move(Entry));
    }
    Boot.FreePool(Handles);
    std::sort(Entries.begin(), Entries.end());
    return Entries;
  }

  UINTN PackageListCount() {
    UINTN Size = 0;
    EFI_HII_DATABASE_PROTOCOL *Database = Hii_->Database();
    Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
    return Size / sizeof(EFI_HII_HANDLE);
  }

  std::vector<Variable> VariableList() {
    host::Variables &Vars = Platform_->Vars();
    std::vector<Variable> List;
    // Names and values are read into the program's own data, which the
    // platform's checks of a caller's memory know without asking the
    // kernel (it is asked about heap memory, twice for every variable); a
    // longer one into the heap.
    static char16_t ShortName[1024];
    static uint8_t ShortData[4096];
    std::vector<CHAR16> LongName;
    CHAR16 *Name = ShortName;
    UINTN NameRoom = std::size(ShortName);
    Name[0] = 0;
    EFI_GUID Guid{};
    for (;;) {
      UINTN NameSize = NameRoom * sizeof(CHAR16);
      EFI_STATUS Status = Vars.GetNextVariableName(&NameSize, Name, &Guid);
      if (Status == EFI_BUFFER_TOO_SMALL) {
        // A larger buffer that carries the last name over.
        std::vector<CHAR16> Larger(NameSize / sizeof(CHAR16) + 1, 0);
        std::copy(Name, Name + NameRoom, Larger.begin());
        LongName = std::move(Larger);
        Name = LongName.data();
        NameRoom = LongName.size();
        continue;
      }
      if (Status != EFI_SUCCESS) {
        break;
      }
      Variable Each{std::u16string(Name), Guid, 0, {}};
      UINTN DataSize = sizeof ShortData;
      Status = Vars.GetVariable(Name, &Guid, &Each.Attributes, &DataSize, ShortData);
      if (Status == EFI_SUCCESS) {
        Each.Data.assign(ShortData, ShortData + DataSize);
      } else if (Status == EFI_BUFFER_TOO_SMALL) {
        Each.Data.resize(DataSize);
        Vars.GetVariable(Name, &Guid, &Each.Attributes, &DataSize, Each.Data.data());
      }
      List.push_back(std::move(Each));
    }
    return List;
  }

  std::unique_ptr<host::Platform> Platform_;
  std::unique_ptr<host::PcdStandIn> Pcd_;
  std::unique_ptr<host::HiiServices> Hii_;
  EndlessKeys Keys_;
  std::unique_ptr<host::Consoles> Console_;
  std::vector<uint8_t> Disk_;
  WrittenRanges DiskWritten_;
  std::unique_ptr<host::FatVolume> Volume_;
  uint8_t *VolumePath_ = nullptr;
  EFI_HANDLE VolumeHandle_ = nullptr;
  std::u16string CommandLine_ = u"Shell.efi -nomap -noversion -exit fs0:\\fuzz.nsh";
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage_{};
  EFI_HANDLE Image_ = nullptr;
  // The Shell's execution break and the consoles in the system table once
  // it started.
  EFI_EVENT ExecutionBreak_ = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut_ = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn_ = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr_ = nullptr;
  uint64_t Mark_ = 0;
  // A pool block or pages allocated before the runs, and what they held.
  struct SavedBlock {
    host::MemoryAllocation Allocation;
    std::vector<uint8_t> Bytes;
    // Zero pages that the kernel gives back as zero when discarded (only
    // the pages a run touched cost anything).
    bool Discard;
    // Whether the Shell's static data reached it then: such a block must
    // still be reached after a run that did not free it.
    bool Reached;
    // The numbers of the blocks its words pointed to then.
    std::vector<size_t> Targets;
  };
  // Whether a run left a saved block's bytes as they were, once compared.
  enum : uint8_t { kNotCompared, kSame, kChanged };
  std::vector<uint8_t> Unchanged_;
  std::vector<SavedBlock> Blocks_;
  // The pool blocks of Blocks_ by address (gKept's).
  std::vector<BlockRange> KeptRanges_;
  std::vector<uint64_t> StaticData_;
  // The words of StaticData_ that point into a block of Blocks_, and the
  // block's number; the pieces of the static data a run changed.
  std::vector<std::pair<size_t, size_t>> StaticRoots_;
  std::vector<uint32_t> ChangedChunks_;
  std::vector<HandleEntry> Handles_;
  size_t Events_ = 0;
  UINTN PackageLists_ = 0;
  std::vector<Variable> Variables_;
  // The variables' keys, each with its place in Variables_.
  std::map<VariableKey, size_t, VariableKeyOrder> Saved_;
};

}  // namespace

// Options this target runs with unless the command line gives them:
// - libFuzzer's own leak check runs when an input made more heap
//   allocations than it freed, which every run here does: the platform
//   holds the records of closed events and handles back from the heap for a
//   while. The fixture checks every run exactly for what the Shell can leave
//   (the sanitizer's check at exit still runs), so the per-input check is
//   off.
// - The entropic scheduler keeps a count for every feature an input
//   touches; a whole script touches tens of thousands, and with the
//   scenarios' scripts as seeds that count took more time than the scripts
//   (the plain scheduler reaches the same coverage in the same time).
// The address sanitizer holds freed memory back (its quarantine) so that
// a use after the free is caught: a run frees a few megabytes at most, and
// its default of 256 MiB made every run for the first thousands touch
// fresh pages (a fault and a fill for each). It also keeps where each block
// was allocated and freed: a script allocates hundreds of blocks, and
// walking and storing the default 30 frames of each took an eighth of the
// time (eight frames take half that). Eight frames reach from the allocator
// through the platform's pool and the allocation library to the Shell's
// function and its caller; to see whole stacks, run a found input again with
// ASAN_OPTIONS=malloc_context_size=30 (the environment's ASAN_OPTIONS come
// after these).
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
  return "quarantine_size_mb=32:malloc_context_size=8";
}

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv) {
  host::AddFuzzerDefaults(Argc, Argv, {"-detect_leaks=0", "-entropic=0"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kLargestScript) {
    return 0;
  }
  static std::unique_ptr<Fixture> Shell = std::make_unique<Fixture>();
  if (!Shell->Run(Data, Size)) {
    Shell.reset();
    Shell = std::make_unique<Fixture>();
  }
  return 0;
}
