// Signature lists against efitools' writers, the walker on lists that end
// early or claim too much, the removal and addition of entries, and the
// texts and key files the pages read.
#include <SupportLibFixture.h>

#include "ImageHash.h"
#include "ReferenceTools.h"
#include "SignatureList.h"

#include <Library/MemoryAllocationLib.h>

#include <cstring>

namespace gatlow_test {
namespace {

using test::SupportLibTest;

// The same GUID as kOwnerText. The two must change together: the library gets this structure and
// cert-to-efi-sig-list gets the text, and their lists are compared byte for byte.
constexpr EFI_GUID kOwner = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x12, 0x34, 0x56, 0x78, 0x90, 0xAB}};
constexpr const char *kOwnerText = "11111111-2222-3333-4444-1234567890ab";

// Tests build input in two ways: List goes through the library's own writer, while ListOf and Join
// lay out bytes by hand, so that expected values don't depend on the code under test.
class SignatureLists : public SupportLibTest {
 protected:
  // Takes a pool buffer the library returned.
  Bytes Take(UINT8 *Data, UINTN Size) {
    // The copy comes before the release, so callers compare plain vectors and have no pool buffer
    // left to free.
    Bytes Out(Data, Data + Size);
    ReleasePool(Data);
    return Out;
  }
  // EXPECT_EQ rather than ASSERT_EQ, because a fatal assertion can only be used in a function that
  // returns void.
  Bytes List(const EFI_GUID &Type, const Bytes &Data, const EFI_GUID &Owner = kOwner) {
    UINT8 *Out = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(EFI_SUCCESS, CreateSignatureList(&Type, &Owner, Data.data(), Data.size(), nullptr, 0, &Out, &Size));
    return Take(Out, Size);
  }
  // A list of Count entries of Size data bytes, entry I filled with I + Seed.
  static Bytes ListOf(const EFI_GUID &Type, uint32_t Count, uint32_t Size, uint8_t Seed) {
    // The header is 28 bytes (a 16-byte type and three 32-bit sizes), and each entry is a 16-byte
    // owner plus its data. Two entries of 32 data bytes give a signature size of 48 and a list
    // size of 28 + 2 * 48 = 124.
    EFI_SIGNATURE_LIST Header = {Type, 28 + Count * (16 + Size), 0, 16 + Size};
    Bytes Out((const uint8_t *)&Header, (const uint8_t *)&Header + 28);
    for (uint32_t Index = 0; Index < Count; ++Index) {
      Out.insert(Out.end(), (const uint8_t *)&kOwner, (const uint8_t *)&kOwner + 16);
      // Each entry gets its own fill byte, so a test can tell which entry survived a removal.
      Out.insert(Out.end(), Size, (uint8_t)(Index + Seed));
    }
    return Out;
  }
  static Bytes Join(std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const Bytes &P : Parts) {
      Out.insert(Out.end(), P.begin(), P.end());
    }
    return Out;
  }
  // Emptied when a test's fixture is constructed and removed when it is destroyed, so no test sees
  // another's files.
  ScratchFolder Scratch;
};

