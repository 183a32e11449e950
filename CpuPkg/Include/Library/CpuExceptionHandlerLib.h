// Handlers for the 32 processor exception vectors of the current IDT: a
// register dump and the faulting image's name on the serial port, then the
// processor stops. Vectors that the reset-vector stage hands off are kept,
// or chained to the handler that was there before.
#pragma once

#include <PiPei.h>
#include <Ppi/VectorHandoffInfo.h>

// The processor's state at the exception, as the UEFI debug support
// protocol defines it for X64.
typedef struct {
  UINT8 Buffer[512];
} EFI_FX_SAVE_STATE_X64;

typedef struct {
  UINT64                ExceptionData;
  EFI_FX_SAVE_STATE_X64 FxSaveState;
  UINT64                Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64                Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64                Rflags;
  UINT64                Ldtr, Tr;
  UINT64                Gdtr[2], Idtr[2];
  UINT64                Rip;
  UINT64                Gs, Fs, Es, Ds, Cs, Ss;
  UINT64                Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64                R8, R9, R10, R11, R12, R13, R14, R15;
} EFI_SYSTEM_CONTEXT_X64;
static_assert(sizeof(EFI_SYSTEM_CONTEXT_X64) == 8 + 512 + 8 * 42, "the X64 system context");

// The context the entry code builds: the system context, then two words the
// handler may set to chain to the handler that was there before.
typedef struct {
  EFI_SYSTEM_CONTEXT_X64 SystemContext;
  UINT64                 ExceptionDataFlag;  // the vector pushed an error code
  UINT64                 OldIdtHandler;      // 0: return to the interrupted code
} EXCEPTION_HANDLER_CONTEXT;

// Installs the stubs for the vectors of the current IDT (at most 32), keeping
// or chaining the vectors of VectorInfo (optional, ended by the last-entry
// attribute). EFI_INVALID_PARAMETER for an attribute above hook-after; then
// no handler is installed.
EFIAPI EFI_STATUS InitializeExceptionHandlers(const EFI_VECTOR_HANDOFF_INFO *VectorInfo);

// What the entry code calls for vector ExceptionType: the dump and a stop,
// or for a handed-off vector the chaining to its previous handler.
EFIAPI VOID HandleCpuException(UINTN ExceptionType, EFI_SYSTEM_CONTEXT_X64 *SystemContext);

// Formats into 256 bytes and writes the text to the 16550 UART at port 0x3F8.
EFIAPI VOID SerialPrint(const CHAR8 *Format, ...);
