// FvTool: the command-line face of the firmware-format writers.
//
//   FvTool section TYPE [--align N] [--build N] [--text T] [--guid G] [--attributes N]
//                  [--compression none|standard] -o OUT [INPUT...]
//       TYPE: pe32 te raw pei-depex dxe-depex version ui freeform fv-image
//             compression guid-defined. Leaf sections hold their one INPUT;
//             compression and guid-defined sections hold INPUT sections.
//   FvTool file --name GUID --type TYPE [--align N] [--fixed] [--no-checksum]
//               [--erase-polarity 0|1] [--ffs3] -o OUT (SECTION[@ALIGN]... | --contents DATA)
//       TYPE: raw freeform peim pei-core driver application combined fv-image
//             or a number. A section's data is aligned to ALIGN (a volume
//             image section: to its volume's alignment).
//   FvTool volume --size N [--block-size N] [--ffs3] [--erase-polarity 0|1]
//                 [--name GUID] [--align N] [--attributes N] -o OUT FILE...
//   FvTool depex --kind pei|dxe [--guids DIR]... -o OUT SOURCE
//   FvTool apriori [--erase-polarity 0|1] -o OUT GUID...
//   FvTool layout LAYOUT --images MAP --flavour firmware|host [--guids DIR]... -o DIR
//       Every volume of the layout file as DIR/NAME.fv, and DIR/volumes.map,
//       one placed image a line. MAP lists the built images, one a line:
//       NAME PATH FILE-GUID.
//   FvTool xip --address A [--te] -o OUT IMAGE
//       A PE32+ image laid out to run in place at A and rebased there
//       (relocations kept); with --te, as a TE image whose header lies at A.
//
// Numbers are decimal or 0x hexadecimal. A refusal is one line on standard
// error ("FvTool: ...") and exit status 1; nothing is written then.
#include "Depex.h"
#include "Layout.h"
#include "FvWriter.h"
#include "XipImage.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

using namespace fvwriter;

namespace {

struct Arguments {
  std::map<std::string, std::vector<std::string>> Options;
  std::vector<std::string> Inputs;

  bool Has(const std::string &Name) const { return Options.count(Name) != 0; }
  std::string Get(const std::string &Name, const std::string &Default = "") const {
    auto It = Options.find(Name);
    return It == Options.end() ? Default : It->second.back();
  }
  std::string Required(const std::string &Name) const {
    if (!Has(Name)) {
      throw Error("--" + Name + " is required");
    }
    return Get(Name);
  }
};

// Options that take no value.
bool IsFlag(const std::string &Name) {
  return Name == "fixed" || Name == "no-checksum" || Name == "ffs3" || Name == "te";
}

Arguments Parse(int Argc, char **Argv, int First) {
  Arguments Out;
  for (int I = First; I < Argc; ++I) {
    std::string Word = Argv[I];
    if (Word == "-o") {
      Word = "--output";
    }
    if (Word.size() > 2 && Word.compare(0, 2, "--") == 0) {
      std::string Name = Word.substr(2);
      if (IsFlag(Name)) {
        Out.Options[Name].push_back("1");
      } else if (I + 1 < Argc) {
        Out.Options[Name].push_back(Argv[++I]);
      } else {
        throw Error(Word + " needs a value");
      }
    } else {
      Out.Inputs.push_back(Word);
    }
  }
  return Out;
}

uint64_t Number(const std::string &Text, const std::string &What) { return ParseNumber(Text, What); }

uint32_t Number32(const std::string &Text, const std::string &What) {
  uint64_t Value = Number(Text, What);
  if (Value > 0xFFFFFFFFu) {
    throw Error(What + " \"" + Text + "\" does not fit 32 bits");
  }
  return uint32_t(Value);
}

Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw Error("cannot read " + Path);
  }
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// Writes through a temporary file, so that a failed run leaves no partial
// output under the final name.
void WriteFile(const std::string &Path, const Bytes &Data) {
  std::string Temporary = Path + ".partial";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
    if (!Out.flush()) {
      std::remove(Temporary.c_str());
      throw Error("cannot write " + Path);
    }
  }
  std::error_code Status;
  std::filesystem::rename(Temporary, Path, Status);
  if (Status) {
    std::remove(Temporary.c_str());
    throw Error("cannot write " + Path + ": " + Status.message());
  }
}

