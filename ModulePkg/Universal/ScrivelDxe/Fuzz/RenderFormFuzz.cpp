// The renderer on forms made of the fuzzer's bytes: statements with opcodes
// of any kind and length (each in an allocation of exactly its length, so
// that a read past an opcode is caught), options, values, a status and a few
// keys; every form must render and end without a crash or a hang.
#include <HostFormsHost.h>
#include <HostFuzzerDefaults.h>
#include <Protocol/FormRenderer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// What the platform notes when a form waits for events that only the
// browser's refresh would signal.
constexpr const char *kStuckWait = "WaitForEvent: nothing can signal the events waited for";
// How many answers a form that waits after the input's keys ran out gets
// before the browser's refresh is signalled: two rounds of the answers
// below. A form that still waits then leaves only on the refresh (a modal
// form without lines, the front page on escape); more rounds redraw the
// same screen again and took most of the target's time.
constexpr int kRefillsBeforeRefresh = 8;

// The platform with the renderer started, built once.
struct Host {
  std::unique_ptr<host::FormsHost> Forms;
  host::Platform *P = nullptr;
  FORM_RENDERER_PROTOCOL *Renderer = nullptr;
  // Signalled when a form takes no key that leaves it (a modal form without
  // lines leaves only on the browser's refresh).
  EFI_EVENT Refresh = nullptr;
  int Refills = 0;
};

Host *Start() {
  auto *H = new Host;
  std::string Error;
  H->Forms = host::FormsHost::Create(host::TextOutput::DefaultModes(), Error);
  if (H->Forms == nullptr || !H->Forms->StartDriver(SCRIVEL_IMAGE, Error)) {
    std::fprintf(stderr, "%s\n", Error.c_str());
    std::abort();
  }
  H->P = H->Forms->P.get();
  // Nothing reads a transcript here: keeping one would grow with every form.
  H->Forms->Console->Out().OnText = nullptr;
  // A form that waits for keys after the input's keys ran out gets the
  // keys that end forms and dialogs; one that never ends is a hang.
  H->P->Boot().OnStuck = [H] {
    if (++H->Refills > 200) {
      std::fprintf(stderr, "the renderer does not end\n");
      std::abort();
    }
    if (H->Refills == kRefillsBeforeRefresh) {
      H->P->Boot().SignalEvent(H->Refresh);
    }
    // Keys that end each kind of dialog: escape, enter, and the first
    // letter of a two-key status dialog.
    static constexpr const char *kAnswers[] = {"<ESC>", "\n", "d", "n"};
    H->Forms->Type(kAnswers[H->Refills % 4]);
  };
  H->P->Boot().CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &H->Refresh);
  VOID *Interface = nullptr;
  H->P->Boot().LocateProtocol(&gFormRendererProtocolGuid, nullptr, &Interface);
  H->Renderer = static_cast<FORM_RENDERER_PROTOCOL *>(Interface);
  return H;
}

// Reads the input front to back; zeros once it is used up.
struct Reader {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  uint8_t U8() { return At < Size ? Data[At++] : 0; }
  std::vector<uint8_t> Take(size_t Count) {
    std::vector<uint8_t> Out(Count);
    for (uint8_t &Byte : Out) {
      Byte = U8();
    }
    return Out;
  }
  bool Done() const { return At >= Size; }
};

void InitList(LIST_LINK *Head) { host::InitListLink(Head); }
void Append(LIST_LINK *Head, LIST_LINK *Entry) { host::AppendListLink(Head, Entry); }

}  // namespace

// libFuzzer's options unless the command line gives them:
// - The entropic scheduler keeps a count for every feature an input touches;
//   a redrawn form touches thousands, and keeping those counts took about an
//   eighth of the target's time for the same coverage as the plain
//   scheduler.
// - The per-input leak check runs an input again whenever its run allocated
//   more than it freed, which the renderer's state kept from one form to the
//   next (the highlighted line) makes common: a sixteenth of the time. It
//   cannot see a pool block the renderer leaks (the platform keeps every
//   block it hands out); what the harness or the platform leaks is still
//   reported when the run ends.
extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv) {
  host::AddFuzzerDefaults(Argc, Argv, {"-entropic=0", "-detect_leaks=0"});
  return 0;
}

