// The pci command's pieces: the class-code names and the reading of a
// function's configuration space.
#pragma once

#include <Uefi.h>

// One level of the class-code tables: a code, its name and the table of the
// next level; each table ends with a node whose Text is NULL.
struct PCI_CLASS_NODE {
  UINT8 Code;
  CONST CHAR16 *Text;
  CONST PCI_CLASS_NODE *Lower;
};

// The names of a class code given in configuration-space order (programming
// interface, sub-class, base class); "UNDEFINED" for a level not found.
VOID GetPciClassNames(CONST UINT8 *ClassCode, CONST CHAR16 **Base, CONST CHAR16 **Sub, CONST CHAR16 **Interface);

// Prints "Base - Sub - Interface", or "Base - Sub" without the interface; no
// line end.
VOID PrintPciClassCode(CONST UINT8 *ClassCode, BOOLEAN IncludeProgrammingInterface);

// The position of the PCI Express capability in the 256 bytes of Header, or
// 0 when the list has none. The walk stays inside the 256 bytes and ends on
// a pointer below 0x40, an unaligned pointer or a loop.
UINTN FindPcieCapability(CONST UINT8 *Header);

// The field-by-field reading of the common header of Header (256 bytes).
VOID ExplainPciCommonHeader(CONST UINT8 *Header);

// The PCI Express capability at Offset of Header (256 bytes): its register
// rows with their explanations. FALSE when the execution break ended it.
BOOLEAN ExplainPcieCapability(CONST UINT8 *Header, UINTN Offset);

// The extended capabilities of Extended (offsets 0x100-0xFFF, 0xF00 bytes)
// whose ID is Filter (0xFFFF: all). The walk stays inside the space and ends
// on a next offset below 0x100 or one it has visited. MaxLinkWidth sizes the
// equalization table of the secondary PCI Express capability.
VOID ExplainPcieExtendedCapabilities(CONST UINT8 *Extended, UINT16 Filter, UINTN MaxLinkWidth);
