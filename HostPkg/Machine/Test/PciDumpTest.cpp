// Configuration-space dump files: what they give the bus, and the files
// that are refused with a reason.
#include <HostPci.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

// Each call overwrites one file named after the process ID, so a path must be loaded before the
// next call. The temporary stream is destroyed at the end of its statement, which flushes and
// closes the file before the path is returned.
std::string WriteDump(const std::string &Text) {
  const auto Path = std::filesystem::temp_directory_path() / ("pci-dump-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(Path) << Text;
  return Path.string();
}

TEST(PciDumpTest, FunctionsGetTheirBytesAndNothingIsWritable) {
  std::vector<host::PciDumpFunction> Functions;
  std::string Error;
  ASSERT_TRUE(host::LoadPciDump(WriteDump("00:1c.0 PCI bridge: Device 0a0a:2940\n"
                                          "00: 0a 0a 40 29 07 01 10 00\n"
                                          "100: 01 00 81 14\n"
                                          "\n"
                                          "0000:01:00.7 Ethernet controller\n"
                                          "f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 aa\n"),
                                Functions, Error))
      << Error;
  ASSERT_EQ(Functions.size(), 2u);
  EXPECT_EQ(Functions[0].Device, 0x1C);
  // Rows list bytes in ascending address order and reads are little-endian, so 0a 0a 40 29 becomes
  // 0x29400A0A.
  EXPECT_EQ(Functions[0].Space->Read(0, 4), 0x29400A0Au);
  EXPECT_EQ(Functions[0].Space->Read(0x100, 4), 0x14810001u);
  // The row at 100 stops after four bytes, and offsets that no row gives read as zero.
  EXPECT_EQ(Functions[0].Space->Read(0x104, 4), 0u);
  Functions[0].Space->Write(4, 2, 0);
  EXPECT_EQ(Functions[0].Space->Read(4, 2), 0x0107u);
  EXPECT_EQ(Functions[1].Bus, 1);
  EXPECT_EQ(Functions[1].Function, 7);
  // The sixteenth byte of row f0 lies at 0xF0 + 15 = 0xFF.
  EXPECT_EQ(Functions[1].Space->Read(0xFF, 1), 0xAAu);
}

TEST(PciDumpTest, MalformedFilesAreRefused) {
  // The row at ff0 holds 17 bytes, so its last would land at 0x1000, just past the space. Device
  // 20 is hexadecimal, 32, while PCI device numbers end at 31.
  const struct {
    const char *Text;
    const char *Reason;
  } Cases[] = {
      {"00: 0a 0a\n", "bytes before the first function"},
      {"00:01.0 x\n00: 0a 0g\n", "malformed byte"},
      {"00:01.0 x\nff0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", "past the 4 KiB"},
      {"00:01.0 x\n00:01.0 y\n", "given twice"},
      {"00:20.0 x\n", "no such function"},
      {"0001:00:01.0 x\n", "no such function"},
      {"hello\n", "neither a function nor a row"},
  };
  for (const auto &Case : Cases) {
    std::vector<host::PciDumpFunction> Functions;
    std::string Error;
    EXPECT_FALSE(host::LoadPciDump(WriteDump(Case.Text), Functions, Error)) << Case.Text;
    // Only a fragment of the message is matched, so its remaining wording may change.
    EXPECT_NE(Error.find(Case.Reason), std::string::npos) << Case.Text << ": " << Error;
  }
  std::vector<host::PciDumpFunction> Functions;
  std::string Error;
  EXPECT_FALSE(host::LoadPciDump("/nonexistent/dump.txt", Functions, Error));
}

}  // namespace
