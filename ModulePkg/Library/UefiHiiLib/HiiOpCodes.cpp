// The IFR opcode builder: a growable buffer of opcodes and the creators
// that append one opcode each. A creator whose buffer cannot grow leaves it
// unchanged and returns NULL.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Builds a run of IFR opcodes in memory that grows on demand. The creators fill a zeroed template
// structure and pass it to EmitExtendedOpCode, which reserves room, copies the template and writes
// the opcode's two-byte header. ReserveOpCodeSpace is where the buffer grows and may move, so a
// pointer returned by a creator holds only until the next append. The handle callers carry is the
// IFR_OPCODE_BUFFER itself, made by CreateOpCodeBuffer and released by DestroyOpCodeBuffer. An
// opcode written with a scope needs a matching EmitEndOpCode after its contents.
constexpr UINTN kInitialCapacity = 512;
constexpr UINTN kGrowth = 512;

// The value sizes of a one-of option by value type 0-7 (8-, 16-, 32- and
// 64-bit numbers, boolean, time, date, string id).
constexpr UINT8 kValueSizes[] = {1, 2, 4, 8, 1, 3, 4, 2};

IFR_OPCODE_BUFFER *BufferOf(VOID *OpCodeHandle) { return static_cast<IFR_OPCODE_BUFFER *>(OpCodeHandle); }

// Fills the part that all questions share. The opcode header in front of it is left alone, as
// EmitExtendedOpCode writes that last.
void FillQuestion(EFI_IFR_QUESTION_HEADER &Question, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                  UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags) {
  Question.Header.Prompt = Prompt;
  Question.Header.Help = Help;
  Question.QuestionId = QuestionId;
  Question.VarStoreId = VarStoreId;
  Question.VarStoreInfo.VarOffset = VarOffset;
  Question.Flags = QuestionFlags;
}

}  // namespace

EFIAPI VOID *CreateOpCodeBuffer(VOID) {
  auto *Buffer = static_cast<IFR_OPCODE_BUFFER *>(AllocateBootPool(sizeof(IFR_OPCODE_BUFFER)));
  if (Buffer == nullptr) {
    return nullptr;
  }
  Buffer->Data = static_cast<UINT8 *>(AllocateBootPool(kInitialCapacity));
  if (Buffer->Data == nullptr) {
    ReleasePool(Buffer);
    return nullptr;
  }
  // The pool is not cleared, so every field has to be set before the handle is given out.
  Buffer->Capacity = kInitialCapacity;
  Buffer->Used = 0;
  return Buffer;
}

// Releases the opcodes along with the descriptor, so pointers returned by the creators end with
// the handle.
EFIAPI VOID DestroyOpCodeBuffer(VOID *OpCodeHandle) {
  ASSERT (OpCodeHandle != ((void *) 0));
  if (OpCodeHandle == nullptr) {
    return;
  }
  IFR_OPCODE_BUFFER *Buffer = BufferOf(OpCodeHandle);
  if (Buffer->Data != nullptr) {
    ReleasePool(Buffer->Data);
  }
  ReleasePool(Buffer);
}

// Claims Size bytes at the end of the buffer and returns where they start. Their contents are
// undefined until the caller writes them, and they already count as used.
EFIAPI UINT8 *ReserveOpCodeSpace(VOID *OpCodeHandle, UINTN Size) {
  ASSERT (OpCodeHandle != ((void *) 0));
  if (OpCodeHandle == nullptr) {
    return nullptr;
  }
  IFR_OPCODE_BUFFER *OpCodes = BufferOf(OpCodeHandle);
  // Keeps the new capacity computed below from wrapping. Used never exceeds Capacity, so the sum
  // of Used and Size cannot wrap either.
  if (Size > MAX_UINTN - kGrowth - OpCodes->Capacity) {
    return nullptr;
  }
  // With 500 of 512 bytes used, a request for 20 needs 520, so the capacity becomes 512 + 20 + 512
  // = 1044.
  if (OpCodes->Capacity < OpCodes->Used + Size) {
    UINT8 *Buffer = static_cast<UINT8 *>(
        ResizePool(OpCodes->Capacity, OpCodes->Capacity + Size + kGrowth, OpCodes->Data));
    ASSERT (Buffer != ((void *) 0));
    if (Buffer == nullptr) {
      return nullptr;
    }
    // The fields change only once the larger block exists; after a failure the old data, capacity
    // and count still belong together.
    OpCodes->Data = Buffer;
    OpCodes->Capacity += Size + kGrowth;
  }
  UINT8 *Start = OpCodes->Data + OpCodes->Used;
  OpCodes->Used += Size;
  return Start;
}