bool ErasePolarity(const Arguments &A) {
  std::string Value = A.Get("erase-polarity", "1");
  if (Value != "0" && Value != "1") {
    throw Error("--erase-polarity is 0 or 1, not \"" + Value + "\"");
  }
  return Value == "1";
}

// The folders whose headers and sources name GUIDs for depex sources.
std::vector<std::filesystem::path> GuidRoots(const Arguments &A) {
  std::vector<std::filesystem::path> Roots;
  if (A.Has("guids")) {
    for (const std::string &Root : A.Options.at("guids")) {
      Roots.emplace_back(Root);
    }
  }
  return Roots;
}

// An encoded section read back as a Section, its alignment as given.
Section ReadSection(const std::string &Spec) {
  std::string Path = Spec;
  uint32_t Alignment = 4;
  size_t At = Spec.rfind('@');
  if (At != std::string::npos) {
    Path = Spec.substr(0, At);
    Alignment = Number32(Spec.substr(At + 1), "the alignment of " + Path);
  }
  Section S;
  S.Encoded = ReadFile(Path);
  if (S.Encoded.size() < 4) {
    throw Error(Path + " is shorter than a section header");
  }
  uint32_t Size24 = uint32_t(S.Encoded[0] | (S.Encoded[1] << 8) | (S.Encoded[2] << 16));
  S.HeaderSize = Size24 == 0xFFFFFF ? 8 : 4;
  if (S.Encoded.size() < S.HeaderSize) {
    throw Error(Path + " is shorter than its section header");
  }
  if (S.Encoded[3] == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
    Section Fresh = FirmwareVolumeImageSection(std::span(S.Encoded).subspan(S.HeaderSize));
    Alignment = std::max(Alignment, Fresh.DataAlignment);
  }
  if (Alignment == 0 || (Alignment & (Alignment - 1)) != 0) {
    throw Error("the alignment of " + Path + " must be a power of two");
  }
  S.DataAlignment = std::max<uint32_t>(Alignment, 4);
  return S;
}

std::vector<Section> ReadSections(const std::vector<std::string> &Specs) {
  std::vector<Section> Out;
  for (const std::string &Spec : Specs) {
    Out.push_back(ReadSection(Spec));
  }
  return Out;
}

Bytes OneInput(const Arguments &A, const std::string &Type) {
  if (A.Inputs.size() != 1) {
    throw Error("a " + Type + " section holds exactly one input file");
  }
  return ReadFile(A.Inputs[0]);
}

Bytes MakeSectionCommand(const std::string &Type, const Arguments &A) {
  uint32_t Alignment = Number32(A.Get("align", "4"), "--align");
  static const std::map<std::string, uint8_t> kLeaf = {
      {"pe32", EFI_SECTION_PE32},           {"te", EFI_SECTION_TE},
      {"raw", EFI_SECTION_RAW},             {"pei-depex", EFI_SECTION_PEI_DEPEX},
      {"dxe-depex", EFI_SECTION_DXE_DEPEX}, {"compatibility16", EFI_SECTION_COMPATIBILITY16}};
  if (auto It = kLeaf.find(Type); It != kLeaf.end()) {
    return LeafSection(It->second, OneInput(A, Type), Alignment).Encoded;
  }
  if (Type == "version") {
    uint32_t Build = Number32(A.Get("build", "0"), "--build");
    if (Build > 0xFFFF) {
      throw Error("--build is a 16-bit number");
    }
    return VersionSection(uint16_t(Build), ToUcs2(A.Get("text"))).Encoded;
  }
  if (Type == "ui") {
    return UserInterfaceSection(ToUcs2(A.Required("text"))).Encoded;
  }
  if (Type == "freeform") {
    return FreeformSubtypeSection(Guid::Parse(A.Required("guid")), OneInput(A, Type)).Encoded;
  }
  if (Type == "fv-image") {
    return FirmwareVolumeImageSection(OneInput(A, Type)).Encoded;
  }
  if (Type == "compression") {
    std::string Kind = A.Get("compression", "none");
    if (Kind != "none" && Kind != "standard") {
      throw Error("unknown compression \"" + Kind + "\": none or standard");
    }
    return CompressionSection(ReadSections(A.Inputs), Kind == "none" ? EFI_NOT_COMPRESSED : EFI_STANDARD_COMPRESSION)
        .Encoded;
  }
  if (Type == "guid-defined") {
    uint32_t Attributes = Number32(A.Get("attributes", "0"), "--attributes");
    if (Attributes > 0xFFFF) {
      throw Error("--attributes is a 16-bit number");
    }
    return GuidDefinedSection(Guid::Parse(A.Required("guid")), uint16_t(Attributes),
                              JoinSections(ReadSections(A.Inputs)))
        .Encoded;
  }
  throw Error("unknown section type \"" + Type + "\"");
}

