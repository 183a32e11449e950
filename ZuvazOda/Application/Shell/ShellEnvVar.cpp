// The Shell's environment variables and aliases as UEFI variables under the
// Shell's two vendor GUIDs, and the in-memory copy of the environment.
#include "ShellEnvVar.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Keeps the environment in two places, the UEFI variable store and the in-memory list
// mShellEnvList, and keeps aliases in the store alone. A single change goes through ShellEnvStore,
// which writes the store first and touches the list only after the store has agreed. A whole new
// set goes through ShellApplyEnvStrings to ShellRestoreEnvList, which writes the new values,
// deletes the names left over and then reads the list back from the store. Environment values lie
// in the store without their terminator, so the reading code works in cleared buffers with room
// for one. Entries own their key and value as pool memory, and FreeEntry gives back all three
// blocks.
const EFI_GUID ShellEnvVendorGuid = {0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};
const EFI_GUID ShellAliasVendorGuid = {0x0053D9D6, 0x2659, 0x4599, {0xA2, 0x6B, 0xEF, 0x45, 0x36, 0xE6, 0x31, 0xA9}};

// Starts with null links, which is not yet a valid empty list. Reach it through ShellEnvList(),
// which sets the head up on first use.
LIST_LINK mShellEnvList;

namespace {

// The first enumeration buffers: 128 bytes of name, 1024 bytes of value.
constexpr UINTN kFirstNameBufferSize = 128;
constexpr UINTN kFirstValueBufferSize = 1024;
// An old value up to this size is read inside the frame when it is replaced.
constexpr UINTN kSmallOldValue = 128;

// A cleared pool buffer for Size bytes of text, with room for a UCS-2
// terminator at an even offset whatever Size is; NULL when out of memory.
CHAR16 *TextBuffer(UINTN Size) {
  // The rounding below adds at most one byte and the terminator two, so this bound keeps the sum
  // from wrapping round to a tiny allocation.
  if (Size > MAX_UINTN - 4) {
    return nullptr;
  }
  // A Size of 5 is rounded to 6 and gets 2 more, 8 bytes in all; a Size of 0 still gives 2 bytes,
  // a valid empty string.
  return (CHAR16 *)AllocateClearedPool(ALIGN_VALUE(Size, 2) + sizeof(CHAR16));
}

// The same holding a copy of Size bytes of Data.
CHAR16 *TextCopy(const VOID *Data, UINTN Size) {
  CHAR16 *Copy = TextBuffer(Size);
  if (Copy != nullptr && Size != 0) {
    CopyBytes(Copy, Data, Size);
  }
  return Copy;
}

CHAR16 *StringCopy(const CHAR16 *Text) { return (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text); }

// The entry must be off its list before it comes here, since its link goes with it. A null key or
// value is accepted, so a half-built entry can be released the same way.
VOID FreeEntry(ENV_VAR_ENTRY *Entry) {
  if (Entry->Key != nullptr) {
    ReleasePool(Entry->Key);
  }
  if (Entry->Value != nullptr) {
    ReleasePool(Entry->Value);
  }
  ReleasePool(Entry);
}

// SetVariable takes a size of zero as a request to delete. A name that does not exist comes back
// as EFI_NOT_FOUND, which callers have to expect.
EFI_STATUS DeleteVariable(const CHAR16 *Name, const EFI_GUID *Guid) {
  return ShellSetVariable(Name, Guid, 0, 0, nullptr);
}

// Writes a variable so that a failed write never loses the old value: with
// the same attributes the store replaces it in one step; with others the
// old variable has to go first, and it is written back when the new one is
// refused.
EFI_STATUS ReplaceVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                           const VOID *Data) {
  // Most values are short: one read into the frame gets the attributes and
  // the old data together; a longer value is read again into pool.
  UINT32 OldAttributes = 0;
  UINT8 Small[kSmallOldValue];
  UINTN OldSize = sizeof(Small);
  EFI_STATUS Status = ShellGetVariable(Name, Guid, &OldAttributes, &OldSize, Small);
  // There is no old value to lose, so the new one is written directly.
  if (Status == EFI_NOT_FOUND) {
    return ShellSetVariable(Name, Guid, Attributes, Size, Data);
  }
  VOID *OldData = Small;
  PoolPointer<VOID> Large;
  // The failed read has put the needed size in OldSize, which now sizes the pool buffer and the
  // second read.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Large.Reset(AllocateClearedPool(OldSize + 1));
    if (!Large) {
      return EFI_OUT_OF_RESOURCES;
    }
    OldData = Large.Get();
    Status = ShellGetVariable(Name, Guid, &OldAttributes, &OldSize, OldData);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // UEFI refuses to overwrite an existing variable with different attributes, which is why only
  // equal ones take the direct way.
  if (OldAttributes == Attributes) {
    return ShellSetVariable(Name, Guid, Attributes, Size, Data);
  }
  Status = DeleteVariable(Name, Guid);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = ShellSetVariable(Name, Guid, Attributes, Size, Data);
  if (EFI_ERROR (Status)) {
    // Status is left alone here, so the caller learns why the new value was refused and not how
    // the writing back went.
    ShellSetVariable(Name, Guid, OldAttributes, OldSize, OldData);
  }
  return Status;
}

}  // namespace

