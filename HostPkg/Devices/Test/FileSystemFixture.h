// A folder volume in a fresh temporary folder, with helpers that call the
// file protocol the way the Shell does.
#pragma once

#include <HostFileSystem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace host::test {

namespace fs = std::filesystem;

// The members take GUIDs by non-const pointer, as the standard declares.
inline EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }
// Strips the const without copying, so the pointer is good only as long as Text is: a temporary
// built in a call's arguments lasts until that call is over.
inline CHAR16 *U(const std::u16string &Text) { return const_cast<CHAR16 *>(Text.c_str()); }

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// Creation goes with both other bits: the table of names in FileSystemTest.cpp expects read plus
// create, without write, to be refused as an invalid parameter.
constexpr UINT64 kCreate = kReadWrite | EFI_FILE_MODE_CREATE;

class FolderVolumeTest : public ::testing::Test {
 protected:
  FolderVolumeTest() {
    char Template[] = "/tmp/hostfs-XXXXXX";
    // mkdtemp fills in the X's where they stand, so the template must be a writable array. The
    // volume's folder sits one level down, so that a file kept beside it also lies under Base and
    // is removed with it.
    Base = mkdtemp(Template);
    Folder = Base / "vol";
    fs::create_directory(Folder);
  }
  ~FolderVolumeTest() override {
    CloseAll();
    Volume.reset();
    std::error_code Ignored;
    // Errors go into Ignored because an exception must not leave a destructor.
    fs::permissions(Base, fs::perms::owner_all, Ignored);
    fs::remove_all(Base, Ignored);
  }

  // (Re)opens the volume over the folder.
  void Mount(FolderVolumeOptions Options = {}) {
    // Handles go before the volume they belong to. A test can call Mount twice to see what
    // outlives a volume.
    CloseAll();
    Volume.reset();
    // The fixture's own folder replaces whatever the caller set, so tests name only the other
    // options.
    Options.Folder = Folder.string();
    std::string Error;
    Volume = FolderVolume::Open(Options, Error);
    // A failed ASSERT returns from Mount alone; the calling test goes on, here with Root still
    // null.
    ASSERT_NE(nullptr, Volume) << Error;
    ASSERT_EQ(EFI_SUCCESS, Volume->Protocol()->OpenVolume(Volume->Protocol(), &Root));
  }
  void CloseAll() {
    for (EFI_FILE_PROTOCOL *Handle : Opened) {
      Handle->Close(Handle);
    }
    Opened.clear();
    // A test that drops the volume itself must first close Root and set it to null, as nothing is
    // closed here once Volume is gone.
    if (Root != nullptr && Volume != nullptr) {
      Root->Close(Root);
    }
    Root = nullptr;
  }

  // Opens Name relative to From (the root by default); the handle is closed
  // by the fixture.
  EFI_STATUS Open(const std::u16string &Name, UINT64 Mode, EFI_FILE_PROTOCOL **Handle, UINT64 Attributes = 0,
                  EFI_FILE_PROTOCOL *From = nullptr) {
    From = From != nullptr ? From : Root;
    *Handle = nullptr;
    const EFI_STATUS Status = From->Open(From, Handle, U(Name), Mode, Attributes);
    // Only a handle that was really opened is recorded. A test that closes or deletes it must call
    // Forget, or CloseAll would close it a second time.
    if (Status == EFI_SUCCESS) {
      Opened.push_back(*Handle);
    }
    return Status;
  }
  EFI_STATUS OpenStatus(const std::u16string &Name, UINT64 Mode = kRead, UINT64 Attributes = 0,
                        EFI_FILE_PROTOCOL *From = nullptr) {
    EFI_FILE_PROTOCOL *Handle;
    // The handle is dropped here but Open has recorded it, so it stays open until the next
    // CloseAll.
    return Open(Name, Mode, &Handle, Attributes, From);
  }
  // Takes a handle out of the fixture's care (it was closed or deleted).
  void Forget(EFI_FILE_PROTOCOL *Handle) { std::erase(Opened, Handle); }

