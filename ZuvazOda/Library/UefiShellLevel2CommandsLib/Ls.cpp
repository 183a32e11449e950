// ls: lists a directory, or the entries that match a pattern, as a listing
// with totals or as standard-format output, through all subdirectories with
// -r and filtered by attributes with -a.
#include "FileCommands.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

constexpr SHELL_OPTION_ROW kLsOptions[] = {{u"-r", OptFlag}, {u"-a", OptPrefix}, {u"-sfo", OptFlag}, {nullptr, OptEnd}};

constexpr UINT64 kAllAttributes =
    EFI_FILE_ARCHIVE | EFI_FILE_SYSTEM | EFI_FILE_HIDDEN | EFI_FILE_READ_ONLY | EFI_FILE_DIRECTORY;

// What one listing shows: the flags of the command line and the filter.
struct ListingRequest {
  BOOLEAN Sfo;
  BOOLEAN Recursive;
  UINT64 Mask;   // attribute bits an entry must have; 0 hides hidden and system ones
  UINTN Letters; // attribute letters given after -a
  INT16 TimeZone;
};

// The bit of an attribute letter of -a; 0 for any other character.
UINT64 AttributeOfLetter(CHAR16 Letter) {
  switch (Letter) {
    case u'a': case u'A': return EFI_FILE_ARCHIVE;
    case u's': case u'S': return EFI_FILE_SYSTEM;
    case u'h': case u'H': return EFI_FILE_HIDDEN;
    case u'r': case u'R': return EFI_FILE_READ_ONLY;
    case u'd': case u'D': return EFI_FILE_DIRECTORY;
    default: return 0;
  }
}

BOOLEAN EndsWithSeparator(CONST CHAR16 *Path) {
  const UINTN Length = StrLen(Path);
  // The length test comes first, so an empty path never reads the character before its start.
  return Length != 0 && (Path[Length - 1] == u'\\' || Path[Length - 1] == u'/');
}

// Path made full (the current directory in front of a path without a map
// name) and normalised, without trailing '*'s; new pool, NULL when out of
// memory.
CHAR16 *MakeFullShellPath(CONST CHAR16 *Path) {
  CHAR16 *Full = nullptr;
  // A colon anywhere counts as a map name, and such a path is copied without the current directory
  // in front.
  if (StrStr(Path, u":") != nullptr) {
    Full = CopyText(Path);
  } else {
    CONST CHAR16 *Cwd = ShellQueryCurDir(nullptr);
    Full = ConcatFormat(nullptr, u"%s\\%s", Cwd != nullptr ? Cwd : u"", Path[0] == u'\\' ? Path + 1 : Path);
  }
  if (Full != nullptr) {
    NormalizePath(Full);
    // Stars are cut from the end one by one, so "FS0:\efi\*" becomes "FS0:\efi\". A star inside
    // the path stays.
    for (UINTN Length = StrLen(Full); Length != 0 && Full[Length - 1] == u'*'; Length--) {
      Full[Length - 1] = 0;
    }
  }
  return Full;
}

BOOLEAN Shown(CONST EFI_FILE_INFO *Info, const ListingRequest &Request) {
  const UINT64 Bits = Info != nullptr ? Info->Attribute : 0;
  // Without -a, one of the two bits is enough to hide an entry. An entry without information
  // counts as having no bits and passes here.
  if (Request.Mask == 0) {
    return (Bits & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) == 0;
  }
  // A bare -a reaches this point with the full mask and Letters 0, and shows everything. The five
  // letters "ashrd" build the same mask but set Letters to 5, so they fall through to the strict
  // test and need all five bits.
  if (Request.Mask == kAllAttributes && Request.Letters != 5) {
    return TRUE;
  }
  // All requested bits must be present, while extra ones do no harm. For "-a rh" the mask is 0x1 |
  // 0x2 = 0x3; an archive, read-only entry has 0x21, and 0x21 & 0x3 = 0x1, so it is left out.
  return (Bits & Request.Mask) == Request.Mask;
}

// TRUE for a name ending in ".efi" or ".nsh" in any case.
BOOLEAN IsRunnable(CONST CHAR16 *Name) {
  const UINTN Length = StrLen(Name);
  // Tail below needs four characters to point into the name: "a.efi" has length 5 and Tail starts
  // at index 1. Without a collation protocol a name counts as not runnable.
  if (Length < 4 || mCollation == nullptr) {
    return FALSE;
  }
  CHAR16 *Tail = const_cast<CHAR16 *>(Name + Length - 4);
  return mCollation->StriColl(mCollation, Tail, const_cast<CHAR16 *>(u".efi")) == 0 ||
         mCollation->StriColl(mCollation, Tail, const_cast<CHAR16 *>(u".nsh")) == 0;
}

