// The commits of the enrol pages: the chosen file turned into a signature
// list (a certificate, an RSA-2048 public key, a PE image's digest, a
// certificate's to-be-signed digest) or taken as it is (an authenticated
// variable data file), and written as a time-based authenticated variable
// behind an empty authentication header, in custom mode.
#include "Gatlow.h"

#include "ImageHash.h"
#include "SignatureList.h"

#include <Guid/AuthenticatedVariableFormat.h>
#include <Guid/GlobalVariable.h>
#include <Guid/ImageAuthentication.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeCoffLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Builds the data for one key database from the file picked on an enrol page and writes it through
// SetVariable. The commit functions check the page's file and owner GUID and switch custom mode on
// before any write. CertificateList, ReadRsa2048KeyFile or HashImageFile then supplies the
// signature data, and WriteList or WriteAuthenticated takes over the finished buffer and frees it.
// FileContext and SignatureGUID in the private record are the shared inputs; a CommitEnd object
// drops them when a commit returns, so another commit needs a new choice of file.
constexpr UINT32 kAuthenticatedAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                            EFI_VARIABLE_RUNTIME_ACCESS |
                                            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// The attributes of a write to Name: appending when the variable exists.
EFI_STATUS WriteAttributes(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes) {
  // Asks with a size of zero and no buffer, so an existing variable answers EFI_BUFFER_TOO_SMALL
  // and its data is not read.
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), nullptr, &Size, nullptr);
  // With the append attribute SetVariable adds the new list to the stored ones; without it the
  // stored lists would be replaced.
  if (Status == EFI_BUFFER_TOO_SMALL) {
    *Attributes = kAuthenticatedAttributes | EFI_VARIABLE_APPEND_WRITE;
    return EFI_SUCCESS;
  }
  if (Status == EFI_NOT_FOUND) {
    *Attributes = kAuthenticatedAttributes;
    return EFI_SUCCESS;
  }
  // Any other status is a real failure and stops the write, since it does not tell whether the
  // variable exists.
  return Status;
}

// Puts the header in front of Data and writes it.
EFI_STATUS WriteAuthenticated(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  // Works on this function's own copies of the pointer and size. On success the caller's buffer
  // has been freed and Data is the new one, so callers must not touch theirs afterwards.
  EFI_STATUS Status = PrependAuthHeader(&DataSize, &Data);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Fail to create time-based data payload: %r", Status));
    // A failed PrependAuthHeader leaves Data at the original buffer, which is freed here because
    // callers have given it up.
    if (Data != nullptr) {
      ReleasePool(Data);
    }
    return Status;
  }
  // DataSize now counts the header as well as the payload.
  Status = gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, DataSize, Data);
  ReleasePool(Data);
  return Status;
}

// Writes a list just built (ListStatus says how building it went) to Name,
// appending when the variable exists; the list is freed either way.
EFI_STATUS WriteList(const CHAR16 *Name, const EFI_GUID *Guid, EFI_STATUS ListStatus, UINT8 *List, UINTN ListSize) {
  UINT32 Attributes = 0;
  // A failed build skips the look at the variable, and its status passes through to the caller
  // unchanged. This lets callers hand over the result of building without checking it first.
  EFI_STATUS Status = EFI_ERROR(ListStatus) ? ListStatus : WriteAttributes(Name, Guid, &Attributes);
  if (EFI_ERROR(Status)) {
    // The list can still be null here when building it failed.
    if (List != nullptr) {
      ReleasePool(List);
    }
    return Status;
  }
  return WriteAuthenticated(Name, Guid, Attributes, ListSize, List);
}

