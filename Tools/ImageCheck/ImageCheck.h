// The firmware image checker: what every PE32+ image the firmware build
// produces must be before anything loads it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace imagecheck {

struct Options {
  // The subsystem the image must have (10, 11 or 12); 0 accepts any of them.
  uint16_t Subsystem = 0;
};

// Checks an image: PE32+ for x64, a UEFI subsystem, no imports, relocations
// whenever it holds absolute addresses, 4 KiB sections, a sane file
// alignment, headers and sections inside the file. Returns one line per
// reason for refusal; empty when the image is accepted.
std::vector<std::string> CheckImage(std::span<const uint8_t> File, const Options &Options);

}  // namespace imagecheck
