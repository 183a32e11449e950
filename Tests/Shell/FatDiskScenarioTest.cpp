// The Shell on FAT disk images end to end: mkfs.fat and mtools make a
// FAT12 and a FAT16 image without a partition table and a FAT32 one in an
// MBR partition; "hostvm shell --disk" lists, types, copies, makes folders
// and removes files on it through the FAT driver; the transcript must equal
// the expected one, and mtools and fsck.fat must find what the Shell wrote.
// A damaged volume gives errors and a line on the debug log, never a hang or
// a crash.
//
// SHELL_SCENARIO_UPDATE=1 writes the transcripts into the expected files
// instead of comparing.
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using scenario::Capture;
using scenario::ReadText;
using scenario::RunResult;

// mtools with fixed times, so that the transcripts do not depend on when
// the test runs.
const std::string kMtools = "TZ=UTC SOURCE_DATE_EPOCH=1600000000 MTOOLS_SKIP_CHECK=1 ";

std::string Pattern(size_t Size) {
  std::string Bytes(Size, '\0');
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = char(Index * 131 % 251);
  }
  return Bytes;
}

struct Volume {
  const char *Name;
  int Bits;
  int Kilobytes;
  bool Partitioned;  // in partition 1 of an MBR, from 1 MiB on
};

void PrintTo(const Volume &V, std::ostream *Out) { *Out << V.Name; }

class FatDisk : public ::testing::TestWithParam<Volume> {
 protected:
  void SetUp() override {
    Work = scenario::FreshScenarioFolder("fat-disk", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                         fs::path(SCENARIOS) / "fat");
    Image = (Work / "disk.img").string();
  }
  void TearDown() override { fs::remove_all(Work); }

  // Makes the volume and seeds it with mtools.
  void Make(const Volume &V) {
    std::string Made;
    if (V.Partitioned) {
      std::string Mbr(512, '\0');
      const uint32_t Start = 2048, Count = uint32_t(V.Kilobytes) * 2;
      uint8_t Entry[16] = {0, 0, 0, 0, 0x0C, 0, 0, 0};
      std::memcpy(Entry + 8, &Start, 4);
      std::memcpy(Entry + 12, &Count, 4);
      std::memcpy(&Mbr[446], Entry, 16);
      Mbr[510] = '\x55';
      Mbr[511] = '\xAA';
      std::ofstream(Image, std::ios::binary) << Mbr;
      fs::resize_file(Image, (uint64_t(Start) + Count) * 512);
      Made = Capture("mkfs.fat -F 32 -s 1 -i 12345678 -n ESP --offset 2048 " + Image + " " +
                     std::to_string(V.Kilobytes) + " 2>&1 && echo made");
      Target = Image + "@@1M";
    } else {
      Made = Capture("mkfs.fat -C -F " + std::to_string(V.Bits) + " -i 12345678 -n ESP " + Image + " " +
                     std::to_string(V.Kilobytes) + " 2>&1 && echo made");
      Target = Image;
    }
    ASSERT_NE(Made.find("made"), std::string::npos) << Made;
    Seed("A Long Name.txt", "hello from mtools\r\n");
    Seed("old.txt", "to be removed\r\n");
    Mtools("mmd", "::EFI");
    Seed("EFI/big.bin", Pattern(20000));
  }
  void Seed(const std::string &Name, const std::string &Bytes) {
    const fs::path Source = Work / "seed";
    std::ofstream(Source, std::ios::binary) << Bytes;
    ASSERT_EQ(Mtools("mcopy", "'" + Source.string() + "' '::" + Name + "' && echo copied"), "copied\n");
  }
  std::string Mtools(const std::string &Tool, const std::string &Arguments) {
    return Capture(kMtools + Tool + " -i '" + Target + "' " + Arguments + " 2>&1");
  }

  RunResult Shell(const std::string &Script, std::vector<std::string> More = {}) {
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--clock", "2024-01-31T12:30:00",
                                          "--fs", (Work / "fs0").string(), "--disk", Image,
                                          "--debug-log", (Work / "debug.log").string()};
    Arguments.insert(Arguments.end(), More.begin(), More.end());
    Arguments.insert(Arguments.end(), {"--", "-nomap", "-noversion", "-exit", "fs0:\\" + Script});
    return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  }

  fs::path Work;
  std::string Image, Target;
};