// The whole chosen file as one X.509 list with Owner.
EFI_STATUS CertificateList(SECURE_BOOT_FILE_CONTEXT *File, const EFI_GUID *Owner, UINT8 **List, UINTN *ListSize) {
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadWholeFile(File->FileHandle, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Data is freed right after this call and before the list is written, so the list has to hold
  // its own copy of the certificate.
  Status = CreateSignatureList(&gEfiCertX509Guid, Owner, (const UINT8 *)Data, Size, nullptr, 0, List, ListSize);
  ReleasePool(Data);
  return Status;
}

// Whether the file name is longer than four characters, as every commit
// needs for its suffix.
BOOLEAN HasSuffix(const CHAR16 *Name) { return Name != nullptr && StrLen(Name) > 4; }

// The end of every commit: the chosen file closed, the owner GUID freed.
struct CommitEnd {
  // Borrowed from the caller and not freed here; only its file context and GUID are cleaned up.
  SECURE_BOOT_PAGE_PRIVATE *Private;
  // Runs on every return of the function that declares the object, failures included, after the
  // return value has been computed.
  ~CommitEnd() {
    CloseSecureBootFile(Private->FileContext);
    if (Private->SignatureGUID != nullptr) {
      ReleasePool(Private->SignatureGUID);
      // Nulled so that the options page allocates a new GUID and later clean-up does not free this
      // one twice.
      Private->SignatureGUID = nullptr;
    }
  }
};

// The digest of a PE image file into the image digest state; the status of
// the enrolment.
EFI_STATUS HashImageFile(const UINT8 *File, UINTN Size) {
  // The PE/COFF library reads through the ImageRead callback, so the handle carries the file's
  // start and size along for it.
  HASH_IMAGE_FILE Handle = {File, Size};
  PE_COFF_LOADER_IMAGE_CONTEXT Context = {};
  Context.Handle = &Handle;
  Context.ImageRead = ReadImageBuffer;
  PE_IMAGE_LAYOUT Layout;
  // The library check comes first, then the reader that yields the offsets for hashing. TE images
  // are refused although the library knows them, because the digest is defined over the PE layout.
  if (EFI_ERROR(PeCoffLoaderGetImageInfo(&Context)) || Context.IsTeImage ||
      EFI_ERROR(ReadPeImageLayout(File, Size, &Layout))) {
    DEBUG((DEBUG_ERROR, "Gatlow: PeImage invalid. \n"));
    return EFI_UNSUPPORTED;
  }
  // Has to come before HashPeImageSha256, which takes no arguments and works on what was loaded
  // here.
  LoadImageForHashing(File, Size, &Layout);
  if (Layout.CertificateSize == 0) {
    return HashPeImageSha256() ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
  }
  // A signed image: only an RSA-2048/SHA-256 or an Authenticode SHA-256
  // signature leads on to the SHA-256 digest.
  const UINT8 *Certificate = File + Layout.CertificateOffset;
  // The table must hold at least the 8 bytes of the fixed certificate header before they are
  // copied.
  if (Layout.CertificateSize < sizeof(WIN_CERTIFICATE)) {
    return EFI_ABORTED;
  }
  WIN_CERTIFICATE Header;
  // Copied out rather than read in place, as the file gives no promise about the table's
  // alignment.
  CopyBytes(&Header, Certificate, sizeof Header);
  // The length in the file is capped by the table: a dwLength of 5000 in a table of 1200 bytes
  // counts as 1200.
  UINTN CertificateLength = Header.dwLength < Layout.CertificateSize ? Header.dwLength : Layout.CertificateSize;
  if (Header.wCertificateType == WIN_CERT_TYPE_EFI_GUID) {
    EFI_GUID CertType;
    // The type GUID follows the header, so 8 + 16 = 24 bytes are needed to read it.
    if (CertificateLength < sizeof(WIN_CERTIFICATE) + sizeof(EFI_GUID)) {
      return EFI_ABORTED;
    }
    CopyBytes(&CertType, Certificate + sizeof(WIN_CERTIFICATE), sizeof CertType);
    if (!CompareGuid(&CertType, &gEfiCertTypeRsa2048Sha256Guid)) {
      return EFI_ABORTED;
    }
    return HashPeImageSha256() ? EFI_SUCCESS : EFI_ABORTED;
  }
  if (Header.wCertificateType == WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
    // The length test must stay first. A dwLength of 4 would make 4 - 8 wrap to a huge size for
    // the signed data.
    if (CertificateLength < sizeof(WIN_CERTIFICATE) ||
        GetSignedDataHashAlgorithm(Certificate + sizeof(WIN_CERTIFICATE), CertificateLength - sizeof(WIN_CERTIFICATE)) !=
            HASHALG_SHA256) {
      return EFI_UNSUPPORTED;
    }
    return HashPeImageSha256() ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  // Certificates of any other type are not hashed.
  return EFI_ABORTED;
}

}  // namespace

// Replaces *Data with a new pool buffer of header plus payload, frees the old buffer and raises
// *DataSize by the header's size. On failure both stay as they were and the caller still owns its
// buffer.
EFI_STATUS PrependAuthHeader(UINTN *DataSize, VOID **Data) {
  // A null payload is accepted with size zero and yields a bare header. The last test keeps the
  // sum of payload and header from wrapping.
  if (DataSize == nullptr || Data == nullptr || (*Data == nullptr && *DataSize != 0) ||
      *DataSize > MAX_UINTN - AUTHINFO2_HEADER_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Payload = (UINT8 *)AllocateClearedPool(*DataSize + AUTHINFO2_HEADER_SIZE);
  if (Payload == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_VARIABLE_AUTHENTICATION_2 Header = {};
  // Time-based variables are stored with a time stamp that the firmware compares on later writes,
  // hence the current clock time.
  EFI_STATUS Status = gRT->GetTime(&Header.TimeStamp, nullptr);
  if (EFI_ERROR(Status)) {
    ReleasePool(Payload);
    return Status;
  }
  // The UEFI specification wants these members zero in a variable's time stamp, while GetTime may
  // have filled them.
  Header.TimeStamp.Pad1 = 0;
  Header.TimeStamp.Nanosecond = 0;
  Header.TimeStamp.TimeZone = 0;
  Header.TimeStamp.Daylight = 0;
  Header.TimeStamp.Pad2 = 0;
  // Counts the fixed part alone, 8 bytes of header and 16 of type GUID, so 24: no PKCS#7 signature
  // follows. That is why the callers turn custom mode on first.
  Header.AuthInfo.Hdr.dwLength = __builtin_offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData);
  Header.AuthInfo.Hdr.wRevision = 0x0200;
  Header.AuthInfo.Hdr.wCertificateType = WIN_CERT_TYPE_EFI_GUID;
  Header.AuthInfo.CertType = gEfiCertPkcs7Guid;
  CopyBytes(Payload, &Header, AUTHINFO2_HEADER_SIZE);
  if (*DataSize != 0) {
    CopyBytes(Payload + AUTHINFO2_HEADER_SIZE, *Data, *DataSize);
  }
  // Freed last, once its bytes are in the new buffer.
  if (*Data != nullptr) {
    ReleasePool(*Data);
  }
  *Data = Payload;
  *DataSize += AUTHINFO2_HEADER_SIZE;
  return EFI_SUCCESS;
}

// Finds the length by seeking to the end, then reads from the start, so the position left by an
// earlier read does not matter. The caller frees the buffer; on failure after the argument check
// it gets null and zero.
EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL *File, VOID **Buffer, UINTN *Size) {
  if (File == nullptr || Buffer == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  *Size = 0;
  UINT64 End = 0;
  // The all-ones position means the end of the file in the UEFI file protocol, and GetPosition
  // then gives the length.
  EFI_STATUS Status = File->SetPosition(File, 0xFFFFFFFFFFFFFFFFULL);
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, &End);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Keeps the cast to UINTN below from cutting off a 64-bit length where UINTN has 32 bits.
  if (End > MAX_UINTN - 1) {
    return EFI_OUT_OF_RESOURCES;
  }
  // An empty file still gets one byte, so success means a non-null buffer that must be released.
  UINT8 *Data = (UINT8 *)AllocateClearedPool(End != 0 ? (UINTN)End : 1);
  if (Data == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = (UINTN)End;
  Status = File->SetPosition(File, 0);
  if (!EFI_ERROR(Status)) {
    Status = File->Read(File, &Read, Data);
  }
  // A short read counts as a failure, so callers never see a partly filled buffer.
  if (EFI_ERROR(Status) || Read != End) {
    ReleasePool(Data);
    return EFI_ERROR(Status) ? Status : EFI_BAD_BUFFER_SIZE;
  }
  *Buffer = Data;
  *Size = Read;
  return EFI_SUCCESS;
}

// Judges by content and not by name. A null handle or an unreadable file simply gives FALSE.
BOOLEAN IsAuth2File(EFI_FILE_PROTOCOL *File) {
  VOID *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadWholeFile(File, &Data, &Size))) {
    return FALSE;
  }
  BOOLEAN Auth2 = FALSE;
  // Guards the reads below, which reach through the type GUID at bytes 24 to 39.
  if (Size >= AUTHINFO2_HEADER_SIZE) {
    const UINT8 *Bytes = (const UINT8 *)Data;
    // The type follows 16 bytes of time stamp, 4 of length and 2 of revision, so it lies at byte
    // 22 in little-endian order: F1 0E reads as 0x0EF1.
    UINT16 CertificateType = (UINT16)(Bytes[22] | (Bytes[23] << 8));
    Auth2 = CertificateType == WIN_CERT_TYPE_EFI_GUID && CompareGuid((const EFI_GUID *)(Bytes + 24), &gEfiCertPkcs7Guid);
  }
  ReleasePool(Data);
  return Auth2;
}