TEST_F(SignatureLists, ListsEqualWhatEfitoolsWrites) {
  // The tool reads the PEM form, while the library is given the DER form of the same certificate.
  // The steps are chained with &&, so a failed one stops those after it and shows up below as an
  // empty file.
  scenario::Capture("cd '" + Scratch.Path.string() +
                    "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -subj /CN=Gatlow -days 30"
                    " -out cert.pem 2>&1 && openssl x509 -in cert.pem -outform DER -out cert.der && cert-to-efi-sig-list -g " +
                    kOwnerText + " cert.pem cert.esl >/dev/null 2>&1");
  const Bytes Certificate = ReadBytes(Scratch.Path / "cert.der");
  const Bytes CertList = ReadBytes(Scratch.Path / "cert.esl");
  ASSERT_FALSE(Certificate.empty());
  ASSERT_FALSE(CertList.empty()) << "cert-to-efi-sig-list wrote nothing";
  EXPECT_EQ(Hex(CertList.data(), CertList.size()), Hex(List(gEfiCertX509Guid, Certificate).data(), CertList.size() + 0));
  // 44 is the 28-byte list header plus the 16-byte owner of the single entry.
  EXPECT_EQ(CertList.size(), Certificate.size() + 44);

  // An image hash list: hash-to-efi-sig-list takes no owner, so the owner
  // field is compared apart.
  const fs::path Image = Scratch.Path / "image.efi";
  std::string Why;
  const fs::path Root = FetchPackage("efitools", Why);
  // Only the image half needs the package; the certificate half above has already been checked by
  // the time the test skips.
  if (Root.empty()) {
    GTEST_SKIP() << Why;
  }
  fs::copy_file(Root / "usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi", Image);
  scenario::Capture("hash-to-efi-sig-list '" + Image.string() + "' '" + (Scratch.Path / "hash.esl").string() +
                    "' >/dev/null 2>&1");
  Bytes HashList = ReadBytes(Scratch.Path / "hash.esl");
  // 28 bytes of header, 16 of owner and 32 of SHA-256 digest. The check is fatal because the owner
  // is overwritten at a fixed offset below.
  ASSERT_EQ(76u, HashList.size()) << "hash-to-efi-sig-list wrote no list";
  const Bytes File = ReadBytes(Image);
  PE_IMAGE_LAYOUT Layout;
  ASSERT_EQ(EFI_SUCCESS, ReadPeImageLayout(File.data(), File.size(), &Layout));
  // The layout must be read first, as loading takes it. The digest, its size and its type are then
  // picked up from globals, so they are read only after the hash has succeeded.
  LoadImageForHashing(File.data(), File.size(), &Layout);
  ASSERT_TRUE(HashPeImageSha256());
  Bytes Ours = List(mCertType, Bytes(mImageDigest, mImageDigest + mImageDigestSize));
  // The first entry's owner starts right behind the 28-byte header. With it set to ours, every
  // other byte still has to match.
  std::memcpy(&HashList[28], &kOwner, 16);
  EXPECT_EQ(Hex(HashList.data(), HashList.size()), Hex(Ours.data(), Ours.size()));
}

TEST_F(SignatureLists, WalkerStopsAtMalformedLists) {
  // A good list goes in front of each bad one, so a count of exactly one shows that the walker
  // delivers what precedes the damage and then stops.
  const Bytes Good = ListOf(gEfiCertSha256Guid, 2, 32, 1);
  struct Case {
    const char *What;
    // The three sizes overwrite those of a 124-byte list. A claim of 28 + 48 * 3 = 172 runs past
    // the data, and 40 bytes of entries are no multiple of 48. The header size 0xFFFFFFF0 plus 28
    // would wrap to 12 in 32 bits, so a plain 32-bit sum would look small enough.
    uint32_t ListSize, HeaderSize, SignatureSize;
  } const Cases[] = {
      {"list size 0", 0, 0, 48},
      {"list size below its header", 20, 0, 48},
      {"list past the data", 28 + 48 * 3, 0, 48},
      {"entry size 0", 28 + 48, 0, 0},
      {"entries not whole", 28 + 40, 0, 48},
      {"header size past the list", 28 + 48, 0xFFFFFFF0, 48},
  };
  for (const Case &C : Cases) {
    Bytes Bad = ListOf(gEfiCertSha256Guid, 2, 32, 9);
    // The sizes follow the 16-byte type, at offsets 16, 20 and 24.
    std::memcpy(&Bad[16], &C.ListSize, 4);
    std::memcpy(&Bad[20], &C.HeaderSize, 4);
    std::memcpy(&Bad[24], &C.SignatureSize, 4);
    const Bytes Data = Join({Good, Bad});
    SignatureListWalker Walker(Data.data(), Data.size());
    const EFI_SIGNATURE_LIST *Seen;
    int Lists = 0;
    while (Walker.Next(&Seen)) {
      ++Lists;
    }
    EXPECT_EQ(1, Lists) << C.What;
    EXPECT_TRUE(Walker.Malformed()) << C.What;
    EXPECT_FALSE(IsWellFormedDatabase(Data.data(), Data.size())) << C.What;

    // Nothing is written from data that cannot be read whole.
    const EFI_GUID *Types[] = {&gEfiCertSha256Guid};
    UINT8 *Out = nullptr;
    UINTN OutSize = 0;
    // Starts as TRUE so that the check below proves the failing call cleared it.
    BOOLEAN Found = TRUE;
    EXPECT_EQ(EFI_COMPROMISED_DATA, RemoveSignatureEntry(Data.data(), Data.size(), Types, 1, 0, &Out, &OutSize, &Found));
    EXPECT_FALSE(Found);
    uint8_t Entry[48] = {};
    EXPECT_EQ(EFI_COMPROMISED_DATA, AddSignatureEntry(Data.data(), Data.size(), &gEfiCertSha256Guid, Entry, 48, &Out, &OutSize));
  }
  // A tail shorter than a list header.
  Bytes Short = Join({Good, Bytes(10, 0)});
  EXPECT_FALSE(IsWellFormedDatabase(Short.data(), Short.size()));
  EXPECT_TRUE(IsWellFormedDatabase(Good.data(), Good.size()));
  // No data at all counts as a well-formed database with no lists.
  EXPECT_TRUE(IsWellFormedDatabase(nullptr, 0));
}

