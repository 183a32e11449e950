// The QEMU firmware image: where the foundation's entry point is found, and
// how the volumes and the reset-vector block's table are laid out.
#include <FvWriter.h>
#include <QemuImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using fvwriter::Bytes;

constexpr uint64_t kBootAddress = 0x820000;
constexpr uint32_t kEntryRva = 0x1234;

// A PE32+ header with only what the builder reads: the entry point and the
// image base.
Bytes PeImage(uint64_t ImageBase) {
  Bytes Image(0x200, 0);
  Image[0] = 'M';
  Image[1] = 'Z';
  Image[0x3C] = 0x40;
  std::memcpy(&Image[0x40], "PE\0\0", 4);
  const size_t Optional = 0x40 + 24;
  Image[Optional] = 0x0B;
  Image[Optional + 1] = 0x02;
  std::memcpy(&Image[Optional + 16], &kEntryRva, 4);
  std::memcpy(&Image[Optional + 24], &ImageBase, 8);
  return Image;
}

Bytes BootVolume(uint64_t ImageBase, uint8_t FileType = EFI_FV_FILETYPE_PEI_CORE) {
  fvwriter::File Core = fvwriter::SectionFile(fvwriter::Guid::Parse("52C05B14-0B98-496C-BC3B-04B50211D680"),
                                              FileType, {fvwriter::Pe32Section(PeImage(ImageBase), 4096)});
  fvwriter::Volume Fv{.Size = 0x10000, .Files = {Core}};
  return fvwriter::BuildVolume(Fv);
}

// The offset of the PE image in the volume: where it lies once the volume
// is at its address.
uint64_t ImageOffset(const Bytes &Volume) {
  const uint8_t Mz[] = {'M', 'Z'};
  return std::search(Volume.begin(), Volume.end(), std::begin(Mz), std::end(Mz)) - Volume.begin();
}

Bytes ResetBlock() {
  Bytes Block(qemuimage::kResetBlockSize, 0xF4);
  std::memcpy(&Block[qemuimage::kTableOffset], "ZRVT", 4);
  std::fill_n(&Block[qemuimage::kTableOffset + 4], 0x54, 0);
  return Block;
}

uint64_t Field(const Bytes &Image, uint64_t Offset, unsigned Width) {
  uint64_t Value = 0;
  std::memcpy(&Value, &Image[Offset], Width);
  return Value;
}

TEST(QemuImage, TheFoundationsEntryIsFoundInTheRebasedPeiCore) {
  uint64_t Offset = ImageOffset(BootVolume(0));
  Bytes Volume = BootVolume(kBootAddress + Offset);
  EXPECT_EQ(kBootAddress + Offset + kEntryRva, qemuimage::FoundationEntry(Volume, kBootAddress));
}

TEST(QemuImage, AVolumeWithoutAFoundationThatRunsInPlaceIsRefused) {
  struct Case {
    Bytes Volume;
    std::string Error;
  } Cases[] = {
      {BootVolume(0x1000), "the PEI core is not rebased to where it lies in the volume"},
      {BootVolume(0, EFI_FV_FILETYPE_PEIM), "the boot volume has no PEI core file"},
      {Bytes(0x1000, 0xFF), "the boot volume has no firmware volume header"},
  };
  for (const Case &C : Cases) {
    try {
      qemuimage::FoundationEntry(C.Volume, kBootAddress);
      ADD_FAILURE() << "accepted; expected: " << C.Error;
    } catch (const qemuimage::Error &E) {
      EXPECT_EQ(C.Error, E.what());
    }
  }
}

