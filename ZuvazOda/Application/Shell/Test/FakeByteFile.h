// A file of bytes in memory behind the file protocol, for the tests of the
// objects that wrap a file: it keeps what was written and counts closes.
#pragma once

#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace test {

// Serves reads, writes and seeks from a byte vector through a table of EFI function pointers, so a
// test can pass it to code that expects an EFI_FILE_PROTOCOL and then inspect the public fields.
// The constructor fills the table and stores the object's own address beside it; the static
// members get back to the object through From. Reads and writes share one Position, which a test
// may also set directly. Table entries the constructor does not set stay null and must not be
// called.
class FakeByteFile {
 public:
  explicit FakeByteFile(std::vector<uint8_t> Content = {}, UINT64 Revision = EFI_FILE_PROTOCOL_REVISION)
      : Content(std::move(Content)) {
    Instance_.Protocol.Revision = Revision;
    Instance_.Protocol.Close = CloseMember;
    Instance_.Protocol.Delete = DeleteMember;
    Instance_.Protocol.Read = ReadMember;
    Instance_.Protocol.Write = WriteMember;
    Instance_.Protocol.GetPosition = GetPositionMember;
    Instance_.Protocol.SetPosition = SetPositionMember;
    Instance_.Protocol.GetInfo = GetInfoMember;
    Instance_.Owner = this;
  }
  // A copy of Instance_ would keep the Owner address of the source object, so calls made on the
  // copy would change the source.
  FakeByteFile(const FakeByteFile &) = delete;
  FakeByteFile &operator=(const FakeByteFile &) = delete;

  EFI_FILE_PROTOCOL *Protocol() { return &Instance_.Protocol; }

  std::vector<uint8_t> Content;
  size_t Position = 0;
  int Closes = 0;
  int Deletes = 0;
  // Set by a test to make GetInfo fail with EFI_UNSUPPORTED.
  bool NoInfo = false;

 private:
  static EFI_STATUS EFIAPI CloseMember(EFI_FILE_PROTOCOL *This) {
    From(This)->Closes++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI DeleteMember(EFI_FILE_PROTOCOL *This) {
    From(This)->Deletes++;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReadMember(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    FakeByteFile *File = From(This);
    // At or past the end nothing is left, which also keeps the unsigned subtraction from wrapping.
    // With 5 bytes and Position 3, a request for 100 gives 2.
    size_t Left = File->Position < File->Content.size() ? File->Content.size() - File->Position : 0;
    size_t Count = std::min<size_t>(*Size, Left);
    std::memcpy(Buffer, File->Content.data() + File->Position, Count);
    File->Position += Count;
    *Size = Count;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI WriteMember(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
    FakeByteFile *File = From(This);
    const uint8_t *Bytes = static_cast<const uint8_t *>(Buffer);
    // Growing comes before the copy so that the target range exists. Writing 4 bytes at position 3
    // of a 5-byte file gives 7 bytes; a write inside the file keeps the tail.
    File->Content.resize(std::max(File->Content.size(), File->Position + *Size));
    std::memcpy(File->Content.data() + File->Position, Bytes, *Size);
    File->Position += *Size;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetPositionMember(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
    *Position = From(This)->Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetPositionMember(EFI_FILE_PROTOCOL *This, UINT64 Position) {
    FakeByteFile *File = From(This);
    // All ones is the protocol's request to go to the end of the file.
    File->Position = Position == ~0ULL ? File->Content.size() : Position;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetInfoMember(EFI_FILE_PROTOCOL *This, EFI_GUID *, UINTN *Size, VOID *Buffer) {
    FakeByteFile *File = From(This);
    if (File->NoInfo) {
      return EFI_UNSUPPORTED;
    }
    // The fixed part of the record plus the terminator of an empty file name. A caller with a
    // smaller buffer is told this size and can call again.
    UINTN Needed = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
    if (*Size < Needed) {
      *Size = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    EFI_FILE_INFO Info{};
    Info.Size = Needed;
    Info.FileSize = File->Content.size();
    std::memcpy(Buffer, &Info, SIZE_OF_EFI_FILE_INFO);
    std::memset(static_cast<uint8_t *>(Buffer) + SIZE_OF_EFI_FILE_INFO, 0, sizeof(CHAR16));
    return EFI_SUCCESS;
  }
  struct Instance {
    EFI_FILE_PROTOCOL Protocol{};
    FakeByteFile *Owner;
  };
  // The cast works only while Protocol is the first member of Instance, so that both have the same
  // address.
  static FakeByteFile *From(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<Instance *>(This)->Owner; }
  Instance Instance_;
};

}  // namespace test
