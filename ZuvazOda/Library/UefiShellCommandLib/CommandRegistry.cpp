// The command library's shared state and its life: the registry of built-in
// commands, the start-up aliases, the profile list, the exit request, the
// echo state, the collation protocol, buffer lists and the names of the
// files the Shell has open.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

LIST_LINK mBuiltinCommands = {};
LIST_LINK mStartupAliases = {};
LIST_LINK mOpenFiles = {};
LIST_LINK mScriptStack = {};
LIST_LINK mMappingList = {};
UINT64 mFsNameCounter = 0;
UINT64 mBlkNameCounter = 0;
SHELL_MAP_ENTRY *mCurrentMapping = nullptr;
CHAR16 *mProfileList = nullptr;
UINTN mProfileListSize = 0;
SHELL_EXIT_STATE mExitState = {};
BOOLEAN mEchoOn = TRUE;
EFI_UNICODE_COLLATION_PROTOCOL *mCollation = nullptr;

namespace {

// The words ShellCommandFindBuiltin found last, as written, with the entry
// each named: a script says the same few command words again and again.
// An entry stays the answer for its word while it is registered (a second
// command of a name equal to it is refused), so only the destructor, which
// frees the entries, forgets them.
constexpr UINTN kRecentCommands = 8;
constexpr UINTN kRecentWordLength = 16;
struct RECENT_COMMAND {
  CHAR16 Word[kRecentWordLength];
  SHELL_COMMAND_ENTRY *Entry;
};
RECENT_COMMAND mRecentCommands[kRecentCommands] = {};
UINTN mNextRecentCommand = 0;

// The registered commands in the registry's order, so that a name's place
// is found by halves: a walk of the list collates the name with every entry
// before its place. Registration and the destructor, the only code that
// changes the registry, keep it beside mBuiltinCommands.
SHELL_COMMAND_ENTRY **mCommandIndex = nullptr;
UINTN mCommandCount = 0;
UINTN mCommandCapacity = 0;
// Room for every built-in command of the Shell at once.
constexpr UINTN kFirstIndexCapacity = 128;

INTN Collate(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  return mCollation->StriColl(mCollation, const_cast<CHAR16 *>(Left), const_cast<CHAR16 *>(Right));
}

// The position in mCommandIndex of the first command whose name collates at
// or above Name: where a command of that name stands or would stand.
UINTN CommandPosition(CONST CHAR16 *Name) {
  UINTN Low = 0;
  UINTN High = mCommandCount;
  while (Low < High) {
    UINTN Middle = Low + (High - Low) / 2;
    if (Collate(mCommandIndex[Middle]->CommandString, Name) < 0) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Low;
}

// Makes room in mCommandIndex for one command more; FALSE when it cannot
// grow.
bool CommandIndexHasRoom() {
  if (mCommandCount < mCommandCapacity) {
    return true;
  }
  UINTN Capacity = mCommandCapacity == 0 ? kFirstIndexCapacity : 2 * mCommandCapacity;
  auto *Grown = static_cast<SHELL_COMMAND_ENTRY **>(AllocateBootPool(Capacity * sizeof(SHELL_COMMAND_ENTRY *)));
  if (Grown == nullptr) {
    return false;
  }
  if (mCommandIndex != nullptr) {
    CopyBytes(Grown, mCommandIndex, mCommandCount * sizeof(SHELL_COMMAND_ENTRY *));
    ReleasePool(mCommandIndex);
  }
  mCommandIndex = Grown;
  mCommandCapacity = Capacity;
  return true;
}

CHAR16 *CopyText(CONST CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

// The first link of List whose key collates at or above Key (List itself
// when there is none): where an entry with Key belongs, ahead of those equal
// to it. The list is this library's own and always well formed, so the
// search follows the links directly.
template <typename T>
LIST_LINK *SortedPlace(LIST_LINK *List, CONST CHAR16 *Key, CHAR16 *T::*Field) {
  LIST_LINK *Link = List->ForwardLink;
  while (Link != List && Collate(BASE_CR(Link, T, Link)->*Field, Key) < 0) {
    Link = Link->ForwardLink;
  }
  return Link;
}

// Links Link right before Place. The registry's lists are its own and
// always well formed, so no walk checks them.
void LinkBefore(LIST_LINK *Place, LIST_LINK *Link) {
  Link->ForwardLink = Place;
  Link->BackLink = Place->BackLink;
  Place->BackLink->ForwardLink = Link;
  Place->BackLink = Link;
}

// Frees every record of one of the registry's own lists with FreeOne and
// leaves the list empty, following the links directly: a checked removal
// walks the whole list each time, which makes emptying it quadratic.
template <typename T, typename Free> void FreeEvery(LIST_LINK *List, Free &&FreeOne) {
  for (LIST_LINK *Link = List->ForwardLink; Link != nullptr && Link != List;) {
    LIST_LINK *Next = Link->ForwardLink;
    FreeOne(BASE_CR(Link, T, Link));
    Link = Next;
  }
  InitListHead(List);
}

void FreeMapping(SHELL_MAP_ENTRY *Map) {
  if (Map->DevicePath != nullptr) {
    ReleasePool(Map->DevicePath);
  }
  if (Map->MapName != nullptr) {
    ReleasePool(Map->MapName);
  }
  if (Map->CurrentDirectoryPath != nullptr) {
    ReleasePool(Map->CurrentDirectoryPath);
  }
  ReleasePool(Map);
}

void FreeOpenFileNode(SHELL_BUFFER_NODE *Node) {
  auto *Item = static_cast<SHELL_OPEN_FILE_ITEM *>(Node->Buffer);
  if (Item != nullptr) {
    if (Item->Path != nullptr) {
      ReleasePool(Item->Path);
    }
    ReleasePool(Item);
  }
  ReleasePool(Node);
}

}  // namespace

EFIAPI EFI_STATUS ShellCommandLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitListHead(&mBuiltinCommands);
  InitListHead(&mStartupAliases);
  InitListHead(&mOpenFiles);
  InitListHead(&mScriptStack);
  InitListHead(&mMappingList);
  mFsNameCounter = 0;
  mBlkNameCounter = 0;
  mCurrentMapping = nullptr;
  mEchoOn = TRUE;
  mExitState = {};
  mProfileList = nullptr;
  mProfileListSize = 0;
  ZeroBytes(mRecentCommands, sizeof(mRecentCommands));
  mNextRecentCommand = 0;
  mCommandIndex = nullptr;
  mCommandCount = 0;
  mCommandCapacity = 0;
  return ShellCommandLibEnsureCollation();
}

EFIAPI EFI_STATUS ShellCommandLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // An entry's name lies in the entry's own block.
  FreeEvery<SHELL_COMMAND_ENTRY>(&mBuiltinCommands, [](SHELL_COMMAND_ENTRY *Entry) { ReleasePool(Entry); });
  if (mCommandIndex != nullptr) {
    ReleasePool(mCommandIndex);
  }
  mCommandIndex = nullptr;
  mCommandCount = 0;
  mCommandCapacity = 0;
  FreeEvery<SHELL_ALIAS_ENTRY>(&mStartupAliases, [](SHELL_ALIAS_ENTRY *Entry) {
    ReleasePool(Entry->CommandString);
    ReleasePool(Entry->Alias);
    ReleasePool(Entry);
  });
  while (ShellCommandCurrentScript() != nullptr) {
    ShellCommandPushPopScript(nullptr);
  }
  FreeEvery<SHELL_MAP_ENTRY>(&mMappingList, FreeMapping);
  mCurrentMapping = nullptr;
  FreeEvery<SHELL_BUFFER_NODE>(&mOpenFiles, FreeOpenFileNode);
  if (mProfileList != nullptr) {
    ReleasePool(mProfileList);
  }
  mProfileList = nullptr;
  mProfileListSize = 0;
  mCollation = nullptr;
  ZeroBytes(mRecentCommands, sizeof(mRecentCommands));
  mNextRecentCommand = 0;
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS ShellCommandLibEnsureCollation() {
  if (mCollation == nullptr) {
    EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiUnicodeCollation2ProtocolGuid), nullptr, (VOID **)&mCollation);
    if (EFI_ERROR(Status)) {
      mCollation = nullptr;
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

EFIAPI EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *ShellCommandFindDynamic(CONST CHAR16 *CommandString) {
  if (CommandString == nullptr || mCollation == nullptr) {
    return nullptr;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiShellDynamicCommandProtocolGuid), nullptr, &Count,
                                        &Handles))) {
    return nullptr;
  }
  PoolPointer<EFI_HANDLE> Owned(Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Command = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&gEfiShellDynamicCommandProtocolGuid), (VOID **)&Command)) &&
        Command != nullptr && Command->CommandName != nullptr && Collate(Command->CommandName, CommandString) == 0) {
      return Command;
    }
  }
  return nullptr;
}

