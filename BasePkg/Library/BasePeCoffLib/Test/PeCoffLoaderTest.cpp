// The PE/COFF and TE loader: the firmware flavour's own images loaded and
// relocated into buffers and checked by an independent relocation walk, and
// small built images for each relocation type, TE, running in place, and
// headers that point outside the image.
#include <Library/PeCoffLib.h>

#include <HostMachineTest.h>
#include <PeBuilder.h>
#include <PeImage.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using host::test::PeBuilder;

// A page-aligned buffer with room on both sides, so that a write outside
// the image is seen rather than landing somewhere else.
struct Buffer {
  explicit Buffer(size_t Size, size_t Alignment = 0x1000) : Size(Size) {
    size_t Total = (Size + 3 * Alignment - 1) / Alignment * Alignment;
    Memory = static_cast<uint8_t *>(std::aligned_alloc(Alignment, Total));
    Data = Memory + Alignment;
    std::memset(Memory, 0xCC, Total);
  }
  ~Buffer() { std::free(Memory); }
  uint64_t Address() const { return reinterpret_cast<uint64_t>(Data); }
  uint8_t *Memory;
  uint8_t *Data;
  size_t Size;
};

PE_COFF_LOADER_IMAGE_CONTEXT ContextFor(const uint8_t *Source, size_t Size) {
  PE_COFF_LOADER_IMAGE_CONTEXT Context = {};
  Context.ImageRead = PeCoffLoaderImageReadFromMemory;
  Context.SourceAddress = reinterpret_cast<UINTN>(Source);
  Context.SourceSize = Size;
  Context.Handle = nullptr;
  return Context;
}

// Loads and relocates File into a fresh buffer; the context's handle is the
// context itself.
struct Loaded {
  PE_COFF_LOADER_IMAGE_CONTEXT Context;
  std::unique_ptr<Buffer> Image;
  RETURN_STATUS Info = RETURN_SUCCESS, Load = RETURN_SUCCESS, Relocate = RETURN_SUCCESS;
};

