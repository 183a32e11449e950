// hostvm's exit statuses. A run that ends with its image's return gives the
// low byte of that status (a UEFI error or warning gives its number, below
// 64); the runner's own endings have statuses of their own above that range,
// each told from every other.
#pragma once

namespace host {

enum HostExitStatus : int {
  // The command line is wrong.
  kExitUsage = 100,
  // The platform, a device, a file or the image could not be set up or loaded.
  kExitSetUp = 101,
  // The scripted keys ran out while the system waits for a key.
  kExitKeysExhausted = 102,
  // The system waits for an event that nothing can signal.
  kExitStuck = 103,
  // The watchdog timer expired.
  kExitWatchdog = 104,
  // A machine exception: a fault of an image's own code, or a pointer handed
  // to a service that no memory backs.
  kExitMachineException = 105,
  // An image reset the machine.
  kExitReset = 106,
  // An operating-system loader exited boot services and took the machine.
  kExitTakenOver = 107,
  // A sanitizer found a fault of the platform itself.
  kExitSanitizer = 108,
  // The processor halted in the PEI phase (hostvm boot).
  kExitHalted = 109,
  // An S3 resume left the firmware for the operating system's waking vector
  // (hostvm boot).
  kExitWakingVector = 110,
};

}  // namespace host
