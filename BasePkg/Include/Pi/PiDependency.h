// Dependency expressions: postfix programs over GUIDs, one byte an opcode,
// that say when a module may be dispatched. PEI expressions use PUSH to END;
// BEFORE, AFTER and SOR belong to DXE expressions only.
#pragma once

#define EFI_DEP_BEFORE 0x00  // followed by a file name GUID
#define EFI_DEP_AFTER  0x01  // followed by a file name GUID
#define EFI_DEP_PUSH   0x02  // followed by a PPI or protocol GUID
#define EFI_DEP_AND    0x03
#define EFI_DEP_OR     0x04
#define EFI_DEP_NOT    0x05
#define EFI_DEP_TRUE   0x06
#define EFI_DEP_FALSE  0x07
#define EFI_DEP_END    0x08
#define EFI_DEP_SOR    0x09  // schedule on request; first opcode only
