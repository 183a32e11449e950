// The Shell's own file objects: the console's standard input, output and
// error, the NUL file, the in-memory file of a pipe, the environment-variable
// file and the wrapper that converts between UCS-2 and ASCII around a file.
#include "FileHandleWrappers.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellEnvVar.h"
#include "ShellInfo.h"

namespace {

// Fills EFI_FILE_PROTOCOL tables so that a caller holding only a handle reaches the console, a
// pool buffer, a variable or another file through the same calls. Four tables are constant and
// shared; the others head pool records, and members cast This back to the record, so the table
// must stay its first field. A memory file keeps a position, an environment-variable file keeps
// only a name and works on both the variable store and the Shell's list, and a converting file
// forwards to the file it wraps. Closing a pool record frees it, so its handle is dead afterwards.
constexpr CHAR16 kByteOrderMark = 0xFEFF;
// How much a memory file grows beyond what a write needs.
constexpr UINT64 kMemoryFileSlack = 1024;

//
// Members shared by several objects.
//
EFI_STATUS EFIAPI OpenNotFound(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, CHAR16 *, UINT64, UINT64) {
  // The new-handle parameter is left unwritten, so the status alone tells the caller that there is
  // no file to use.
  return EFI_NOT_FOUND;
}
// Serves as Close and Delete of the static objects, which own nothing and stay usable after being
// closed, and as Flush of each table built by MakeFile.
EFI_STATUS EFIAPI NothingToDo(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReadUnsupported(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI WriteUnsupported(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetPositionUnsupported(EFI_FILE_PROTOCOL *, UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetPositionUnsupported(EFI_FILE_PROTOCOL *, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetInfoUnsupported(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetInfoUnsupported(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN, VOID *) { return EFI_UNSUPPORTED; }

// Writes the text of Buffer (at most Size bytes, up to its first NUL) to
// Out in pieces, so that nothing past the caller's buffer is read.
EFI_STATUS OutputBounded(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, const CHAR16 *Text, UINTN Characters) {
  if (Out == nullptr) {
    return EFI_UNSUPPORTED;
  }
  CHAR16 Piece[128];
  UINTN Index = 0;
  // The index is tested before the text is read, so a NULL Text with zero Characters is never
  // dereferenced.
  while (Index < Characters && Text[Index] != 0) {
    UINTN Length = 0;
    // One slot of Piece is kept for the NUL that OutputString needs. A text of 300 characters goes
    // out as 127, 127 and 46.
    while (Length < ARRAY_SIZE(Piece) - 1 && Index < Characters && Text[Index] != 0) {
      Piece[Length++] = Text[Index++];
    }
    Piece[Length] = 0;
    EFI_STATUS Status = Out->OutputString(Out, Piece);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

//
// Console objects.
//
EFI_STATUS EFIAPI StdOutWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  // Tested before the arguments, so with console output switched off even a malformed call gets
  // EFI_UNSUPPORTED.
  if ((ShellInfoObject.ShellInitSettings.OptionBits & ShellOptionNoConsoleOut) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Text = (const CHAR16 *)Buffer;
  // Sizes arrive in bytes and an odd last byte is dropped: 7 bytes count as 3 characters.
  UINTN Characters = *BufferSize / sizeof(CHAR16);
  // The mark describes the encoding and is not text to show. Stepping over it must also lower the
  // count, or the bound would reach one character past the buffer.
  if (Characters != 0 && Text[0] == kByteOrderMark) {
    Text++;
    Characters--;
  }
  return OutputBounded(gST->ConOut, Text, Characters);
}

EFI_STATUS EFIAPI StdErrWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // Neither the console-output option nor a leading mark is looked at here, unlike in StdOutWrite.
  return OutputBounded(gST->StdErr, (const CHAR16 *)Buffer, *BufferSize / sizeof(CHAR16));
}

// Success with zero bytes is how a file reports its end, so a reader stops at once. The buffer is
// not touched and may be NULL.
EFI_STATUS EFIAPI NulRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize = 0;
  return EFI_SUCCESS;
}

// The size is left as given, which tells the caller that everything was taken.
EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_SUCCESS; }

//
// The in-memory file.
//
SHELL_MEMORY_FILE *MemoryFile(EFI_FILE_PROTOCOL *This) { return (SHELL_MEMORY_FILE *)This; }

EFI_STATUS EFIAPI MemoryClose(EFI_FILE_PROTOCOL *This) {
  SHELL_MEMORY_FILE *File = MemoryFile(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Buffer != nullptr) {
    // The content is a separate allocation, reachable only through the record, so it is freed
    // first.
    ReleasePool(File->Buffer);
  }
  ReleasePool(File);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  SHELL_MEMORY_FILE *File = MemoryFile(This);
  if (File == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The position can lie beyond the content: a fresh UCS-2 file has Position 2 and ContentSize 0.
  // Without the comparison the unsigned subtraction would wrap to a huge count.
  UINT64 Left = File->Position < File->ContentSize ? File->ContentSize - File->Position : 0;
  // The minimum is taken in 64 bits and narrowed afterwards; it cannot exceed *BufferSize, so the
  // cast loses nothing.
  UINTN Count = (UINTN)MIN((UINT64)*BufferSize, Left);
  if (Count != 0) {
    if (Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    CopyBytes(Buffer, (UINT8 *)File->Buffer + File->Position, Count);
  }
  // Reads and writes share this one position, so whoever reads back what was written must first
  // set it to the start. At the end Count is 0 and the read still succeeds.
  File->Position += Count;
  *BufferSize = Count;
  return EFI_SUCCESS;
}

// Makes room for Needed bytes at the capacity, growing by Extra beyond it
// when it is too small; the object is unchanged on failure.
EFI_STATUS MemoryReserve(SHELL_MEMORY_FILE *File, UINT64 Needed, UINT64 Grow) {
  // Callers pass a Grow of at least the bytes they add at Position. As Position never exceeds
  // BufferSize, the old size plus Grow then covers Needed.
  if (File->BufferSize >= Needed) {
    return EFI_SUCCESS;
  }
  // The limit is MAX_UINTN although the sizes are 64 bits wide, because the new size is narrowed
  // to UINTN for the allocation.
  if (Grow > MAX_UINTN - File->BufferSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT64 NewSize = File->BufferSize + Grow;
  VOID *Grown = AllocateClearedPool((UINTN)NewSize);
  if (Grown == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (File->Buffer != nullptr) {
    // The whole old buffer: in UCS-2 mode it holds the mark before any
    // content was counted.
    CopyBytes(Grown, File->Buffer, (UINTN)File->BufferSize);
    ReleasePool(File->Buffer);
  }
  // Pointer and size change together, and only once the old bytes are copied, so a failed
  // allocation leaves the file usable.
  File->Buffer = Grown;
  File->BufferSize = NewSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  SHELL_MEMORY_FILE *File = MemoryFile(This);
  if (File == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Given = *BufferSize;
  // Keeps the sums below from wrapping: each adds at most the given size, the slack and one
  // terminator byte to the position.
  if (Given > MAX_UINT64 - File->Position - kMemoryFileSlack - 1) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (File->UnicodeText) {
    // For 6 bytes written to a fresh file, Position is 2 and Needed is 8; the 2-byte buffer grows
    // by 1030 to 1032, and the content ends at 8, mark included.
    EFI_STATUS Status = MemoryReserve(File, File->Position + Given, Given + kMemoryFileSlack);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    if (Given != 0) {
      CopyBytes((UINT8 *)File->Buffer + File->Position, Buffer, (UINTN)Given);
    }
    File->Position += Given;
    // A write ends the content where it stops: with 10 bytes of content and the position at 4,
    // writing 2 bytes leaves 6. Even an empty write cuts at the position.
    File->ContentSize = File->Position;
    return EFI_SUCCESS;
  }
  // ASCII: the text's characters (those given, up to a NUL among them)
  // become bytes; the position moves by what was stored.
  const CHAR16 *Text = (const CHAR16 *)Buffer;
  UINTN Characters = *BufferSize / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Characters && Text[Length] != 0) {
    Length++;
  }
  // The extra byte is for the NUL. Writing "ab" to an empty file needs 3 bytes and grows the
  // buffer to 1027.
  EFI_STATUS Status = MemoryReserve(File, File->Position + 1 + Length, Length + kMemoryFileSlack + 1);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  CHAR8 *Out = (CHAR8 *)File->Buffer + File->Position;
  for (UINTN Index = 0; Index < Length; Index++) {
    // Only the low byte survives, so a character above 0xFF is changed: 0x0141 is stored as 0x41.
    Out[Index] = (CHAR8)Text[Index];
  }
  // The NUL lies just past the content and is not counted, so reads do not return it and the next
  // write at this position replaces it.
  Out[Length] = 0;
  File->Position += Length;
  File->ContentSize = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (This == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = MemoryFile(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemorySetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  // The end of the content is a valid position, since appending starts there. Refusing anything
  // beyond it keeps Position within the buffer, which MemoryReserve and the copy in MemoryWrite
  // rely on.
  if (This == nullptr || Position > MemoryFile(This)->ContentSize) {
    return EFI_INVALID_PARAMETER;
  }
  MemoryFile(This)->Position = Position;
  return EFI_SUCCESS;
}

//
// The environment-variable file.
//
SHELL_ENV_VAR_FILE *EnvFile(EFI_FILE_PROTOCOL *This) { return (SHELL_ENV_VAR_FILE *)This; }

EFI_STATUS EFIAPI EnvRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The record holds no position, so each read asks for the variable's value anew and not for what
  // follows the last read.
  return ShellGetVariable(ShellEnvVarFileName(EnvFile(This)), &ShellEnvVendorGuid, nullptr, BufferSize, Buffer);
}

// Appends the bytes given to the variable's value, with the attributes of
// the flavour the file was opened with.
EFI_STATUS EnvAppend(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer, UINT32 Attributes) {
  if (This == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // Nothing to append, so neither the store nor the list is touched.
  if (*BufferSize == 0) {
    return EFI_SUCCESS;
  }
  const CHAR16 *Name = ShellEnvVarFileName(EnvFile(This));
  UINTN Current = 0;
  // Asks for the size only: with no buffer, EFI_BUFFER_TOO_SMALL is the expected answer for a
  // variable with a value, and Current then holds its bytes. A missing variable is simply appended
  // to from nothing.
  EFI_STATUS Status = ShellGetVariable(Name, &ShellEnvVendorGuid, nullptr, &Current, nullptr);
  if (Status == EFI_NOT_FOUND) {
    Current = 0;
  } else if (Status != EFI_BUFFER_TOO_SMALL && EFI_ERROR (Status)) {
    return Status;
  }
  UINTN Given = *BufferSize;
  if (Given > MAX_UINTN - Current - 4) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Total = Current + Given;
  // Two zeroed bytes beyond the value end it as CHAR16 text. Appending "c" to "ab" gives Current
  // 4, Given 2, Total 6 and an allocation of 8. PoolPointer frees it on each return.
  PoolPointer<UINT8> Value((UINT8 *)AllocateClearedPool(Total + 2));
  if (!Value) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Current != 0) {
    UINTN Size = Current;
    Status = ShellGetVariable(Name, &ShellEnvVendorGuid, nullptr, &Size, Value.Get());
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  CopyBytes(Value.Get() + Current, Buffer, Given);
  // The list is given the size with the terminator, the store the size without it: 8 and 6 for
  // "abc". A failure here returns before the store has been changed.
  Status = ShellAddEnvEntry(Name, (const CHAR16 *)Value.Get(), Total + 2, Attributes);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = ShellSetVariable(Name, &ShellEnvVendorGuid, Attributes, Total, Value.Get());
  if (EFI_ERROR (Status)) {
    // The copy goes back to what the store still holds.
    if (Current != 0 && !EFI_ERROR (ShellAddEnvEntry(Name, (const CHAR16 *)Value.Get(), Current, Attributes))) {
      return Status;
    }
    ShellRemoveEnvEntry(Name);
  }
  return Status;
}

// The protocol's Write has no parameter for attributes, so each flavour has its own member;
// ShellOpenEnvVarFile picks one when the file is opened.
EFI_STATUS EFIAPI EnvWriteVolatile(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  return EnvAppend(This, BufferSize, Buffer, kShellVolatileAttributes);
}

EFI_STATUS EFIAPI EnvWriteNonVolatile(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  return EnvAppend(This, BufferSize, Buffer, kShellNonVolatileAttributes);
}

// Rewrites the variable without a final carriage return and line feed.
EFI_STATUS EnvFinish(SHELL_ENV_VAR_FILE *File) {
  const CHAR16 *Name = ShellEnvVarFileName(File);
  BOOLEAN Volatile = TRUE;
  // Asked again at close, so the rewrite follows the variable's volatility at that moment, not the
  // one chosen at opening.
  EFI_STATUS Status = ShellEnvIsVolatile(Name, &Volatile);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINTN Size = 0;
  PoolPointer<CHAR16> Value(ShellReadVariableText(Name, &ShellEnvVendorGuid, nullptr, &Size, &Status));
  if (!Value) {
    return Status;
  }
  // At least two characters: a value of one character is left alone.
  if (Size + 2 <= 5) {
    return EFI_SUCCESS;
  }
  const UINT8 *Bytes = (const UINT8 *)Value.Get();
  // Compares bytes in little-endian order, low byte first. For "ab" with its line end, Size goes
  // from 8 to 4 and the cleared bytes become the terminator.
  if (Bytes[Size - 4] == '\r' && Bytes[Size - 3] == 0 && Bytes[Size - 2] == '\n' && Bytes[Size - 1] == 0) {
    Size -= 4;
    ZeroBytes((UINT8 *)Value.Get() + Size, 4);
  }
  UINT32 Attributes = Volatile ? kShellVolatileAttributes : kShellNonVolatileAttributes;
  // Runs whether or not a line end was cut. The store goes first here, so the list takes the new
  // text only after the store has accepted it.
  Status = ShellSetVariable(Name, &ShellEnvVendorGuid, Attributes, Size, Value.Get());
  if (!EFI_ERROR (Status)) {
    Status = ShellAddEnvEntry(Name, Value.Get(), Size + 2, Attributes);
  }
  return Status;
}

// Close never keeps the record: the handle is gone whatever the result.
EFI_STATUS EFIAPI EnvClose(EFI_FILE_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Must come before the release, because the variable's name lies in the same allocation as the
  // record.
  EFI_STATUS Status = EnvFinish(EnvFile(This));
  ReleasePool(This);
  return Status;
}

EFI_STATUS EFIAPI EnvDelete(EFI_FILE_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Name = ShellEnvVarFileName(EnvFile(This));
  // Size 0 with no data deletes the variable. The list entry goes only if the store agreed, so the
  // two keep matching.
  if (!EFI_ERROR (ShellSetVariable(Name, &ShellEnvVendorGuid, 0, 0, nullptr))) {
    ShellRemoveEnvEntry(Name);
  }
  // Delete also ends the handle: EnvClose frees the record, so Name must not be used after this
  // call.
  return EnvClose(This);
}

//
// The converting wrapper.
//
SHELL_CONVERTING_FILE *Converting(EFI_FILE_PROTOCOL *This) { return (SHELL_CONVERTING_FILE *)This; }

EFI_STATUS EFIAPI ConvOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
                           UINT64 Attributes) {
  EFI_FILE_PROTOCOL *Wrapped = Converting(This)->Wrapped;
  // The new handle comes straight from the wrapped file and is not itself wrapped, so text read or
  // written through it is not converted.
  return Wrapped->Open(Wrapped, NewHandle, FileName, OpenMode, Attributes);
}

EFI_STATUS EFIAPI ConvClose(EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *Wrapped = Converting(This)->Wrapped;
  // The wrapper owns the wrapped file and closes it along with itself. The wrapper is freed even
  // if that close fails, so the caller must not retry.
  EFI_STATUS Status = Wrapped->Close(Wrapped);
  ReleasePool(This);
  return Status;
}

EFI_STATUS EFIAPI ConvDelete(EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *Wrapped = Converting(This)->Wrapped;
  // Delete ends the wrapped handle too, so no Close follows and only the wrapper is left to free.
  EFI_STATUS Status = Wrapped->Delete(Wrapped);
  ReleasePool(This);
  return Status;
}

EFI_STATUS EFIAPI ConvRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  SHELL_CONVERTING_FILE *File = Converting(This);
  if (File->UnicodeText) {
    return File->Wrapped->Read(File->Wrapped, BufferSize, Buffer);
  }
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // One ASCII byte becomes one CHAR16, so half the caller's size is asked for. A request of 10
  // bytes reads up to 5, and if 3 arrive *BufferSize becomes 6.
  UINTN Characters = *BufferSize / sizeof(CHAR16);
  if (Characters != 0 && Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<UINT8> Ascii((UINT8 *)AllocateClearedPool(Characters + 1));
  if (!Ascii) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A local count goes to the wrapped file, so the caller's size stays as it was on each error
  // path.
  UINTN Read = Characters;
  EFI_STATUS Status = File->Wrapped->Read(File->Wrapped, &Read, Ascii.Get());
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Bounds the loops below even if the wrapped file reports more than it was asked for.
  Read = MIN(Read, Characters);
  // A NUL among the bytes read cannot be told from the text's end.
  for (UINTN Index = 0; Index < Read; Index++) {
    if (Ascii.Get()[Index] == 0) {
      return EFI_UNSUPPORTED;
    }
  }
  CHAR16 *Out = (CHAR16 *)Buffer;
  for (UINTN Index = 0; Index < Read; Index++) {
    // The bytes are unsigned, so 0xE9 widens to 0x00E9 with no sign extension.
    Out[Index] = (CHAR16)Ascii.Get()[Index];
  }
  *BufferSize = Read * sizeof(CHAR16);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConvWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  SHELL_CONVERTING_FILE *File = Converting(This);
  if (File->UnicodeText) {
    return File->Wrapped->Write(File->Wrapped, BufferSize, Buffer);
  }
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // The characters given, up to a NUL among them; never beyond the buffer.
  const CHAR16 *Text = (const CHAR16 *)Buffer;
  UINTN Characters = *BufferSize / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Characters && Text[Length] != 0) {
    Length++;
  }
  PoolPointer<CHAR8> Ascii((CHAR8 *)AllocateClearedPool(Length + 1));
  if (!Ascii) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    // Keeps the low byte only, as the memory file does in ASCII mode.
    Ascii.Get()[Index] = (CHAR8)Text[Index];
  }
  // The wrapped file gets the count of ASCII bytes through a local, so the caller's *BufferSize
  // keeps the UCS-2 size it passed.
  UINTN Size = Length;
  return File->Wrapped->Write(File->Wrapped, &Size, Ascii.Get());
}

EFI_STATUS EFIAPI ConvGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  EFI_FILE_PROTOCOL *Wrapped = Converting(This)->Wrapped;
  // Positions are the wrapped file's own and are not scaled: text that fills 10 bytes of the
  // caller's buffer took only 5 from an ASCII file. The same holds for ConvSetPosition.
  return Wrapped->GetPosition(Wrapped, Position);
}

EFI_STATUS EFIAPI ConvSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  EFI_FILE_PROTOCOL *Wrapped = Converting(This)->Wrapped;
  return Wrapped->SetPosition(Wrapped, Position);
}

EFI_STATUS EFIAPI ConvGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  EFI_FILE_PROTOCOL *Wrapped = Converting(This)->Wrapped;
  // Nothing in the information is converted, so a file size found there is the wrapped file's, not
  // the size of its text as UCS-2.
  return Wrapped->GetInfo(Wrapped, Type, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ConvSetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN BufferSize, VOID *Buffer) {
  EFI_FILE_PROTOCOL *Wrapped = Converting(This)->Wrapped;
  return Wrapped->SetInfo(Wrapped, Type, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ConvFlush(EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *Wrapped = Converting(This)->Wrapped;
  return Wrapped->Flush(Wrapped);
}

// A record of the Shell's own objects: the first revision, no revision-2
// members.
constexpr EFI_FILE_PROTOCOL MakeFile(EFI_FILE_CLOSE Close, EFI_FILE_DELETE Delete, EFI_FILE_READ Read,
                                     EFI_FILE_WRITE Write, EFI_FILE_GET_POSITION GetPosition,
                                     EFI_FILE_SET_POSITION SetPosition) {
  // The four NULL entries at the end belong to the protocol's second revision, so callers must
  // check Revision before using them.
  return EFI_FILE_PROTOCOL{kShellFileRevision, OpenNotFound,       Close,      Delete,  Read,    Write,
                           GetPosition,        SetPosition,        GetInfoUnsupported, SetInfoUnsupported,
                           NothingToDo,        nullptr,            nullptr,    nullptr, nullptr};
}

}  // namespace

// These tables are built at compile time, which constinit enforces, so they are usable before any
// constructor has run.
constinit const EFI_FILE_PROTOCOL ShellStdInFile = MakeFile(NothingToDo, NothingToDo, ShellLineEditor, WriteUnsupported,
                                                  GetPositionUnsupported, SetPositionUnsupported);
constinit const EFI_FILE_PROTOCOL ShellStdOutFile = MakeFile(NothingToDo, NothingToDo, ReadUnsupported, StdOutWrite,
                                                   GetPositionUnsupported, SetPositionUnsupported);
constinit const EFI_FILE_PROTOCOL ShellStdErrFile = MakeFile(NothingToDo, NothingToDo, ReadUnsupported, StdErrWrite,
                                                   GetPositionUnsupported, SetPositionUnsupported);
constinit const EFI_FILE_PROTOCOL ShellNulFile =
    MakeFile(NothingToDo, NothingToDo, NulRead, NulWrite, GetPositionUnsupported, SetPositionUnsupported);

const CHAR16 *ShellEnvVarFileName(const SHELL_ENV_VAR_FILE *File) {
  // Points into the record's allocation, so the name is valid only until the file is closed or
  // deleted.
  return (const CHAR16 *)((const UINT8 *)File + sizeof(SHELL_ENV_VAR_FILE));
}

SHELL_CONVERTING_FILE *ShellWrapFileInterface(EFI_FILE_PROTOCOL *Wrapped) {
  if (Wrapped == nullptr) {
    return nullptr;
  }
  SHELL_CONVERTING_FILE *File = (SHELL_CONVERTING_FILE *)AllocateClearedPool(sizeof(SHELL_CONVERTING_FILE));
  if (File == nullptr) {
    return nullptr;
  }
  // The wrapper has no revision-2 members, so it never claims them even
  // when the file it wraps has them.
  File->File = {MIN(Wrapped->Revision, kShellFileRevision), ConvOpen, ConvClose, ConvDelete, ConvRead, ConvWrite,
                ConvGetPosition, ConvSetPosition, ConvGetInfo, ConvSetInfo, ConvFlush, nullptr, nullptr, nullptr,
                nullptr};
  File->UnicodeText = FALSE;
  // From here on, closing the wrapper closes Wrapped. When NULL is returned instead, Wrapped is
  // untouched and still the caller's to close.
  File->Wrapped = Wrapped;
  return File;
}

SHELL_ENV_VAR_FILE *ShellOpenEnvVarFile(const CHAR16 *Name) {
  if (Name == nullptr || Name[0] == 0) {
    return nullptr;
  }
  BOOLEAN Volatile = TRUE;
  if (EFI_ERROR (ShellEnvIsVolatile(Name, &Volatile))) {
    return nullptr;
  }
  // StrSize counts bytes including the terminator, so "fz" takes 6 and the copied name is already
  // ended.
  UINTN NameSize = StrSize(Name);
  SHELL_ENV_VAR_FILE *File = (SHELL_ENV_VAR_FILE *)AllocateClearedPool(sizeof(SHELL_ENV_VAR_FILE) + NameSize);
  if (File == nullptr) {
    return nullptr;
  }
  // The volatility found above is fixed in the table as the choice of Write member; the record has
  // no field for it.
  File->File = MakeFile(EnvClose, EnvDelete, EnvRead, Volatile ? EnvWriteVolatile : EnvWriteNonVolatile,
                        GetPositionUnsupported, SetPositionUnsupported);
  CopyBytes((UINT8 *)File + sizeof(SHELL_ENV_VAR_FILE), Name, NameSize);
  return File;
}

SHELL_MEMORY_FILE *ShellCreateMemoryFile(BOOLEAN UnicodeText) {
  SHELL_MEMORY_FILE *File = (SHELL_MEMORY_FILE *)AllocateClearedPool(sizeof(SHELL_MEMORY_FILE));
  if (File == nullptr) {
    return nullptr;
  }
  // Delete does nothing for this object; the memory is released by Close.
  File->File = MakeFile(MemoryClose, NothingToDo, MemoryRead, MemoryWrite, MemoryGetPosition, MemorySetPosition);
  File->UnicodeText = UnicodeText;
  if (UnicodeText) {
    CHAR16 *Mark = (CHAR16 *)AllocateClearedPool(sizeof(CHAR16));
    if (Mark == nullptr) {
      // The record is useless without its mark, so it is freed and the caller sees a single
      // failure.
      ReleasePool(File);
      return nullptr;
    }
    *Mark = kByteOrderMark;
    File->Buffer = Mark;
    File->BufferSize = sizeof(CHAR16);
    // Text is written after the mark. ContentSize stays 0, so a read before the first write
    // returns nothing.
    File->Position = sizeof(CHAR16);
  }
  return File;
}
