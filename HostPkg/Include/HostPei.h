// The PEI phase on the host platform: a stand-in of the reset-vector stage
// that maps the machine's memory at its physical addresses, puts the boot
// firmware volume at 0x820000 and enters the PEI foundation found in it on
// a stack in temporary RAM; a load-file PPI for host images; and a stand-in
// of the DXE loader that takes the HOB list at the end of PEI.
#pragma once

#include <HostBoard.h>
#include <HostMachine.h>
#include <HostRuntimeServices.h>
#include <HostVariables.h>

#include <HostPlatformLayoutPpi.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The GUID-defined sections of the host platform's test encoding: the data
// as it stands, marked as needing processing, which only the host's
// extraction PPI opens.
#define HOST_PEI_TEST_SECTION_GUID \
  { 0x0D5E7B3A, 0x1F0C, 0x4E55, { 0x8A, 0x2B, 0x7C, 0x3D, 0x9E, 0x4F, 0x1B, 0x01 } }

namespace host {

// The machine's memory, mapped at its physical addresses where the images
// expect it: from 1 MiB to the top of RAM below 4 GiB (at least to
// 0x3000000, where the host's volumes and test modules lie), the
// conventional memory below 1 MiB, and on Xen its information page at
// 0x1000. Pages are taken as they are touched. One object is one machine's
// RAM across its boots: a warm reset keeps what it holds, a cold one clears
// it.
class MachineRam {
 public:
  MachineRam() = default;
  MachineRam(const MachineRam &) = delete;
  MachineRam &operator=(const MachineRam &) = delete;
  ~MachineRam();

  // Maps the memory of a machine whose RAM below 4 GiB ends at Top (once:
  // a later call keeps the first mapping). False with a reason when the
  // process cannot hold it there.
  bool Map(uint64_t Top, bool XenPage, std::string &Error);
  // Whether [Address, + Length) lies in the mapped memory.
  bool Holds(uint64_t Address, uint64_t Length) const;
  // Returns every byte to zero, as after power-on.
  void Clear();
  uint64_t Top() const { return Top_; }
  const std::vector<std::pair<uint64_t, uint64_t>> &Ranges() const { return Ranges_; }

