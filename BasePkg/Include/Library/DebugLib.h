// Debug messages and assertions. Messages go to the debug console port as
// ASCII, byte by byte; a message prints only when its level shares a bit with
// the fixed print mask, and a disabled level evaluates none of its arguments.
#pragma once

#include <Base.h>

// Message levels.
#define DEBUG_INIT     0x00000001u
#define DEBUG_WARN     0x00000002u
#define DEBUG_LOAD     0x00000004u
#define DEBUG_FS       0x00000008u
#define DEBUG_POOL     0x00000010u
#define DEBUG_PAGE     0x00000020u
#define DEBUG_INFO     0x00000040u
#define DEBUG_DISPATCH 0x00000080u
#define DEBUG_VARIABLE 0x00000100u
#define DEBUG_BM       0x00000400u
#define DEBUG_BLKIO    0x00001000u
#define DEBUG_NET      0x00004000u
#define DEBUG_UNDI     0x00010000u
#define DEBUG_LOADFILE 0x00020000u
#define DEBUG_EVENT    0x00080000u
#define DEBUG_GCD      0x00100000u
#define DEBUG_CACHE    0x00200000u
#define DEBUG_VERBOSE  0x00400000u
#define DEBUG_ERROR    0x80000000u

// The fixed print mask.
#define DEBUG_PRINT_MASK 0x8000004Fu

// Formats Format (ASCII) into a 256-byte buffer and writes it to the debug
// port, when Level shares a bit with the print mask.
EFIAPI VOID DebugMessage(UINTN Level, const CHAR8 *Format, ...);
// Reports "ASSERT <file>(<line>): <description>\n" on the debug port, then
// does what this image does after a failed assertion (trap or wait).
EFIAPI VOID ReportAssertFailure(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);
// Waits on a volatile zero value; returns only when a debugger changes it.
EFIAPI VOID SpinForever();

EFIAPI BOOLEAN IsAssertEnabled();
EFIAPI BOOLEAN IsDebugMessageEnabled();
EFIAPI BOOLEAN IsDebugCodeEnabled();

// What this image does after reporting a failed assertion; each image links
// exactly one of the policies (breakpoint trap, SpinForever, inline wait).
VOID DebugAfterAssert();

// Tells at compile time whether a level prints, so that a call whose level
// never prints is left out with its arguments.
#define DEBUG_LEVEL_PRINTS(Level) ((((UINTN)(Level)) & DEBUG_PRINT_MASK) != 0)

#define _DEBUG_MESSAGE(Level, ...)            \
  do {                                        \
    if (DEBUG_LEVEL_PRINTS(Level)) {          \
      DebugMessage((Level), __VA_ARGS__);     \
    }                                         \
  } while (FALSE)

// DEBUG ((Level, "format", arguments)).
#define DEBUG(Expression)                     \
  do {                                        \
    if (IsDebugMessageEnabled()) {            \
      _DEBUG_MESSAGE Expression;              \
    }                                         \
  } while (FALSE)

// An assertion site: the report carries the expression's text exactly as it
// is written at the site, so sites write it the way reports must read.
#define ASSERT(Expression)                                        \
  do {                                                            \
    if (IsAssertEnabled()) {                                      \
      if (!(Expression)) {                                        \
        ReportAssertFailure(__FILE__, __LINE__, #Expression);     \
      }                                                           \
    }                                                             \
  } while (FALSE)

// An assertion whose caller goes on with an error path: reports like ASSERT
// when Expression is false and yields whether it held. The expression is
// always evaluated, so the error path is taken even with assertions off.
inline BOOLEAN DebugAssertHolds(bool Holds, const CHAR8 *FileName, UINTN LineNumber,
                                const CHAR8 *Description) {
  if (!Holds && IsAssertEnabled()) {
    ReportAssertFailure(FileName, LineNumber, Description);
  }
  return Holds ? TRUE : FALSE;
}
#define ASSERT_HOLDS(Expression) \
  DebugAssertHolds(static_cast<bool>(Expression), __FILE__, __LINE__, #Expression)

#define ASSERT_EFI_ERROR(StatusParameter)                                             \
  do {                                                                                \
    if (IsAssertEnabled()) {                                                          \
      if (RETURN_ERROR(StatusParameter)) {                                            \
        DEBUG((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", (StatusParameter))); \
        ReportAssertFailure(__FILE__, __LINE__, "!EFI_ERROR (Status)");              \
      }                                                                               \
    }                                                                                 \
  } while (FALSE)

#define ASSERT_RETURN_ERROR(StatusParameter)                                             \
  do {                                                                                   \
    if (IsAssertEnabled()) {                                                             \
      if (RETURN_ERROR(StatusParameter)) {                                               \
        DEBUG((DEBUG_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", (StatusParameter))); \
        ReportAssertFailure(__FILE__, __LINE__, "!RETURN_ERROR (Status)");               \
      }                                                                                  \
    }                                                                                    \
  } while (FALSE)

// Code that runs only in debug builds (always, in this system).
#define DEBUG_CODE(Statements)   \
  do {                           \
    if (IsDebugCodeEnabled()) {  \
      Statements                 \
    }                            \
  } while (FALSE)

// A path that must not continue.
#define CPU_DEAD_LOOP() SpinForever()

// Finds the private record that embeds Field at Record, checking its
// signature; a wrong signature fails "CR has Bad Signature".
#define CR(Record, TYPE, Field, TestSignature)                                   \
  ((IsAssertEnabled() && BASE_CR(Record, TYPE, Field)->Signature != (TestSignature)) \
       ? (ReportAssertFailure(__FILE__, __LINE__, "CR has Bad Signature"),          \
          BASE_CR(Record, TYPE, Field))                                             \
       : BASE_CR(Record, TYPE, Field))