// The block at the top, the boot volume under it, the DXE volume under that,
// the front padded to 64 KiB; the table says what goes where. The boot
// volume's free space at its end stays out of the image (its entry writes it
// as 0xFF, from the 64-byte unit after the last byte that is not), the DXE
// volume ends in data and is held whole.
TEST(QemuImage, TheImageLaysOutTheVolumesUnderTheResetBlock) {
  uint64_t Offset = ImageOffset(BootVolume(0));
  Bytes Boot = BootVolume(kBootAddress + Offset);
  const uint64_t Used = Boot.size() - (std::find_if(Boot.rbegin(), Boot.rend(), [](uint8_t B) { return B != 0xFF; }) -
                                       Boot.rbegin());
  const uint64_t BootStored = (Used + 63) / 64 * 64;
  ASSERT_LT(BootStored, Boot.size());
  Bytes Dxe(0x18000, 0x5A);
  Bytes Image = qemuimage::BuildImage({{Boot, kBootAddress}, {Dxe, 0x900000}}, ResetBlock());
  ASSERT_EQ(0x20000u, Image.size());
  const uint64_t Flash = 0x100000000 - Image.size();
  const uint64_t Table = Image.size() - qemuimage::kResetBlockSize + qemuimage::kTableOffset;
  EXPECT_EQ(0x5456525Au, Field(Image, Table, 4));
  EXPECT_EQ(2u, Field(Image, Table + 4, 4));
  EXPECT_EQ(kBootAddress + Offset + kEntryRva, Field(Image, Table + 8, 8));
  const uint64_t BootAt = Image.size() - qemuimage::kResetBlockSize - BootStored;
  const uint64_t DxeAt = BootAt - Dxe.size();
  EXPECT_EQ(Flash + BootAt, Field(Image, Table + 16, 4));
  EXPECT_EQ(kBootAddress, Field(Image, Table + 20, 4));
  EXPECT_EQ(BootStored, Field(Image, Table + 24, 4));
  EXPECT_EQ(Boot.size() - BootStored, Field(Image, Table + 28, 4));
  EXPECT_EQ(Flash + DxeAt, Field(Image, Table + 32, 4));
  EXPECT_EQ(0x900000u, Field(Image, Table + 36, 4));
  EXPECT_EQ(Dxe.size(), Field(Image, Table + 40, 4));
  EXPECT_EQ(0u, Field(Image, Table + 44, 4));
  EXPECT_TRUE(std::equal(Boot.begin(), Boot.begin() + BootStored, Image.begin() + BootAt));
  EXPECT_TRUE(std::equal(Dxe.begin(), Dxe.end(), Image.begin() + DxeAt));
  EXPECT_TRUE(std::all_of(Image.begin(), Image.begin() + DxeAt, [](uint8_t B) { return B == 0xFF; }));
  EXPECT_EQ(0xF4, Image.back());
}

// A volume of free space only is written whole by its entry; one whose
// size is no multiple of 64 but ends in data is held whole.
TEST(QemuImage, AVolumeIsStoredUpToItsLastByteThatIsNotFree) {
  uint64_t Offset = ImageOffset(BootVolume(0));
  Bytes Boot = BootVolume(kBootAddress + Offset);
  Bytes Free(0x2000, 0xFF);
  Bytes Odd(0x1008, 0xFF);
  Odd.back() = 0x00;
  Bytes Image = qemuimage::BuildImage({{Boot, kBootAddress}, {Free, 0x900000}, {Odd, 0xA00000}}, ResetBlock());
  const uint64_t Table = Image.size() - qemuimage::kResetBlockSize + qemuimage::kTableOffset;
  EXPECT_EQ(0u, Field(Image, Table + 40, 4));
  EXPECT_EQ(0x2000u, Field(Image, Table + 44, 4));
  EXPECT_EQ(0x1008u, Field(Image, Table + 56, 4));
  EXPECT_EQ(0u, Field(Image, Table + 60, 4));
}

TEST(QemuImage, VolumesTheResetCodeCannotCopyAreRefused) {
  uint64_t Offset = ImageOffset(BootVolume(0));
  Bytes Boot = BootVolume(kBootAddress + Offset);
  Bytes NoTable(qemuimage::kResetBlockSize, 0xF4);
  struct Case {
    std::vector<qemuimage::Volume> Volumes;
    Bytes Block;
    std::string Error;
  } Cases[] = {
      {{{Boot, kBootAddress}, {Bytes(0x1004, 0), 0x900000}}, ResetBlock(), "a volume's size is not a multiple of 8 bytes"},
      {{{Boot, kBootAddress}, {Bytes(0x1000, 0), 0xFFFFF800}}, ResetBlock(),
       "a volume's RAM address does not lie below 4 GiB"},
      {std::vector<qemuimage::Volume>(5, {Boot, kBootAddress}), ResetBlock(), "the image takes one to four volumes"},
      {{{Boot, kBootAddress}}, NoTable, "the reset-vector block is not 4 KiB with its volume table at 0xF80"},
      {{{Boot, kBootAddress}, {Bytes(0x1000000, 0), 0x900000}}, ResetBlock(), "the image is larger than 16 MiB"},
  };
  for (const Case &C : Cases) {
    try {
      qemuimage::BuildImage(C.Volumes, C.Block);
      ADD_FAILURE() << "accepted; expected: " << C.Error;
    } catch (const qemuimage::Error &E) {
      EXPECT_EQ(C.Error, E.what());
    }
  }
}

}  // namespace

namespace {

// The floor of the boot benchmark: the block alone at the top of 64 KiB.
TEST(QemuImage, ABareImageIsTheBlockAtTheTopOf64KiB) {
  Bytes Block = ResetBlock();
  Bytes Image = qemuimage::BareImage(Block);
  ASSERT_EQ(0x10000u, Image.size());
  EXPECT_TRUE(std::equal(Block.begin(), Block.end(), Image.end() - Block.size()));
  EXPECT_TRUE(std::all_of(Image.begin(), Image.end() - Block.size(), [](uint8_t B) { return B == 0xFF; }));
  EXPECT_THROW(qemuimage::BareImage(Bytes(0x1000, 0xF4)), qemuimage::Error);
}

}  // namespace
