// The pieces of the host platform's PEI phase.
#pragma once

#include <HostLoader.h>
#include <HostPei.h>

#include <PiPei.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/LoadFile.h>
#include <Ppi/ReadOnlyVariable2.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace host {

// Ends the boot in progress from inside the foundation's context (Hobs:
// the HOB list the DXE loader stand-in was given).
[[noreturn]] void EndPeiRun(PeiBootOutcome::Ending How, std::string HobList, const void *Hobs = nullptr);
// Keeps the HOB list that the DXE loader was handed on an S3 resume, for
// the run's outcome when it ends at the waking vector.
void KeepPeiHobList(const void *HobList);
// Keeps the text of the configuration values at the end of PEI, when the
// boot asks for it.
void KeepPeiConfigurationValues(const EFI_PEI_SERVICES **PeiServices);
// The configuration values of the database that the PEI phase's PCD PPI
// serves, as text (PeiBootOutcome::ConfigurationValues).
std::string FormatConfigurationValues(const EFI_PEI_SERVICES **PeiServices);
// Ends it for a reset PPI's request.
[[noreturn]] void EndPeiRunByReset(ResetRequest Request);
// The machine of the boot in progress, and the end of its memory below 4 GiB.
Machine &PeiMachine();
uint64_t PeiMemoryTop();
// Size bytes of the PEI phase's memory for what a PPI hands back: pool when
// it fits a pool block, else pages (which exist only in permanent memory).
// Null when there is none.
void *AllocatePeiOutput(UINTN Size);

// The whole size of the section at Section and the size of its header (4,
// or 8 with the extended size), for a section the foundation has already
// bounded.
inline void SectionExtent(const uint8_t *Section, uint64_t &Size, uint32_t &HeaderSize) {
  Size = SECTION_SIZE(Section);
  HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
  if (IS_SECTION2(Section)) {
    Size = SECTION2_SIZE(Section);
    HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
  }
}

// The data of the first section of Type in an FFS file (that Accept takes,
// when given), within the file's own size; empty when there is none.
std::span<const uint8_t> FileSection(const uint8_t *File, uint64_t Available, uint8_t Type,
                                     bool (*Accept)(std::span<const uint8_t>) = nullptr);
// A host image: a shared object. A file's raw sections may also hold data
// (a configuration database) before its image.
bool IsSharedObject(std::span<const uint8_t> Data);

// The load-file PPI for host images: a file's raw section holds the image
// (a shared object), which is loaded as a fresh copy. Each image is reported
// to the foundation by a PE32+ header of the PPI's own that names the x64
// machine and keeps relocations, for the foundation's checks.
class PeiLoadFile {
 public:
  explicit PeiLoadFile(Machine &Vm);
  PeiLoadFile(const PeiLoadFile &) = delete;
  PeiLoadFile &operator=(const PeiLoadFile &) = delete;

  // The foundation's own image: the PEI core file of the volume.
  std::unique_ptr<LoadedImage> LoadFoundation(const uint8_t *Volume, size_t Size, std::string &Error);
  EFI_PEI_PPI_DESCRIPTOR *Descriptor() { return &Descriptor_; }

 private:
  struct Record {
    EFI_PEI_LOAD_FILE_PPI Ppi;
    PeiLoadFile *Self;
  };
  static EFIAPI EFI_STATUS LoadFile(const EFI_PEI_LOAD_FILE_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                                    EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                    EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);

  Machine &Vm_;
  Record Record_;
  EFI_PEI_PPI_DESCRIPTOR Descriptor_;
  std::vector<std::unique_ptr<LoadedImage>> Images_;
  alignas(8) uint8_t Header_[0x100] = {};
};

// The outside PPIs of a platform, each in a file of its own, added to the
// reset-vector stage's list.
void AddResetPpis(std::vector<EFI_PEI_PPI_DESCRIPTOR> &List);
void AddDecompressPpi(std::vector<EFI_PEI_PPI_DESCRIPTOR> &List);
void AddTestSectionExtractionPpi(std::vector<EFI_PEI_PPI_DESCRIPTOR> &List);
void AddTemporaryRamPpis(std::vector<EFI_PEI_PPI_DESCRIPTOR> &List);

// The read-only variable PPI over one set of variables.
class ReadOnlyVariablePpi {
 public:
  explicit ReadOnlyVariablePpi(const Variables &Vars);
  ReadOnlyVariablePpi(const ReadOnlyVariablePpi &) = delete;
  ReadOnlyVariablePpi &operator=(const ReadOnlyVariablePpi &) = delete;
  EFI_PEI_PPI_DESCRIPTOR Descriptor();

  struct Record {
    EFI_PEI_READ_ONLY_VARIABLE2_PPI Ppi;
    const Variables *Vars;
  };

 private:
  Record Record_;
};

// The PPIs that come from outside the system, as the boot options choose
// them, and the list the reset-vector stage hands over.
class OutsidePpis {
 public:
  explicit OutsidePpis(const PeiBootOptions &Options) : Options_(Options) {}
  const EFI_PEI_PPI_DESCRIPTOR *List(PeiLoadFile &Loader);

 private:
  PeiBootOptions Options_;
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Descriptors_;
  HOST_PLATFORM_LAYOUT_PPI Layout_{};
  std::unique_ptr<ReadOnlyVariablePpi> Variables_;
};

}  // namespace host
