// The table through which a host image's machine layer reaches the host
// platform's machine model. The runner hands it to every image it loads
// (HostMachineBind); a unit test binds it directly. Plain C types only: this
// is the one header that system code and the host platform share.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct HOST_MACHINE_OPS {
  void    *Context;
  uint32_t (*IoRead)(void *Context, uint16_t Port, uint8_t Width);
  void     (*IoWrite)(void *Context, uint16_t Port, uint8_t Width, uint32_t Value);
  // Count values of Width bytes each, little-endian one after the other at
  // Buffer, written to one port (rep outs); null: one IoWrite each.
  void     (*IoWriteFifo)(void *Context, uint16_t Port, uint8_t Width, uint64_t Count, const void *Buffer);
  uint64_t (*MmioRead)(void *Context, uint64_t Address, uint8_t Width);
  void     (*MmioWrite)(void *Context, uint64_t Address, uint8_t Width, uint64_t Value);
  void     (*Cpuid)(void *Context, uint32_t Leaf, uint32_t SubLeaf, uint32_t Registers[4]);
  uint64_t (*ReadMsr)(void *Context, uint32_t Index);
  void     (*WriteMsr)(void *Context, uint32_t Index, uint64_t Value);
  // Control registers 0, 2, 3 and 4.
  uint64_t (*ReadCr)(void *Context, uint8_t Number);
  void     (*WriteCr)(void *Context, uint8_t Number, uint64_t Value);
  // Descriptor-table registers: Which is 'I' (IDT) or 'G' (GDT).
  void     (*ReadDescriptor)(void *Context, char Which, uint16_t *Limit, uint64_t *Base);
  void     (*WriteDescriptor)(void *Context, char Which, uint16_t Limit, uint64_t Base);
  bool     (*GetInterruptFlag)(void *Context);
  void     (*SetInterruptFlag)(void *Context, bool Enabled);
  uint64_t (*ReadTsc)(void *Context);
  // Cache control and halt: recorded by the model, otherwise no effect;
  // Halt lets the virtual clock run to its next event.
  void     (*CacheOperation)(void *Context, char Operation);
  void     (*Halt)(void *Context);
  // A spin-wait hint: lets a virtual clock advance while code polls.
  void     (*Pause)(void *Context);
  // What follows a failed assertion: a breakpoint trap, or the wait for a
  // debugger. Returns to the caller when the test lets it go on.
  void     (*Breakpoint)(void *Context);
  void     (*WaitForDebugger)(void *Context);
  // Memory at physical addresses: false, and nothing copied, where the model
  // has no memory (or, for writes, none that may be changed).
  bool     (*MemoryRead)(void *Context, uint64_t Address, void *Buffer, uint64_t Length);
  bool     (*MemoryWrite)(void *Context, uint64_t Address, const void *Buffer, uint64_t Length);
  // Control leaves the firmware for an operating system's waking vector, in
  // 32-bit protected mode or real mode (Mode 32 or 16); does not return.
  void     (*WakingVector)(void *Context, uint64_t Vector, uint8_t Mode);
  // Whether a device claims Width bytes of MMIO at Address: a PE32+ image's
  // load or store there, which faults in the process, is performed on the
  // device instead. Null: no image access is taken for MMIO.
  bool     (*MmioClaimed)(void *Context, uint64_t Address, uint8_t Width);
};

// Exported by every host image and called by the loader before its entry
// point; also linked into unit tests.
extern "C" void HostMachineBind(const HOST_MACHINE_OPS *Ops);

// The C library's block functions, for the host images built without one
// (the optimised builds, whose runner is linked statically): such an image
// exports HostImageRuntimeBind, which the loader calls first. FeatureLeaf is
// the C library's record of the processor's features (what
// <sys/platform/x86.h> reads), so that the image's machine layer picks its
// block compare without asking the processor.
struct HOST_BLOCK_FUNCTIONS {
  void *(*Copy)(void *Destination, const void *Source, size_t Length);
  void *(*Move)(void *Destination, const void *Source, size_t Length);
  void *(*Fill)(void *Buffer, int Value, size_t Length);
  const void *(*FeatureLeaf)(unsigned int Leaf);
};
extern "C" void HostImageRuntimeBind(const HOST_BLOCK_FUNCTIONS *Functions);

// The machine layer's block compares that this processor can run: Index 0
// the one every x86-64 processor has, then the ones on wider vectors (1 on
// 32-byte vectors, 2 on 512-bit ones), then 3 the 32-byte one in assembly;
// NULL for one the processor lacks and past the last (3). The first compare
// picks 2, else 3, else the widest of the first two (in the sanitizer builds
// always the widest of the first two); unit tests check each.
using HOST_BLOCK_COMPARE = int64_t (*)(const void *Destination, const void *Source, uint64_t Length);
extern "C" HOST_BLOCK_COMPARE HostMachineCompareVariant(unsigned Index);

// The machine layer's copy of 32 to 512 bytes and fill of 65 to 512 that go
// with the compare at Index (2: on the 512-bit vector extensions, 3: on
// 32-byte vectors), or NULL where the processor lacks what that compare
// needs and for the other Index values. MachineCopyMedium and
// MachineFillMedium go on into them once the first compare, copy or fill has
// chosen that compare; unit tests check them whatever was chosen.
using HOST_BLOCK_COPY = void *(*)(void *Destination, const void *Source, uint64_t Length);
using HOST_BLOCK_FILL = void *(*)(void *Buffer, uint64_t Length, uint8_t Value);
extern "C" HOST_BLOCK_COPY HostMachineCopyMediumVariant(unsigned Index);
extern "C" HOST_BLOCK_FILL HostMachineFillMediumVariant(unsigned Index);
