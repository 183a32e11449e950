// In-place clean-up of Shell paths. Every step moves text only to the left,
// reading ahead of where it writes, so one pass per step does the work of
// removing each match and closing the gap.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

#include "../String/CharAccess.h"

using baselib::LoadChar;
using baselib::StoreChar;

namespace {
// Whether an item starts at Index + 1 of a path whose character Index is
// Char and whose next one is Next (not the end): after a '\', or after a ':'
// that no '\' follows.
bool StartsItemAfter(CHAR16 Char, CHAR16 Next) { return Char == u'\\' || (Char == u':' && Next != u'\\'); }

// Where TrimLastPathItem would cut the first Length characters of Path;
// 0 when it would cut nothing. Scans back from the end, so the cost is the
// length of the last item.
UINTN LastItemStart(const CHAR16 *Path, UINTN Length) {
  for (UINTN Index = Length - 1; Index > 0; Index--) {
    if (StartsItemAfter(LoadChar(Path, Index - 1), LoadChar(Path, Index))) {
      return Index;
    }
  }
  return 0;
}
}  // namespace

// Cuts the path at the start of its last item.
EFIAPI BOOLEAN TrimLastPathItem(CHAR16 *Path) {
  ASSERT (((UINTN) Path & 0x00000001) == 0);
  if (Path == nullptr) {
    return FALSE;
  }
  UINTN Cut = 0;
  for (UINTN Index = 0; LoadChar(Path, Index) != 0 && LoadChar(Path, Index + 1) != 0; Index++) {
    if (StartsItemAfter(LoadChar(Path, Index), LoadChar(Path, Index + 1))) {
      Cut = Index + 1;
    }
  }
  if (Cut == 0) {
    return FALSE;
  }
  StoreChar(Path, Cut, 0);
  return TRUE;
}

// '/' to '\'; ".\" after a '\' removed; a final "\." loses its '.'; each
// ".." item removed with the item before it; "\\" merged to '\'.
EFIAPI CHAR16 *NormalizePath(CHAR16 *Path) {
  ASSERT (((UINTN) Path & 0x00000001) == 0);
  if (Path == nullptr) {
    return nullptr;
  }
  for (UINTN Index = 0; LoadChar(Path, Index) != 0; Index++) {
    if (LoadChar(Path, Index) == u'/') {
      StoreChar(Path, Index, u'\\');
    }
  }

  // "\.\" loses its ".\"; the '\' before stays, so "\.\.\" goes at once.
  UINTN Write = 0;
  for (UINTN Read = 0; LoadChar(Path, Read) != 0;) {
    if (LoadChar(Path, Read) == u'.' && LoadChar(Path, Read + 1) == u'\\' && Write > 0 &&
        LoadChar(Path, Write - 1) == u'\\') {
      Read += 2;
      continue;
    }
    StoreChar(Path, Write++, LoadChar(Path, Read++));
  }
  StoreChar(Path, Write, 0);

  if (Write >= 2 && LoadChar(Path, Write - 2) == u'\\' && LoadChar(Path, Write - 1) == u'.') {
    StoreChar(Path, Write - 1, 0);
  }

  // A ".." item (after a '\', followed by '\' or the end) removes itself
  // and the item before it; the text after its separator is joined on where
  // that item began, so "a\b\..\..\c" climbs twice. An item that only
  // begins with ".." ("\..name") is a name and stays. The '\' before a ".."
  // may already be written: a join leaves the text after it at a '\'.
  Write = 0;
  for (UINTN Read = 0; LoadChar(Path, Read) != 0;) {
    if (Write > 0 && LoadChar(Path, Write - 1) == u'\\' && LoadChar(Path, Read) == u'.' &&
        LoadChar(Path, Read + 1) == u'.' && (LoadChar(Path, Read + 2) == u'\\' || LoadChar(Path, Read + 2) == 0)) {
      UINTN Cut = LastItemStart(Path, Write);
      if (Cut != 0) {
        Write = Cut;
      }
      Read += 2;
      if (LoadChar(Path, Read) == u'\\') {
        Read++;
      }
      continue;
    }
    StoreChar(Path, Write++, LoadChar(Path, Read++));
  }
  StoreChar(Path, Write, 0);

  Write = 0;
  for (UINTN Read = 0; LoadChar(Path, Read) != 0; Read++) {
    if (LoadChar(Path, Read) == u'\\' && Write > 0 && LoadChar(Path, Write - 1) == u'\\') {
      continue;
    }
    StoreChar(Path, Write++, LoadChar(Path, Read));
  }
  StoreChar(Path, Write, 0);
  return Path;
}
