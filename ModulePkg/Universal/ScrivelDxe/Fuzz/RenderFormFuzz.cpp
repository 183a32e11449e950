// The renderer on forms made of the fuzzer's bytes: statements with opcodes
// of any kind and length (each in an allocation of exactly its length, so
// that a read past an opcode is caught), options, values, a status and a few
// keys; every form must render and end without a crash or a hang.
#include <HostConsoles.h>
#include <HostDevicePath.h>
#include <HostHii.h>
#include <HostHiiPackageBytes.h>
#include <HostKeyScript.h>
#include <HostPlatform.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/FormRenderer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// The platform with the renderer started, built once.
struct Host {
  std::unique_ptr<host::Platform> P;
  std::unique_ptr<host::KeySource> Keys;
  std::unique_ptr<host::Consoles> Console;
  std::unique_ptr<host::HiiServices> Hii;
  FORM_RENDERER_PROTOCOL *Renderer = nullptr;
  int Refills = 0;
};

Host *Start() {
  auto *H = new Host;
  host::PlatformOptions Options;
  Options.DebugLog = nullptr;
  Options.VirtualClock = true;
  std::string Error;
  H->P = host::Platform::Create(Options, Error);
  host::BindDevicePathProtocols(H->P->Boot().Table());
  EFI_HANDLE Handle = nullptr;
  H->P->Boot().InstallProtocolInterface(&Handle, &gEfiDevicePathUtilitiesProtocolGuid, EFI_NATIVE_INTERFACE,
                                        host::DevicePathUtilitiesProtocol());
  H->Keys = std::make_unique<host::ScriptKeySource>(H->P->Keys());
  H->Console = std::make_unique<host::Consoles>(H->P->Boot(), H->Keys.get());
  H->Console->Attach(H->P->Table());
  H->Hii = host::InstallHii(*H->P);
  // A form that waits for keys after the input's keys ran out gets escapes
  // and enters; one that never ends is a hang.
  H->P->Boot().OnStuck = [H] {
    if (++H->Refills > 200) {
      std::fprintf(stderr, "the renderer does not end\n");
      std::abort();
    }
    std::string Ignored;
    host::ParseKeyScript(H->Refills % 2 != 0 ? "<ESC>" : "\n", H->P->Keys(), Ignored);
  };
  const host::RunOutcome Outcome = H->P->Run(SCRIVEL_IMAGE, u"Scrivel\0");
  if (Outcome.How != host::RunOutcome::Ending::Returned || EFI_ERROR(Outcome.Status)) {
    std::fprintf(stderr, "the renderer did not start\n");
    std::abort();
  }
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
    std::vector<uint8_t> Out;
    while (Count-- > 0) {
      Out.push_back(U8());
    }
    return Out;
  }
  bool Done() const { return At >= Size; }
};

void InitList(LIST_LINK *Head) { Head->ForwardLink = Head->BackLink = Head; }
void Append(LIST_LINK *Head, LIST_LINK *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}

}  // namespace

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
  std::string Error;
  host::ParseKeyScript(Script, H->P->Keys(), Error);
  USER_INPUT_RECORD Input{};
  H->Renderer->RenderForm(&Form, &Input);
  if (Input.InputValue.Buffer != nullptr) {
    H->P->Boot().FreePool(Input.InputValue.Buffer);
  }
  H->P->Keys().clear();
  return 0;
}