// Appends a copy of another buffer's opcodes, leaving the source and its ownership as they were.
// An empty source succeeds and returns the current end of the buffer.
EFIAPI UINT8 *AppendRawOpCodes(VOID *OpCodeHandle, VOID *RawOpCodeHandle) {
  ASSERT (RawOpCodeHandle != ((void *) 0));
  if (RawOpCodeHandle == nullptr) {
    return nullptr;
  }
  IFR_OPCODE_BUFFER *Raw = BufferOf(RawOpCodeHandle);
  UINT8 *RawBuffer = Raw->Data;
  ASSERT (RawBuffer != ((void *) 0));
  if (RawBuffer == nullptr) {
    return nullptr;
  }
  // The count is taken first and the source read after reserving: a buffer
  // appended to itself may move when it grows.
  UINTN Count = Raw->Used;
  UINT8 *Start = ReserveOpCodeSpace(OpCodeHandle, Count);
  if (Start == nullptr) {
    return nullptr;
  }
  CopyBytes(Start, Raw->Data, Count);
  return Start;
}

// Writes one opcode of OpCodeSize bytes from Template followed by ExtensionSize zero bytes, which
// the caller may fill in afterwards through the returned pointer.
EFIAPI UINT8 *EmitExtendedOpCode(VOID *OpCodeHandle, const VOID *Template, UINT8 OpCode, UINTN OpCodeSize,
                                 UINTN ExtensionSize, UINT8 Scope) {
  ASSERT ((OpCodeSize + ExtensionSize) <= 0x7F);
  // The length shares its byte with the scope bit and has seven bits, so 0x7F is the longest
  // opcode. The lower bound keeps room for the header written below.
  if (OpCodeSize < sizeof(EFI_IFR_OP_HEADER) || OpCodeSize + ExtensionSize > 0x7F || Template == nullptr) {
    return nullptr;
  }
  UINT8 *Start = ReserveOpCodeSpace(OpCodeHandle, OpCodeSize + ExtensionSize);
  if (Start == nullptr) {
    return nullptr;
  }
  CopyBytes(Start, Template, OpCodeSize);
  ZeroBytes(Start + OpCodeSize, ExtensionSize);
  // The header goes in after the copy because the template's own header is zero. A 7-byte subtitle
  // with a scope gets 0x07 | 0x80 = 0x87 as its second byte.
  Start[0] = OpCode;
  Start[1] = static_cast<UINT8>((OpCodeSize + ExtensionSize) | (Scope != 0 ? 0x80 : 0));
  return Start;
}

EFIAPI UINT8 *EmitOpCode(VOID *OpCodeHandle, const VOID *Template, UINT8 OpCode, UINTN OpCodeSize) {
  return EmitExtendedOpCode(OpCodeHandle, Template, OpCode, OpCodeSize, 0, 0);
}

EFIAPI UINT8 *EmitEndOpCode(VOID *OpCodeHandle) {
  EFI_IFR_END End{};
  return EmitOpCode(OpCodeHandle, &End, EFI_IFR_END_OP, sizeof(End));
}

// Data is laid out as a whole opcode, but its first sizeof(EFI_IFR_GUID) bytes are ignored in
// favour of the header and Guid given here. With a Length of 21, the 3 bytes from offset 18 are
// taken from it.
EFIAPI UINT8 *EmitLabelGuidOpCode(VOID *OpCodeHandle, const EFI_GUID *Guid, const VOID *Data, UINTN Length) {
  ASSERT (Guid != ((void *) 0));
  ASSERT (Length >= sizeof (EFI_IFR_GUID));
  // A shorter Length would wrap around in the subtraction that gives the extension size.
  if (Guid == nullptr || Length < sizeof(EFI_IFR_GUID)) {
    return nullptr;
  }
  EFI_IFR_GUID Template{};
  CopyBytes(&Template.Guid, Guid, sizeof(EFI_GUID));
  UINT8 *Start = EmitExtendedOpCode(OpCodeHandle, &Template, EFI_IFR_GUID_OP, sizeof(Template),
                                    Length - sizeof(Template), 0);
  // Without Data the extension keeps the zeros that EmitExtendedOpCode wrote.
  if (Start != nullptr && Data != nullptr) {
    CopyBytes(Start + sizeof(Template), static_cast<const UINT8 *>(Data) + sizeof(Template),
              Length - sizeof(Template));
  }
  return Start;
}

// A nonzero Scope leaves the subtitle open, and the caller closes it with EmitEndOpCode after the
// statements it holds.
EFIAPI UINT8 *EmitSubtitleOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                                 UINT8 Scope) {
  EFI_IFR_SUBTITLE Subtitle{};
  Subtitle.Statement.Prompt = Prompt;
  Subtitle.Statement.Help = Help;
  Subtitle.Flags = Flags;
  return EmitExtendedOpCode(OpCodeHandle, &Subtitle, EFI_IFR_SUBTITLE_OP, sizeof(Subtitle), 0, Scope);
}

