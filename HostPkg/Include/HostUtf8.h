// UTF-8 of UCS-2 text, for what the host platform writes to the host: file
// names, screen dumps, messages. Every UCS-2 value takes one to three bytes.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Appends the UTF-8 bytes of Char to Out.
inline void AppendUtf8(std::string &Out, char16_t Char) {
  if (Char < 0x80) {
    Out += static_cast<char>(Char);
  } else if (Char < 0x800) {
    Out += static_cast<char>(0xC0 | (Char >> 6));
    Out += static_cast<char>(0x80 | (Char & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (Char >> 12));
    Out += static_cast<char>(0x80 | ((Char >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Char & 0x3F));
  }
}

// The UTF-8 bytes of Text.
inline std::string Utf8Of(std::u16string_view Text) {
  std::string Out;
  for (char16_t Char : Text) {
    AppendUtf8(Out, Char);
  }
  return Out;
}

}  // namespace host