Loaded LoadCopy(const std::vector<uint8_t> &File, size_t Alignment = 0x1000) {
  Loaded L;
  L.Context = ContextFor(File.data(), File.size());
  L.Context.Handle = &L.Context;
  L.Info = PeCoffLoaderGetImageInfo(&L.Context);
  if (RETURN_ERROR(L.Info)) {
    return L;
  }
  L.Image = std::make_unique<Buffer>(L.Context.ImageSize, Alignment);
  L.Context.DestinationAddress = L.Image->Address();
  L.Load = PeCoffLoaderLoadImage(&L.Context);
  if (!RETURN_ERROR(L.Load)) {
    L.Relocate = PeCoffLoaderRelocateImage(&L.Context);
  }
  return L;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

TEST(PeCoffLoader, FirmwareImagesMatchAnIndependentRelocationWalk) {
  std::filesystem::path Dir(FIRMWARE_BUILD_DIR);
  std::vector<std::filesystem::path> Images;
  if (std::filesystem::exists(Dir)) {
    for (const auto &Entry : std::filesystem::recursive_directory_iterator(Dir)) {
      if (Entry.path().extension() == ".efi") {
        Images.push_back(Entry.path());
      }
    }
  }
  if (Images.empty()) {
    GTEST_SKIP() << "firmware images not built in " FIRMWARE_BUILD_DIR;
  }
  for (const auto &Path : Images) {
    SCOPED_TRACE(Path.string());
    std::vector<uint8_t> File = ReadFile(Path);
    host::pe::Headers Reference;
    std::string Error;
    ASSERT_TRUE(host::pe::ParseHeaders(File, &Reference, &Error)) << Error;
    std::vector<uint8_t> Expected = host::pe::LayOut(File, Reference);

    Loaded L = LoadCopy(File);
    ASSERT_EQ(RETURN_SUCCESS, L.Info);
    ASSERT_EQ(RETURN_SUCCESS, L.Load);
    ASSERT_EQ(RETURN_SUCCESS, L.Relocate);
    EXPECT_FALSE(L.Context.IsTeImage);
    EXPECT_EQ(0x8664, L.Context.Machine);
    EXPECT_EQ(Reference.SizeOfImage, L.Context.ImageSize);
    EXPECT_EQ(Reference.ImageBase, L.Context.ImageAddress);
    EXPECT_EQ(L.Image->Address() + Reference.EntryPoint, L.Context.EntryPoint);

    // Every DIR64 target holds the link-time value moved by the distance;
    // every other byte is the laid-out image.
    uint64_t Delta = L.Image->Address() - Reference.ImageBase;
    std::vector<bool> Relocated(Expected.size());
    ASSERT_TRUE(host::pe::ForEachRelocation(
        Expected, Reference,
        [&](uint32_t Rva) {
          uint64_t Value;
          std::memcpy(&Value, &Expected[Rva], 8);
          Value += Delta;
          std::memcpy(&Expected[Rva], &Value, 8);
          for (int Byte = 0; Byte < 8; Byte++) Relocated[Rva + Byte] = true;
        },
        &Error))
        << Error;
    EXPECT_EQ(0, std::memcmp(Expected.data(), L.Image->Data, Expected.size()));
    // Nothing written around the image.
    EXPECT_EQ(0xCC, L.Image->Data[-1]);
    EXPECT_EQ(0xCC, L.Image->Data[L.Context.ImageSize]);
  }
}

// A small image: code, data with relocation targets, and a .bss.
PeBuilder SmallImage() {
  PeBuilder B;
  B.FileCharacteristics = 0x22;
  B.Add(".text", host::test::kCode, std::vector<uint8_t>(0x40, 0xC3));
  std::vector<uint8_t> Data(0x40);
  uint64_t Pointer = B.ImageBase + 0x1010;
  std::memcpy(&Data[0], &Pointer, 8);
  uint32_t Low = 0x11112222;
  std::memcpy(&Data[8], &Low, 4);
  B.Add(".data", host::test::kWritable, Data);
  B.Add(".bss", 0xC0000080, {}, 0x2000);
  return B;
}

TEST(PeCoffLoader, EachRelocationTypeMovesItsTarget) {
  const struct {
    uint16_t Type;
    uint32_t Offset;
    int Width;
  } Cases[] = {{10, 0, 8}, {3, 8, 4}, {2, 8, 2}, {1, 10, 2}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Type);
    PeBuilder B = SmallImage();
    uint32_t DataRva = B.RvaOf(1);
    B.AddRelocations({DataRva + Case.Offset}, Case.Type);
    std::vector<uint8_t> File = B.Build();
    Loaded L = LoadCopy(File);
    ASSERT_EQ(RETURN_SUCCESS, L.Relocate);
    uint64_t Delta = L.Image->Address() - B.ImageBase;
    uint8_t *Target = L.Image->Data + DataRva + Case.Offset;
    uint64_t Original = 0, Now = 0;
    // The value as built, from the laid-out data section.
    std::vector<uint8_t> Data(0x40);
    uint64_t Pointer = B.ImageBase + 0x1010;
    std::memcpy(&Data[0], &Pointer, 8);
    uint32_t LowWord = 0x11112222;
    std::memcpy(&Data[8], &LowWord, 4);
    std::memcpy(&Original, &Data[Case.Offset], Case.Width);
    std::memcpy(&Now, Target, Case.Width);
    uint64_t Expected = Case.Type == 10  ? Original + Delta
                        : Case.Type == 3 ? static_cast<uint32_t>(Original + Delta)
                        : Case.Type == 2 ? static_cast<uint16_t>(Original + static_cast<uint16_t>(Delta))
                                         : static_cast<uint16_t>(Original + static_cast<uint16_t>(Delta >> 16));
    EXPECT_EQ(Expected, Now);
    // The .bss is zero, the rest of the data as built.
    EXPECT_EQ(0, L.Image->Data[B.RvaOf(2) + 0x1FFF]);
  }
}

TEST(PeCoffLoader, BadRelocationsAndHeadersAreRefused) {
  const struct {
    const char *Name;
    uint16_t Type;
    uint32_t Offset;  // from the data section
    RETURN_STATUS Status;
  } Cases[] = {
      {"type 4 (high-adjust)", 4, 0, RETURN_UNSUPPORTED},
      {"type 11", 11, 0, RETURN_UNSUPPORTED},
      {"a target past the image", 10, 0x3FFC + 0x1000, RETURN_LOAD_ERROR},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PeBuilder B = SmallImage();
    uint32_t Rva = B.RvaOf(1) + Case.Offset;
    B.AddRelocations({Rva & ~0xFFFu, Rva}, Case.Type);
    Loaded L = LoadCopy(B.Build());
    ASSERT_EQ(RETURN_SUCCESS, L.Load);
    EXPECT_EQ(Case.Status, L.Relocate);
    EXPECT_EQ(IMAGE_ERROR_FAILED_RELOCATION, L.Context.ImageError);
  }

  // A block that claims no size would never end.
  PeBuilder B = SmallImage();
  B.AddRelocations({B.RvaOf(1)});
  std::vector<uint8_t> File = B.Build();
  host::pe::Headers H;
  ASSERT_TRUE(host::pe::ParseHeaders(File, &H, nullptr));
  const auto &Reloc = H.Sections.back();
  std::memset(&File[Reloc.RawOffset + 4], 0, 4);
  EXPECT_EQ(RETURN_LOAD_ERROR, LoadCopy(File).Relocate);

  // Sections and headers reaching past the file are read errors, not reads
  // outside it.
  std::vector<uint8_t> Truncated = SmallImage().Build();
  Truncated.resize(Truncated.size() - 0x200 + 0x20);  // into the data section's bytes
  EXPECT_EQ(RETURN_LOAD_ERROR, LoadCopy(Truncated).Load);
  std::vector<uint8_t> Header(SmallImage().Build());
  Header.resize(0x50);
  EXPECT_TRUE(RETURN_ERROR(LoadCopy(Header).Info));
  std::vector<uint8_t> NotAnImage(0x400, 0x5A);
  EXPECT_EQ(RETURN_UNSUPPORTED, LoadCopy(NotAnImage).Info);
}