SHELL_COMMAND_ENTRY *ShellCommandFindBuiltin(CONST CHAR16 *CommandString) {
  if (CommandString == nullptr || mCollation == nullptr || mBuiltinCommands.ForwardLink == nullptr) {
    return nullptr;
  }
  UINTN Length = 0;
  while (Length < kRecentWordLength && CommandString[Length] != 0) {
    Length++;
  }
  const bool Rememberable = CommandString[Length] == 0 && Length < kRecentWordLength;
  if (Rememberable) {
    for (const RECENT_COMMAND &Recent : mRecentCommands) {
      if (Recent.Entry != nullptr && CompareBytes(Recent.Word, CommandString, (Length + 1) * sizeof(CHAR16)) == 0) {
        return Recent.Entry;
      }
    }
  }
  // The registry is sorted and its names differ: a command of that name
  // stands at the place the name would take.
  UINTN Position = CommandPosition(CommandString);
  if (Position == mCommandCount) {
    return nullptr;
  }
  SHELL_COMMAND_ENTRY *Entry = mCommandIndex[Position];
  if (Collate(Entry->CommandString, CommandString) != 0) {
    return nullptr;
  }
  if (Rememberable) {
    RECENT_COMMAND &Slot = mRecentCommands[mNextRecentCommand];
    mNextRecentCommand = (mNextRecentCommand + 1) % kRecentCommands;
    CopyBytes(Slot.Word, CommandString, (Length + 1) * sizeof(CHAR16));
    Slot.Entry = Entry;
  }
  return Entry;
}