TEST_F(SignatureLists, RemovingAnEntryCountsOnlyTheCountedTypes) {
  const Bytes Hashes = ListOf(gEfiCertSha256Guid, 2, 32, 1);
  const Bytes Sha384 = ListOf(gEfiCertX509Sha384Guid, 1, 64, 5);  // not counted
  const Bytes X509 = ListOf(gEfiCertX509Guid, 1, 100, 7);
  // With the middle list not counted, indexes 0 and 1 are the hashes and index 2 is the
  // certificate, although it is the fourth entry in the data.
  const Bytes Data = Join({Hashes, Sha384, X509});
  const EFI_GUID *Types[] = {&gEfiCertSha256Guid, &gEfiCertX509Guid};
  auto Remove = [&](UINTN Index, BOOLEAN *Found) {
    UINT8 *Out = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(EFI_SUCCESS, RemoveSignatureEntry(Data.data(), Data.size(), Types, 2, Index, &Out, &Size, Found));
    return Take(Out, Size);
  };
  BOOLEAN Found;
  // Entry 2 is the certificate: its list goes, the others stay as they are.
  EXPECT_EQ(Join({Hashes, Sha384}), Remove(2, &Found));
  EXPECT_TRUE(Found);
  // Entry 0 shrinks the hash list by one entry.
  Bytes Shrunk = ListOf(gEfiCertSha256Guid, 1, 32, 2);
  EXPECT_EQ(Join({Shrunk, Sha384, X509}), Remove(0, &Found));
  EXPECT_TRUE(Found);
  // An index past the entries changes nothing.
  EXPECT_EQ(Data, Remove(3, &Found));
  EXPECT_FALSE(Found);
  // The only entry of the only list leaves nothing.
  UINT8 *Out = nullptr;
  // Starts nonzero so that the 0 expected below must have been written by the call.
  UINTN Size = 1;
  ASSERT_EQ(EFI_SUCCESS, RemoveSignatureEntry(X509.data(), X509.size(), Types, 2, 0, &Out, &Size, &Found));
  EXPECT_EQ(0u, Size);
  ReleasePool(Out);
}

TEST_F(SignatureLists, AddingAnEntryGrowsTheFirstListOfItsTypeOrAppendsOne) {
  const Bytes Hashes = ListOf(gEfiCertX509Sha256Guid, 1, 48, 1);
  const Bytes Other = ListOf(gEfiCertSha256Guid, 1, 32, 3);
  // A whole entry, owner included: 16 + 48 bytes, the signature size of the list it is to join.
  Bytes Entry(64, 0xEE);
  auto Add = [&](const Bytes &Data, const EFI_GUID &Type) {
    UINT8 *Out = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(EFI_SUCCESS, AddSignatureEntry(Data.data(), Data.size(), &Type, Entry.data(), Entry.size(), &Out, &Size));
    return Take(Out, Size);
  };
  Bytes Grown = Add(Join({Hashes, Other}), gEfiCertX509Sha256Guid);
  Bytes ExpectedList = Join({Hashes, Entry});
  uint32_t NewSize = (uint32_t)ExpectedList.size();
  // Of the header only the list size at offset 16 changes, from 92 to 156. The list behind it
  // moves up by 64 bytes but keeps its content.
  std::memcpy(&ExpectedList[16], &NewSize, 4);
  EXPECT_EQ(Join({ExpectedList, Other}), Grown);

  Bytes Appended = Add(Other, gEfiCertX509Sha256Guid);
  ASSERT_EQ(Other.size() + 28 + 64, Appended.size());
  EXPECT_TRUE(IsWellFormedDatabase(Appended.data(), Appended.size()));
  // The new list goes behind the existing one, so its type is found where the old data ended.
  EXPECT_EQ(0, std::memcmp(Appended.data() + Other.size(), &gEfiCertX509Sha256Guid, 16));
  EXPECT_EQ(Add(Bytes{}, gEfiCertX509Sha256Guid).size(), 28u + 64);
}

