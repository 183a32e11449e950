// The firmware volume protocol over a volume file (see HostFirmwareVolume.h).
#include <HostBootServices.h>
#include <HostFirmwareVolume.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace host {
namespace {

// Stands in both attribute slots of the protocol table, get and set, which share one signature.
// The table has to be filled in full, so a refused service needs a stub that answers; a null slot
// would crash its caller.
EFIAPI EFI_STATUS Unsupported0(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) { return EFI_UNSUPPORTED; }
EFIAPI EFI_STATUS Unsupported1(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, EFI_FV_WRITE_POLICY,
                               EFI_FV_WRITE_FILE_DATA *) {
  return EFI_UNSUPPORTED;
}
EFIAPI EFI_STATUS Unsupported2(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, VOID *, EFI_FV_FILETYPE *, EFI_GUID *,
                               EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFIAPI EFI_STATUS Unsupported3(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFIAPI EFI_STATUS Unsupported4(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) {
  return EFI_UNSUPPORTED;
}

// Builds the value byte by byte, lowest first, so the field may sit at any address and the host's
// byte order plays no part: bytes 34 12 with Width 2 give 0x1234. Width is at most 8, and the
// caller makes sure the bytes exist.
uint64_t Little(const uint8_t *At, size_t Width) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Width; I++) {
    Value |= uint64_t(At[I]) << (8 * I);
  }
  return Value;
}

// The files of a volume: for each, its header's start, header size and
// whole size, within the volume.
struct FileWalk {
  // Holds the whole buffer at first; Start cuts it to the length the volume header declares. It
  // views bytes owned elsewhere, which must outlive the walk.
  std::span<const uint8_t> Volume;
  uint64_t Offset = 0;
  // True when erased flash reads as ones, in which case the state bits of a file header are stored
  // inverted.
  bool Inverted = false;

  // Checks the volume header and puts Offset on the first file. It has to succeed before Next is
  // called, as Next relies on the trimmed Volume, on Inverted and on Offset.
  bool Start() {
    if (Volume.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || std::memcmp(Volume.data() + 40, "_FVH", 4) != 0) {
      return false;
    }
    uint64_t Length = Little(Volume.data() + 32, 8);
    uint64_t HeaderLength = Little(Volume.data() + 48, 2);
    if (Length > Volume.size() || HeaderLength > Length) {
      return false;
    }
    Volume = Volume.first(Length);
    Inverted = (Little(Volume.data() + 44, 4) & EFI_FVB2_ERASE_POLARITY) != 0;
    Offset = HeaderLength;
    uint64_t Ext = Little(Volume.data() + 52, 2);
    // An extended header pushes the first file behind it. It is a 16-byte name and a 4-byte size,
    // hence the 20. With Ext 96 and size 20 the files begin at 116 rounded up to 8, which is 120.
    // If it does not fit in the volume, the files are taken to start right after the main header.
    if (Ext != 0 && Ext + 20 <= Volume.size()) {
      Offset = (Ext + Little(Volume.data() + Ext + 16, 4) + 7) & ~7ull;
    }
    return true;
  }
  // Moves to the next live file and returns false at the end of the walk. The three outputs
  // describe a file only when the result is true, since they are also written for skipped and
  // rejected headers.
  bool Next(const uint8_t *&File, uint64_t &HeaderSize, uint64_t &Size) {
    while (Offset + sizeof(EFI_FFS_FILE_HEADER) <= Volume.size()) {
      File = Volume.data() + Offset;
      // Brings the state to one meaning under either polarity: a stored 0xF8 in an inverted volume
      // becomes 0x07, which has the data-valid bit set and the deleted bit clear.
      uint8_t State = Inverted ? static_cast<uint8_t>(~File[23]) : File[23];
      Size = Little(File + 20, 3);
      HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
      // A large file keeps its size in a 64-bit field after the normal header, so the longer
      // header must fit before that field is read.
      if ((File[19] & FFS_ATTRIB_LARGE_FILE) != 0) {
        if (Offset + sizeof(EFI_FFS_FILE_HEADER2) > Volume.size()) {
          return false;
        }
        Size = Little(File + 24, 8);
        HeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
      }
      // Erased space ends the walk here: zeros give a size below the header's, and all ones also
      // set the large-file bit and give a huge 64-bit size. The loop condition keeps Offset within
      // the volume, so the subtraction cannot wrap.
      if (Size < HeaderSize || Size > Volume.size() - Offset) {
        return false;  // free space, or a file that runs past the volume
      }
      // Steps on before the state is judged, so that a deleted or half-written file is passed over
      // and a returned one leaves Offset at its successor. Files start on 8-byte bounds: a size of
      // 29 advances by 32.
      Offset += (Size + 7) & ~7ull;
      if ((State & (EFI_FILE_DATA_VALID | EFI_FILE_DELETED)) == EFI_FILE_DATA_VALID) {
        return true;
      }
    }
    return false;
  }
};

}  // namespace

