// The platform's console devices, ready for the system table: one handle
// with simple text input (both forms) and the simple pointer, one with simple
// text output and graphics output, which also serves as standard error.
// The handles have no device path and no driver manages them: they stand
// outside the device tree, so that disconnecting every controller leaves
// the console working.
#pragma once

#include <HostConsole.h>
#include <HostGraphics.h>

#include <memory>

namespace host {

class Consoles {
 public:
  // Keys may be null (a console without keys); it must outlive the consoles.
  // GraphicsModes are the graphics output's modes, the first one set.
  Consoles(BootServices &Boot, KeySource *Keys, std::vector<TextMode> Modes = TextOutput::DefaultModes(),
           std::vector<GraphicsMode> GraphicsModes = GraphicsOutput::DefaultModes());
  // Uninstalls the protocols; the system table must no longer point here.
  ~Consoles();
  Consoles(const Consoles &) = delete;
  Consoles &operator=(const Consoles &) = delete;

  // Puts the consoles in the system table's console slots and updates its
  // header CRC.
  void Attach(EFI_SYSTEM_TABLE *SystemTable);
  // Empties the slots again (when they still point here).
  void Detach(EFI_SYSTEM_TABLE *SystemTable);

  TextOutput &Out() { return Out_; }
  TextInput &In() { return *In_; }
  GraphicsOutput &Graphics() { return Graphics_; }
  PointerDevice &Pointer() { return Pointer_; }
  // Everything written to the console, as a transcript.
  Transcript &Log() { return Log_; }
  EFI_HANDLE InputHandle() const { return InputHandle_; }
  EFI_HANDLE OutputHandle() const { return OutputHandle_; }

 private:
  BootServices &Boot_;
  TextOutput Out_;
  std::unique_ptr<TextInput> In_;
  GraphicsOutput Graphics_;
  PointerDevice Pointer_;
  Transcript Log_;
  EFI_HANDLE InputHandle_ = nullptr;
  EFI_HANDLE OutputHandle_ = nullptr;
};

// Recomputes a table header's CRC32 (the field zeroed while it is computed).
void UpdateTableCrc(EFI_BOOT_SERVICES *Boot, EFI_TABLE_HEADER *Header);

}  // namespace host