EFIAPI BOOLEAN ShellCommandIsKnown(CONST CHAR16 *CommandString) {
  ASSERT (CommandString != ((void *) 0));
  if (CommandString == nullptr || mCollation == nullptr) {
    return FALSE;
  }
  if (ShellCommandFindBuiltin(CommandString) != nullptr) {
    return TRUE;
  }
  return ShellCommandFindDynamic(CommandString) != nullptr ? TRUE : FALSE;
}

EFIAPI BOOLEAN ShellCommandOnAliasTable(CONST CHAR16 *Name) {
  ASSERT (Name != ((void *) 0));
  if (Name == nullptr || mCollation == nullptr) {
    return FALSE;
  }
  for (LIST_LINK *Link = GetFirstNode(&mStartupAliases); !IsListEnd(&mStartupAliases, Link);
       Link = GetNodeAfter(&mStartupAliases, Link)) {
    auto *Entry = BASE_CR(Link, SHELL_ALIAS_ENTRY, Link);
    ASSERT (Entry->CommandString != ((void *) 0) && Entry->Alias != ((void *) 0));
    if (Collate(Entry->CommandString, Name) == 0 || Collate(Entry->Alias, Name) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

namespace {

// TRUE when some image has installed a dynamic command.
bool AnyDynamicCommand() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiShellDynamicCommandProtocolGuid),
                                        nullptr, &Count, &Handles))) {
    return false;
  }
  ReleasePool(Handles);
  return Count != 0;
}

