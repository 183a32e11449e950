// EFI_FILE_PROTOCOL over a host folder for tests: files and directories of
// the folder opened by name, read and written at a position, with their
// information records; directories read entry by entry in name order. A
// test can add entries that the host cannot hold (names beyond its limit)
// and make GetInfo fail or answer a record that is too short.
#pragma once

#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace test {

// Serves a host folder through the protocol's function table. OpenPath makes a Record whose first
// member is that table, the static functions cast This back to the Record, and Owner leads from
// there to the shared root, the extra entries and the failure switches. File contents and listings
// are not kept: a read goes to the host afresh, and the Record carries just the path and position
// between calls. Records_ owns the handles until Close or Delete, so this object must outlive
// their use.
class HostFolderFiles {
 public:
  // The path is merely stored, so the folder may be created afterwards, before the first open.
  explicit HostFolderFiles(std::filesystem::path Root) : Root_(std::move(Root)) {}
  // Records point back at their owner, so a copy would hold handles that lead to another object.
  HostFolderFiles(const HostFolderFiles &) = delete;
  HostFolderFiles &operator=(const HostFolderFiles &) = delete;

  // Opens a file or directory below the root ("" is the root itself).
  EFI_FILE_PROTOCOL *OpenPath(const std::filesystem::path &Relative) {
    auto Path = Root_ / Relative;
    // A missing path gives null, which Open reports as EFI_NOT_FOUND.
    if (!std::filesystem::exists(Path)) {
      return nullptr;
    }
    // Allocated separately so that a handle keeps its address when Records_ grows or another
    // record is erased.
    auto Made = std::make_unique<Record>();
    // The initialisers are positional and follow the member order of EFI_FILE_PROTOCOL. The four
    // null members at the end must not be called.
    Made->Protocol = {EFI_FILE_PROTOCOL_REVISION, Open, Close, Delete, Read, Write, GetPosition, SetPosition,
                      GetInfo, SetInfo, Flush, nullptr, nullptr, nullptr, nullptr};
    Made->Owner = this;
    Made->Path = Path;
    Records_.push_back(std::move(Made));
    return &Records_.back()->Protocol;
  }
  // Handles open now (closed ones are gone).
  size_t OpenCount() const { return Records_.size(); }

  // Entries every directory listing ends with, beyond what the host has.
  std::vector<std::u16string> ExtraEntries;
  // Makes GetInfo return EFI_DEVICE_ERROR for handles already open as well as new ones, since it
  // is looked up through Owner at the call.
  bool FailGetInfo = false;
  // Cuts the record that GetInfo answers to 40 bytes and reports that as its size; directory reads
  // are not affected.
  bool ShortInfo = false;
  // The BufferSize that the last SetInfo was given.
  UINTN LastSetInfoSize = 0;

 private:
  // Protocol must stay the first member, because R turns a protocol pointer into a Record by a
  // plain cast.
  struct Record {
    EFI_FILE_PROTOCOL Protocol;
    HostFolderFiles *Owner;
    std::filesystem::path Path;
    // A byte offset for a file, but the index of the next entry for a directory.
    UINT64 Position = 0;
  };
  static Record &R(EFI_FILE_PROTOCOL *This) { return *reinterpret_cast<Record *>(This); }

  // Widens byte by byte, which suits ASCII names.
  static std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

