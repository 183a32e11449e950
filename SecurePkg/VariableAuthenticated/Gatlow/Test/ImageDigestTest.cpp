// Authenticode digests of real images of the distribution against
// osslsigncode, digests of certificates' to-be-signed parts against the
// bytes openssl asn1parse extracts, and the header reader on images built
// here to show each fault it must refuse.
#include <SupportLibFixture.h>

#include "ImageHash.h"
#include "ReferenceTools.h"

#include <openssl/sha.h>

#include <cstring>

namespace gatlow_test {
namespace {

using test::SupportLibTest;

// Loads a file as the image to hash: the layout status, and the digest in
// hexadecimal when it is accepted.
struct HashResult {
  EFI_STATUS Layout;
  std::string Digest;
};

HashResult HashImage(const Bytes &File) {
  PE_IMAGE_LAYOUT Layout;
  HashResult Result{ReadPeImageLayout(File.data(), File.size(), &Layout), {}};
  if (Result.Layout == EFI_SUCCESS) {
    LoadImageForHashing(File.data(), File.size(), &Layout);
    if (HashPeImageSha256()) {
      Result.Digest = Hex(mImageDigest, mImageDigestSize);
    }
  }
  return Result;
}

Bytes PadTo8(Bytes File) {
  File.resize((File.size() + 7) / 8 * 8, 0);
  return File;
}

class ImageDigest : public SupportLibTest {
 protected:
  ScratchFolder Scratch;
};

TEST_F(ImageDigest, DistributionImagesMatchOsslsigncode) {
  struct Case {
    const char *Package;
    const char *File;
  } const Cases[] = {
      {"efitools", "usr/lib/efitools/x86_64-linux-gnu/KeyTool.efi"},
      {"efitools", "usr/lib/efitools/x86_64-linux-gnu/HashTool.efi"},
      {"systemd-boot-efi", "usr/lib/systemd/boot/efi/systemd-bootx64.efi"},
      {"systemd-boot-efi", "usr/lib/systemd/boot/efi/linuxx64.efi.stub"},
      {"grub-efi-amd64-signed", "usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed"},
      {"shim-signed", "usr/lib/shim/shimx64.efi.signed"},
  };
  std::string Skipped;
  size_t Compared = 0;
  for (const Case &C : Cases) {
    std::string Why;
    const fs::path Root = FetchPackage(C.Package, Why);
    if (Root.empty()) {
      Skipped += Why + "\n";
      continue;
    }
    SCOPED_TRACE(C.File);
    const Bytes File = ReadBytes(Root / C.File);
    ASSERT_FALSE(File.empty());
    const std::string Reference = OsslsigncodeDigest(Root / C.File, Scratch.Path);
    ASSERT_FALSE(Reference.empty()) << "osslsigncode gave no digest";
    // osslsigncode hashes an unsigned file as it would sign it, padded
    // with zeros to a multiple of 8 bytes (signed files already are); the
    // image's own digest is over its bytes as they stand.
    HashResult Result = HashImage(File);
    ASSERT_EQ(EFI_SUCCESS, Result.Layout);
    EXPECT_EQ(Reference, HashImage(PadTo8(File)).Digest);
    if (File.size() % 8 == 0) {
      EXPECT_EQ(Reference, Result.Digest);
    }
    ++Compared;

    // The same image with data after its last section: hashed to its end.
    if (std::string(C.File).find(".signed") == std::string::npos) {
      Bytes Longer = PadTo8(File);
      for (int Index = 0; Index < 4096; ++Index) {
        Longer.push_back((uint8_t)(Index * 7 + 3));
      }
      WriteBytes(Scratch.Path / "longer.efi", Longer);
      HashResult Grown = HashImage(Longer);
      EXPECT_EQ(OsslsigncodeDigest(Scratch.Path / "longer.efi", Scratch.Path), Grown.Digest) << "with data appended";
      EXPECT_NE(Result.Digest, Grown.Digest);
    }
  }
  if (Compared == 0) {
    GTEST_SKIP() << Skipped;
  }
}

// A small PE32+ image: DOS header, PE headers with 16 directories, two
// sections of 0x200 bytes whose headers list them in descending file
// order, optional trailing data and certificate table.
struct TestImage {
  static constexpr uint32_t kPe = 0x40;
  Bytes File;