// Accepts certificates only and takes the global variable GUID as owner, so unlike the other
// commits it needs no SignatureGUID. A missing file handle is caught by ReadWholeFile.
EFI_STATUS EnrollPlatformKey(SECURE_BOOT_PAGE_PRIVATE *Private) {
  CommitEnd End{Private};
  SECURE_BOOT_FILE_CONTEXT *File = Private->FileContext;
  if (File->FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Must precede the write, whose header carries no signature. The mode stays on after the commit
  // and is turned off when the form closes.
  EFI_STATUS Status = SetCustomMode(1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DEBUG((DEBUG_INFO, "FileName= %s\n", File->FileName));
  // The length test comes first because the suffix is taken four characters from the end:
  // "root.cer" has 8, so it starts at 4.
  if (!HasSuffix(File->FileName) || !IsCertificateFileSuffix(File->FileName)) {
    DEBUG((DEBUG_ERROR, "Unsupported file type, only DER encoded certificate (%s) is supported.", u"*.cer/der/crt"));
    return EFI_INVALID_PARAMETER;
  }
  DEBUG((DEBUG_INFO, "FilePostFix = %s\n", File->FileName + StrLen(File->FileName) - 4));
  UINT8 *List = nullptr;
  UINTN ListSize = 0;
  Status = CertificateList(File, &gEfiGlobalVariableGuid, &List, &ListSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Written without the append attribute, so the list becomes the whole content of PK.
  Status = WriteAuthenticated(u"PK", &gEfiGlobalVariableGuid, kAuthenticatedAttributes, ListSize, List);
  if (Status == EFI_OUT_OF_RESOURCES) {
    DEBUG((DEBUG_ERROR, "Enroll PK failed with out of resource.\n"));
  }
  return Status;
}

EFI_STATUS EnrollKeyExchangeKey(SECURE_BOOT_PAGE_PRIVATE *Private) {
  CommitEnd End{Private};
  SECURE_BOOT_FILE_CONTEXT *File = Private->FileContext;
  // Checked before custom mode is touched, so an incomplete page changes no variable.
  if (File->FileHandle == nullptr || File->FileName == nullptr || Private->SignatureGUID == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = SetCustomMode(1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!HasSuffix(File->FileName)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *List = nullptr;
  UINTN ListSize = 0;
  if (IsCertificateFileSuffix(File->FileName)) {
    // Status is not tested here; WriteList below does that and frees whatever was built.
    Status = CertificateList(File, Private->SignatureGUID, &List, &ListSize);
  } else if (StrCompare(File->FileName + StrLen(File->FileName) - 4, u".pbk") == 0) {
    VOID *Data = nullptr;
    UINTN Size = 0;
    Status = ReadWholeFile(File->FileHandle, &Data, &Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT8 Modulus[RSA2048_MODULUS_SIZE];
    Status = ReadRsa2048KeyFile((const UINT8 *)Data, Size, Modulus);
    // The modulus is already in the local array, so the file can go before the status is looked
    // at.
    ReleasePool(Data);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Unsupported key length, Only RSA2048 is supported.\n"));
      return Status;
    }
    Status = CreateSignatureList(&gEfiCertRsa2048Guid, Private->SignatureGUID, Modulus, sizeof Modulus, nullptr, 0,
                                 &List, &ListSize);
  } else {
    return EFI_INVALID_PARAMETER;
  }
  return WriteList(u"KEK", &gEfiGlobalVariableGuid, Status, List, ListSize);
}

// Adds the entry checks, custom mode and final clean-up around EnrollToImageDatabase, which itself
// leaves the file open.
EFI_STATUS EnrollImageDatabaseEntry(SECURE_BOOT_PAGE_PRIVATE *Private, const CHAR16 *VariableName) {
  CommitEnd End{Private};
  SECURE_BOOT_FILE_CONTEXT *File = Private->FileContext;
  if (File->FileHandle == nullptr || File->FileName == nullptr || Private->SignatureGUID == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = SetCustomMode(1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return EnrollToImageDatabase(Private, VariableName);
}

// Tries three kinds in a fixed order: certificate by suffix, authenticated data by content, and
// otherwise a PE image. For dbt only the first is allowed. The caller must have set custom mode
// and must close the file.
EFI_STATUS EnrollToImageDatabase(SECURE_BOOT_PAGE_PRIVATE *Private, const CHAR16 *VariableName) {
  SECURE_BOOT_FILE_CONTEXT *File = Private->FileContext;
  if (File->FileName == nullptr || StrLen(File->FileName) < 5) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID *Guid = &gEfiImageSecurityDatabaseGuid;
  BOOLEAN IsDbt = StrCompare(VariableName, u"dbt") == 0;
  UINT32 Attributes = 0;
  UINT8 *List = nullptr;
  UINTN ListSize = 0;
  if (IsCertificateFileSuffix(File->FileName)) {
    EFI_STATUS Status = CertificateList(File, Private->SignatureGUID, &List, &ListSize);
    return WriteList(VariableName, Guid, Status, List, ListSize);
  }
  if (IsAuth2File(File->FileHandle)) {
    if (IsDbt) {
      return EFI_UNSUPPORTED;
    }
    VOID *Data = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadWholeFile(File->FileHandle, &Data, &Size);
    if (!EFI_ERROR(Status)) {
      Status = WriteAttributes(VariableName, Guid, &Attributes);
    }
    if (!EFI_ERROR(Status)) {
      // Written without PrependAuthHeader, as the file already begins with its own authentication
      // header.
      Status = gRT->SetVariable(const_cast<CHAR16 *>(VariableName), const_cast<EFI_GUID *>(Guid), Attributes, Size, Data);
    }
    DEBUG((DEBUG_INFO, "Enroll AUTH_2 data to Var:%s Status: %x\n", VariableName, Status));
    if (Data != nullptr) {
      ReleasePool(Data);
    }
    return Status;
  }
  if (IsDbt) {
    return EFI_UNSUPPORTED;
  }
  VOID *Image = nullptr;
  UINTN ImageSize = 0;
  EFI_STATUS Status = ReadWholeFile(File->FileHandle, &Image, &ImageSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Frees the image on each return below; it has to last until the hashing is done.
  PoolPointer<VOID> ImageOwner(Image);
  Status = HashImageFile((const UINT8 *)Image, ImageSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The digest and its size are globals that HashImageFile has just filled, so no other hashing
  // may come between.
  Status = CreateSignatureList(&gEfiCertSha256Guid, Private->SignatureGUID, mImageDigest, mImageDigestSize, nullptr, 0,
                               &List, &ListSize);
  return WriteList(VariableName, Guid, Status, List, ListSize);
}

// After the duplicate check the chosen format decides: a whole certificate or another file goes
// the common way, while formats 1 to 3 store the certificate's digest with a revocation time.
EFI_STATUS EnrollDbx(SECURE_BOOT_PAGE_PRIVATE *Private, SECUREBOOT_CONFIGURATION *IfrNvData) {
  SECURE_BOOT_FILE_CONTEXT *File = Private->FileContext;
  // Refused when dbx already revokes the certificate.
  VOID *Certificate = nullptr;
  UINTN CertificateSize = 0;
  // Done for whatever kind of file was chosen. If it cannot be read, the later checks refuse it.
  if (File->FileHandle != nullptr && !EFI_ERROR(ReadWholeFile(File->FileHandle, &Certificate, &CertificateSize))) {
    UINTN DbxSize = 0;
    PoolPointer<UINT8> Dbx(ReadVariable(u"dbx", &gEfiImageSecurityDatabaseGuid, &DbxSize, nullptr));
    BOOLEAN Present = Dbx && IsCertificateInDbx(Dbx.Get(), DbxSize, (const UINT8 *)Certificate, CertificateSize);
    ReleasePool(Certificate);
    if (Present) {
      EFI_INPUT_KEY Key;
      ShowPopUpBox(0x17, &Key, u"Enrollment failed! Same certificate had already been in the dbx!", nullptr);
      // No CommitEnd exists yet, so the file is closed by hand. Success is returned because the
      // user has been told and the caller would add its own failure pop-up.
      CloseSecureBootFile(File);
      return EFI_SUCCESS;
    }
  }
  // Besides the plain certificate format this catches 0 and larger values, which would fall
  // outside the tables indexed below.
  if (IfrNvData->SignatureFormat == SIGNATURE_FORMAT_X509 || IfrNvData->SignatureFormat == 0 ||
      IfrNvData->SignatureFormat > SIGNATURE_FORMAT_X509) {
    return EnrollImageDatabaseEntry(Private, u"dbx");
  }

  // Declared only now, since the common path above has a CommitEnd of its own.
  CommitEnd End{Private};
  UINTN Algorithm = IfrNvData->SignatureFormat;
  // The choice is saved first, then the page's value goes back to its default for the next
  // enrolment.
  IfrNvData->SignatureFormat = SIGNATURE_FORMAT_X509;
  if (File->FileHandle == nullptr || File->FileName == nullptr || Private->SignatureGUID == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = SetCustomMode(1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsCertificateFileSuffix(File->FileName)) {
    return EFI_INVALID_PARAMETER;
  }
  Status = ReadWholeFile(File->FileHandle, &Certificate, &CertificateSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Room for owner GUID, the longest digest and the time: 16 + 64 + 16 = 96 bytes. A SHA-256 entry
  // uses the first 16 + 32 + 16 = 64.
  UINT8 Entry[sizeof(EFI_GUID) + 64 + sizeof(EFI_TIME)] = {};
  const UINTN DigestSize = mHashAlgorithmTable[Algorithm].DigestSize;
  BOOLEAN Hashed = HashCertificateTbs((const UINT8 *)Certificate, CertificateSize, Algorithm, Entry + sizeof(EFI_GUID));
  ReleasePool(Certificate);
  if (!Hashed) {
    // Nothing is written; the pop-up tells the user the file was refused.
    return EFI_UNSUPPORTED;
  }
  CopyBytes(Entry, Private->SignatureGUID, sizeof(EFI_GUID));
  EFI_TIME Revocation = {};
  // A time left at zero means the certificate is revoked regardless of when something was signed.
  if (IfrNvData->AlwaysRevocation == 0) {
    Revocation.Year = IfrNvData->RevocationDate.Year;
    Revocation.Month = IfrNvData->RevocationDate.Month;
    Revocation.Day = IfrNvData->RevocationDate.Day;
    Revocation.Hour = IfrNvData->RevocationTime.Hour;
    Revocation.Minute = IfrNvData->RevocationTime.Minute;
    Revocation.Second = IfrNvData->RevocationTime.Second;
  }
  // The time follows the digest directly, at 16 + 48 = 64 for SHA-384, and not at the end of the
  // array.
  CopyBytes(Entry + sizeof(EFI_GUID) + DigestSize, &Revocation, sizeof Revocation);
  // Indexed by the format less one, so the order must stay SHA-256, SHA-384, SHA-512 like the
  // options on the page.
  const EFI_GUID *Types[] = {&gEfiCertX509Sha256Guid, &gEfiCertX509Sha384Guid, &gEfiCertX509Sha512Guid};

  UINTN DbxSize = 0;
  PoolPointer<UINT8> Dbx(ReadVariable(u"dbx", &gEfiImageSecurityDatabaseGuid, &DbxSize, nullptr));
  UINT8 *Data = nullptr;
  UINTN DataSize = 0;
  Status = AddSignatureEntry(Dbx.Get(), DbxSize, Types[Algorithm - 1], Entry, sizeof(EFI_GUID) + DigestSize + sizeof(EFI_TIME),
                             &Data, &DataSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Data holds the old lists together with the new entry, so it replaces dbx; appending would
  // store the old ones again.
  return WriteAuthenticated(u"dbx", &gEfiImageSecurityDatabaseGuid, kAuthenticatedAttributes, DataSize, Data);
}