TEST(PeCoffLoader, AnImageWithLargeSectionAlignmentNeedsAnAlignedDestination) {
  PeBuilder B = SmallImage();
  B.SectionAlignment = 0x10000;
  std::vector<uint8_t> File = B.Build();
  Loaded L = LoadCopy(File, 0x10000);
  EXPECT_EQ(0x10000u, L.Context.SectionAlignment);
  EXPECT_EQ(RETURN_SUCCESS, L.Load);
  PE_COFF_LOADER_IMAGE_CONTEXT Context = ContextFor(File.data(), File.size());
  Context.Handle = &Context;
  ASSERT_EQ(RETURN_SUCCESS, PeCoffLoaderGetImageInfo(&Context));
  Buffer Misaligned(Context.ImageSize + 0x1000, 0x10000);
  Context.DestinationAddress = Misaligned.Address() + 0x1000;
  EXPECT_EQ(RETURN_INVALID_PARAMETER, PeCoffLoaderLoadImage(&Context));
}

// The image as it must lie to run in place: file offsets equal addresses.
std::vector<uint8_t> InPlaceImage(PeBuilder B) {
  B.FileAlignment = B.SectionAlignment;
  return B.Build();
}

TEST(PeCoffLoader, AnImageRunsInPlaceOnlyWhereItFits) {
  PeBuilder B = SmallImage();
  B.Sections.pop_back();  // no .bss: the file holds the whole image
  B.AddRelocations({B.RvaOf(1)});
  std::vector<uint8_t> File = InPlaceImage(B);
  Buffer Volume(File.size());
  std::memcpy(Volume.Data, File.data(), File.size());
  PE_COFF_LOADER_IMAGE_CONTEXT Context = ContextFor(Volume.Data, File.size());
  Context.Handle = &Context;
  ASSERT_EQ(RETURN_SUCCESS, PeCoffLoaderGetImageInfo(&Context));
  Context.DestinationAddress = Volume.Address();
  ASSERT_EQ(RETURN_SUCCESS, PeCoffLoaderLoadImage(&Context));
  ASSERT_EQ(RETURN_SUCCESS, PeCoffLoaderRelocateImage(&Context));
  uint64_t Pointer;
  std::memcpy(&Pointer, Volume.Data + B.RvaOf(1), 8);
  EXPECT_EQ(Volume.Address() + 0x1010, Pointer);

  // With a .bss the image is larger than its file: run in place it would
  // zero whatever follows it (the next file of the volume).
  PeBuilder WithBss = SmallImage();
  std::vector<uint8_t> Larger = InPlaceImage(WithBss);
  Buffer Next(Larger.size() + 0x3000);
  std::memcpy(Next.Data, Larger.data(), Larger.size());
  std::memset(Next.Data + Larger.size(), 0x5A, 0x3000);
  PE_COFF_LOADER_IMAGE_CONTEXT Tight = ContextFor(Next.Data, Larger.size());
  Tight.Handle = &Tight;
  ASSERT_EQ(RETURN_SUCCESS, PeCoffLoaderGetImageInfo(&Tight));
  Tight.DestinationAddress = Next.Address();
  EXPECT_EQ(RETURN_BUFFER_TOO_SMALL, PeCoffLoaderLoadImage(&Tight));
  EXPECT_EQ(std::vector<uint8_t>(0x3000, 0x5A), std::vector<uint8_t>(Next.Data + Larger.size(),
                                                                      Next.Data + Larger.size() + 0x3000));

  // An image whose sections do not lie at their addresses cannot run in
  // place: loading it there would move its own bytes around.
  std::vector<uint8_t> Packed = SmallImage().Build();
  Buffer Source(Packed.size() + 0x8000);
  std::memcpy(Source.Data, Packed.data(), Packed.size());
  PE_COFF_LOADER_IMAGE_CONTEXT Moved = ContextFor(Source.Data, Packed.size() + 0x8000);
  Moved.Handle = &Moved;
  ASSERT_EQ(RETURN_SUCCESS, PeCoffLoaderGetImageInfo(&Moved));
  Moved.DestinationAddress = Source.Address();
  EXPECT_EQ(RETURN_LOAD_ERROR, PeCoffLoaderLoadImage(&Moved));
  EXPECT_EQ(0, std::memcmp(Source.Data, Packed.data(), Packed.size()));
}

