// The host HII services' shared state: the package lists, the registered
// notifications and the protocol instances, one Core per installation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiString.h>

#include "StringPackage.h"

namespace host::hii {

// One package of a list. String packages are kept parsed, so that the
// string service can edit them; every other package is kept as its bytes.
struct Package {
  uint8_t Type = 0;
  std::vector<uint8_t> Bytes;
  std::unique_ptr<StringPackage> Strings;

  std::span<const uint8_t> View() const { return Strings ? Strings->Bytes() : std::span<const uint8_t>(Bytes); }
  const EFI_HII_PACKAGE_HEADER *Header() const {
    return reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(View().data());
  }
  // The GUID of a GUID package.
  const EFI_GUID *Guid() const;
};

struct PackageList {
  EFI_GUID Guid{};
  EFI_HANDLE DriverHandle = nullptr;
  std::vector<Package> Packages;  // in order, without the end package
};

struct Notification {
  uint8_t Type = 0;
  EFI_GUID Guid{};
  EFI_HII_DATABASE_NOTIFY Function = nullptr;
  EFI_HII_DATABASE_NOTIFY_TYPE Kinds = 0;
};

class Core;

// A protocol instance that knows its Core: the protocol comes first, so
// that the This pointer of a call is the instance.
template <typename Protocol>
struct Instance {
  Protocol Interface;
  Core *Owner;
};

template <typename Protocol>
Core &OwnerOf(const Protocol *This) {
  return *reinterpret_cast<const Instance<Protocol> *>(This)->Owner;
}

// Checks the packages of a list (from after its header to its end package)
// and parses them; false with Error set for a malformed list.
bool ParsePackages(std::span<const uint8_t> Packages, std::vector<Package> *Out, std::string *Error);

// Checks a forms package's opcodes (each at least a header long and inside
// the package); false for a malformed package.
bool CheckFormsPackage(std::span<const uint8_t> Package);

// The size of a device path of at most Max bytes, its end node included; 0
// when it has a node shorter than a header or runs past Max.
size_t DevicePathSize(const void *Path, size_t Max);

// A case-insensitive comparison of two ASCII language codes.
bool SameLanguage(std::string_view A, std::string_view B);

class Core {
 public:
  explicit Core(EFI_BOOT_SERVICES *BootServices);

  EFI_BOOT_SERVICES *Bs;
  Instance<EFI_HII_DATABASE_PROTOCOL> Database;
  Instance<EFI_HII_STRING_PROTOCOL> String;
  Instance<EFI_HII_FONT_PROTOCOL> Font;
  Instance<EFI_HII_CONFIG_ROUTING_PROTOCOL> Routing;

  // Package lists in registration order; a list's HII handle is its address.
  std::vector<std::unique_ptr<PackageList>> Lists;
  std::vector<std::unique_ptr<Notification>> Notifications;
  std::optional<EFI_GUID> CurrentKeyboardLayout;

  PackageList *Find(EFI_HII_HANDLE Handle);
  // Calls the notifications registered for Kind and the package's type.
  void Notify(EFI_HII_DATABASE_NOTIFY_TYPE Kind, const Package &P, EFI_HII_HANDLE Handle);
  // Boot-services pool for what the services hand to their callers.
  void *Pool(size_t Size);
  void FreePool(void *Buffer);
  // A pool copy of a terminated UCS-2 string.
  CHAR16 *PoolString(std::u16string_view Text);
  // The configuration access protocol on the handle whose device path is
  // Path, or nullptr.
  EFI_HII_CONFIG_ACCESS_PROTOCOL *FindConfigAccess(std::span<const uint8_t> Path);
  // The handles that carry a configuration access protocol.
  std::vector<EFI_HANDLE> ConfigAccessHandles();

  // The glyphs of the simple-font packages, for the font service.
  const EFI_NARROW_GLYPH *FindNarrowGlyph(CHAR16 Char) const;
  const EFI_WIDE_GLYPH *FindWideGlyph(CHAR16 Char) const;
};

// The protocol tables of each service family.
EFI_HII_DATABASE_PROTOCOL MakeDatabaseProtocol();
EFI_HII_STRING_PROTOCOL MakeStringProtocol();
EFI_HII_FONT_PROTOCOL MakeFontProtocol();
EFI_HII_CONFIG_ROUTING_PROTOCOL MakeConfigRoutingProtocol();

}  // namespace host::hii