// ShellCommandAddBuiltin, where CheckDynamic FALSE says that the caller
// knows no dynamic command to be installed.
EFI_STATUS AddBuiltin(CONST CHAR16 *CommandString, SHELL_COMMAND_HANDLER Handler, SHELL_GET_MAN_FILENAME ManFileNameFn,
                      UINT32 SupportLevel, CONST CHAR16 *ProfileName, BOOLEAN AffectsLastError,
                      EFI_HII_HANDLE HiiHandle, EFI_STRING_ID HelpStringId, bool CheckDynamic) {
  if (SupportLevel > 3) {
    return EFI_UNSUPPORTED;
  }
  if (CommandString == nullptr || mCollation == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The registry is sorted, so a command of that name would stand at the
  // new one's place.
  UINTN Position = CommandPosition(CommandString);
  bool Taken = Position < mCommandCount && Collate(mCommandIndex[Position]->CommandString, CommandString) == 0;
  if (Taken || (CheckDynamic && ShellCommandFindDynamic(CommandString) != nullptr)) {
    return EFI_ALREADY_STARTED;
  }
  // The entry and the copy of its name in one block: the two live and go
  // together.
  UINTN NameSize = StrSize(CommandString);
  auto *Entry = static_cast<SHELL_COMMAND_ENTRY *>(AllocateClearedPool(sizeof(SHELL_COMMAND_ENTRY) + NameSize));
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!CommandIndexHasRoom()) {
    ReleasePool(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Name = reinterpret_cast<CHAR16 *>(Entry + 1);
  CopyBytes(Name, CommandString, NameSize);
  Entry->CommandString = Name;
  Entry->Handler = Handler;
  Entry->ManFileNameFn = ManFileNameFn;
  Entry->AffectsLastError = AffectsLastError;
  Entry->HiiHandle = HiiHandle;
  Entry->HelpStringId = HelpStringId;
  if (ProfileName != nullptr && ProfileName[0] != 0 &&
      (mProfileList == nullptr || StrStr(mProfileList, ProfileName) == nullptr)) {
    if ((mProfileList == nullptr && GrowAndAppendStr(&mProfileList, &mProfileListSize, u";", 0) == nullptr) ||
        GrowAndAppendStr(&mProfileList, &mProfileListSize, ProfileName, 0) == nullptr ||
        GrowAndAppendStr(&mProfileList, &mProfileListSize, u";", 0) == nullptr) {
      // The growth freed the list; it starts again from nothing.
      mProfileListSize = 0;
      ReleasePool(Entry);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  LinkBefore(Position < mCommandCount ? &mCommandIndex[Position]->Link : &mBuiltinCommands, &Entry->Link);
  for (UINTN Index = mCommandCount; Index > Position; Index--) {
    mCommandIndex[Index] = mCommandIndex[Index - 1];
  }
  mCommandIndex[Position] = Entry;
  mCommandCount++;
  return EFI_SUCCESS;
}

}  // namespace

EFIAPI EFI_STATUS ShellCommandAddBuiltin(CONST CHAR16 *CommandString, SHELL_COMMAND_HANDLER Handler,
                                         SHELL_GET_MAN_FILENAME ManFileNameFn, UINT32 SupportLevel,
                                         CONST CHAR16 *ProfileName, BOOLEAN AffectsLastError,
                                         EFI_HII_HANDLE HiiHandle, EFI_STRING_ID HelpStringId) {
  return AddBuiltin(CommandString, Handler, ManFileNameFn, SupportLevel, ProfileName, AffectsLastError, HiiHandle,
                    HelpStringId, true);
}

VOID ShellCommandAddBuiltins(CONST SHELL_COMMAND_ROW *Rows, UINTN Count, SHELL_GET_MAN_FILENAME ManFileNameFn,
                             CONST CHAR16 *ProfileName, EFI_HII_HANDLE HiiHandle) {
  // Nothing in between installs a dynamic command: when there is none now,
  // none can block a name of the table, and the handles are not listed
  // again for every name.
  const bool CheckDynamic = AnyDynamicCommand();
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST SHELL_COMMAND_ROW &Row = Rows[Index];
    if (Row.Handler != nullptr) {
      AddBuiltin(Row.Name, Row.Handler, ManFileNameFn, Row.Level, ProfileName, Row.AffectsLastError, HiiHandle,
                 Row.HelpId, CheckDynamic);
    }
  }
}

EFI_HII_HANDLE ShellCommandLibraryStart(CONST EFI_GUID *PackageGuid, EFI_HANDLE ImageHandle, CONST UINT8 *Strings,
                                        CONST SHELL_COMMAND_ROW *Rows, UINTN Count,
                                        SHELL_GET_MAN_FILENAME ManFileNameFn, CONST CHAR16 *ProfileName) {
  EFI_HII_HANDLE Package = PublishHiiPackages(PackageGuid, ImageHandle, Strings, nullptr);
  if (Package != nullptr) {
    ShellCommandAddBuiltins(Rows, Count, ManFileNameFn, ProfileName, Package);
  }
  return Package;
}

VOID ShellCommandLibraryEnd(EFI_HII_HANDLE *Package) {
  if (*Package != nullptr) {
    RemoveHiiPackageList(*Package);
    *Package = nullptr;
  }
}

EFIAPI EFI_STATUS ShellCommandAddAlias(CONST CHAR16 *CommandString, CONST CHAR16 *Alias) {
  if (CommandString == nullptr || Alias == nullptr || mCollation == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Entry = static_cast<SHELL_ALIAS_ENTRY *>(AllocateClearedPool(sizeof(SHELL_ALIAS_ENTRY)));
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->CommandString = CopyText(CommandString);
  Entry->Alias = CopyText(Alias);
  if (Entry->CommandString == nullptr || Entry->Alias == nullptr) {
    if (Entry->CommandString != nullptr) {
      ReleasePool(Entry->CommandString);
    }
    if (Entry->Alias != nullptr) {
      ReleasePool(Entry->Alias);
    }
    ReleasePool(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  InsertListTail(SortedPlace(&mStartupAliases, Entry->Alias, &SHELL_ALIAS_ENTRY::Alias), &Entry->Link);
  return EFI_SUCCESS;
}

EFIAPI VOID ShellCommandRequestExit(BOOLEAN ScriptOnly, UINT64 Code) {
  BOOLEAN WasRequested = mExitState.ExitRequested;
  mExitState.ExitCode = Code;
  mExitState.ExitRequested = WasRequested ? FALSE : TRUE;
  mExitState.ScriptOnly = WasRequested ? FALSE : ScriptOnly;
}

EFIAPI BOOLEAN ShellCommandGetScriptExit() {
  return mExitState.ScriptOnly;
}

EFIAPI VOID ReleaseBufferList(LIST_LINK *List) {
  if (List == nullptr) {
    return;
  }
  while (!IsListEmpty(List)) {
    auto *Node = BASE_CR(GetFirstNode(List), SHELL_BUFFER_NODE, Link);
    RemoveListEntry(&Node->Link);
    if (Node->Buffer != nullptr) {
      ReleasePool(Node->Buffer);
    }
    ReleasePool(Node);
  }
}

EFIAPI SHELL_FILE_HANDLE ShellFileHandleRemember(SHELL_FILE_HANDLE Handle, CONST CHAR16 *Path) {
  auto *Node = static_cast<SHELL_BUFFER_NODE *>(AllocateClearedPool(sizeof(SHELL_BUFFER_NODE)));
  auto *Item = static_cast<SHELL_OPEN_FILE_ITEM *>(AllocateClearedPool(sizeof(SHELL_OPEN_FILE_ITEM)));
  CHAR16 *Copy = Path != nullptr ? CopyText(Path) : nullptr;
  if (Node == nullptr || Item == nullptr || (Path != nullptr && Copy == nullptr)) {
    if (Node != nullptr) {
      ReleasePool(Node);
    }
    if (Item != nullptr) {
      ReleasePool(Item);
    }
    if (Copy != nullptr) {
      ReleasePool(Copy);
    }
    return nullptr;
  }
  Item->Handle = Handle;
  Item->Path = Copy;
  Node->Buffer = Item;
  InsertListHead(&mOpenFiles, &Node->Link);
  return Handle;
}

namespace {

SHELL_BUFFER_NODE *OpenFileNodeOf(SHELL_FILE_HANDLE Handle) {
  for (LIST_LINK *Link = GetFirstNode(&mOpenFiles); !IsListEnd(&mOpenFiles, Link);
       Link = GetNodeAfter(&mOpenFiles, Link)) {
    auto *Node = BASE_CR(Link, SHELL_BUFFER_NODE, Link);
    if (Node->Buffer != nullptr && static_cast<SHELL_OPEN_FILE_ITEM *>(Node->Buffer)->Handle == Handle) {
      return Node;
    }
  }
  return nullptr;
}

}  // namespace

EFIAPI BOOLEAN ShellFileHandleForget(SHELL_FILE_HANDLE Handle) {
  SHELL_BUFFER_NODE *Node = OpenFileNodeOf(Handle);
  if (Node == nullptr) {
    return FALSE;
  }
  RemoveListEntry(&Node->Link);
  FreeOpenFileNode(Node);
  return TRUE;
}

EFIAPI CONST CHAR16 *ShellFileHandlePathOf(SHELL_FILE_HANDLE Handle) {
  SHELL_BUFFER_NODE *Node = OpenFileNodeOf(Handle);
  return Node != nullptr ? static_cast<SHELL_OPEN_FILE_ITEM *>(Node->Buffer)->Path : nullptr;
}

EFIAPI BOOLEAN ShellFileHandleAtEnd(SHELL_FILE_HANDLE Handle) {
  ASSERT (Handle != ((void *) 0));
  if (Handle == nullptr || FileFunctionMap.GetFilePosition == nullptr || FileFunctionMap.GetFileInfo == nullptr) {
    return FALSE;
  }
  UINT64 Position = 0;
  if (EFI_ERROR(FileFunctionMap.GetFilePosition(Handle, &Position))) {
    return FALSE;
  }
  PoolPointer<EFI_FILE_INFO> Info(FileFunctionMap.GetFileInfo(Handle));
  if (!Info) {
    return FALSE;
  }
  FileFunctionMap.SetFilePosition(Handle, Position);
  return Position == Info.Get()->FileSize ? TRUE : FALSE;
}

EFIAPI CHAR8 *PickDriverLanguage(CONST CHAR8 *SupportedLanguages, CONST CHAR8 *Language) {
  if (SupportedLanguages == nullptr) {
    return nullptr;
  }
  VOID *Value = nullptr;
  UINTN Size = 0;
  ReadGlobalVariableAlloc(u"PlatformLang", &Value, &Size);
  PoolPointer<VOID> Stored(Value);
  // The variable's text, terminated whatever its bytes hold.
  PoolPointer<CHAR8> Platform(static_cast<CHAR8 *>(AllocateClearedPool(Size + 1)));
  if (!Platform) {
    return nullptr;
  }
  if (Value != nullptr) {
    CopyBytes(Platform.Get(), Value, Size);
  }
  return PickBestLanguage(SupportedLanguages, FALSE, Language != nullptr ? Language : "", Platform.Get(),
                          SupportedLanguages, nullptr);
}