// The TE form of a PE image: a 40-byte TE header in place of the headers
// before the section table.
std::vector<uint8_t> ToTe(const std::vector<uint8_t> &Pe) {
  host::pe::Headers H;
  EXPECT_TRUE(host::pe::ParseHeaders(Pe, &H, nullptr));
  uint32_t TableOffset = 0x44 + 20 + 240;
  std::vector<uint8_t> Te(40);
  Te[0] = 'V';
  Te[1] = 'Z';
  std::memcpy(&Te[2], &H.Machine, 2);
  Te[4] = static_cast<uint8_t>(H.Sections.size());
  Te[5] = static_cast<uint8_t>(H.Subsystem);
  uint16_t Stripped = static_cast<uint16_t>(TableOffset);
  std::memcpy(&Te[6], &Stripped, 2);
  std::memcpy(&Te[8], &H.EntryPoint, 4);
  std::memcpy(&Te[16], &H.ImageBase, 8);
  auto Reloc = H.DirectoryAt(5);
  std::memcpy(&Te[24], &Reloc.Rva, 4);
  std::memcpy(&Te[28], &Reloc.Size, 4);
  Te.insert(Te.end(), Pe.begin() + TableOffset, Pe.end());
  return Te;
}

TEST(PeCoffLoader, TeImagesLoadBelowTheirStrippedHeaders) {
  PeBuilder B = SmallImage();
  B.AddRelocations({B.RvaOf(1)});
  std::vector<uint8_t> Pe = B.Build();
  std::vector<uint8_t> Te = ToTe(Pe);
  Loaded L = LoadCopy(Te, 0x10);
  ASSERT_EQ(RETURN_SUCCESS, L.Info);
  EXPECT_TRUE(L.Context.IsTeImage);
  ASSERT_EQ(RETURN_SUCCESS, L.Load);
  ASSERT_EQ(RETURN_SUCCESS, L.Relocate);
  // The TE header sits at the destination; addresses count from the image
  // base StrippedSize - 40 bytes below it.
  uint64_t Base = L.Image->Address() - (0x44 + 20 + 240 - 40);
  EXPECT_EQ(Base + B.RvaOf(0), L.Context.EntryPoint);
  // The image ends where its last section (.reloc, one block of 12 bytes) ends.
  EXPECT_EQ(B.RvaOf(3) + 12 - (0x44 + 20 + 240 - 40), L.Context.ImageSize);
  uint64_t Pointer;
  std::memcpy(&Pointer, reinterpret_cast<uint8_t *>(Base) + B.RvaOf(1), 8);
  EXPECT_EQ(Base + 0x1010, Pointer);
  EXPECT_EQ(0xC3, reinterpret_cast<uint8_t *>(Base)[B.RvaOf(0)]);
}

TEST(PeCoffLoader, TheCodeViewEntryGivesThePdbPath) {
  PeBuilder B = SmallImage();
  uint32_t Rva = B.RvaOf(3);
  std::vector<uint8_t> Debug(28 + 24 + 32);
  uint32_t Type = 2, Size = 24 + 32, DataRva = Rva + 28;
  std::memcpy(&Debug[12], &Type, 4);
  std::memcpy(&Debug[16], &Size, 4);
  std::memcpy(&Debug[20], &DataRva, 4);
  std::memcpy(&Debug[28], "RSDS", 4);
  std::strcpy(reinterpret_cast<char *>(&Debug[28 + 24]), "c:\\build\\Foo.dll");
  B.Add(".rdata", host::test::kReadOnly, Debug);
  B.Directories[6] = {Rva, 28};
  Loaded L = LoadCopy(B.Build());
  ASSERT_EQ(RETURN_SUCCESS, L.Load);
  ASSERT_NE(nullptr, L.Context.PdbPointer);
  EXPECT_STREQ("c:\\build\\Foo.dll", L.Context.PdbPointer);
}

}  // namespace