uint8_t FileType(const std::string &Text) {
  static const std::map<std::string, uint8_t> kTypes = {
      {"raw", EFI_FV_FILETYPE_RAW},
      {"freeform", EFI_FV_FILETYPE_FREEFORM},
      {"pei-core", EFI_FV_FILETYPE_PEI_CORE},
      {"peim", EFI_FV_FILETYPE_PEIM},
      {"driver", EFI_FV_FILETYPE_DRIVER},
      {"combined", EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER},
      {"application", EFI_FV_FILETYPE_APPLICATION},
      {"fv-image", EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE},
  };
  if (auto It = kTypes.find(Text); It != kTypes.end()) {
    return It->second;
  }
  uint32_t Value = Number32(Text, "--type");
  if (Value > 0xFF) {
    throw Error("--type is a file type name or a number up to 0xFF");
  }
  return uint8_t(Value);
}

Bytes MakeFileCommand(const Arguments &A) {
  File F = SectionFile(Guid::Parse(A.Required("name")), FileType(A.Required("type")), ReadSections(A.Inputs));
  if (A.Has("contents")) {
    // A file of raw contents instead of sections (raw and pad files).
    if (!A.Inputs.empty()) {
      throw Error("a file holds either --contents or sections");
    }
    F.Data = ReadFile(A.Get("contents"));
  }
  F.Alignment = FileAlignment(std::max(F.Alignment, Number32(A.Get("align", "8"), "--align")));
  F.Fixed = A.Has("fixed");
  F.Checksum = !A.Has("no-checksum");
  return EncodeFile(F, ErasePolarity(A), A.Has("ffs3"));
}

Bytes MakeVolumeCommand(const Arguments &A) {
  Volume V;
  V.FileSystem = A.Has("ffs3") ? kFfs3 : kFfs2;
  V.Size = Number(A.Required("size"), "--size");
  V.BlockSize = Number32(A.Get("block-size", "0x1000"), "--block-size");
  V.ErasePolarity = ErasePolarity(A);
  V.Alignment = Number32(A.Get("align", "8"), "--align");
  if (A.Has("attributes")) {
    V.Attributes = Number32(A.Get("attributes"), "--attributes");
  }
  if (A.Has("name")) {
    V.Name = Guid::Parse(A.Get("name"));
  }
  std::vector<Bytes> Files;
  for (const std::string &Path : A.Inputs) {
    Files.push_back(ReadFile(Path));
  }
  return BuildVolume(V, Files);
}

Bytes MakeDepexCommand(const Arguments &A) {
  std::string Kind = A.Required("kind");
  if (Kind != "pei" && Kind != "dxe") {
    throw Error("--kind is pei or dxe");
  }
  if (A.Inputs.size() != 1) {
    throw Error("depex compiles one source file");
  }
  GuidNames Names = GuidNames::Scan(GuidRoots(A));
  Bytes Source = ReadFile(A.Inputs[0]);
  try {
    return CompileDepex(std::string_view(reinterpret_cast<const char *>(Source.data()), Source.size()),
                        Kind == "pei" ? DepexKind::Pei : DepexKind::Dxe, Names);
  } catch (const Error &E) {
    throw Error(A.Inputs[0] + ":" + E.what());
  }
}

Bytes MakeAprioriCommand(const Arguments &A) {
  std::vector<Guid> Names;
  for (const std::string &Text : A.Inputs) {
    Names.push_back(Guid::Parse(Text));
  }
  return EncodeFile(AprioriFile(Names), ErasePolarity(A), false);
}

