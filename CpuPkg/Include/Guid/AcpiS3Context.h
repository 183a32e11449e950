// What the DXE phase leaves for an S3 resume: the ACPI S3 context and the
// boot script executor's record, whose addresses lie in lock boxes; the
// record through which the executor returns; the SMM resume record; and
// the names of the lock boxes, HOB and PPI involved.
#pragma once

#include <PiPei.h>
#include <Library/MachineLib.h>

// The lock box that holds the ACPI S3 context's address (8 bytes); also the
// name of the GUID HOB whose data is the EFI_SMRAM_DESCRIPTOR of SMRAM.
inline constexpr EFI_GUID gAcpiS3ContextGuid = {
    0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}};
// The lock box of the ACPI S3 context's own bytes, restored in place.
inline constexpr EFI_GUID gAcpiS3ContextDataGuid = {
    0x0EF98D3A, 0x3E33, 0x497A, {0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38}};
// The lock box that holds the boot script executor record's address.
inline constexpr EFI_GUID gBootScriptExecutorVariableGuid = {
    0x3079818C, 0x46D4, 0x4A73, {0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB}};
// The lock box of the executor's record and code, restored in place.
inline constexpr EFI_GUID gBootScriptExecutorDataGuid = {
    0x79CB58C4, 0xAC51, 0x442F, {0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08}};
// Installed, with no interface, once the boot script has run.
inline constexpr EFI_GUID gBootScriptDonePpiGuid = {
    0x88C9D306, 0x0900, 0x4EB5, {0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89}};

#pragma pack(push, 1)

struct ACPI_S3_CONTEXT {
  UINT64 AcpiFacsTable;          // address of the FACS
  UINT64 IdtrProfile;
  UINT64 S3NvsPageTableAddress;
  UINT64 BootScriptStackBase;
  UINT64 BootScriptStackSize;
  UINT64 S3DebugBufferAddress;
};

struct BOOT_SCRIPT_EXECUTOR_VARIABLE {
  UINT64 BootScriptExecutorEntrypoint;
};

// Handed to the executor, which fills ScriptStatus and RealModeTransfer and
// returns through ReturnEntry on ReturnStack.
struct S3_RESUME_RETURN_STATE {
  UINT16 ReturnSelector;
  UINT64 ScriptStatus;      // non-zero when the script failed
  UINT64 ReturnEntry;
  UINT64 ReturnStack;
  UINT64 RealModeTransfer;  // the executor's routine into a real-mode waking vector
  IA32_DESCRIPTOR SavedIdtr;
};

struct SMM_RESUME_RECORD {
  UINT8 Signature[8];  // "SMMS3_32" or "SMMS3_64"
  UINT64 ResumeEntryPoint;
  UINT64 StackBase;
  UINT64 StackSize;
  UINT64 Cr0;
  UINT64 Cr3;
  UINT64 Cr4;
  UINT16 ReturnCs;
  UINT64 ReturnEntryPoint;
  UINT64 ReturnContext1;
  UINT64 ReturnContext2;
  UINT64 ReturnStackPointer;
  UINT64 Smst;
};

#pragma pack(pop)

static_assert(sizeof(ACPI_S3_CONTEXT) == 48);
static_assert(sizeof(S3_RESUME_RETURN_STATE) == 44, "the resume return state is 44 bytes");
static_assert(sizeof(SMM_RESUME_RECORD) == 98);

// The executor's routine at RealModeTransfer: enters the real-mode waking
// vector; does not return.
typedef VOID(EFIAPI *S3_REAL_MODE_TRANSFER)(UINT64 WakingVector, UINT64 Reserved);

// The fields of the ACPI FACS that a resume reads, by offset.
inline constexpr UINT32 ACPI_FACS_SIGNATURE = 0x53434146;  // "FACS"
inline constexpr UINTN ACPI_FACS_FIRMWARE_WAKING_VECTOR_OFFSET = 12;
inline constexpr UINTN ACPI_FACS_FLAGS_OFFSET = 20;
inline constexpr UINTN ACPI_FACS_X_FIRMWARE_WAKING_VECTOR_OFFSET = 24;
inline constexpr UINTN ACPI_FACS_VERSION_OFFSET = 32;
inline constexpr UINTN ACPI_FACS_SIZE = 64;