EFIAPI UINT8 *EmitGotoOpCode(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                             UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId) {
  EFI_IFR_REF Ref{};
  // A goto stores no value, so its variable store and offset are zero.
  FillQuestion(Ref.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  Ref.FormId = FormId;
  return EmitOpCode(OpCodeHandle, &Ref, EFI_IFR_REF_OP, sizeof(Ref));
}

EFIAPI UINT8 *EmitCrossFormSetGotoOpCode(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt,
                                         EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                                         EFI_QUESTION_ID RefQuestionId, const EFI_GUID *RefFormSetId,
                                         EFI_STRING_ID RefDevicePath) {
  EFI_IFR_REF4 Ref{};
  FillQuestion(Ref.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  Ref.FormId = FormId;
  // This is the question to go to in the target form; the reference's own id is in Ref.Question.
  Ref.QuestionId = RefQuestionId;
  // A null form set leaves the GUID all zero.
  if (RefFormSetId != nullptr) {
    CopyBytes(&Ref.FormSetId, RefFormSetId, sizeof(EFI_GUID));
  }
  Ref.DevicePath = RefDevicePath;
  // Without a device-path string the reference is the shorter form.
  UINTN Size = RefDevicePath != 0 ? sizeof(EFI_IFR_REF4) : sizeof(EFI_IFR_REF3);
  // EFI_IFR_REF3 is the leading part of EFI_IFR_REF4, so copying fewer bytes just drops the device
  // path. Both share one opcode, and the length, 33 or 35 bytes, tells them apart.
  return EmitOpCode(OpCodeHandle, &Ref, EFI_IFR_REF_OP, Size);
}

EFIAPI UINT8 *EmitActionOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                               EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig) {
  EFI_IFR_ACTION Action{};
  FillQuestion(Action.Question, QuestionId, 0, 0, Prompt, Help, QuestionFlags);
  Action.QuestionConfig = QuestionConfig;
  return EmitOpCode(OpCodeHandle, &Action, EFI_IFR_ACTION_OP, sizeof(Action));
}

EFIAPI UINT8 *EmitCheckBoxOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                 UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                 UINT8 CheckBoxFlags) {
  EFI_IFR_CHECKBOX CheckBox{};
  FillQuestion(CheckBox.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  CheckBox.Flags = CheckBoxFlags;
  return EmitOpCode(OpCodeHandle, &CheckBox, EFI_IFR_CHECKBOX_OP, sizeof(CheckBox));
}

EFIAPI UINT8 *EmitOneOfOptionOpCode(VOID *OpCodeHandle, EFI_STRING_ID StringId, UINT8 Flags, UINT8 Type,
                                    UINT64 Value) {
  // A type past the table has no size this builder knows: nothing is
  // written rather than a size read from beyond the table.
  if (Type >= ARRAY_SIZE(kValueSizes)) {
    DEBUG((DEBUG_ERROR, "one-of option of unknown value type %d\n", Type));
    return nullptr;
  }
  EFI_IFR_ONE_OF_OPTION Option{};
  Option.Option = StringId;
  Option.Flags = Flags;
  Option.Type = Type;
  // Takes the low bytes of Value, as the processor is little-endian; higher bytes that the type
  // has no room for are dropped. Type 1 with 0x1234 stores 34 12.
  CopyBytes(&Option.Value, &Value, kValueSizes[Type]);
  // The opcode ends right after the value: 6 bytes precede it, so type 1 gives a length of 8 and
  // type 3 gives 14.
  return EmitOpCode(OpCodeHandle, &Option, EFI_IFR_ONE_OF_OPTION_OP,
                    OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value) + kValueSizes[Type]);
}

// Writes a complete question: the one-of opcode with its scope open, a copy of the options, and
// the end opcode. The options buffer stays the caller's to destroy.
EFIAPI UINT8 *EmitOneOfOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                              UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                              UINT8 OneOfFlags, VOID *OptionsOpCodeHandle) {
  ASSERT (OptionsOpCodeHandle != ((void *) 0));
  if (OptionsOpCodeHandle == nullptr || OpCodeHandle == nullptr) {
    return nullptr;
  }
  EFI_IFR_ONE_OF OneOf{};
  FillQuestion(OneOf.Question, QuestionId, VarStoreId, VarOffset, Prompt, Help, QuestionFlags);
  OneOf.Flags = OneOfFlags;
  // Room for the minimum, maximum and step in the numeric size the flags name.
  UINTN Size = OFFSET_OF(EFI_IFR_ONE_OF, data) + 3 * (static_cast<UINTN>(1) << (OneOfFlags & EFI_IFR_NUMERIC_SIZE));
  IFR_OPCODE_BUFFER *OpCodes = BufferOf(OpCodeHandle);
  // An offset is kept rather than a pointer, since it stays valid when the buffer moves and also
  // serves to undo a partial write.
  UINTN Before = OpCodes->Used;
  if (EmitExtendedOpCode(OpCodeHandle, &OneOf, EFI_IFR_ONE_OF_OP, Size, 0, 1) == nullptr ||
      AppendRawOpCodes(OpCodeHandle, OptionsOpCodeHandle) == nullptr || EmitEndOpCode(OpCodeHandle) == nullptr) {
    OpCodes->Used = Before;  // no half-written question is left behind
    return nullptr;
  }
  // The buffer may have moved while the options went in.
  return OpCodes->Data + Before;
}