// Reads the file whole and tries its header before building the object. On failure the result is
// null and Error says why; on success Error is left alone. Bytes beyond the declared length are
// kept, and each later walk cuts them off again.
std::unique_ptr<FirmwareVolume> FirmwareVolume::Open(const std::string &Path, BootServices &Boot, std::string &Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Error = "cannot read the firmware volume " + Path;
    return nullptr;
  }
  std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In), {}};
  FileWalk Walk{Bytes};
  if (!Walk.Start()) {
    Error = Path + " is not a firmware volume";
    return nullptr;
  }
  return std::unique_ptr<FirmwareVolume>(new FirmwareVolume(std::move(Bytes), Boot));
}

std::unique_ptr<FirmwareVolume> FirmwareVolume::FromMemory(std::span<const uint8_t> Bytes, BootServices &Boot,
                                                           std::string &Error) {
  FileWalk Walk{Bytes};
  if (!Walk.Start()) {
    Error = "the memory holds no firmware volume";
    return nullptr;
  }
  // Copies just the declared volume, so the object does not depend on the caller's memory
  // afterwards.
  return std::unique_ptr<FirmwareVolume>(new FirmwareVolume({Walk.Volume.begin(), Walk.Volume.end()}, Boot));
}

// The table is filled by position, so its order must match the protocol's. The UINTN size is the
// key size that callers of GetNextFile must provide. Self points back to this object and the
// table's address is handed out, so the object must stay where it was built.
FirmwareVolume::FirmwareVolume(std::vector<uint8_t> Bytes, BootServices &Boot) : Bytes_(std::move(Bytes)), Boot_(Boot) {
  Record_.Protocol = {Unsupported0, Unsupported0, ReadFile,      ReadSection,  Unsupported1,
                      GetNextFile,  sizeof(UINTN), nullptr, Unsupported3, Unsupported4};
  Record_.Self = this;
}

FirmwareVolume::~FirmwareVolume() {
  // Boot_ is compared by address before it is used: if other boot services are active, or none,
  // the protocols are not taken off.
  if (BootServices::ActiveOrNull() == &Boot_) {
    for (EFI_HANDLE Handle : Handles_) {
      Boot_.UninstallProtocolInterface(Handle, &gEfiFirmwareVolume2ProtocolGuid, &Record_.Protocol);
    }
    // The own handle is also in Handles_, so the loop has removed its volume protocol by now and
    // the device path is what remains.
    if (Own_ != nullptr) {
      Boot_.UninstallProtocolInterface(Own_, &gEfiDevicePathProtocolGuid, Path_.data());
    }
  }
}

EFI_HANDLE FirmwareVolume::InstallOnOwnHandle() {
  // A repeated call must not rebuild Path_, whose buffer is already installed as the device path
  // interface.
  if (Own_ != nullptr) {
    return Own_;
  }
  // The volume's name: its extended header's, else one of the platform's.
  EFI_GUID Name = {0x7A5D3E21, 0x0C4B, 0x4F6E, {0x8B, 0x19, 0x52, 0xE6, 0x3A, 0xD0, 0x47, 0x9C}};
  const uint64_t Ext = Little(Bytes_.data() + 52, 2);
  // The extended header starts with the volume's name, so its offset is the name's offset. Zero
  // means that there is no such header.
  if (Ext != 0 && Ext + sizeof Name <= Bytes_.size()) {
    std::memcpy(&Name, Bytes_.data() + Ext, sizeof Name);
  }
  Path_.assign({MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, 0});
  // Makes room for the name: a 4-byte node header and a 16-byte GUID give the node's length of 20.
  // The end node then brings the path to 24 bytes.
  Path_.resize(20);
  std::memcpy(Path_.data() + 4, &Name, sizeof Name);
  Path_.insert(Path_.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Boot_.InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                               Path_.data()))) {
    return nullptr;
  }
  // Set before the volume protocol goes on, so that the destructor removes the device path even if
  // InstallOn fails.
  Own_ = Handle;
  return InstallOn(Handle) ? Handle : nullptr;
}

