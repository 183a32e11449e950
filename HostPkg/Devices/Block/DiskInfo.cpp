// The disk information protocol of a SATA disk: the ATA identify data an
// AHCI controller reads from it.
#include <HostBlockDevices.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace host {
namespace {

// Writes Text into identify words as ATA strings: two characters a word,
// the first in the high byte, padded with blanks.
void PutAtaString(uint8_t *Identify, size_t Word, size_t Words, const std::string &Text) {
  for (size_t Index = 0; Index < Words * 2; Index++) {
    const char Char = Index < Text.size() ? Text[Index] : ' ';
    Identify[Word * 2 + (Index ^ 1)] = static_cast<uint8_t>(Char);
  }
}

EFI_STATUS EFIAPI EntryInquiry(EFI_DISK_INFO_PROTOCOL *, VOID *, UINT32 *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI EntryIdentify(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  return SataDiskInfo::From(This)->Identify(Data, Size);
}
EFI_STATUS EFIAPI EntrySenseData(EFI_DISK_INFO_PROTOCOL *, VOID *, UINT32 *, UINT8 *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI EntryWhichIde(EFI_DISK_INFO_PROTOCOL *, UINT32 *, UINT32 *) { return EFI_UNSUPPORTED; }

}  // namespace

SataDiskInfo::SataDiskInfo(uint16_t Port, uint64_t Blocks) {
  Instance_.Protocol = {gEfiDiskInfoAhciInterfaceGuid, EntryInquiry, EntryIdentify, EntrySenseData, EntryWhichIde};
  Instance_.Owner = this;
  // Words 10-19 serial number, 23-26 firmware revision, 27-46 model,
  // 60-61 and 100-103 the sectors a command can reach.
  char Serial[21];
  std::snprintf(Serial, sizeof(Serial), "HV%018u", static_cast<unsigned>(Port));
  PutAtaString(Identify_.data(), 10, 10, Serial);
  PutAtaString(Identify_.data(), 23, 4, "1.0");
  PutAtaString(Identify_.data(), 27, 20, "HOSTVM HARDDISK");
  const uint32_t Low = Blocks > 0x0FFFFFFF ? 0x0FFFFFFF : static_cast<uint32_t>(Blocks);
  std::memcpy(&Identify_[60 * 2], &Low, sizeof(Low));
  std::memcpy(&Identify_[100 * 2], &Blocks, sizeof(Blocks));
}

SataDiskInfo *SataDiskInfo::From(EFI_DISK_INFO_PROTOCOL *This) { return reinterpret_cast<Instance *>(This)->Owner; }

EFI_STATUS SataDiskInfo::Identify(VOID *Data, UINT32 *Size) {
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Size < Identify_.size() || Data == nullptr) {
    *Size = static_cast<UINT32>(Identify_.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Data, Identify_.data(), Identify_.size());
  *Size = static_cast<UINT32>(Identify_.size());
  return EFI_SUCCESS;
}

}  // namespace host
