// The serial ports of the host platform: 16550-like ports behind the serial
// I/O protocol, each on its own handle with an ACPI device path (PNP0501 and
// its number). Their line settings are kept as an image sets them; what is
// written is kept, and nothing ever arrives.
#pragma once

#include <HostBootServices.h>
#include <Protocol/SerialIo.h>
#include <Uefi.h>

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

class SerialPorts {
 public:
  // Installs Count ports on new handles.
  SerialPorts(BootServices &Boot, size_t Count);
  ~SerialPorts();
  SerialPorts(const SerialPorts &) = delete;
  SerialPorts &operator=(const SerialPorts &) = delete;

  struct Port {
    EFI_SERIAL_IO_PROTOCOL Protocol{};
    SERIAL_IO_MODE Mode{};
    std::array<uint8_t, 35> Path{};  // ACPI node, UART node and end node
    EFI_HANDLE Handle = nullptr;
    std::string Written;
  };
  const Port &At(size_t Index) const { return *Ports_.at(Index); }

 private:
  BootServices &Boot_;
  std::vector<std::unique_ptr<Port>> Ports_;
};

}  // namespace host
