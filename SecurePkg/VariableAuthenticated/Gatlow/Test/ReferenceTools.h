// What the digest and list tests take from tools no one here wrote: files of
// the distribution's packages (fetched with apt-get download into a cache in
// the build folder), and the outputs of osslsigncode, efitools and openssl
// run on files the tests write.
#pragma once

#include <ClientPackages.h>
#include <HostvmProcess.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace gatlow_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes ReadBytes(const fs::path &Path) {
  const std::string Text = scenario::ReadText(Path);
  return Bytes(Text.begin(), Text.end());
}

inline void WriteBytes(const fs::path &Path, const Bytes &Data) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), (std::streamsize)Data.size());
}

inline std::string Hex(const uint8_t *Data, size_t Size) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Out;
  for (size_t Index = 0; Index < Size; ++Index) {
    Out += Digits[Data[Index] >> 4];
    Out += Digits[Data[Index] & 15];
  }
  return Out;
}

// The root of a package's files, extracted once per build folder (the
// client tests' fetch); empty with the reason in Why when apt-get cannot
// fetch it.
inline fs::path FetchPackage(const std::string &Package, std::string &Why) {
  fs::path Root;
  return scenario::FetchPackage(GATLOW_PACKAGE_CACHE, Package, Root, Why) ? Root : fs::path();
}

// The SHA-256 Authenticode digest osslsigncode computes for an image (the
// digest it puts in the indirect data content it would sign), upper-case
// hexadecimal; empty when it refuses the image.
inline std::string OsslsigncodeDigest(const fs::path &Image, const fs::path &Scratch) {
  const fs::path Out = Scratch / "indirect-data.der";
  fs::remove(Out);
  scenario::Capture("osslsigncode extract-data -h sha256 -in '" + Image.string() + "' -out '" + Out.string() +
                    "' >/dev/null 2>&1");
  const std::string Parsed = scenario::Capture("openssl asn1parse -inform DER -in '" + Out.string() + "' 2>/dev/null");
  const std::string Marker = "OCTET STRING      [HEX DUMP]:";
  size_t At = Parsed.rfind(Marker);
  if (At == std::string::npos) {
    return {};
  }
  std::string Digest;
  for (size_t Index = At + Marker.size(); Index < Parsed.size() && std::isxdigit((unsigned char)Parsed[Index]); ++Index) {
    Digest += Parsed[Index];
  }
  return Digest;
}

// A scratch folder of the test, removed at its end.
struct ScratchFolder {
  ScratchFolder() : Path(fs::temp_directory_path() / ("gatlow-" + std::to_string(::getpid()))) {
    fs::remove_all(Path);
    fs::create_directories(Path);
  }
  ~ScratchFolder() { fs::remove_all(Path); }
  fs::path Path;
};

}  // namespace gatlow_test