// The address sanitizer holds freed memory back so that a use after the free
// is caught: a form's run frees far less than 32 MiB, and the default of
// 256 MiB kept some 380 MB of the process's memory in use. It also keeps
// where each block was allocated and freed: eight frames reach from the
// allocator through the platform's pool and the allocation library to the
// renderer's function and its caller, and take less time to walk and store
// than the default 30 (run a found input again with
// ASAN_OPTIONS=malloc_context_size=30 for whole stacks; the environment's
// ASAN_OPTIONS come after these).
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
  return "quarantine_size_mb=32:malloc_context_size=8";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Host *H = Start();
  H->Refills = 0;
  Reader In{Data, Size};
  FORM_DISPLAY_DATA Form{};
  InitList(&Form.StatementList);
  InitList(&Form.StatementListOutsideForm);
  InitList(&Form.HotKeyList);
  Form.FormTitle = In.U8();
  Form.Attributes = In.U8() & (FORM_ATTRIBUTE_GRAYED_OUT | FORM_ATTRIBUTE_MODAL);
  Form.Status = (In.U8() % 8 == 0) ? 0x80000000u | In.U8() % 13 : 0;
  Form.HiiHandle = nullptr;
  Form.RefreshEvent = H->Refresh;
  H->P->Boot().CheckEvent(H->Refresh);  // not signalled from the last input

  std::deque<std::unique_ptr<uint8_t[]>> OpCodes;
  std::deque<DISPLAY_STATEMENT> Statements;
  std::deque<DISPLAY_QUESTION_OPTION> Options;
  std::deque<std::unique_ptr<uint8_t[]>> Buffers;
  const auto NewOpCode = [&](uint8_t Op, size_t Length) {
    Length = Length < 2 ? 2 : (Length > 127 ? 127 : Length);
    OpCodes.push_back(std::make_unique<uint8_t[]>(Length));
    uint8_t *Bytes = OpCodes.back().get();
    for (size_t I = 0; I < Length; I++) {
      Bytes[I] = In.U8();
    }
    Bytes[0] = Op;
    Bytes[1] = static_cast<uint8_t>(Length);
    return Bytes;
  };
  static constexpr uint8_t kOps[] = {EFI_IFR_SUBTITLE_OP, EFI_IFR_TEXT_OP,     EFI_IFR_ONE_OF_OP, EFI_IFR_CHECKBOX_OP,
                                     EFI_IFR_NUMERIC_OP,  EFI_IFR_PASSWORD_OP, EFI_IFR_ACTION_OP, EFI_IFR_REF_OP,
                                     EFI_IFR_DATE_OP,     EFI_IFR_TIME_OP,     EFI_IFR_STRING_OP, EFI_IFR_ORDERED_LIST_OP,
                                     EFI_IFR_GUID_OP,     EFI_IFR_RESET_BUTTON_OP};
  for (int Count = 0; Count < 24 && !In.Done(); Count++) {
    const uint8_t Op = kOps[In.U8() % sizeof(kOps)];
    DISPLAY_STATEMENT &S = Statements.emplace_back();
    S.Signature = DISPLAY_STATEMENT_SIGNATURE;
    S.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(NewOpCode(Op, In.U8()));
    InitList(&S.NestedList);
    InitList(&S.OptionList);
    S.Attributes = In.U8() & 7;
    S.CurrentValue.Type = In.U8() % 13;
    const std::vector<uint8_t> Value = In.Take(sizeof(EFI_IFR_TYPE_VALUE));
    std::memcpy(&S.CurrentValue.Value, Value.data(), Value.size());
    const size_t BufferLength = In.U8() % 40;
    if (BufferLength > 0) {
      Buffers.push_back(std::make_unique<uint8_t[]>(BufferLength));
      for (size_t I = 0; I < BufferLength; I++) {
        Buffers.back()[I] = In.U8();
      }
      S.CurrentValue.Buffer = Buffers.back().get();
      S.CurrentValue.BufferLen = static_cast<UINT16>(BufferLength);
    }
    for (size_t Option = In.U8() % 4; Option > 0; Option--) {
      DISPLAY_QUESTION_OPTION &O = Options.emplace_back();
      O.Signature = DISPLAY_QUESTION_OPTION_SIGNATURE;
      // Options as a browser hands them: at least the fixed fields.
      O.OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(NewOpCode(EFI_IFR_ONE_OF_OPTION_OP, 7 + In.U8() % 16));
      Append(&S.OptionList, &O.Link);
    }
    LIST_LINK *Parent = &Form.StatementList;
    if (In.U8() % 4 == 0 && Statements.size() > 1) {
      Parent = &Statements[Statements.size() - 2].NestedList;
    }
    Append(Parent, &S.DisplayLink);
  }
  if (!Statements.empty() && Form.Status != 0) {
    Form.Highlighted = &Statements.front();
  }
  // A few keys from the input, then escapes.
  static constexpr const char *kKeys[] = {"<UP>", "<DOWN>", "<LEFT>", "<RIGHT>", "\n", " ", "+", "-", "<ESC>",
                                          "<PGUP>", "<PGDN>", "5", "a", "<BS>", "<F10>", "y"};
  std::string Script;
  for (int Key = 0; Key < 12 && !In.Done(); Key++) {
    Script += kKeys[In.U8() % 16];
  }
  Script += "<ESC><ESC>";
  H->Forms->Type(Script);
  USER_INPUT_RECORD Input{};
  H->Renderer->RenderForm(&Form, &Input);
  // A number, date or time edited hands the statement's whole value back,
  // its buffer pointer with it; only a buffer the renderer allocated is the
  // browser's to free.
  const bool OwnBuffer = std::any_of(Buffers.begin(), Buffers.end(), [&](const std::unique_ptr<uint8_t[]> &Each) {
    return Each.get() == Input.InputValue.Buffer;
  });
  if (Input.InputValue.Buffer != nullptr && !OwnBuffer) {
    H->P->Boot().FreePool(Input.InputValue.Buffer);
  }
  H->P->Keys().clear();
  // Nothing reads the debug port's text here: kept, it would grow by every
  // form's assertion reports for as long as the fuzzing runs.
  H->P->Vm().ClearDebugOutput();
  // The platform saw no misuse but the waits that only the browser's
  // refresh ends.
  for (const std::string &Fault : H->P->Boot().TakeFaults()) {
    if (Fault != kStuckWait) {
      std::fprintf(stderr, "the platform saw: %s\n", Fault.c_str());
      std::abort();
    }
  }
  return 0;
}