TEST_F(SignatureLists, SignatureGuidText) {
  EFI_GUID Guid = {};
  EXPECT_EQ(EFI_SUCCESS, ParseSignatureGuidText(u"11111111-2222-3333-4444-1234567890AB", &Guid));
  EXPECT_EQ(0, std::memcmp(&Guid, &kOwner, 16));
  const char16_t *Refused[] = {
      u"11111111-2222-3333-4444-1234567890a",    // short
      u"11111111-2222-3333-4444-1234567890abc",  // long
      u"11111111-2222-3333-4444-1234567890ag",   // not a digit
      u"111111112-222-3333-4444-1234567890ab",   // dash out of place
      u"11111111+2222-3333-4444-1234567890ab",
  };
  for (const char16_t *Text : Refused) {
    // Filled beforehand to show that a refused text leaves the caller's GUID untouched.
    EFI_GUID Kept = kOwner;
    EXPECT_EQ(EFI_INVALID_PARAMETER, ParseSignatureGuidText((const CHAR16 *)Text, &Kept));
    EXPECT_EQ(0, std::memcmp(&Kept, &kOwner, 16));
  }
}

TEST_F(SignatureLists, RsaKeyFiles) {
  // A 24-byte header, which begins with the bit count, then the 256-byte modulus.
  Bytes File(280, 0);
  for (int Index = 0; Index < 256; ++Index) {
    File[24 + Index] = (uint8_t)Index;
  }
  uint8_t Modulus[256];
  // Both counts come to 256 whole bytes when divided by 8. Below, 2047 gives 255 and 2056 gives
  // 257, and both are refused.
  for (uint32_t Bits : {2048u, 2055u}) {
    std::memcpy(File.data(), &Bits, 4);
    ASSERT_EQ(EFI_SUCCESS, ReadRsa2048KeyFile(File.data(), File.size(), Modulus));
    // The modulus comes out in reverse byte order: the file's last byte, 255, is first in the
    // result.
    EXPECT_EQ(255, Modulus[0]);
    EXPECT_EQ(0, Modulus[255]);
  }
  for (uint32_t Bits : {2047u, 2056u, 4096u}) {
    std::memcpy(File.data(), &Bits, 4);
    EXPECT_EQ(EFI_UNSUPPORTED, ReadRsa2048KeyFile(File.data(), File.size(), Modulus)) << Bits;
  }
  uint32_t Bits = 2048;
  std::memcpy(File.data(), &Bits, 4);
  // The bit count is valid here, so only the length can cause the refusal: nothing, less than the
  // bit count, a header alone, and one byte short of the modulus.
  for (size_t Size : {0, 3, 24, 279}) {
    EXPECT_EQ(EFI_UNSUPPORTED, ReadRsa2048KeyFile(File.data(), Size, Modulus)) << Size << " bytes";
  }
}

TEST_F(SignatureLists, CertificateSuffixesAreCaseSensitive) {
  // A bare ".cer" is accepted, while "cer" without its dot is refused below.
  for (const char16_t *Name : {u"a.cer", u"key.der", u"x.crt", u".cer"}) {
    EXPECT_TRUE(IsCertificateFileSuffix((const CHAR16 *)Name));
  }
  for (const char16_t *Name : {u"A.CER", u"a.Der", u"a.pbk", u"cer", u"a.efi"}) {
    EXPECT_FALSE(IsCertificateFileSuffix((const CHAR16 *)Name));
  }
}

}  // namespace
}  // namespace gatlow_test