  // The information record of a name with a size and attributes.
  static std::vector<UINT8> InfoRecord(const std::u16string &Name, UINT64 Size, UINT64 Attribute) {
    // The name and its terminator follow the fixed part, so "b.bin" adds 12 bytes. Fields not set
    // below stay zero.
    std::vector<UINT8> Bytes(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2, 0);
    auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Bytes.data());
    Info->Size = Bytes.size();
    Info->FileSize = Size;
    Info->PhysicalSize = Size;
    Info->Attribute = Attribute;
    memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * 2);
    return Bytes;
  }
  static std::vector<UINT8> InfoOf(const std::filesystem::path &Path) {
    // The directory case is settled first because file_size is meant for files; a directory
    // reports size 0.
    bool Directory = std::filesystem::is_directory(Path);
    return InfoRecord(Wide(Path.filename().string()), Directory ? 0 : std::filesystem::file_size(Path),
                      Directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE);
  }
  // The listing of a directory: its entries by name, then the extra ones.
  std::vector<std::vector<UINT8>> Listing(const std::filesystem::path &Path) const {
    std::vector<std::filesystem::path> Entries;
    for (const auto &Entry : std::filesystem::directory_iterator(Path)) {
      Entries.push_back(Entry.path());
    }
    // The host gives entries in no particular order. The listing is rebuilt at each directory
    // read, so without the sort an index could mean a different entry from one read to the next.
    std::sort(Entries.begin(), Entries.end());
    std::vector<std::vector<UINT8>> Records;
    for (const auto &Entry : Entries) {
      Records.push_back(InfoOf(Entry));
    }
    for (const auto &Name : ExtraEntries) {
      Records.push_back(InfoRecord(Name, 0, EFI_FILE_ARCHIVE));
    }
    return Records;
  }

  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                UINT64 OpenMode, UINT64 Attributes) {
    std::u16string Name(FileName);
    std::string Narrow(Name.begin(), Name.end());
    // The name is relative to this handle, while OpenPath expects a path below the root, so it is
    // converted.
    auto Relative = std::filesystem::relative(R(This).Path / Narrow, R(This).Owner->Root_);
    // An existing file is left as it is; a missing one is created empty.
    if ((OpenMode & EFI_FILE_MODE_CREATE) != 0 && !std::filesystem::exists(R(This).Path / Narrow)) {
      std::ofstream(R(This).Path / Narrow).close();
    }
    *NewHandle = R(This).Owner->OpenPath(Relative);
    return *NewHandle != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    // This must be an open handle, since the search result is erased without a check. The erase
    // destroys the Record, so This is dangling afterwards.
    auto &List = R(This).Owner->Records_;
    List.erase(std::find_if(List.begin(), List.end(), [&](const auto &Each) { return &Each->Protocol == This; }));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
    std::error_code Error;
    // Removal comes before Close, which frees the Record holding the path. The error_code form
    // returns false instead of throwing, for example on a directory that is not empty, and the
    // handle is closed either way.
    bool Removed = std::filesystem::remove(R(This).Path, Error);
    Close(This);
    return Removed ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
  }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
    Record &Self = R(This);
    if (std::filesystem::is_directory(Self.Path)) {
      auto Records = Self.Owner->Listing(Self.Path);
      // Past the last entry, success with 0 bytes marks the end of the listing.
      if (Self.Position >= Records.size()) {
        *BufferSize = 0;
        return EFI_SUCCESS;
      }
      const auto &Entry = Records[Self.Position];
      // Position stays put here, so the same entry can be read again with a larger buffer.
      if (*BufferSize < Entry.size()) {
        *BufferSize = Entry.size();
        return EFI_BUFFER_TOO_SMALL;
      }
      memcpy(Buffer, Entry.data(), Entry.size());
      *BufferSize = Entry.size();
      Self.Position++;
      return EFI_SUCCESS;
    }
    std::ifstream In(Self.Path, std::ios::binary);
    In.seekg(static_cast<std::streamoff>(Self.Position));
    In.read(static_cast<char *>(Buffer), static_cast<std::streamsize>(*BufferSize));
    *BufferSize = static_cast<UINTN>(In.gcount());
    // The count really read moves the position: asking for 8 bytes of a 4-byte file returns 4, and
    // a further read returns 0.
    Self.Position += *BufferSize;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
    Record &Self = R(This);
    if (std::filesystem::is_directory(Self.Path)) {
      return EFI_UNSUPPORTED;
    }
    // Opening for input and output keeps the present contents; output alone would truncate the
    // file.
    std::fstream Out(Self.Path, std::ios::binary | std::ios::in | std::ios::out);
    Out.seekp(static_cast<std::streamoff>(Self.Position));
    Out.write(static_cast<const char *>(Buffer), static_cast<std::streamsize>(*BufferSize));
    Self.Position += *BufferSize;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
    *Position = std::filesystem::is_directory(R(This).Path) ? 0 : R(This).Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    // A directory can merely be rewound; position 0 starts its listing again, as FindFirstDirEntry
    // needs.
    if (std::filesystem::is_directory(R(This).Path) && Position != 0) {
      return EFI_UNSUPPORTED;
    }
    R(This).Position = Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
    HostFolderFiles &Owner = *R(This).Owner;
    if (Owner.FailGetInfo) {
      return EFI_DEVICE_ERROR;
    }
    auto Info = InfoOf(R(This).Path);
    if (Owner.ShortInfo) {
      Info.resize(40);
    }
    // A caller passing size 0 learns the needed size here, which is the first of GetFileInfo's two
    // calls.
    if (*BufferSize < Info.size()) {
      *BufferSize = Info.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    memcpy(Buffer, Info.data(), Info.size());
    *BufferSize = Info.size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN BufferSize, VOID *Buffer) {
    // Just the size is noted for the test to compare; the host file is not changed.
    R(This).Owner->LastSetInfoSize = BufferSize;
    return EFI_SUCCESS;
  }
  // Write closes its stream before returning, so nothing is left to flush.
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) { return EFI_SUCCESS; }

  std::filesystem::path Root_;
  std::vector<std::unique_ptr<Record>> Records_;
};

}  // namespace test