// Walks the volume anew on each call and lists its live files in volume order. GetNextFile uses
// positions in this list as its keys.
std::vector<FirmwareVolume::FileInfo> FirmwareVolume::Files() const {
  std::vector<FileInfo> Out;
  FileWalk Walk{Bytes_};
  if (!Walk.Start()) {
    return Out;
  }
  const uint8_t *File;
  uint64_t HeaderSize, Size;
  while (Walk.Next(File, HeaderSize, Size)) {
    FileInfo Info;
    std::memcpy(&Info.Name, File, sizeof Info.Name);
    Info.Type = File[18];
    Out.push_back(Info);
  }
  return Out;
}

// Prefers a PE32 section, then takes the first raw section that begins with the ELF magic. A
// failed search can leave Image on the last raw section tried, so use it only when the result is
// true.
bool FirmwareVolume::FindImage(const EFI_GUID &Name, std::span<const uint8_t> &Image) const {
  if (FindSection(Name, EFI_SECTION_PE32, 0, Image)) {
    return true;
  }
  for (size_t Instance = 0; FindSection(Name, EFI_SECTION_RAW, Instance, Image); Instance++) {
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7F escape.
    if (Image.size() >= 4 && std::memcmp(Image.data(), "\x7F" "ELF", 4) == 0) {
      return true;
    }
  }
  return false;
}

// Start with a zero key and pass it back unchanged. With types A, B, A and a search for A, the key
// goes from 0 to 1, then to 3, and the third call finds nothing. FileType is overwritten with the
// type found, so a caller looking for all types must reset it before each call. Size leaves out
// the file header.
EFIAPI EFI_STATUS FirmwareVolume::GetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                              EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                              EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  if (This == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr ||
      Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FirmwareVolume *Self = Of(This);
  // The key is the number of files walked so far.
  UINTN Next = 0;
  std::memcpy(&Next, Key, sizeof Next);
  const EFI_FV_FILETYPE Wanted = *FileType;
  const auto Files = Self->Files();
  for (; Next < Files.size(); Next++) {
    if (Wanted != EFI_FV_FILETYPE_ALL && Files[Next].Type != Wanted) {
      continue;
    }
    std::span<const uint8_t> Sections;
    uint8_t Type;
    Self->FindFile(Files[Next].Name, Sections, Type);
    *FileType = Type;
    std::memcpy(NameGuid, &Files[Next].Name, sizeof(EFI_GUID));
    *Attributes = 0;
    *Size = Sections.size();
    Next++;
    std::memcpy(Key, &Next, sizeof Next);
    return EFI_SUCCESS;
  }
  // Stores the spent key, so that calling again with it ends the same way.
  std::memcpy(Key, &Next, sizeof Next);
  return EFI_NOT_FOUND;
}

bool FirmwareVolume::InstallOn(EFI_HANDLE Handle) {
  // A handle is recorded once, which makes a repeated call harmless and lets the destructor
  // uninstall once per handle.
  for (EFI_HANDLE Each : Handles_) {
    if (Each == Handle) {
      return true;
    }
  }
  if (EFI_ERROR(Boot_.InstallProtocolInterface(&Handle, &gEfiFirmwareVolume2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                               &Record_.Protocol))) {
    return false;
  }
  Handles_.push_back(Handle);
  return true;
}

FirmwareVolume *FirmwareVolume::Of(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  // Works because the protocol pointer given out is the address of Record_.Protocol; that member
  // must remain at the start of Record.
  return reinterpret_cast<const Record *>(This)->Self;
}

// Takes the first live file with this name. Sections is a view into Bytes_ past the file header,
// so it lasts no longer than this object. Both outputs are untouched when nothing is found.
bool FirmwareVolume::FindFile(const EFI_GUID &Name, std::span<const uint8_t> &Sections, uint8_t &Type) const {
  FileWalk Walk{Bytes_};
  if (!Walk.Start()) {
    return false;
  }
  const uint8_t *File;
  uint64_t HeaderSize, Size;
  while (Walk.Next(File, HeaderSize, Size)) {
    if (std::memcmp(File, &Name, sizeof Name) == 0) {
      Sections = {File + HeaderSize, static_cast<size_t>(Size - HeaderSize)};
      Type = File[18];
      return true;
    }
  }
  return false;
}

