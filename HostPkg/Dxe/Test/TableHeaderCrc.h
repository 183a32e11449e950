// What the table tests share: the check that a services table's header
// carries the CRC-32 of its HeaderSize bytes.
#pragma once

#include <Uefi.h>

#include <HostCrc32.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace host {

// Whether a table's header carries the CRC-32 of its HeaderSize bytes.
inline bool HeaderCrcHolds(const void *Table) {
  EFI_TABLE_HEADER Header;
  std::memcpy(&Header, Table, sizeof Header);
  std::vector<uint8_t> Copy(static_cast<const uint8_t *>(Table), static_cast<const uint8_t *>(Table) + Header.HeaderSize);
  std::memset(Copy.data() + OFFSET_OF(EFI_TABLE_HEADER, CRC32), 0, 4);
  return Crc32(Copy) == Header.CRC32;
}

}  // namespace host
