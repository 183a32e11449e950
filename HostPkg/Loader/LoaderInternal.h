// What the loader's parts share: one loader per image kind, and the trap that
// sends the privileged instructions of PE32+ images to the machine model.
#pragma once

#include <HostLoader.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace host::detail {

// Sets *Error (when given) and returns nullptr, for the loaders' failures.
std::unique_ptr<LoadedImage> LoadFailure(std::string *Error, std::string Text);

std::unique_ptr<LoadedImage> LoadHostImage(std::span<const uint8_t> File, const HOST_MACHINE_OPS *Ops,
                                           std::string *Error, const char *EntrySymbol = "_ModuleEntryPoint");
std::unique_ptr<LoadedImage> LoadPeImage(std::span<const uint8_t> File, const HOST_MACHINE_OPS *Ops,
                                         std::string *Error);

// Makes port accesses, cli, sti and hlt executed in [Base, Base + Size) go to
// Ops instead of crashing the process; installs the fault handler on first
// use. Returns a slot to release, or -1 when every slot is taken.
int TrapPrivilegedInstructions(uintptr_t Base, size_t Size, const HOST_MACHINE_OPS *Ops);
// Names the image of Slot in the reports of its machine exceptions.
void NameTrap(int Slot, const std::string &Name);
void ReleaseTrap(int Slot);

}  // namespace host::detail
