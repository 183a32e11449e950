// The folder volume's open files and the rules for names, shared by the
// volume and the file protocol.
#pragma once

#include <HostFileSystem.h>
#include <HostMachineException.h>

#include <cstring>
#include <string_view>
#include <vector>
#include <sys/stat.h>

namespace host {

//
// Names.
//
// The longest name a volume entry may have, in characters.
constexpr size_t kMaxNameLength = 255;

// A UEFI name as the volume keeps it: trailing blanks and dots removed; none
// when what is left is empty, too long or holds a character a name cannot.
std::optional<std::u16string> CanonicalName(std::u16string_view Name);
// The host name for a UEFI name (UTF-8).
std::string HostNameOf(std::u16string_view Name);
// UTF-8 text as UCS-2; none when it is not UTF-8 or holds characters
// beyond 16 bits.
std::optional<std::u16string> DecodeUtf8(std::string_view Text);
// The UEFI name of a host entry; none when the entry cannot be a volume
// entry (not UTF-8, beyond 16 bits, a character a name cannot hold, or a
// name that is not canonical).
std::optional<std::u16string> VolumeNameOf(std::string_view HostName);
// Whether VolumeNameOf gives a name for HostName, asked without making it.
bool IsVolumeName(std::string_view HostName);
// The volume path "a/b" of a host path.
std::string JoinPath(const FolderVolume::HostPath &Path);
// EFI_TIME from and to the host's file times, read as UTC, so that a
// volume shows the same stamps whatever the host's time zone.
EFI_TIME TimeOf(const timespec &Time);
timespec HostTimeOf(const EFI_TIME &Time);
// Whether a time is one a FAT volume can hold (1980 to 2107, valid fields).
bool ValidVolumeTime(const EFI_TIME &Time);

// An open file or folder of a volume.
class FolderVolume::File {
 public:
  File(FolderVolume *Volume, HostPath Path, bool Directory, uint64_t Mode, int Fd);
  ~File();

  EFI_FILE_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  static File *From(EFI_FILE_PROTOCOL *This);

