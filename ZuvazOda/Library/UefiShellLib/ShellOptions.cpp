// A command's options: its argument vector sorted against its option table
// into named options (with their values) and positional arguments, and the
// queries on the result.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>

namespace {

// Turns the running command's arguments into a linked list of nodes that the query functions
// search. ShellParseCommandOptions takes the argument vector from the bound shell interface and
// feeds it to an OptionParser, which looks each argument up in the option table and holds an
// option back until its values have followed. A node without a Name is a positional argument.
// Nodes go in at the list's head, so a search meets the option given last first. Texts the queries
// return live until ShellFreeOptionPackage.
constexpr UINTN kUnlimited = (UINTN)-1;

bool EqualNoCase(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  return CollateStringsNoCase(&Left, &Right) == 0;
}

// Whether Text begins with Prefix: exactly, or over Prefix's length without
// regard to case.
bool BeginsWith(CONST CHAR16 *Text, CONST CHAR16 *Prefix) {
  UINTN Length = StrLen(Prefix);
  if (StrCompareN(Text, Prefix, Length) == 0) {
    return true;
  }
  if (StrLen(Text) < Length) {
    return false;
  }
  // The piece is copied because the caseless comparison takes whole strings; the extra cleared
  // character terminates it. When the pool is exhausted, the text counts as no match.
  PoolPointer<CHAR16> Start(static_cast<CHAR16 *>(AllocateClearedPool((Length + 1) * sizeof(CHAR16))));
  if (!Start) {
    return false;
  }
  CopyBytes(Start.Get(), Text, Length * sizeof(CHAR16));
  return EqualNoCase(Start.Get(), Prefix);
}

CHAR16 *CopyText(CONST CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

void FreeNode(SHELL_OPTION_NODE *Node) {
  if (Node->Name != nullptr) {
    ReleasePool(Node->Name);
  }
  if (Node->Value != nullptr) {
    ReleasePool(Node->Value);
  }
  ReleasePool(Node);
}

// The kind of the row that Argument names, or OptEnd for none.
SHELL_OPTION_KIND MatchRow(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Argument) {
  // These two options are known without a row, so they work with a null Table too. Unlike the
  // rows, they are compared case for case.
  if (StrCompare(Argument, u"-?") == 0 || StrCompare(Argument, u"-b") == 0) {
    return OptFlag;
  }
  for (CONST SHELL_OPTION_ROW *Row = Table; Row != nullptr && Row->Name != nullptr && Row->Kind != OptEnd; Row++) {
    if (Row->Kind == OptPrefix ? BeginsWith(Argument, Row->Name) : EqualNoCase(Argument, Row->Name)) {
      return Row->Kind;
    }
  }
  return OptEnd;
}

// Whether a package entry is the option Key (see ShellHasOption).
bool NodeIs(CONST SHELL_OPTION_NODE *Node, CONST CHAR16 *Key) {
  if (Node->Name == nullptr) {
    return false;
  }
  return Node->Kind == OptPrefix ? BeginsWith(Node->Name, Key) : EqualNoCase(Node->Name, Key);
}

// The parser's state and the package it builds.
class OptionParser {
 public:
  OptionParser(CONST SHELL_OPTION_ROW *Table, BOOLEAN AllowNumbers) : Table_(Table), AllowNumbers_(AllowNumbers) {}
  ~OptionParser() {
    if (Waiting_ != nullptr) {
      FreeNode(Waiting_);
    }
    ShellFreeOptionPackage(Package_);
  }

  EFI_STATUS Start() {
    Package_ = static_cast<SHELL_OPTION_PACKAGE *>(AllocateClearedPool(sizeof(SHELL_OPTION_PACKAGE)));
    if (Package_ == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    InitListHead(Package_);
    return EFI_SUCCESS;
  }

  // Sorts one argument in; EFI_VOLUME_CORRUPTED for an unknown flag.
  EFI_STATUS Take(CONST CHAR16 *Argument) {
    SHELL_OPTION_KIND Kind = MatchRow(Table_, Argument);
    if (Kind != OptEnd) {
      // A new option ends the wait of the one before it, even if that still lacks values, and
      // links it first so the list keeps the order of the arguments.
      FlushWaiting();
      auto *Node = NewNode(CopyText(Argument), Kind, nullptr, (UINTN)-1);
      if (Node == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      Awaited_ = Kind == OptValue || Kind == OptSignedValue ? 1
                 : Kind == OptTwoValues                     ? 2
                 : Kind == OptRestOfLine                    ? kUnlimited
                                                            : 0;
      if (Awaited_ == 0) {
        InsertListHead(Package_, &Node->Link);
      } else {
        Waiting_ = Node;
      }
      return EFI_SUCCESS;
    }
    // For OptSignedValue the time form is let through as well: with AllowNumbers_ set, -1:30 is
    // taken as its value, while for the other kinds the colon makes it look like a flag.
    if (Waiting_ != nullptr &&
        !ShellArgLooksLikeFlag(Argument, AllowNumbers_, Waiting_->Kind == OptSignedValue ? TRUE : FALSE)) {
      return AddValue(Argument);
    }
    if (ShellArgLooksLikeFlag(Argument, AllowNumbers_, FALSE)) {
      return EFI_VOLUME_CORRUPTED;
    }
    // A caret shields a leading sign from the flag test, so ^-x arrives here and is stored as -x.
    if (Argument[0] == u'^' && (Argument[1] == u'-' || Argument[1] == u'+' || Argument[1] == u'/')) {
      Argument++;
    }
    auto *Node = NewNode(nullptr, OptPositional, CopyText(Argument), NextPosition_);
    if (Node == nullptr || Node->Value == nullptr) {
      if (Node != nullptr) {
        FreeNode(Node);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    NextPosition_++;
    InsertListHead(Package_, &Node->Link);
    return EFI_SUCCESS;
  }

  // Adds an entry that still awaits values as it stands.
  void FlushWaiting() {
    if (Waiting_ != nullptr) {
      InsertListHead(Package_, &Waiting_->Link);
      Waiting_ = nullptr;
      Awaited_ = 0;
    }
  }

  SHELL_OPTION_PACKAGE *Release() {
    SHELL_OPTION_PACKAGE *Package = Package_;
    Package_ = nullptr;
    return Package;
  }

 private:
  // Takes over Name and Value: on failure both are released here, so callers can pass a fresh copy
  // without testing it. A null Name is refused for options, because it is what marks a positional.
  SHELL_OPTION_NODE *NewNode(CHAR16 *Name, SHELL_OPTION_KIND Kind, CHAR16 *Value, UINTN Position) {
    auto *Node = static_cast<SHELL_OPTION_NODE *>(AllocateClearedPool(sizeof(SHELL_OPTION_NODE)));
    if (Node == nullptr || (Kind != OptPositional && Name == nullptr)) {
      if (Name != nullptr) {
        ReleasePool(Name);
      }
      if (Value != nullptr) {
        ReleasePool(Value);
      }
      if (Node != nullptr) {
        ReleasePool(Node);
      }
      return nullptr;
    }
    Node->Name = Name;
    Node->Kind = Kind;
    Node->Value = Value;
    Node->Position = Position;
    return Node;
  }

  EFI_STATUS AddValue(CONST CHAR16 *Argument) {
    CHAR16 *Joined = nullptr;
    if (Waiting_->Value == nullptr) {
      Joined = CopyText(Argument);
    } else {
      // Both sizes include a terminator, and the space uses one of them: for a and bc, 4 + 6 bytes
      // make 5 characters, just enough for the joined text and its end.
      UINTN Size = StrSize(Waiting_->Value) + StrSize(Argument);
      Joined = static_cast<CHAR16 *>(AllocateClearedPool(Size));
      if (Joined != nullptr) {
        StrCopyS(Joined, Size / sizeof(CHAR16), Waiting_->Value);
        StrAppendS(Joined, Size / sizeof(CHAR16), u" ");
        StrAppendS(Joined, Size / sizeof(CHAR16), Argument);
      }
    }
    if (Joined == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Waiting_->Value != nullptr) {
      ReleasePool(Waiting_->Value);
    }
    Waiting_->Value = Joined;
    // An OptRestOfLine option is not counted down; it collects until the next option or the end of
    // the arguments. The others enter the package with their last value.
    if (Awaited_ != kUnlimited && --Awaited_ == 0) {
      FlushWaiting();
    }
    return EFI_SUCCESS;
  }

  CONST SHELL_OPTION_ROW *Table_;
  BOOLEAN AllowNumbers_;
  SHELL_OPTION_PACKAGE *Package_ = nullptr;
  SHELL_OPTION_NODE *Waiting_ = nullptr;
  UINTN Awaited_ = 0;
  UINTN NextPosition_ = 0;
};

}  // namespace

// With AllowNumbers, a signed number such as -5 or +0x1F is not a flag, but /5 still is. The
// number test skips the sign and accepts an empty text, so a lone - or + is no flag either.
EFIAPI BOOLEAN ShellArgLooksLikeFlag(CONST CHAR16 *Argument, BOOLEAN AllowNumbers, BOOLEAN TimeNumbers) {
  if (Argument == nullptr || (Argument[0] != u'-' && Argument[0] != u'+' && Argument[0] != u'/')) {
    return FALSE;
  }
  if (AllowNumbers && Argument[0] != u'/' && ShellIsNumberText(Argument + 1, FALSE, FALSE, TimeNumbers)) {
    return FALSE;
  }
  return TRUE;
}

EFIAPI EFI_STATUS ShellParseCommandOptions(CONST SHELL_OPTION_ROW *Table, SHELL_OPTION_PACKAGE **Package,
                                           CHAR16 **ProblemParam, BOOLEAN AutoPageBreak,
                                           BOOLEAN AlwaysAllowNumbers) {
  if (Package == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Package = nullptr;
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  if (mShellParameters != nullptr) {
    Argv = mShellParameters->Argv;
    Argc = mShellParameters->Argc;
  } else if (mEfiShellInterface != nullptr) {
    Argv = mEfiShellInterface->Argv;
    Argc = mEfiShellInterface->Argc;
  } else {
    return EFI_UNSUPPORTED;
  }
  // An empty argument vector is a success with a null package, which the queries treat as one
  // without entries.
  if (Argc == 0 || Argv == nullptr) {
    return EFI_SUCCESS;
  }
  OptionParser Parser(Table, AlwaysAllowNumbers);
  EFI_STATUS Status = Parser.Start();
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Argc; Index++) {
    if (Argv[Index] == nullptr) {
      continue;
    }
    Status = Parser.Take(Argv[Index]);
    // The copy is the caller's to release. It is made for an unknown flag only; other errors leave
    // ProblemParam as it was.
    if (Status == EFI_VOLUME_CORRUPTED && ProblemParam != nullptr) {
      *ProblemParam = CopyText(Argv[Index]);
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An option at the end of the line may still be waiting, as an OptRestOfLine one is; without
  // this flush the parser's destructor would free it and the package would lack it.
  Parser.FlushWaiting();
  *Package = Parser.Release();
  if (AutoPageBreak && ShellHasOption(*Package, u"-b")) {
    if (mShellProtocol != nullptr) {
      mShellProtocol->EnablePageBreak();
    } else if (mEfiShellEnvironment2 != nullptr) {
      mEfiShellEnvironment2->EnablePageBreak(1, FALSE);
    }
  }
  return EFI_SUCCESS;
}

EFIAPI VOID ShellFreeOptionPackage(SHELL_OPTION_PACKAGE *Package) {
  if (Package == nullptr) {
    return;
  }
  // The package is itself the list's head. The first node is fetched anew each round, since the
  // one before has been freed.
  for (LIST_LINK *Link = GetFirstNode(Package); Link != Package; Link = GetFirstNode(Package)) {
    RemoveListEntry(Link);
    FreeNode(BASE_CR(Link, SHELL_OPTION_NODE, Link));
  }
  ReleasePool(Package);
}

namespace {

// The queries below walk a package from the newest entry: its list is
// checked once, where the walk begins (GetFirstNode), and then followed
// link by link, as a command asks several of them for every line.
CONST SHELL_OPTION_NODE *FindOption(CONST SHELL_OPTION_PACKAGE *Package, CONST CHAR16 *Key) {
  if (Package == nullptr || Key == nullptr) {
    return nullptr;
  }
  for (LIST_LINK *Link = GetFirstNode(Package); Link != Package; Link = Link->ForwardLink) {
    auto *Node = BASE_CR(Link, SHELL_OPTION_NODE, Link);
    if (NodeIs(Node, Key)) {
      return Node;
    }
  }
  return nullptr;
}

}  // namespace

EFIAPI BOOLEAN ShellHasOption(CONST SHELL_OPTION_PACKAGE *Package, CONST CHAR16 *Key) {
  return FindOption(Package, Key) != nullptr;
}

EFIAPI CONST CHAR16 *ShellGetOptionValue(CONST SHELL_OPTION_PACKAGE *Package, CONST CHAR16 *Key) {
  CONST SHELL_OPTION_NODE *Node = FindOption(Package, Key);
  if (Node == nullptr) {
    return nullptr;
  }
  // A prefix option carries its value in its own text: for -w80 and the key -w this points at 80.
  // Other kinds give the collected Value, which is null for a plain flag, so only ShellHasOption
  // tells a flag from a missing option.
  return Node->Kind == OptPrefix ? Node->Name + StrLen(Key) : Node->Value;
}

EFIAPI CONST CHAR16 *ShellGetPositional(CONST SHELL_OPTION_PACKAGE *Package, UINTN Position) {
  if (Package == nullptr) {
    return nullptr;
  }
  for (LIST_LINK *Link = GetFirstNode(Package); Link != Package; Link = Link->ForwardLink) {
    auto *Node = BASE_CR(Link, SHELL_OPTION_NODE, Link);
    if (Node->Name == nullptr && Node->Position == Position) {
      return Node->Value;
    }
  }
  return nullptr;
}

EFIAPI UINTN ShellCountPositionals(CONST SHELL_OPTION_PACKAGE *Package) {
  if (Package == nullptr) {
    return 0;
  }
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(Package); Link != Package; Link = Link->ForwardLink) {
    if (BASE_CR(Link, SHELL_OPTION_NODE, Link)->Name == nullptr) {
      Count++;
    }
  }
  return Count;
}
