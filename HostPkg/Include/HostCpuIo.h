// The CPU I/O 2 protocol of the host platform, over a machine model.
#pragma once

#include <HostMachine.h>
#include <Protocol/CpuIo2.h>
#include <Uefi.h>

namespace host {

// The protocol instance, bound to Vm (one machine at a time).
EFI_CPU_IO2_PROTOCOL *CpuIo2Protocol(Machine &Vm);

}  // namespace host