// Finds the section of this type with the given zero-based Instance, counting only sections of
// that type. It looks at the file's top level and does not enter sections that enclose others.
bool FirmwareVolume::FindSection(const EFI_GUID &Name, uint8_t Type, size_t Instance,
                                 std::span<const uint8_t> &Data) const {
  std::span<const uint8_t> Sections;
  uint8_t FileType;
  if (!FindFile(Name, Sections, FileType)) {
    return false;
  }
  // The last section need not be padded to the next 4 bytes: the walk ends
  // at the file's end, never past it.
  for (uint64_t Offset = 0; Offset <= Sections.size() && Sections.size() - Offset >= sizeof(EFI_COMMON_SECTION_HEADER);) {
    const uint8_t *Section = Sections.data() + Offset;
    uint64_t Size = Little(Section, 3);
    uint64_t Header = sizeof(EFI_COMMON_SECTION_HEADER);
    // This size value marks a long section, whose real size is in the next 4 bytes and whose
    // header is therefore 8 bytes long.
    if (Size == 0xFFFFFF) {
      if (Sections.size() - Offset < sizeof(EFI_COMMON_SECTION_HEADER2)) {
        return false;
      }
      Size = Little(Section + 4, 4);
      Header = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    // The size counts its own header. A smaller one, zero included, could keep the loop from
    // advancing, so a bad size ends the search.
    if (Size < Header || Size > Sections.size() - Offset) {
      return false;
    }
    // The count drops only on a type match, since && skips the decrement otherwise. With Instance
    // 1 the first match lowers it to 0 and the second is taken.
    if (Section[3] == Type && Instance-- == 0) {
      Data = {Section + Header, static_cast<size_t>(Size - Header)};
      return true;
    }
    Offset += (Size + 3) & ~3ull;
  }
  return false;
}

// A null *Buffer asks for pool memory, which the caller then owns. Otherwise *BufferSize is the
// room available, and what fits is copied: 1000 bytes into room for 600 copies 600, sets
// *BufferSize to 600 and returns the warning.
EFI_STATUS FirmwareVolume::Give(std::span<const uint8_t> Data, VOID **Buffer, UINTN *BufferSize) {
  if (*Buffer == nullptr) {
    // Empty data still asks for one byte, so that the request is not for zero bytes.
    EFI_STATUS Status = Boot_.AllocatePool(EfiBootServicesData, Data.size() != 0 ? Data.size() : 1, Buffer);
    if (EFI_ERROR(Status)) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(*Buffer, Data.data(), Data.size());
    *BufferSize = Data.size();
    return EFI_SUCCESS;
  }
  size_t Copied = Data.size() < *BufferSize ? Data.size() : *BufferSize;
  std::memcpy(*Buffer, Data.data(), Copied);
  bool Cut = Copied < Data.size();
  *BufferSize = Copied;
  return Cut ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFIAPI EFI_STATUS FirmwareVolume::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                              UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  if (This == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FirmwareVolume *Self = Of(This);
  std::span<const uint8_t> Data;
  EFI_GUID Name;
  std::memcpy(&Name, NameGuid, sizeof Name);
  // The first PE32 section is looked up as an image, so a file that carries an ELF image in a raw
  // section answers this request too. Other types and instances are matched exactly.
  const bool Found = SectionType == EFI_SECTION_PE32 && SectionInstance == 0
                         ? Self->FindImage(Name, Data)
                         : Self->FindSection(Name, SectionType, SectionInstance, Data);
  if (!Found) {
    return EFI_NOT_FOUND;
  }
  *AuthenticationStatus = 0;
  return Self->Give(Data, Buffer, BufferSize);
}

EFIAPI EFI_STATUS FirmwareVolume::ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                           VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                           EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus) {
  // Buffer is left out of this check because a null Buffer is a valid request for the size and
  // type alone. That differs from a null *Buffer, which makes Give allocate.
  if (This == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributes == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FirmwareVolume *Self = Of(This);
  std::span<const uint8_t> Sections;
  uint8_t Type;
  EFI_GUID Name;
  std::memcpy(&Name, NameGuid, sizeof Name);
  if (!Self->FindFile(Name, Sections, Type)) {
    return EFI_NOT_FOUND;
  }
  *FoundType = Type;
  *FileAttributes = 0;
  *AuthenticationStatus = 0;
  if (Buffer == nullptr) {
    *BufferSize = Sections.size();
    return EFI_SUCCESS;
  }
  return Self->Give(Sections, Buffer, BufferSize);
}

}  // namespace host
