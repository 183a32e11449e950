// The firmware image that QEMU maps below 4 GiB with -bios: the volumes one
// after the other, the reset-vector block (4 KiB) at the very top, and the
// front padded with 0xFF to a multiple of 64 KiB. The block's volume table
// tells the reset-vector code what to copy where and where the PEI
// foundation's entry point lies. A volume's free space at its end (0xFF
// bytes) is left out of the image: its table entry gives the bytes to copy
// and then the bytes to write as 0xFF, so that RAM holds the whole volume
// (QEMU then reads, maps and copies megabytes less at every start).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qemuimage {

using Bytes = std::vector<uint8_t>;

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint64_t kResetBlockSize = 0x1000;
inline constexpr uint64_t kTableOffset = 0xF80;
inline constexpr uint32_t kTableSignature = 0x5456525A;  // "ZRVT"
inline constexpr size_t kMaxCopies = 4;

// One volume: its bytes and the RAM address it runs at.
struct Volume {
  Bytes Data;
  uint64_t Address = 0;
};

// The entry point of the PEI core file (type 4) of a firmware volume that
// lies at Address: the PE32 or TE image in it must have been rebased to run
// where it lies. Throws Error with the reason when there is none.
uint64_t FoundationEntry(std::span<const uint8_t> Volume, uint64_t Address);

// The whole image: Volumes[0] is the boot firmware volume (it holds the
// foundation); ResetBlock the assembled block with an empty table. Each
// volume's table entry: {address in the flash, RAM address, bytes stored
// (a multiple of 8), bytes of 0xFF after them}. Throws
// Error on a volume that cannot be copied (size not a multiple of 8, RAM
// address at or above 4 GiB, too many volumes) or a wrong block.
Bytes BuildImage(const std::vector<Volume> &Volumes, std::span<const uint8_t> ResetBlock);

// An image of the reset-vector block alone, at the top of 64 KiB: for a block
// that needs no volume. Throws Error on a wrong block.
Bytes BareImage(std::span<const uint8_t> ResetBlock);

}  // namespace qemuimage