  TestImage() : File(0x600, 0) {
    Put16(0, 0x5A4D);
    Put32(0x3C, kPe);
    Put32(kPe, 0x00004550);
    Put16(kPe + 4, 0x8664);
    Put16(kPe + 6, 2);
    Put16(kPe + 0x14, 0xF0);
    Put16(kPe + 0x18, 0x20B);
    Put32(kPe + 0x18 + 32, 0x1000);      // section alignment
    Put32(kPe + 0x50, 0x3000);           // SizeOfImage
    Put32(kPe + 0x54, 0x200);            // SizeOfHeaders
    Put32(kPe + 0x58, 0xDEADBEEF);       // CheckSum, left out of the digest
    Put32(kPe + 0x18 + 108, 16);         // directories
    Section(0, 0x2000, 0x400);
    Section(1, 0x1000, 0x200);
    for (size_t Index = 0x200; Index < File.size(); ++Index) {
      File[Index] = (uint8_t)(Index * 13);
    }
  }
  void Put16(size_t At, uint16_t V) { std::memcpy(&File[At], &V, 2); }
  void Put32(size_t At, uint32_t V) { std::memcpy(&File[At], &V, 4); }
  void Section(int Index, uint32_t Rva, uint32_t Raw) {
    size_t At = kPe + 0x18 + 0xF0 + 40 * Index;
    std::memcpy(&File[At], Index == 0 ? ".data\0\0" : ".text\0\0", 8);
    Put32(At + 8, 0x200);
    Put32(At + 12, Rva);
    Put32(At + 16, 0x200);
    Put32(At + 20, Raw);
  }
  void Certificate(uint32_t Offset, uint32_t Size) {
    Put32(kPe + 0xA8, Offset);
    Put32(kPe + 0xAC, Size);
  }
  // The digest of a contiguous image, written out from the format: the
  // file without the checksum, the certificate table entry and the table.
  std::string Expected(uint32_t CertificateSize = 0) const {
    Bytes Hashed(File.begin(), File.begin() + kPe + 0x58);
    Hashed.insert(Hashed.end(), File.begin() + kPe + 0x5C, File.begin() + kPe + 0xA8);
    Hashed.insert(Hashed.end(), File.begin() + kPe + 0xB0, File.end() - CertificateSize);
    uint8_t Digest[32];
    SHA256(Hashed.data(), Hashed.size(), Digest);
    return Hex(Digest, 32);
  }
};

TEST_F(ImageDigest, SectionsHashInFileOrderWithTrailingDataAndWithoutTheCertificateTable) {
  TestImage Plain;
  EXPECT_EQ(Plain.Expected(), HashImage(Plain.File).Digest);

  TestImage Trailing;
  Trailing.File.resize(0x700, 0x5C);
  EXPECT_EQ(Trailing.Expected(), HashImage(Trailing.File).Digest);

  TestImage Signed;
  Signed.File.resize(0x680, 0x11);
  Signed.Certificate(0x640, 0x40);
  EXPECT_EQ(Signed.Expected(0x40), HashImage(Signed.File).Digest);
}

TEST_F(ImageDigest, ACertificateTableInsideTheSectionsHashesNoMore) {
  // The table claims the last 0x300 bytes, which the sections already
  // covered: the last step must hash nothing rather than read past the end.
  TestImage Image;
  Image.Certificate(0x300, 0x300);
  EXPECT_EQ(Image.Expected(), HashImage(Image.File).Digest);
}

TEST_F(ImageDigest, MalformedHeadersAreRefused) {
  struct Case {
    const char *What;
    void (*Spoil)(TestImage &);
  } const Cases[] = {
      {"PE header past the end", [](TestImage &I) { I.Put32(0x3C, 0x5F0); }},
      {"no PE signature", [](TestImage &I) { I.Put32(TestImage::kPe, 0x4551); }},
      {"unknown machine", [](TestImage &I) { I.Put16(TestImage::kPe + 4, 0x1C2); }},
      {"unknown magic", [](TestImage &I) { I.Put16(TestImage::kPe + 0x18, 0x107); }},
      {"optional header without the certificate entry", [](TestImage &I) {
         I.Put32(TestImage::kPe + 0x18 + 108, 4);
         I.Put16(TestImage::kPe + 0x14, 0x70 + 32);
       }},
      {"seventeen directories", [](TestImage &I) { I.Put32(TestImage::kPe + 0x18 + 108, 17); }},
      {"headers past the end", [](TestImage &I) { I.Put32(TestImage::kPe + 0x54, 0x800); }},
      {"section table past SizeOfHeaders", [](TestImage &I) { I.Put16(TestImage::kPe + 6, 9); }},
      {"SizeOfHeaders not below SizeOfImage", [](TestImage &I) { I.Put32(TestImage::kPe + 0x50, 0x200); }},
      {"section data past the end", [](TestImage &I) { I.Put32(TestImage::kPe + 0x18 + 0xF0 + 20, 0x500); }},
      {"certificate table past the end", [](TestImage &I) { I.Certificate(0x5F0, 0x20); }},
      {"certificate table wrapping", [](TestImage &I) { I.Certificate(0xFFFFFFF0, 0x20); }},
      {"certificate table in the headers", [](TestImage &I) { I.Certificate(0x100, 0x20); }},
  };
  for (const Case &C : Cases) {
    TestImage Image;
    C.Spoil(Image);
    EXPECT_EQ(EFI_UNSUPPORTED, HashImage(Image.File).Layout) << C.What;
  }
  // Files cut short anywhere in the headers.
  TestImage Whole;
  for (size_t Size : {1, 2, 0x3F, 0x44, 0x5F, 0x100, 0x1FF}) {
    Bytes Cut(Whole.File.begin(), Whole.File.begin() + Size);
    EXPECT_EQ(EFI_UNSUPPORTED, HashImage(Cut).Layout) << Size << " bytes";
  }
}

TEST_F(ImageDigest, ReadImageBufferCutsReadsAtTheEnd) {
  const uint8_t Data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  HASH_IMAGE_FILE File = {Data, sizeof Data};
  uint8_t Out[8] = {};
  UINTN Size = 8;
  EXPECT_EQ(RETURN_SUCCESS, ReadImageBuffer(&File, 6, &Size, Out));
  EXPECT_EQ(2u, Size);
  EXPECT_EQ(7, Out[0]);
  Size = 4;
  EXPECT_EQ(RETURN_SUCCESS, ReadImageBuffer(&File, 8, &Size, Out));
  EXPECT_EQ(0u, Size);
  Size = 2;
  EXPECT_EQ(RETURN_INVALID_PARAMETER, ReadImageBuffer(&File, ~(UINTN)0, &Size, Out));
  EXPECT_EQ(RETURN_INVALID_PARAMETER, ReadImageBuffer(nullptr, 0, &Size, Out));
}

class CertificateDigest : public SupportLibTest {
 protected:
  ScratchFolder Scratch;
};

TEST_F(CertificateDigest, ToBeSignedDigestsMatchTheBytesAsn1parseExtracts) {
  const fs::path Der = Scratch.Path / "cert.der";
  scenario::Capture("cd '" + Scratch.Path.string() +
                    "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -subj /CN=Gatlow -days 30"
                    " -outform DER -out cert.der 2>&1");
  const Bytes Certificate = ReadBytes(Der);
  ASSERT_FALSE(Certificate.empty()) << "openssl req made no certificate";
  // asn1parse: the element at depth 1 that follows the outer header.
  const std::string Parsed = scenario::Capture("openssl asn1parse -inform DER -in '" + Der.string() + "'");
  size_t Depth1 = Parsed.find(":d=1");
  ASSERT_NE(std::string::npos, Depth1);
  size_t LineStart = Parsed.rfind('\n', Depth1);
  const std::string Offset = Parsed.substr(LineStart + 1, Depth1 - LineStart - 1);
  scenario::Capture("openssl asn1parse -inform DER -in '" + Der.string() + "' -strparse " + Offset + " -noout -out '" +
                    (Scratch.Path / "tbs.der").string() + "'");
  const Bytes Tbs = ReadBytes(Scratch.Path / "tbs.der");
  ASSERT_FALSE(Tbs.empty());

  struct Row {
    UINTN Algorithm;
    unsigned char *(*Reference)(const unsigned char *, size_t, unsigned char *);
  } const Rows[] = {{HASHALG_SHA256, SHA256}, {HASHALG_SHA384, SHA384}, {HASHALG_SHA512, SHA512}};
  Bytes WithTail = Certificate;
  WithTail.insert(WithTail.end(), {0xAA, 0xBB, 0xCC});
  for (const Row &R : Rows) {
    uint8_t Expected[64];
    R.Reference(Tbs.data(), Tbs.size(), Expected);
    const UINTN Size = mHashAlgorithmTable[R.Algorithm].DigestSize;
    uint8_t Digest[64] = {};
    ASSERT_TRUE(HashCertificateTbs(Certificate.data(), Certificate.size(), R.Algorithm, Digest));
    EXPECT_EQ(Hex(Expected, Size), Hex(Digest, Size)) << mHashAlgorithmTable[R.Algorithm].DigestSize;
    // Bytes after the certificate change nothing.
    ASSERT_TRUE(HashCertificateTbs(WithTail.data(), WithTail.size(), R.Algorithm, Digest));
    EXPECT_EQ(Hex(Expected, Size), Hex(Digest, Size));
  }
}

TEST_F(CertificateDigest, WhatIsNotASequenceOfASequenceIsRefused) {
  uint8_t Digest[64];
  const Bytes Cases[] = {
      {0x04, 0x03, 1, 2, 3},                 // an octet string
      {0x30, 0x03, 0x02, 0x01, 0x05},        // a sequence of an integer
      {0x30, 0x82, 0x10, 0x00, 0x30, 0x00},  // contents past the end
      {0x30, 0x04, 0x30, 0x05, 0x00, 0x00},  // inner contents past the outer
      {0x30, 0x80, 0x30, 0x00, 0x00, 0x00},  // indefinite length
      {0x30},
  };
  for (const Bytes &C : Cases) {
    EXPECT_FALSE(HashCertificateTbs(C.data(), C.size(), HASHALG_SHA256, Digest)) << Hex(C.data(), C.size());
  }
  const Bytes Minimal = {0x30, 0x02, 0x30, 0x00};
  EXPECT_TRUE(HashCertificateTbs(Minimal.data(), Minimal.size(), HASHALG_SHA256, Digest));
  EXPECT_FALSE(HashCertificateTbs(Minimal.data(), Minimal.size(), HASHALG_SHA224, Digest)) << "no SHA-224 functions";
  EXPECT_FALSE(HashCertificateTbs(nullptr, 4, HASHALG_SHA256, Digest));
}

TEST_F(CertificateDigest, SignedDataAlgorithmIsFoundByItsObjectIdentifier) {
  Bytes Pkcs7(64, 0);
  Pkcs7[0] = 0x30;
  Pkcs7[1] = 0x82;
  for (UINTN Row = 0; Row < HASHALG_MAX; ++Row) {
    std::memcpy(&Pkcs7[32], mHashAlgorithmTable[Row].Oid, 9);
    EXPECT_EQ(Row, GetSignedDataHashAlgorithm(Pkcs7.data(), Pkcs7.size()));
  }
  Pkcs7[1] = 0x81;  // a short length form: not looked at
  EXPECT_EQ((UINTN)HASHALG_MAX, GetSignedDataHashAlgorithm(Pkcs7.data(), Pkcs7.size()));
  EXPECT_EQ((UINTN)HASHALG_MAX, GetSignedDataHashAlgorithm(Pkcs7.data(), 40));
}

}  // namespace
}  // namespace gatlow_test