  EFI_STATUS WriteText(EFI_FILE_PROTOCOL *Handle, const std::string &Text) {
    UINTN Size = Text.size();
    return Handle->Write(Handle, &Size, const_cast<char *>(Text.data()));
  }
  std::string ReadText(EFI_FILE_PROTOCOL *Handle, UINTN Limit = 4096) {
    std::string Text(Limit, '\0');
    UINTN Size = Limit;
    // The text "<error>" keeps a failed read apart from a read at the end of the file, which
    // succeeds and gives an empty string.
    if (Handle->Read(Handle, &Size, Text.data()) != EFI_SUCCESS) {
      return "<error>";
    }
    Text.resize(Size);
    return Text;
  }
  // A file's information record.
  std::vector<uint8_t> InfoBytes(EFI_FILE_PROTOCOL *Handle, const EFI_GUID &Type = gEfiFileInfoGuid) {
    // Asked without a buffer, GetInfo reports the size it needs; the second call then gets exactly
    // that much room.
    UINTN Size = 0;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Handle->GetInfo(Handle, G(Type), &Size, nullptr));
    std::vector<uint8_t> Bytes(Size);
    EXPECT_EQ(EFI_SUCCESS, Handle->GetInfo(Handle, G(Type), &Size, Bytes.data()));
    return Bytes;
  }
  EFI_FILE_INFO Info(EFI_FILE_PROTOCOL *Handle) {
    EFI_FILE_INFO Fixed;
    // Copies the fixed part only. The name behind it may be longer than the structure has room
    // for, so Fixed.FileName stays unset.
    std::memcpy(&Fixed, InfoBytes(Handle).data(), SIZE_OF_EFI_FILE_INFO);
    return Fixed;
  }
  std::u16string InfoName(EFI_FILE_PROTOCOL *Handle) {
    auto Bytes = InfoBytes(Handle);
    return std::u16string(reinterpret_cast<const char16_t *>(Bytes.data() + SIZE_OF_EFI_FILE_INFO));
  }
  // An information record with another name.
  static std::vector<uint8_t> WithName(std::vector<uint8_t> Bytes, const std::u16string &Name) {
    // Cuts off the old name, appends the new one with its terminator and puts the new length into
    // the leading Size field. For "b.txt" that is 80 + 6 * 2 = 92 bytes.
    Bytes.resize(SIZE_OF_EFI_FILE_INFO);
    const auto *Chars = reinterpret_cast<const uint8_t *>(Name.c_str());
    Bytes.insert(Bytes.end(), Chars, Chars + (Name.size() + 1) * 2);
    const UINT64 Size = Bytes.size();
    std::memcpy(Bytes.data(), &Size, 8);
    return Bytes;
  }
  EFI_STATUS SetInfo(EFI_FILE_PROTOCOL *Handle, std::vector<uint8_t> Bytes) {
    return Handle->SetInfo(Handle, G(gEfiFileInfoGuid), Bytes.size(), Bytes.data());
  }
  // The names a folder lists, in order.
  std::vector<std::string> List(EFI_FILE_PROTOCOL *Folder) {
    std::vector<std::string> Names;
    Folder->SetPosition(Folder, 0);
    for (;;) {
      alignas(8) uint8_t Buffer[1024];
      UINTN Size = sizeof(Buffer);
      // A successful read of no bytes marks the end of the listing. An error ends it too, so a
      // failing Read shows up as a list that is too short.
      if (Folder->Read(Folder, &Size, Buffer) != EFI_SUCCESS || Size == 0) {
        break;
      }
      std::u16string Name(reinterpret_cast<const char16_t *>(Buffer + SIZE_OF_EFI_FILE_INFO));
      // Each 16-bit unit is cut down to one char, which is exact for ASCII names only.
      Names.emplace_back(Name.begin(), Name.end());
    }
    return Names;
  }
  static void HostWrite(const fs::path &Path, const std::string &Text) { std::ofstream(Path) << Text; }
  static std::string HostRead(const fs::path &Path) {
    std::ifstream In(Path);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }

  fs::path Base, Folder;
  std::unique_ptr<FolderVolume> Volume;
  EFI_FILE_PROTOCOL *Root = nullptr;
  std::vector<EFI_FILE_PROTOCOL *> Opened;
};

}  // namespace host::test
