// The console devices on their handles and in the system table.
#include <HostConsoles.h>

namespace host {
namespace {

// The services take GUIDs by non-const pointer, as the standard declares.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

}  // namespace

// The checksum covers the header's own CRC32 field, so that field is zeroed first and the result
// goes through a local. Call this after the last change to the table, since any later change
// leaves the checksum stale.
void UpdateTableCrc(EFI_BOOT_SERVICES *Boot, EFI_TABLE_HEADER *Header) {
  Header->CRC32 = 0;
  UINT32 Crc = 0;
  Boot->CalculateCrc32(Header, Header->HeaderSize, &Crc);
  Header->CRC32 = Crc;
}

// Publishes the devices as protocols on two handles: text input, its extended form and the pointer
// on one, text output and graphics on the other. Passing the same handle variable to successive
// installs is what groups them. The system table is untouched until Attach.
Consoles::Consoles(BootServices &Boot, KeySource *Keys, std::vector<TextMode> Modes,
                   std::vector<GraphicsMode> GraphicsModes)
    : Boot_(Boot), Out_(std::move(Modes)), In_(std::make_unique<TextInput>(Boot, Keys)),
      Graphics_(Boot, std::move(GraphicsModes)),
      Pointer_(Boot) {
  EFI_BOOT_SERVICES *Table = Boot_.Table();
  Table->InstallProtocolInterface(&InputHandle_, G(gEfiSimpleTextInProtocolGuid), EFI_NATIVE_INTERFACE,
                                  In_->Protocol());
  Table->InstallProtocolInterface(&InputHandle_, G(gEfiSimpleTextInputExProtocolGuid), EFI_NATIVE_INTERFACE,
                                  In_->ProtocolEx());
  Table->InstallProtocolInterface(&InputHandle_, G(gEfiSimplePointerProtocolGuid), EFI_NATIVE_INTERFACE,
                                  Pointer_.Protocol());
  Table->InstallProtocolInterface(&OutputHandle_, G(gEfiSimpleTextOutProtocolGuid), EFI_NATIVE_INTERFACE,
                                  Out_.Protocol());
  Table->InstallProtocolInterface(&OutputHandle_, G(gEfiGraphicsOutputProtocolGuid), EFI_NATIVE_INTERFACE,
                                  Graphics_.Protocol());
  Out_.OnText = [this](std::u16string_view Text) { Log_.Add(Text); };
  // A key script's pointer events go to the pointer, in their place among
  // the keys.
  if (auto *Script = dynamic_cast<ScriptKeySource *>(Keys)) {
    // The callback holds a plain pointer, so the script must live as long as the pointer device
    // may call it. With no event ready it returns false and leaves X, Y and Left as they were.
    Pointer_.Scripted = [Script](int32_t &X, int32_t &Y, bool &Left) {
      const std::optional<KeyStroke> Event = Script->NextPointer();
      if (Event) {
        X = Event->MoveX;
        Y = Event->MoveY;
        Left = Event->LeftButton;
      }
      return Event.has_value();
    };
  }
}

// Interfaces are withdrawn in reverse order of installation. This happens in the body because the
// member objects behind them are destroyed only after it ends.
Consoles::~Consoles() {
  EFI_BOOT_SERVICES *Table = Boot_.Table();
  Table->UninstallProtocolInterface(OutputHandle_, G(gEfiGraphicsOutputProtocolGuid), Graphics_.Protocol());
  Table->UninstallProtocolInterface(OutputHandle_, G(gEfiSimpleTextOutProtocolGuid), Out_.Protocol());
  Table->UninstallProtocolInterface(InputHandle_, G(gEfiSimplePointerProtocolGuid), Pointer_.Protocol());
  Table->UninstallProtocolInterface(InputHandle_, G(gEfiSimpleTextInputExProtocolGuid), In_->ProtocolEx());
  Table->UninstallProtocolInterface(InputHandle_, G(gEfiSimpleTextInProtocolGuid), In_->Protocol());
}

// Standard error shares the text output device and its handle. The checksum is renewed last, once
// all six fields are set.
void Consoles::Attach(EFI_SYSTEM_TABLE *SystemTable) {
  SystemTable->ConsoleInHandle = InputHandle_;
  SystemTable->ConIn = In_->Protocol();
  SystemTable->ConsoleOutHandle = OutputHandle_;
  SystemTable->ConOut = Out_.Protocol();
  SystemTable->StandardErrorHandle = OutputHandle_;
  SystemTable->StdErr = Out_.Protocol();
  UpdateTableCrc(Boot_.Table(), &SystemTable->Hdr);
}

// Each field pair is cleared only if it still points at this object's protocol. If a program has
// put its own ConOut in place, that one and its handle stay, while ConIn and StdErr are still
// cleared when they are ours.
void Consoles::Detach(EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable->ConIn == In_->Protocol()) {
    SystemTable->ConsoleInHandle = nullptr;
    SystemTable->ConIn = nullptr;
  }
  if (SystemTable->ConOut == Out_.Protocol()) {
    SystemTable->ConsoleOutHandle = nullptr;
    SystemTable->ConOut = nullptr;
  }
  if (SystemTable->StdErr == Out_.Protocol()) {
    SystemTable->StandardErrorHandle = nullptr;
    SystemTable->StdErr = nullptr;
  }
  // Recomputed even when nothing was cleared, which also takes in changes others made to the table
  // since Attach.
  UpdateTableCrc(Boot_.Table(), &SystemTable->Hdr);
}

}  // namespace host