 private:
  bool MapRange(uint64_t Base, uint64_t Size);
  std::vector<std::pair<uint64_t, uint64_t>> Ranges_;
  uint64_t Top_ = 0;
};

// Which of the PPIs that come from outside the system a boot offers.
struct PeiBootOptions {
  // Install the DXE loader stand-in (without it the foundation halts at the
  // end of PEI).
  bool DxeLoader = true;
  // The reset and reset 2 PPIs: a reset ends the run (Ending::Reset).
  bool Reset = false;
  // The decompression PPI: standard-compressed sections can be opened; and
  // the extraction PPI of the test encoding of GUID-defined sections
  // (HOST_PEI_TEST_SECTION_GUID).
  bool Decompress = false;
  // The reset-vector stage's temporary-RAM support and temporary-RAM done
  // PPIs: it moves temporary RAM into permanent memory itself, and fills it
  // with kTemporaryRamGoneByte once the foundation gives it up.
  bool TemporaryRamSupport = false;
  // The read-only variable PPI over these variables (none when null); they
  // must outlive the boot.
  const Variables *Vars = nullptr;
  // The machine's processors by APIC ID, the boot processor first (none:
  // one processor of APIC ID 0), and the BIST result each reports.
  std::vector<uint32_t> ApicIds;
  std::vector<uint32_t> Bist;
  // The processor count the machine's CPUID topology reports (0: all).
  uint32_t ReportedCpus = 0;
  // Where the UART at 0x3F8 writes (exception dumps); nowhere when null.
  std::FILE *Serial = nullptr;
  // The machine: its type, memory, configuration device and Xen variant
  // (its processor count is that of ApicIds).
  BoardConfig Machine;
  // The machine wakes from S3: CMOS register 0x0F holds 0xFE.
  bool S3Resume = false;
  // The DXE phase: called when the DXE loader stand-in is, with the HOB
  // list and the machine's memory as (base, size) ranges, on the runner's
  // stack and with that memory still mapped at its physical addresses (the
  // run then ends as HandedOff once it returns).
  // ConfigurationValues is the text of the values the PEI phase left
  // (PeiBootOutcome::ConfigurationValues).
  std::function<void(const void *HobList, const std::vector<std::pair<uint64_t, uint64_t>> &Memory,
                     const std::string &ConfigurationValues)>
      Dxe;
  // The machine layout handed to the platform module's stand-in (the boot
  // sets it when the image holds a DXE volume).
  std::optional<HOST_PLATFORM_LAYOUT_PPI> Layout;
  // Keep the configuration values at the hand-off to DXE as text
  // (PeiBootOutcome::ConfigurationValues), read through the database's PPI.
  bool ConfigurationValues = false;
  // The machine's RAM when it lasts across boots (a machine that resets);
  // null: this boot maps its own, and it goes at the end of the boot.
  MachineRam *Ram = nullptr;
};

struct PeiBootOutcome {
  enum class Ending {
    NotStarted,  // the image or the memory could not be set up (Error)
    HandedOff,   // the DXE loader stand-in was called (HobList)
    Halted,      // the processor halted
    Reset,       // a reset PPI was called (Reset)
    WakingVector,  // an S3 resume left for the waking vector (WakingVector, HobList)
  };
  Ending How = Ending::NotStarted;
  std::string Error;
  std::optional<ResetRequest> Reset;
  // The HOB list the DXE loader received, as text (FormatHobList), and the
  // configuration values of the PEI phase's database at that moment, as
  // text: "configuration values:" and a line per token (its number, value
  // and size), or "configuration values: no database".
  std::string HobList;
  std::string ConfigurationValues;
  // The operating system's waking vector an S3 resume jumped to, and the
  // mode it was entered in (32: protected mode, 16: real mode).
  uint64_t WakingVector = 0;
  uint8_t WakingVectorMode = 0;
};

// The fixed physical layout of a host boot.
inline constexpr uint64_t kPeiLowMemoryBase = 0x700000;
// The RAM from 1 MiB up is mapped, as the platform module describes it.
inline constexpr uint64_t kPeiRamMapBase = 0x100000;
inline constexpr uint64_t kPeiLowMemorySize = 0x2900000;
// Temporary RAM is the QEMU image's: the fixed firmware area at 0x810000,
// which the platform module reserves on a machine with S3, so that a resume
// leaves the sleeping system's memory alone; the heap below, the stack above.
inline constexpr uint64_t kTemporaryRamBase = 0x810000;
inline constexpr uint64_t kTemporaryRamSize = 0x8000;
inline constexpr uint64_t kTemporaryHeapSize = 0x3000;
// Conventional memory below 1 MiB, where the application processors'
// start-up code goes.
inline constexpr uint64_t kPeiConventionalMemoryBase = 0x80000;
inline constexpr uint64_t kPeiConventionalMemorySize = 0x20000;
// What temporary RAM holds once the foundation has given it up.
inline constexpr uint8_t kTemporaryRamGoneByte = 0xAF;
inline constexpr uint64_t kBootVolumeBase = 0x820000;
// The host flavour's images carry the sanitizers: its boot volume may be
// larger than the 0xE0000 bytes of the firmware flavour's.
inline constexpr uint64_t kBootVolumeMaxSize = 0x1000000;
// A firmware image may hold a DXE volume after the boot volume: it goes
// here, the RAM from it to the top of RAM below 4 GiB is the whole boot's,
// and what lies above the volume's place the PEI phase's permanent memory
// (the layout PPI of the reset-vector stage says so to the platform module's
// stand-in); the machine needs at least 16 MiB there.
inline constexpr uint64_t kDxeVolumeBase = 0x2000000;
inline constexpr uint64_t kDxeVolumeMaxSize = 0x2000000;
inline constexpr uint64_t kBootRamBase = kDxeVolumeBase;
inline constexpr uint64_t kBootPeiMemoryBase = kDxeVolumeBase + kDxeVolumeMaxSize;
inline constexpr uint64_t kBootMinimumTop = kBootPeiMemoryBase + 0x1000000;

// Runs the PEI phase of a host firmware image on Vm until the hand-off to
// DXE (and the DXE phase of Options.Dxe) or a halt. The image is a boot
// firmware volume, or that volume followed by a DXE volume.
PeiBootOutcome BootPei(Machine &Vm, const std::vector<uint8_t> &Image, const PeiBootOptions &Options);

// The HOB list as text, one line per HOB.
std::string FormatHobList(const void *HobList);

}  // namespace host
