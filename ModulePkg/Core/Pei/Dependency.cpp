// PEI dependency expressions: postfix programs over PPI GUIDs, evaluated
// against the PPI database.
#include "PeiMain.h"

#include <Pi/PiDependency.h>

namespace {

constexpr UINTN kDepexStackSize = 64;

// A stack entry: a GUID whose presence is looked up only when an operator
// needs its value, or a value already known.
struct DEPEX_STACK_ENTRY {
  BOOLEAN Result;
  const EFI_GUID *Operator;
};

BOOLEAN PpiInstalled(PEI_FOUNDATION_INSTANCE *Private, const EFI_GUID *Guid) {
  return !EFI_ERROR(PeiLocatePpiService(ServicesOf(Private), Guid, 0, nullptr, nullptr));
}

}  // namespace


BOOLEAN EvaluatePeimDepex(PEI_FOUNDATION_INSTANCE *Private, const UINT8 *Expression, UINTN Length) {
  DEPEX_STACK_ENTRY Stack[kDepexStackSize];
  UINTN Depth = 0;
  auto Value = [&](const DEPEX_STACK_ENTRY &Entry) {
    return Entry.Operator != nullptr ? PpiInstalled(Private, Entry.Operator) : Entry.Result;
  };
  auto Underflow = [&]() {
    DEBUG((DEBUG_DISPATCH, "  RESULT = FALSE (Underflow Error)\n"));
    return FALSE;
  };
  // The expression ends where its section ends: an opcode or a GUID that
  // would reach past it makes the expression false.
  for (UINTN Offset = 0; Offset < Length;) {
    UINT8 Opcode = Expression[Offset];
    switch (Opcode) {
      case EFI_DEP_PUSH: {
        if (Length - Offset < 1 + sizeof(EFI_GUID) || Depth == kDepexStackSize) {
          return FALSE;
        }
        const EFI_GUID *Guid = (const EFI_GUID *)(Expression + Offset + 1);
        DEBUG((DEBUG_DISPATCH, "  PUSH GUID(%g) = %a\n", Guid, PpiInstalled(Private, Guid) ? "TRUE" : "FALSE"));
        Stack[Depth++] = {FALSE, Guid};
        Offset += 1 + sizeof(EFI_GUID);
        continue;
      }
      case EFI_DEP_AND:
      case EFI_DEP_OR: {
        DEBUG((DEBUG_DISPATCH, Opcode == EFI_DEP_AND ? "  AND\n" : "  OR\n"));
        if (Depth < 2) {
          return Underflow();
        }
        BOOLEAN Top = Value(Stack[--Depth]);
        // A FALSE operand of AND (a TRUE one of OR) decides; otherwise the
        // other operand stays as it is, still unevaluated.
        if (Opcode == EFI_DEP_AND && !Top) {
          Stack[Depth - 1] = {FALSE, nullptr};
        } else if (Opcode == EFI_DEP_OR && Top) {
          Stack[Depth - 1] = {TRUE, nullptr};
        }
        break;
      }
      case EFI_DEP_NOT:
        DEBUG((DEBUG_DISPATCH, "  NOT\n"));
        if (Depth < 1) {
          return Underflow();
        }
        Stack[Depth - 1] = {(BOOLEAN)!Value(Stack[Depth - 1]), nullptr};
        break;
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        DEBUG((DEBUG_DISPATCH, Opcode == EFI_DEP_TRUE ? "  TRUE\n" : "  FALSE\n"));
        if (Depth == kDepexStackSize) {
          return FALSE;
        }
        Stack[Depth++] = {(BOOLEAN)(Opcode == EFI_DEP_TRUE), nullptr};
        break;
      case EFI_DEP_END: {
        DEBUG((DEBUG_DISPATCH, "  END\n"));
        if (Depth != 1) {
          return FALSE;
        }
        BOOLEAN Result = Value(Stack[0]);
        DEBUG((DEBUG_DISPATCH, "  RESULT = %a\n", Result ? "TRUE" : "FALSE"));
        return Result;
      }
      default:
        DEBUG((DEBUG_DISPATCH, "  RESULT = FALSE (Invalid opcode)\n"));
        return FALSE;
    }
    Offset++;
  }
  return FALSE;
}