  EFI_STATUS Open(EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS Close();
  EFI_STATUS Delete();
  EFI_STATUS Read(UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS Write(UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS GetPosition(UINT64 *Position);
  EFI_STATUS SetPosition(UINT64 Position);
  EFI_STATUS GetInfo(const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS SetInfo(const EFI_GUID *Type, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS Flush();

  // The volume went away: every member but Close answers EFI_NO_MEDIA.
  void Orphan() { Volume_ = nullptr; }
  // Gives the entry the volume's clock time.
  void Touch();
  // Sets the archive bit of a written file.
  void MarkChanged();
  // Renames or moves the entry to a path.
  EFI_STATUS MoveTo(const std::u16string &NewPath);

  struct Instance {
    EFI_FILE_PROTOCOL Protocol;
    File *Owner;
  };
  Instance Instance_;
  FolderVolume *Volume_;
  HostPath Path_;
  bool Directory_;
  uint64_t Mode_;
  int Fd_;  // a file's descriptor; -1 for a folder
  uint64_t Position_ = 0;
  bool Deleted_ = false;
  // A folder's entries as last listed, and the folder's change time then:
  // a listing is read again from the start or when the folder changed.
  std::vector<struct VolumeEntry> Listing_;
  timespec ListedAt_{};
  bool Listed_ = false;
};

//
// What both volumes' file protocols share.
//
inline bool SameGuid(const EFI_GUID *A, const EFI_GUID &B) { return std::memcmp(A, &B, sizeof(EFI_GUID)) == 0; }
inline bool ZeroTime(const EFI_TIME &Time) {
  static const EFI_TIME kZero{};
  return std::memcmp(&Time, &kZero, sizeof(Time)) == 0;
}

// The two modes an open file keeps (creating is only how it was opened).
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Open's arguments as every volume checks them: a handle and a name to fill
// and read, one of the three modes, and only valid attributes for a file it
// creates.
inline EFI_STATUS CheckOpenArguments(EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode,
                                     UINT64 Attributes) {
  if (NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (OpenMode != EFI_FILE_MODE_READ && OpenMode != kReadWrite && OpenMode != (kReadWrite | EFI_FILE_MODE_CREATE)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((OpenMode & EFI_FILE_MODE_CREATE) != 0 && (Attributes & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// A terminated UCS-2 text of at most Limit characters, read unaligned.
inline std::optional<std::u16string> TextAt(const uint8_t *Bytes, size_t Room) {
  std::u16string Text;
  for (size_t Offset = 0; Offset + 2 <= Room; Offset += 2) {
    char16_t Char;
    std::memcpy(&Char, Bytes + Offset, 2);
    if (Char == 0) {
      return Text;
    }
    Text += Char;
  }
  return std::nullopt;
}

// The record of GetInfo: the fixed part, its size set, and a terminated name.
inline std::vector<uint8_t> InfoRecord(EFI_FILE_INFO Fixed, const std::u16string &Name) {
  Fixed.Size = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(char16_t);
  std::vector<uint8_t> Record(Fixed.Size, 0);
  std::memcpy(Record.data(), &Fixed, SIZE_OF_EFI_FILE_INFO);
  std::memcpy(Record.data() + SIZE_OF_EFI_FILE_INFO, Name.c_str(), Name.size() * sizeof(char16_t));
  return Record;
}

// The file protocol's members, each forwarded to the file behind This
// (FileType::From); EFI_INVALID_PARAMETER for a protocol no file owns. What
// the caller's pointers name is checked and copied here: memory the machine
// does not back ends the run as a machine exception of the caller, and
// misaligned sizes and records are served.
template <typename FileType>
struct FileProtocolMembers {
  // The longest file name Open reads, in characters.
  static constexpr uint64_t kMaxOpenName = 32 * 1024;

  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName,
                                UINT64 OpenMode, UINT64 Attributes) {
    constexpr const char *kService = "EFI_FILE_PROTOCOL.Open";
    FileType *Handle = FileType::From(This);
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::u16string Name;
    if (FileName != nullptr && !ReadCallerString(kService, FileName, kMaxOpenName, Name)) {
      return EFI_INVALID_PARAMETER;
    }
    CallerSlot<EFI_FILE_PROTOCOL *> Slot(kService, NewHandle);
    return Handle->Open(Slot.Get(), FileName != nullptr ? Name.c_str() : nullptr, OpenMode, Attributes);
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This) {
    FileType *Handle = FileType::From(This);
    return Handle == nullptr ? EFI_INVALID_PARAMETER : Handle->Close();
  }
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This) {
    FileType *Handle = FileType::From(This);
    return Handle == nullptr ? EFI_INVALID_PARAMETER : Handle->Delete();
  }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
    constexpr const char *kService = "EFI_FILE_PROTOCOL.Read";
    FileType *Handle = FileType::From(This);
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    CallerSlot<UINTN> Size(kService, BufferSize);
    if (Buffer != nullptr && Size.Get() != nullptr) {
      RequireWritable(kService, Buffer, *Size.Get());
    }
    return Handle->Read(Size.Get(), Buffer);
  }
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
    constexpr const char *kService = "EFI_FILE_PROTOCOL.Write";
    FileType *Handle = FileType::From(This);
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    CallerSlot<UINTN> Size(kService, BufferSize);
    if (Buffer != nullptr && Size.Get() != nullptr) {
      RequireReadable(kService, Buffer, *Size.Get());
    }
    return Handle->Write(Size.Get(), Buffer);
  }
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
    FileType *Handle = FileType::From(This);
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    CallerSlot<UINT64> Slot("EFI_FILE_PROTOCOL.GetPosition", Position);
    return Handle->GetPosition(Slot.Get());
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    FileType *Handle = FileType::From(This);
    return Handle == nullptr ? EFI_INVALID_PARAMETER : Handle->SetPosition(Position);
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
    constexpr const char *kService = "EFI_FILE_PROTOCOL.GetInfo";
    FileType *Handle = FileType::From(This);
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    CallerInput<EFI_GUID> Guid(kService, Type);
    CallerSlot<UINTN> Size(kService, BufferSize);
    if (Buffer != nullptr && Size.Get() != nullptr) {
      RequireWritable(kService, Buffer, *Size.Get());
    }
    return Handle->GetInfo(Guid.Get(), Size.Get(), Buffer);
  }
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN BufferSize, VOID *Buffer) {
    constexpr const char *kService = "EFI_FILE_PROTOCOL.SetInfo";
    FileType *Handle = FileType::From(This);
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    CallerInput<EFI_GUID> Guid(kService, Type);
    if (Buffer != nullptr) {
      RequireReadable(kService, Buffer, BufferSize);
    }
    return Handle->SetInfo(Guid.Get(), BufferSize, Buffer);
  }
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This) {
    FileType *Handle = FileType::From(This);
    return Handle == nullptr ? EFI_INVALID_PARAMETER : Handle->Flush();
  }
  // The protocol's first revision over these members.
  static EFI_FILE_PROTOCOL Protocol() {
    return {EFI_FILE_PROTOCOL_REVISION, Open, Close, Delete, Read, Write, GetPosition, SetPosition, GetInfo,
            SetInfo, Flush, nullptr, nullptr, nullptr, nullptr};
  }
};

// Reads the EFI_FILE_INFO that SetInfo was given: its fixed part into New
// and its name into NewName; a size, name, attribute or time that no
// volume can take is refused with the status SetInfo answers.
inline EFI_STATUS ReadNewFileInfo(const VOID *Buffer, UINTN BufferSize, EFI_FILE_INFO &New,
                                  std::u16string &NewName) {
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + 2) {
    return EFI_BAD_BUFFER_SIZE;
  }
  std::memcpy(&New, Bytes, SIZE_OF_EFI_FILE_INFO);
  if (New.Size < SIZE_OF_EFI_FILE_INFO + 2 || New.Size > BufferSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const auto Name = TextAt(Bytes + SIZE_OF_EFI_FILE_INFO, New.Size - SIZE_OF_EFI_FILE_INFO);
  if (!Name || (New.Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_TIME *Time : {&New.CreateTime, &New.LastAccessTime, &New.ModificationTime}) {
    if (!ZeroTime(*Time) && !ValidVolumeTime(*Time)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  NewName = *Name;
  return EFI_SUCCESS;
}

// Copies a record out as GetInfo and Read do.
inline EFI_STATUS Deliver(const std::vector<uint8_t> &Record, UINTN *BufferSize, VOID *Buffer) {
  if (*BufferSize < Record.size()) {
    *BufferSize = Record.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, Record.data(), Record.size());
  *BufferSize = Record.size();
  return EFI_SUCCESS;
}

// One entry of a folder as the volume shows it.
struct VolumeEntry {
  std::string HostName;
  std::u16string Name;
  struct stat Status;
};

}  // namespace host

namespace host {

//
// Walking the folder.
//
// Whether a host name is one step inside a folder (not empty, ".", ".." and
// without '/').
bool SafeHostName(std::string_view Name);
// Opens the folder at Path below the root without following links; -1 when
// a step is missing or is not a folder.
int OpenFolderAt(int RootFd, const FolderVolume::HostPath &Path);
// The entries of an open folder that the volume shows, in name order.
std::vector<VolumeEntry> ListFolder(int FolderFd);
// The first entry whose name matches Name without regard to case.
std::optional<VolumeEntry> FindEntry(int FolderFd, std::u16string_view Name);
// Files whose volume went away, until they are closed.
std::map<FolderVolume::File *, std::unique_ptr<FolderVolume::File>> &OrphanFiles();

}  // namespace host
