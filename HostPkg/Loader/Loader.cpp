// Loading an image from memory or a file: tells the kind by the first bytes
// and hands the image to the loader of that kind.
#include "LoaderInternal.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace host {

namespace detail {

// The null result has the loaders' own return type, so a failing path can report its reason and
// leave in one return statement.
std::unique_ptr<LoadedImage> LoadFailure(std::string *Error, std::string Text) {
  if (Error != nullptr) {
    *Error = std::move(Text);
  }
  return nullptr;
}

}  // namespace detail

// The size test comes first, so a buffer of fewer than four bytes is never compared. The literal
// is split because "\x7FELF" would take the E as another hex digit.
bool IsHostImage(const void *Data, size_t Size) { return Size >= 4 && std::memcmp(Data, "\x7F" "ELF", 4) == 0; }

std::unique_ptr<LoadedImage> LoadImageFromBuffer(const uint8_t *Data, size_t Size, const HOST_MACHINE_OPS *Ops,
                                                 std::string *Error, const char *EntrySymbol) {
  // An empty file read by LoadImageFromFile ends here too, with its path put before the reason.
  if (Data == nullptr || Size == 0) {
    return detail::LoadFailure(Error, "empty image");
  }
  std::span<const uint8_t> File(Data, Size);
  if (IsHostImage(Data, Size)) {
    return detail::LoadHostImage(File, Ops, Error, EntrySymbol);
  }
  if (Size >= 2 && Data[0] == 'M' && Data[1] == 'Z') {
    // EntrySymbol is not passed on: a PE32+ header gives its entry point as an address.
    return detail::LoadPeImage(File, Ops, Error);
  }
  return detail::LoadFailure(Error, "neither a host image (ELF) nor a PE32+ image (MZ)");
}

std::unique_ptr<LoadedImage> LoadImageFromFile(const std::string &Path, const HOST_MACHINE_OPS *Ops,
                                               std::string *Error) {
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    return detail::LoadFailure(Error, Path + ": cannot open");
  }
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
  if (Stream.bad()) {
    return detail::LoadFailure(Error, Path + ": read error");
  }
  std::string Reason;
  // The reason is collected locally because Error may be null and the path still has to go before
  // the text.
  auto Image = LoadImageFromBuffer(Bytes.data(), Bytes.size(), Ops, &Reason);
  if (Image == nullptr) {
    return detail::LoadFailure(Error, Path + ": " + Reason);
  }
  return Image;
}

}  // namespace host
