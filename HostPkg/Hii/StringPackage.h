// A string package kept as its bytes: read block by block, and edited by
// rewriting only the blocks a change touches, so that an unchanged package
// exports exactly as it was added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <Uefi/UefiHii.h>

namespace host::hii {

// A font that string blocks name by a one-byte id.
struct FontDef {
  uint16_t Size = 0;
  uint32_t Style = 0;
  std::u16string Name;
  bool operator==(const FontDef &) const = default;
};

// One string as read: its text and the font it starts in (0: default).
struct StringText {
  std::u16string Text;
  uint8_t FontId = 0;
};

// A string as the package stores it: the bytes of its text without the
// terminator (UCS-2 little-endian, or SCSU), and the font it starts in.
struct StoredString {
  std::span<const uint8_t> Bytes;
  bool Scsu = false;
  uint8_t FontId = 0;
};

// One block as the walk sees it.
struct StringBlock {
  size_t Offset = 0;      // from the start of the package
  size_t Size = 0;        // the whole block
  uint8_t Type = 0;
  uint32_t FirstId = 0;   // the first id the block defines or skips
  uint32_t Count = 0;     // how many ids (strings, duplicate, skip); 0 for the rest
  uint8_t FontId = 0;     // for the font string blocks
  size_t TextOffset = 0;  // the first string's text, from the start of the package
};

// Decodes SCSU-compressed text (the bytes before the terminator). False for
// malformed input.
bool DecodeScsu(std::span<const uint8_t> Bytes, std::u16string *Text);

// Walks the blocks of a string package from StringInfoOffset to its end
// block, calling Visit for each (the end block included); Visit returns false
// to stop. Checks every block against the package's bounds; false with
// Error set for malformed data.
bool WalkStringBlocks(std::span<const uint8_t> Package, bool (*Visit)(const StringBlock &, void *), void *Context,
                      std::string *Error);

class StringPackage {
 public:
  // Checks a whole package (header, blocks, every string's encoding, the ids
  // it defines) and keeps a copy; nullptr with Error set when malformed.
  static std::unique_ptr<StringPackage> Parse(std::span<const uint8_t> Bytes, std::string *Error);
  // A package with no string before FirstId (the ids before it skipped) and
  // the given language-name string id.
  static std::unique_ptr<StringPackage> Create(std::string_view Language, uint16_t LanguageName,
                                               uint32_t FirstId);

  std::span<const uint8_t> Bytes() const { return Bytes_; }
  // The Language field as stored ("en-US" or "en-US;en-GB").
  std::string_view LanguageField() const;
  // Its first language, and the rest after the first ';' (maybe empty).
  std::string_view PrimaryLanguage() const;
  std::string_view SecondaryLanguages() const;
  uint16_t LanguageName() const;

  // One past the highest id the package defines or skips.
  uint32_t NextId() const;
  // The string of Id (a duplicate read through to what it repeats); nothing
  // when the package skips or lacks that id.
  std::optional<StringText> Get(uint16_t Id) const;
  // Where the string of Id lies, found the same way; the bytes stay valid
  // until the package changes.
  std::optional<StoredString> Stored(uint16_t Id) const;
  // The font a FONT block defines for FontId.
  std::optional<FontDef> Font(uint8_t FontId) const;

  // Replaces the text of an existing string; with Font, the string also
  // changes to that font (a FONT block is added when the package has none
  // for it). EFI_NOT_FOUND when the package does not hold Id.
  EFI_STATUS Set(uint16_t Id, std::u16string_view Text, const FontDef *Font);
  // Adds a string with id Id (>= NextId(); the ids between are skipped).
  EFI_STATUS Append(uint32_t Id, std::u16string_view Text, const FontDef *Font);

 private:
  StringPackage() = default;
  // The id of Font's FONT block, adding one at the start of the blocks when
  // needed; nothing when all 255 ids are taken.
  std::optional<uint8_t> FontIdFor(const FontDef &Font, bool *Added);
  // Replaces Length bytes at Offset with Replacement and fixes the length.
  EFI_STATUS Splice(size_t Offset, size_t Length, std::span<const uint8_t> Replacement);
  // The blocks as the walk sees them, walked again after each change only.
  const std::vector<StringBlock> &Index() const;
  // The block that defines or skips Id, if any.
  std::optional<StringBlock> Find(uint32_t Id) const;
  std::vector<uint8_t> Bytes_;
  // Index()'s blocks; empty until first used after a change (a package
  // always has its end block).
  mutable std::vector<StringBlock> Index_;
};

}  // namespace host::hii