// ls, type, cp (a file over many clusters), mkdir with a long name, cp into
// it, rm, ls -r and vol setting the label, on each kind of volume: one
// transcript for all three;
// then mtools reads back what the Shell wrote and fsck.fat finds the volume
// consistent.
TEST_P(FatDisk, TheShellReadsAndWritesTheVolume) {
  ASSERT_NO_FATAL_FAILURE(Make(GetParam()));
  const RunResult Result = Shell("fat.nsh");
  scenario::ExpectRun(Result, Result.Output, fs::path(SCENARIOS) / "expected" / "fat.txt", 0);
  EXPECT_EQ(Mtools("mtype", "::copy.bin"), Pattern(20000));
  EXPECT_EQ(Mtools("mtype", "'::New Folder/Another long name.txt'"), "hello from mtools\r\n");
  EXPECT_NE(Mtools("mtype", "::old.txt").find("not found"), std::string::npos);
  // vol set the label through SetInfo.
  EXPECT_NE(Mtools("mlabel", "-s ::").find("Volume label is BOOTDISK"), std::string::npos) << Mtools("mlabel", "-s ::");
  EXPECT_NE(ReadText(Work / "fs0" / "vol.txt").find("BOOTDISK"), std::string::npos);
  // fsck.fat takes no offset: a partition is checked on a copy of it.
  std::string Checked = Image;
  if (GetParam().Partitioned) {
    Checked = (Work / "partition.img").string();
    Capture("dd if='" + Image + "' of='" + Checked + "' bs=1M skip=1 2>/dev/null");
  }
  const std::string Check = Capture("fsck.fat -n '" + Checked + "' 2>&1; echo \"status $?\"");
  EXPECT_NE(Check.find("status 0"), std::string::npos) << Check;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatDisk,
                         ::testing::Values(Volume{"Fat12", 12, 4096, false}, Volume{"Fat16", 16, 20480, false},
                                           Volume{"Fat32InAPartition", 32, 40960, true}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A file whose cluster chain loops cannot be listed whole nor copied: the
// Shell reports the error and goes on; a second disk whose boot sector says
// its sectors have 0 bytes gets no file system, and the debug log says why.
TEST(FatDiskDamage, DamagedVolumesGiveErrorsAndGoOn) {
  const fs::path Work = scenario::FreshScenarioFolder("fat-damage", "loop", fs::path(SCENARIOS) / "fat");
  const std::string Image = (Work / "disk.img").string(), Broken = (Work / "broken.img").string();
  const std::string Made = Capture("mkfs.fat -C -F 16 -s 4 -i 12345678 -n ESP " + Image +
                                   " 16384 >/dev/null 2>&1 && cp " + Image + " " + Broken + " && echo made");
  ASSERT_NE(Made.find("made"), std::string::npos) << Made;
  const std::string Seed = (Work / "seed").string();
  std::ofstream(Seed, std::ios::binary) << Pattern(8192);
  std::ofstream(Work / "hello", std::ios::binary) << "hello from mtools\r\n";
  const std::string Copied = Capture(kMtools + "mmd -i " + Image + " ::EFI && " + kMtools + "mcopy -i " + Image +
                                     " " + Seed + " ::EFI/big.bin && " + kMtools + "mcopy -i " + Image + " " +
                                     (Work / "hello").string() + " '::A Long Name.txt' && echo copied");
  ASSERT_NE(Copied.find("copied"), std::string::npos) << Copied;
  // The FAT16 entry of big.bin's last cluster points back to its first.
  {
    std::fstream Disk(Image, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t Boot[32];
    Disk.read(reinterpret_cast<char *>(Boot), sizeof(Boot));
    const std::streamoff Fat = std::streamoff(Boot[14] | Boot[15] << 8) * 512;
    uint8_t Entries[64];
    Disk.seekg(Fat);
    Disk.read(reinterpret_cast<char *>(Entries), sizeof(Entries));
    // EFI takes cluster 2, big.bin 3 to 6.
    ASSERT_EQ(Entries[3 * 2], 4);
    ASSERT_EQ(Entries[6 * 2] | Entries[6 * 2 + 1] << 8, 0xFFFF);
    const uint8_t Back[2] = {3, 0};
    Disk.seekp(Fat + 6 * 2);
    Disk.write(reinterpret_cast<const char *>(Back), 2);
    const uint8_t NoBytes[2] = {0, 0};
    std::fstream Other(Broken, std::ios::binary | std::ios::in | std::ios::out);
    Other.seekp(11);
    Other.write(reinterpret_cast<const char *>(NoBytes), 2);
  }
  const RunResult Result = scenario::RunHostvm(
      HOSTVM,
      {"shell", "--virtual-clock", "--clock", "2024-01-31T12:30:00", "--fs", (Work / "fs0").string(), "--disk", Image,
       "--disk", Broken, "--debug-log", (Work / "debug.log").string(), "--", "-nomap", "-noversion", "-exit",
       "fs0:\\damaged.nsh"},
      Work);
  // The last line, ls of the missing fs2:, ends the script with EFI_NOT_FOUND.
  scenario::ExpectRun(Result, Result.Output, fs::path(SCENARIOS) / "expected" / "fat-damaged.txt", 14);
  EXPECT_NE(ReadText(Work / "debug.log").find("FAT: bad bytes per sector 0\n"), std::string::npos)
      << ReadText(Work / "debug.log");
  fs::remove_all(Work);
}

}  // namespace