EFI_STATUS ShellGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  return gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, Size, Data);
}

EFI_STATUS ShellSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                            const VOID *Data) {
  return gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, Size,
                          const_cast<VOID *>(Data));
}

// Returns a new pool string that the caller must free, or NULL with the reason in Status. Size,
// when asked for, receives the stored byte count without the terminator added here.
CHAR16 *ShellReadVariableText(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                              EFI_STATUS *Status) {
  EFI_STATUS Ignored;
  // Lets the rest of the function set a result without testing each time whether the caller wants
  // it.
  EFI_STATUS &Result = Status != nullptr ? *Status : Ignored;
  UINTN DataSize = 0;
  Result = ShellGetVariable(Name, Guid, Attributes, &DataSize, nullptr);
  // A read with no buffer normally answers EFI_BUFFER_TOO_SMALL and fills in DataSize. That is an
  // error code too, so it has to be let through by name.
  if (Result != EFI_BUFFER_TOO_SMALL && EFI_ERROR (Result)) {
    return nullptr;
  }
  PoolPointer<CHAR16> Buffer(TextBuffer(DataSize));
  if (!Buffer) {
    Result = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  // For a variable without data the cleared buffer already is the empty string, and no second read
  // is needed.
  if (DataSize != 0) {
    Result = ShellGetVariable(Name, Guid, Attributes, &DataSize, Buffer.Get());
    if (EFI_ERROR (Result)) {
      return nullptr;
    }
  }
  Result = EFI_SUCCESS;
  if (Size != nullptr) {
    *Size = DataSize;
  }
  return Buffer.Release();
}

LIST_LINK *ShellEnvList() {
  // An empty list head points at itself, which a zeroed global cannot do before this call.
  if (mShellEnvList.ForwardLink == nullptr || mShellEnvList.BackLink == nullptr) {
    InitListHead(&mShellEnvList);
  }
  return &mShellEnvList;
}

// Names are compared exactly, case included. Position receives the zero-based place of the match
// and is left untouched when there is none.
ENV_VAR_ENTRY *ShellFindEnvEntry(LIST_LINK *List, const CHAR16 *Key, UINTN *Position) {
  if (List == nullptr || Key == nullptr) {
    return nullptr;
  }
  // The list is checked once; the walk then follows the links and compares
  // the names itself, so that a look-up costs one pass however many
  // variables there are (StrCompare would measure both names each time).
  UINTN Index = 0;
  for (LIST_LINK *Node = GetFirstNode(List); Node != List; Node = Node->ForwardLink, Index++) {
    ENV_VAR_ENTRY *Entry = BASE_CR(Node, ENV_VAR_ENTRY, Link);
    UINTN Same = 0;
    // Stops at the first difference or at the end of the entry's key, so neither string is read
    // past its terminator.
    while (Entry->Key[Same] != 0 && Entry->Key[Same] == Key[Same]) {
      Same++;
    }
    // Equal characters here mean both strings ended together. With the key "path" and a search for
    // "pat" the loop stops at index 3, where 'h' meets 0, and the entry does not match.
    if (Entry->Key[Same] == Key[Same]) {
      if (Position != nullptr) {
        *Position = Index;
      }
      return Entry;
    }
  }
  return nullptr;
}

VOID ShellFreeEnvList(LIST_LINK *List) {
  if (List == nullptr) {
    return;
  }
  // A head that was never set up has nothing to free, and walking its null links would fault.
  // Setting it up leaves the caller a usable empty list in this case as well.
  if (List->ForwardLink == nullptr) {
    InitListHead(List);
    return;
  }
  while (!IsListEmpty(List)) {
    ENV_VAR_ENTRY *Entry = BASE_CR(GetFirstNode(List), ENV_VAR_ENTRY, Link);
    RemoveListEntry(&Entry->Link);
    FreeEntry(Entry);
  }
}

// Changes the in-memory list only, not the variable store. ValueSize counts bytes, and the copy
// gets a terminator whether or not those bytes include one.
EFI_STATUS ShellAddEnvEntry(const CHAR16 *Key, const CHAR16 *Value, UINTN ValueSize, UINT32 Attributes) {
  if (Key == nullptr || Value == nullptr || ValueSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Copied before the old value is released, so running out of memory leaves an existing entry as
  // it was.
  CHAR16 *NewValue = TextCopy(Value, ValueSize);
  if (NewValue == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ENV_VAR_ENTRY *Entry = ShellFindEnvEntry(ShellEnvList(), Key);
  if (Entry != nullptr) {
    ReleasePool(Entry->Value);
    Entry->Value = NewValue;
    Entry->Attributes = Attributes;
    return EFI_SUCCESS;
  }
  Entry = (ENV_VAR_ENTRY *)AllocateClearedPool(sizeof(ENV_VAR_ENTRY));
  CHAR16 *NewKey = StringCopy(Key);
  // Both allocations are tested together, so either may have succeeded and has to be given back on
  // its own.
  if (Entry == nullptr || NewKey == nullptr) {
    if (Entry != nullptr) {
      ReleasePool(Entry);
    }
    if (NewKey != nullptr) {
      ReleasePool(NewKey);
    }
    ReleasePool(NewValue);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Key = NewKey;
  Entry->Value = NewValue;
  Entry->Attributes = Attributes;
  InsertListTail(ShellEnvList(), &Entry->Link);
  return EFI_SUCCESS;
}

// Drops the name from the in-memory list only; deleting the variable itself is left to the caller,
// as ShellEnvStore does.
EFI_STATUS ShellRemoveEnvEntry(const CHAR16 *Key) {
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ENV_VAR_ENTRY *Entry = ShellFindEnvEntry(ShellEnvList(), Key);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  RemoveListEntry(&Entry->Link);
  FreeEntry(Entry);
  return EFI_SUCCESS;
}

// A null or empty Value deletes the variable. On failure the list keeps what it had, so it does
// not run ahead of the store.
EFI_STATUS ShellEnvStore(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == nullptr || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Value == nullptr || Value[0] == 0) {
    EFI_STATUS Status = DeleteVariable(Name, &ShellEnvVendorGuid);
    if (!EFI_ERROR (Status)) {
      ShellRemoveEnvEntry(Name);
    }
    return Status;
  }
  UINT32 Attributes = Volatile ? kShellVolatileAttributes : kShellNonVolatileAttributes;
  UINTN Size = StrSize(Value);

  // Everything the cache needs is allocated before the store changes, so
  // that the cache can follow the store's answer without failing.
  PoolPointer<CHAR16> NewValue(TextCopy(Value, Size));
  if (!NewValue) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The pointer stays good across the store write below, because ReplaceVariable does not touch
  // the list.
  ENV_VAR_ENTRY *Entry = ShellFindEnvEntry(ShellEnvList(), Name);
  PoolPointer<ENV_VAR_ENTRY> NewEntry;
  PoolPointer<CHAR16> NewKey;
  if (Entry == nullptr) {
    NewEntry.Reset((ENV_VAR_ENTRY *)AllocateClearedPool(sizeof(ENV_VAR_ENTRY)));
    NewKey.Reset(StringCopy(Name));
    if (!NewEntry || !NewKey) {
      return EFI_OUT_OF_RESOURCES;
    }
  }

  // The store gets the text without its terminator: "abc" has a Size of 8 and is stored as 6
  // bytes, while the list's copy keeps all 8.
  EFI_STATUS Status = ReplaceVariable(Name, &ShellEnvVendorGuid, Attributes, Size - sizeof(CHAR16), Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Entry != nullptr) {
    ReleasePool(Entry->Value);
    Entry->Value = NewValue.Release();
    Entry->Attributes = Attributes;
  } else {
    // Each Release hands its block to the list; without it the pool pointers would free memory
    // that the list still uses.
    Entry = NewEntry.Release();
    Entry->Key = NewKey.Release();
    Entry->Value = NewValue.Release();
    Entry->Attributes = Attributes;
    InsertListTail(ShellEnvList(), &Entry->Link);
  }
  return EFI_SUCCESS;
}

// Appends to List without looking for names already there, so a caller who wants a fresh copy must
// empty it first. On failure List gains no entries.
EFI_STATUS ShellBuildEnvList(LIST_LINK *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (List->ForwardLink == nullptr) {
    InitListHead(List);
  }
  // The entries of this walk, moved to List only when it succeeds.
  LIST_LINK Found;
  InitListHead(&Found);
  UINTN NameBufferSize = kFirstNameBufferSize;
  // The buffer has to be cleared, because GetNextVariableName starts its walk from an empty name.
  PoolPointer<CHAR16> Name((CHAR16 *)AllocateClearedPool(NameBufferSize));
  UINTN ValueBufferSize = kFirstValueBufferSize;
  PoolPointer<VOID> Value(AllocateClearedPool(ValueBufferSize));
  if (!Name || !Value) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  while (TRUE) {
    EFI_GUID Guid;
    // Set anew on each pass, because the call overwrites it with the size of the name it returned.
    UINTN NameSize = NameBufferSize;
    Status = gRT->GetNextVariableName(&NameSize, Name.Get(), &Guid);
    // This is the normal end of the walk, not a failure.
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
      break;
    }
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // A larger buffer that carries the last name over, so the walk goes
      // on where it stood.
      UINTN NewSize = MAX(NameBufferSize * 2, NameSize);
      // From 128 bytes, a name needing 130 gets 256 and one needing 600 gets 600. If this fails,
      // Name still owns the old buffer.
      CHAR16 *Grown = (CHAR16 *)ResizePool(NameBufferSize, NewSize, Name.Get());
      if (Grown == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      // ResizePool has already freed the old buffer, so Name must let go of it first; Reset alone
      // would free it a second time.
      Name.Release();
      Name.Reset(Grown);
      NameBufferSize = NewSize;
      continue;
    }
    if (EFI_ERROR (Status)) {
      break;
    }
    // The walk passes over the variables of every vendor, and only the Shell's environment is
    // wanted. The skipped name stays in the buffer as the starting point of the next call.
    if (!CompareGuid(&Guid, &ShellEnvVendorGuid)) {
      continue;
    }
    UINT32 Attributes = 0;
    UINTN ValueSize = ValueBufferSize;
    Status = ShellGetVariable(Name.Get(), &ShellEnvVendorGuid, &Attributes, &ValueSize, Value.Get());
    if (Status == EFI_BUFFER_TOO_SMALL) {
      UINTN NewSize = MAX(ValueBufferSize * 2, ValueSize);
      // Unlike the name, the old contents are of no further use, so the buffer is replaced and not
      // resized.
      Value.Reset(AllocateClearedPool(NewSize));
      if (!Value) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      ValueBufferSize = NewSize;
      ValueSize = ValueBufferSize;
      Status = ShellGetVariable(Name.Get(), &ShellEnvVendorGuid, &Attributes, &ValueSize, Value.Get());
    }
    if (EFI_ERROR (Status)) {
      break;
    }
    ENV_VAR_ENTRY *Entry = (ENV_VAR_ENTRY *)AllocateClearedPool(sizeof(ENV_VAR_ENTRY));
    if (Entry == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Entry->Key = StringCopy(Name.Get());
    // ValueSize is the stored length, and TextCopy supplies the terminator that the store does not
    // hold.
    Entry->Value = TextCopy(Value.Get(), ValueSize);
    Entry->Attributes = Attributes;
    // Linked before the copies are checked, so that the clean-up after the loop also frees an
    // entry with a missing key or value.
    InsertListTail(&Found, &Entry->Link);
    if (Entry->Key == nullptr || Entry->Value == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
  }
  if (EFI_ERROR (Status)) {
    ShellFreeEnvList(&Found);
    return Status;
  }
  while (!IsListEmpty(&Found)) {
    LIST_LINK *Node = GetFirstNode(&Found);
    // An entry has one link, so it must leave Found before it joins List. The nodes are moved
    // singly because the first and last point back at the local head.
    RemoveListEntry(Node);
    InsertListTail(List, Node);
  }
  return EFI_SUCCESS;
}

// A variable that does not exist is reported as volatile, with success.
EFI_STATUS ShellEnvIsVolatile(const CHAR16 *Name, BOOLEAN *Volatile) {
  if (Name == nullptr || Volatile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Attributes = 0;
  UINTN Size = 0;
  EFI_STATUS Status = ShellGetVariable(Name, &ShellEnvVendorGuid, &Attributes, &Size, nullptr);
  // Asking with no buffer only yields the size; the attributes are taken from a read that
  // succeeds.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    PoolPointer<VOID> Buffer(AllocateClearedPool(Size));
    if (!Buffer) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = ShellGetVariable(Name, &ShellEnvVendorGuid, &Attributes, &Size, Buffer.Get());
  }
  if (Status == EFI_NOT_FOUND) {
    *Volatile = TRUE;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  return EFI_SUCCESS;
}

// Makes the store match List and uses List up: its entries are freed even when some writes fail.
// One failure does not stop the rest, and the last failure met while writing or deleting is
// returned.
EFI_STATUS ShellRestoreEnvList(LIST_LINK *List) {
  if (List == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (List->ForwardLink == nullptr) {
    InitListHead(List);
  }
  LIST_LINK Current;
  InitListHead(&Current);
  // Taken before any write, so it shows what the store held. If it fails, Current stays empty: the
  // new values are still written, but no left-over names are deleted.
  EFI_STATUS Result = ShellBuildEnvList(&Current);

  // The new values first: each replaces the old one without a gap.
  for (LIST_LINK *Node = GetFirstNode(List); !IsListEnd(List, Node); Node = GetNodeAfter(List, Node)) {
    ENV_VAR_ENTRY *Entry = BASE_CR(Node, ENV_VAR_ENTRY, Link);
    if (Entry->Key == nullptr || Entry->Value == nullptr) {
      continue;
    }
    // Only the non-volatile bit of the saved attributes counts; the rest come from the Shell's own
    // two sets.
    UINT32 Attributes =
        (Entry->Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? kShellNonVolatileAttributes : kShellVolatileAttributes;
    // An empty value stands for deletion, as in ShellEnvStore. The 2 bytes taken off are the
    // terminator.
    EFI_STATUS Status = Entry->Value[0] == 0
                            ? DeleteVariable(Entry->Key, &ShellEnvVendorGuid)
                            : ReplaceVariable(Entry->Key, &ShellEnvVendorGuid, Attributes, StrSize(Entry->Value) - 2,
                                              Entry->Value);
    // Deleting a name that is already gone reaches the wanted state, so it is not counted as a
    // failure.
    if (EFI_ERROR (Status) && Status != EFI_NOT_FOUND) {
      Result = Status;
    }
  }
  // Then whatever the new set does not hold.
  for (LIST_LINK *Node = GetFirstNode(&Current); !IsListEnd(&Current, Node); Node = GetNodeAfter(&Current, Node)) {
    ENV_VAR_ENTRY *Entry = BASE_CR(Node, ENV_VAR_ENTRY, Link);
    // List is still needed for this look-up, which is why it is freed only after the loop.
    if (ShellFindEnvEntry(List, Entry->Key) == nullptr) {
      EFI_STATUS Status = DeleteVariable(Entry->Key, &ShellEnvVendorGuid);
      if (EFI_ERROR (Status)) {
        Result = Status;
      }
    }
  }
  ShellFreeEnvList(&Current);
  ShellFreeEnvList(List);

  // The in-memory copy follows the store, so that nothing read from it
  // afterwards is stale.
  ShellFreeEnvList(ShellEnvList());
  // The list was emptied just above because this call appends; otherwise each surviving variable
  // would appear twice.
  EFI_STATUS Status = ShellBuildEnvList(ShellEnvList());
  // A failure from the store steps is kept in preference to this one.
  if (EFI_ERROR (Status) && !EFI_ERROR (Result)) {
    Result = Status;
  }
  return Result;
}

// Takes a NULL-terminated array of "name=value" strings as the complete environment. Names missing
// from it are deleted from the store, so a null or empty array clears the whole Shell environment.
EFI_STATUS ShellApplyEnvStrings(CHAR16 **Environment) {
  LIST_LINK List;
  InitListHead(&List);
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Environment != nullptr && Environment[Index] != nullptr; Index++) {
    const CHAR16 *Text = Environment[Index];
    const CHAR16 *Equals = StrStr(Text, u"=");
    // Text without '=' or without a name before it is passed over. The first '=' divides, so
    // "a=b=c" gives the name "a" and the value "b=c".
    if (Equals == nullptr || Equals == Text) {
      continue;
    }
    UINTN KeyLength = (UINTN)(Equals - Text);
    ENV_VAR_ENTRY *Entry = (ENV_VAR_ENTRY *)AllocateClearedPool(sizeof(ENV_VAR_ENTRY));
    if (Entry == nullptr) {
      Result = EFI_OUT_OF_RESOURCES;
      break;
    }
    // The name ends at '=' and not at a terminator, so it is copied by length: for "path=x" 8
    // bytes go into a cleared buffer of 10.
    Entry->Key = TextCopy(Text, KeyLength * sizeof(CHAR16));
    Entry->Value = StringCopy(Equals + 1);
    // Every variable set this way becomes volatile, even one that was non-volatile in the store
    // before.
    Entry->Attributes = kShellVolatileAttributes;
    if (Entry->Key == nullptr || Entry->Value == nullptr) {
      FreeEntry(Entry);
      Result = EFI_OUT_OF_RESOURCES;
      break;
    }
    // A name given twice keeps its last value.
    ENV_VAR_ENTRY *Earlier = ShellFindEnvEntry(&List, Entry->Key);
    // The new entry is not linked yet, so the search can only have found an older one of the same
    // name.
    if (Earlier != nullptr) {
      RemoveListEntry(&Earlier->Link);
      FreeEntry(Earlier);
    }
    InsertListTail(&List, &Entry->Link);
  }
  EFI_STATUS Status = ShellRestoreEnvList(&List);
  return EFI_ERROR (Result) ? Result : Status;
}

// Changes only the letters A to Z and leaves other characters alone, accented capitals included.
// Null is accepted and handed back.
CHAR16 *ShellLowerCaseInPlace(CHAR16 *Text) {
  if (Text != nullptr) {
    for (CHAR16 *Walker = Text; *Walker != 0; Walker++) {
      if (*Walker >= u'A' && *Walker <= u'Z') {
        *Walker = (CHAR16)(*Walker - u'A' + u'a');
      }
    }
  }
  return Text;
}

// With Alias null, the alias named by Command is deleted; otherwise the variable named by Alias is
// written to hold Command. For the alias "LS" and the command "dir", the variable "ls" holds
// "dir".
EFI_STATUS ShellWriteAliasVariable(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Volatile) {
  const CHAR16 *Named = Alias != nullptr ? Alias : Command;
  if (Named == nullptr || Named[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Name(StringCopy(Named));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Names are lowered on a private copy for both writing and deleting, so an alias made as "LS"
  // can be removed as "ls".
  ShellLowerCaseInPlace(Name.Get());
  if (Alias == nullptr) {
    return DeleteVariable(Name.Get(), &ShellAliasVendorGuid);
  }
  if (Command == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Attributes = Volatile ? kShellVolatileAttributes : kShellNonVolatileAttributes;
  // Unlike an environment value, the command is stored with its terminator, so "dir" takes 8
  // bytes.
  return ReplaceVariable(Name.Get(), &ShellAliasVendorGuid, Attributes, StrSize(Command), Command);
}