Bytes MakeXipCommand(const Arguments &A) {
  if (A.Inputs.size() != 1) {
    throw Error("xip lays out one image");
  }
  Bytes Image = ReadFile(A.Inputs[0]);
  uint64_t Address = Number(A.Required("address"), "--address");
  try {
    return A.Has("te") ? MakeXipTe(Image, Address) : MakeXipPe(Image, Address);
  } catch (const Error &E) {
    throw Error(A.Inputs[0] + ": " + E.what());
  }
}

// Builds the layout's volumes into the output folder.
void LayoutCommand(const Arguments &A) {
  if (A.Inputs.size() != 1) {
    throw Error("layout reads one layout file");
  }
  std::string Kind = A.Required("flavour");
  if (Kind != "firmware" && Kind != "host") {
    throw Error("--flavour is firmware or host");
  }
  std::map<std::string, LayoutImage> Images;
  Bytes MapText = ReadFile(A.Required("images"));
  std::istringstream Lines(std::string(MapText.begin(), MapText.end()));
  for (std::string Line; std::getline(Lines, Line);) {
    std::istringstream Words(Line);
    std::string Name, Path, FileGuid;
    if (!(Words >> Name >> Path >> FileGuid)) {
      continue;
    }
    Images[Name] = LayoutImage{Path, Guid::Parse(FileGuid)};
  }
  const std::string &Source = A.Inputs[0];
  Bytes Text = ReadFile(Source);
  std::vector<PlacedImage> Placed;
  std::vector<BuiltVolume> Volumes;
  try {
    Volumes = BuildLayout(ParseLayout(std::string_view(reinterpret_cast<const char *>(Text.data()), Text.size())),
                          Images, Kind == "host" ? Flavour::Host : Flavour::Firmware, GuidNames::Scan(GuidRoots(A)),
                          std::filesystem::path(Source).parent_path(), &Placed);
  } catch (const Error &E) {
    throw Error(Source + ": " + E.what());
  }
  std::filesystem::path Output = A.Required("output");
  std::filesystem::create_directories(Output);
  for (const BuiltVolume &V : Volumes) {
    WriteFile((Output / (V.Name + ".fv")).string(), V.Image);
  }
  std::ostringstream Listing;
  Listing << "# volume image kind file-guid image-address in-place\n";
  for (const PlacedImage &P : Placed) {
    char Address[24];
    std::snprintf(Address, sizeof Address, "0x%llX", static_cast<unsigned long long>(P.ImageAddress));
    Listing << P.Volume << ' ' << P.Image << ' ' << P.Kind << ' ' << P.FileGuid.ToString() << ' ' << Address << ' '
            << (P.InPlace ? "yes" : "no") << '\n';
  }
  std::string ListingText = Listing.str();
  WriteFile((Output / "volumes.map").string(), Bytes(ListingText.begin(), ListingText.end()));
}

int Usage() {
  std::cerr << "usage: FvTool section|file|volume|depex|apriori|xip|layout ... -o OUT (see Tools/FirmwareVolume/Main.cpp)\n";
  return 2;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc < 2) {
    return Usage();
  }
  std::string Command = Argv[1];
  try {
    Bytes Output;
    if (Command == "layout") {
      LayoutCommand(Parse(Argc, Argv, 2));
      return 0;
    }
    bool IsSection = Command == "section";
    if (IsSection && Argc < 3) {
      return Usage();
    }
    Arguments A = Parse(Argc, Argv, IsSection ? 3 : 2);
    A.Required("output");
    if (IsSection) {
      Output = MakeSectionCommand(Argv[2], A);
    } else {
      if (Command == "file") {
        Output = MakeFileCommand(A);
      } else if (Command == "volume") {
        Output = MakeVolumeCommand(A);
      } else if (Command == "depex") {
        Output = MakeDepexCommand(A);
      } else if (Command == "xip") {
        Output = MakeXipCommand(A);
      } else if (Command == "apriori") {
        Output = MakeAprioriCommand(A);
      } else {
        return Usage();
      }
    }
    WriteFile(A.Required("output"), Output);
    return 0;
  } catch (const Error &E) {
    std::cerr << "FvTool: " << E.what() << "\n";
  } catch (const std::exception &E) {
    std::cerr << "FvTool: " << E.what() << "\n";
  }
  return 1;
}