// Prints a level-2 string from the first column of the cursor's row.
#define LEVEL2_PRINT_AT_LINE_START(Id, ...)                                                              \
  ShellPrintStringIdAt(0, gST->ConOut->Mode->CursorRow, nullptr, (Id), gShellLevel2HiiHandle, ##__VA_ARGS__)

// The "VolumeInfo" record of the volume that the list's entries lie on.
VOID PrintVolumeRecord(EFI_SHELL_FILE_INFO *List) {
  SHELL_FILE_HANDLE Handle = nullptr;
  BOOLEAN Opened = FALSE;
  for (auto *Node : Entries(List)) {
    // A handle found here belongs to the list and must not be closed in this function.
    if (Node->Handle != nullptr) {
      Handle = Node->Handle;
      break;
    }
  }
  // With no open entry, the first one is opened by its full path. The list must have an entry for
  // this, which ListDirectory checks before the call; Opened records that the handle has to be
  // closed again.
  if (Handle == nullptr) {
    auto *First = *Entries(List).begin();
    PoolPointer<CHAR16> Full(MakeFullShellPath(First->FullName));
    Opened = Full && !EFI_ERROR(mShellProtocol->OpenFileByName(Full.Get(), &Handle, EFI_FILE_MODE_READ));
    if (!Opened) {
      return;  // without the volume's information there is no record
    }
  }
  UINTN Size = 0;
  PoolPointer<EFI_FILE_SYSTEM_INFO> Info(ReadVolumeInfo(Handle, &Size));
  if (Opened) {
    mShellProtocol->CloseFile(Handle);
  }
  if (Info) {
    LEVEL2_PRINT_AT_LINE_START(STRING_TOKEN(STR_LS_SFO_VOLINFO), Info.Get()->VolumeLabel, Info.Get()->VolumeSize,
                               Info.Get()->ReadOnly ? u"TRUE" : u"FALSE", Info.Get()->FreeSpace,
                               (UINT64)Info.Get()->BlockSize);
  }
}

VOID PrintFileRecord(CONST EFI_SHELL_FILE_INFO *Node) {
  // Info must not be null; ListDirectory skips entries without it before they get here. Each
  // attribute is passed as its letter or an empty string, so the number and order of the arguments
  // stay fixed, as the format string requires.
  CONST EFI_FILE_INFO *Info = Node->Info;
  const UINT64 Bits = Info->Attribute;
  LEVEL2_PRINT_AT_LINE_START(
      STRING_TOKEN(STR_LS_SFO_FILEINFO), Node->FullName, Info->FileSize, Info->PhysicalSize,
      (Bits & EFI_FILE_ARCHIVE) != 0 ? u"a" : u"", (Bits & EFI_FILE_DIRECTORY) != 0 ? u"d" : u"",
      (Bits & EFI_FILE_HIDDEN) != 0 ? u"h" : u"", (Bits & EFI_FILE_READ_ONLY) != 0 ? u"r" : u"",
      (Bits & EFI_FILE_SYSTEM) != 0 ? u"s" : u"", Info->CreateTime.Hour, Info->CreateTime.Minute,
      Info->CreateTime.Second, Info->CreateTime.Day, Info->CreateTime.Month, Info->CreateTime.Year,
      Info->LastAccessTime.Hour, Info->LastAccessTime.Minute, Info->LastAccessTime.Second, Info->LastAccessTime.Day,
      Info->LastAccessTime.Month, Info->LastAccessTime.Year, Info->ModificationTime.Hour,
      Info->ModificationTime.Minute, Info->ModificationTime.Second, Info->ModificationTime.Day,
      Info->ModificationTime.Month, Info->ModificationTime.Year);
}

// Lists one directory level: the entries of Path that match Pattern, then
// with -r every subdirectory. *Found (shared down the recursion; none at
// the top) is set when anything is shown.
SHELL_STATUS ListDirectory(CONST CHAR16 *Path, CONST CHAR16 *Pattern, BOOLEAN *Found, const ListingRequest &Request) {
  BOOLEAN FoundHere = FALSE;
  // The top call has no Found and uses its own FoundHere, whose address it hands down. A match
  // deep in the tree thus also keeps the top call from reporting that nothing was found.
  BOOLEAN *AnyShown = Found != nullptr ? Found : &FoundHere;
  // The separator is added only where it is missing: both "FS0:\efi" and "FS0:\efi\" with "*.efi"
  // give "FS0:\efi\*.efi".
  PoolPointer<CHAR16> Search(ConcatFormat(nullptr, EndsWithSeparator(Path) ? u"%s%s" : u"%s\\%s", Path, Pattern));
  if (!Search) {
    return SHELL_OUT_OF_RESOURCES;
  }
  NormalizePath(Search.Get());
  SHELL_STATUS Result = SHELL_SUCCESS;
  WildcardList List;
  // A search that cannot be opened is not an error by itself. Result stays SHELL_SUCCESS, so -r
  // can still look for matches further down.
  if (!EFI_ERROR(ShellOpenWildcardList(Search.Get(), EFI_FILE_MODE_READ, List.Out()))) {
    if (List.Empty()) {
      return SHELL_SUCCESS;
    }
    // Only the top call prints the table header and the volume record, so recursive output carries
    // them once.
    if (Found == nullptr && Request.Sfo) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_SFO_HEADER), u"ls");
      PrintVolumeRecord(List.Get());
    }
    BOOLEAN HeaderShown = FALSE;
    UINT64 Files = 0, Bytes = 0, Directories = 0;
    for (auto *Node : Entries(List.Get())) {
      if (ShellBreakRequested()) {
        // SHELL_ABORTED also suppresses the footer and the descent below, and it passes up through
        // the callers' loops.
        Result = SHELL_ABORTED;
        break;
      }
      if (Node->Info == nullptr || !Shown(Node->Info, Request)) {
        continue;
      }
      // The header waits for the first entry that passes the filter, so a directory whose entries
      // are all filtered out gets none.
      if (!Request.Sfo && !HeaderShown) {
        PoolPointer<CHAR16> Directory(CopyText(Search.Get()));
        if (Directory) {
          TrimLastPathItem(Directory.Get());
          // Reset gets the finished new path, so the old text is still there while
          // MakeFullShellPath reads it.
          Directory.Reset(MakeFullShellPath(Directory.Get()));
        }
        if (!Directory) {
          return SHELL_OUT_OF_RESOURCES;
        }
        LEVEL2_PRINT_AT_LINE_START(STRING_TOKEN(STR_LS_HEADER_LINE1), Directory.Get());
        HeaderShown = TRUE;
      }
      *AnyShown = TRUE;
      CONST EFI_FILE_INFO *Info = Node->Info;
      if (Request.Sfo) {
        PrintFileRecord(Node);
        continue;
      }
      const BOOLEAN IsDirectory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
      LEVEL2_PRINT(STRING_TOKEN(STR_LS_LINE_START_ALL), &Info->ModificationTime, IsDirectory ? u"<DIR>" : u"",
                   (Info->Attribute & EFI_FILE_READ_ONLY) != 0 ? u'r' : u' ', Info->FileSize);
      if (IsDirectory) {
        Directories++;
        LEVEL2_PRINT(STRING_TOKEN(STR_LS_LINE_END_DIR), Node->FileName);
      } else {
        Files++;
        Bytes += Info->FileSize;
        LEVEL2_PRINT(IsRunnable(Node->FileName) ? STRING_TOKEN(STR_LS_LINE_END_EXE) : STRING_TOKEN(STR_LS_LINE_END_FILE),
                     Node->FileName);
      }
    }
    if (!Request.Sfo && Result != SHELL_ABORTED) {
      // The totals cover this directory level only; each recursive call counts from zero and
      // prints its own line.
      LEVEL2_PRINT(STRING_TOKEN(STR_LS_FOOTER_LINE), Files, Bytes, Directories);
    }
  }
  if (Request.Recursive && Result != SHELL_ABORTED) {
    // The matches are closed first because Out passes the same head pointer to the next search.
    // This also lets go of their file handles before the descent.
    List.Close();
    // Subdirectories are searched with "*" and not with Pattern: for "*.efi" a directory named
    // "boot" would not match, and its contents would be missed.
    PoolPointer<CHAR16> Everything(ConcatFormat(nullptr, EndsWithSeparator(Path) ? u"%s*" : u"%s\\*", Path));
    if (!Everything) {
      return SHELL_OUT_OF_RESOURCES;
    }
    if (!EFI_ERROR(ShellOpenWildcardList(Everything.Get(), EFI_FILE_MODE_READ, List.Out()))) {
      for (auto *Node : Entries(List.Get())) {
        if (ShellBreakRequested()) {
          Result = SHELL_ABORTED;
          break;
        }
        // Following "." would list the same directory without end, and ".." would climb back up.
        if (!IsDirectoryNode(Node) || IsDotName(Node->FileName)) {
          continue;
        }
        // This list stays open while the call runs, since Node and its FullName belong to it.
        Result = ListDirectory(Node->FullName, Pattern, AnyShown, Request);
        if (Result != SHELL_SUCCESS) {
          break;
        }
      }
    }
  }
  // Only the top call turns an empty result into SHELL_NOT_FOUND. A subdirectory without matches
  // returns success, or the caller's loop would stop there.
  if (Found == nullptr && Result == SHELL_SUCCESS && !FoundHere) {
    return SHELL_NOT_FOUND;
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI LsCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kLsOptions, u"ls");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Options.Count() > 2) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"ls");
    return SHELL_INVALID_PARAMETER;
  }
  ListingRequest Request{Options.Has(u"-sfo"), Options.Has(u"-r"), 0, 0, EFI_UNSPECIFIED_TIMEZONE};
  if (Options.Has(u"-a")) {
    CONST CHAR16 *Letters = Options.Value(u"-a");
    for (CONST CHAR16 *Letter = Letters != nullptr ? Letters : u""; *Letter != 0; Letter++) {
      const UINT64 Bit = AttributeOfLetter(*Letter);
      // One unknown letter rejects the whole option before anything is listed.
      if (Bit == 0) {
        LEVEL2_PRINT(STRING_TOKEN(STR_LS_ATTRIB_INV), u"ls", Letters);
        return SHELL_INVALID_PARAMETER;
      }
      Request.Mask |= Bit;
      Request.Letters++;
    }
    // The mask is still 0 here only when -a came without letters. Leaving it so would hide hidden
    // and system entries, the opposite of what -a asks for.
    if (Request.Mask == 0) {
      Request.Mask = kAllAttributes;
    }
  }
  CONST CHAR16 *Cwd = ShellQueryCurDir(nullptr);
  CONST CHAR16 *Argument = Options.Positional(1);
  // Without a current directory, only an argument with a map name can be resolved. Cwd is
  // therefore not null wherever it is put in front of a path below.
  if (Cwd == nullptr && (Argument == nullptr || StrStr(Argument, u":") == nullptr)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_CWD), u"ls");
    return SHELL_NOT_FOUND;
  }
  PoolPointer<CHAR16> Path;
  CONST CHAR16 *Pattern = u"*";
  PoolPointer<CHAR16> Item;
  if (Argument == nullptr) {
    Path.Reset(ConcatFormat(nullptr, u"%s\\", Cwd));
  } else {
    Path.Reset(StrStr(Argument, u":") == nullptr ? ConcatFormat(nullptr, u"%s\\%s", Cwd, Argument) : CopyText(Argument));
    // An argument that is no directory is split at its last backslash: "FS0:\efi\*.efi" gives the
    // pattern "*.efi" and the directory "FS0:\efi\". The pattern is copied before TrimLastPathItem
    // cuts Path in place, and Item owns that copy until the listing is done.
    if (Path && ShellPathIsDirectory(Argument) != EFI_SUCCESS) {
      CHAR16 *Separator = nullptr;
      for (CHAR16 *Char = Path.Get(); *Char != 0; Char++) {
        Separator = *Char == u'\\' ? Char : Separator;
      }
      Item.Reset(CopyText(Separator != nullptr ? Separator + 1 : Path.Get()));
      Pattern = Item.Get();
      TrimLastPathItem(Path.Get());
    }
  }
  // Pattern is null only when the copy into Item failed.
  if (!Path || Pattern == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_TIME Now;
  EFI_STATUS Status = gRT->GetTime(&Now, nullptr);
  if (EFI_ERROR(Status)) {
    // A failed clock read is reported but does not stop the listing.
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_UEFI_FUNC_ERROR), u"ls", u"gRT->GetTime", Status);
  } else {
    Request.TimeZone = Now.TimeZone;
  }
  Result = ListDirectory(Path.Get(), Pattern, nullptr, Request);
  // Both kinds of failure name the directory searched, without the pattern. A listing the user
  // broke off ends without a message.
  if (Result == SHELL_NOT_FOUND) {
    LEVEL2_PRINT(STRING_TOKEN(STR_LS_FILE_NOT_FOUND), u"ls", Path.Get());
  } else if (Result != SHELL_SUCCESS && Result != SHELL_ABORTED) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"ls", Path.Get());
  }
  return Result;
}
