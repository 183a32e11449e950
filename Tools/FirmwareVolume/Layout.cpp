// Volumes from the layout file (see Layout.h).
#include "Layout.h"

#include "XipImage.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace fvwriter {

namespace {

// Turns layout text into firmware volume images in two steps. ParseLayout reads the text line by
// line into volumes with their files and refuses bad lines; BuildLayout then resolves image names,
// reads the files from disk and hands sections and files to the FvWriter functions. The kind table
// here links the steps: a kind word selects the file type, whether a firmware build runs the image
// in place, and whether a depex is allowed. BuildLayout looks kinds up again without a null check,
// so its input must hold only kinds that ParseLayout accepts.
struct KindInfo {
  uint8_t FileType;
  bool Pei;      // a PEI image: runs in place, takes a PEI depex
  bool Depex;    // may carry a depex
};

// The result points into a static map, so it stays valid after the call and can be kept in
// Pending. Null means an unknown kind.
const KindInfo *FindKind(const std::string &Kind) {
  static const std::map<std::string, KindInfo> kKinds = {
      {"pei-core", {EFI_FV_FILETYPE_PEI_CORE, true, false}},
      {"peim", {EFI_FV_FILETYPE_PEIM, true, true}},
      {"combined", {EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER, true, true}},
      {"driver", {EFI_FV_FILETYPE_DRIVER, false, true}},
      {"application", {EFI_FV_FILETYPE_APPLICATION, false, false}},
  };
  auto It = kKinds.find(Kind);
  return It == kKinds.end() ? nullptr : &It->second;
}

uint64_t ParseNumber(const std::string &Text, size_t Line, const char *What) {
  return fvwriter::ParseNumber(Text, "line " + std::to_string(Line) + ": " + What);
}

// Binary mode keeps the bytes unchanged. An empty file gives an empty vector, not an error.
Bytes ReadAll(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw Error("cannot read " + Path.string());
  }
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

}  // namespace

std::vector<LayoutVolume> ParseLayout(std::string_view Text) {
  std::vector<LayoutVolume> Volumes;
  std::istringstream In{std::string(Text)};
  size_t LineNumber = 0;
  for (std::string Line; std::getline(In, Line);) {
    ++LineNumber;
    // Without a '#', find returns npos and substr keeps the whole line. Lines that are only a
    // comment end up with no words, but have already been counted, so error messages match the
    // text.
    Line = Line.substr(0, Line.find('#'));
    std::istringstream Words(Line);
    std::vector<std::string> W;
    for (std::string Word; Words >> Word;) {
      W.push_back(Word);
    }
    if (W.empty()) {
      continue;
    }
    // Returns the error instead of throwing it, so each caller's throw shows where control leaves.
    auto Fail = [&](const std::string &Message) -> Error {
      return Error("line " + std::to_string(LineNumber) + ": " + Message);
    };
    if (W[0] == "volume") {
      if (W.size() < 2) {
        throw Fail("a volume needs a name");
      }
      LayoutVolume V;
      V.Name = W[1];
      V.Line = LineNumber;
      for (const auto &Existing : Volumes) {
        if (Existing.Name == V.Name) {
          throw Fail("volume " + V.Name + " is named twice");
        }
      }
      for (size_t I = 2; I < W.size(); ++I) {
        const std::string &Key = W[I];
        if (Key == "ffs3") {
          V.Ffs3 = true;
          continue;
        }
        if (I + 1 >= W.size()) {
          throw Fail("\"" + Key + "\" needs a value");
        }
        const std::string &Value = W[++I];
        if (Key == "address") {
          V.Address = ParseNumber(Value, LineNumber, "address");
        } else if (Key == "size") {
          V.Size = ParseNumber(Value, LineNumber, "size");
        } else if (Key == "host-size") {
          V.HostSize = ParseNumber(Value, LineNumber, "host-size");
        } else if (Key == "erase-polarity") {
          if (Value != "0" && Value != "1") {
            throw Fail("erase-polarity is 0 or 1");
          }
          V.ErasePolarity = Value == "1";
        } else if (Key == "name") {
          Guid Name;
          if (!Guid::TryParse(Value, Name)) {
            throw Fail("\"" + Value + "\" is not a GUID");
          }
          V.FvName = Name;
        } else {
          throw Fail("unknown volume setting \"" + Key + "\"");
        }
      }
      // Catches both an absent size and a size given as 0.
      if (V.Size == 0) {
        throw Fail("volume " + V.Name + " needs a size");
      }
      Volumes.push_back(std::move(V));
      continue;
    }
    if (Volumes.empty()) {
      throw Fail("\"" + W[0] + "\" before the first volume line");
    }
    // Valid for this line only: a later volume line may reallocate the vector.
    LayoutVolume &V = Volumes.back();
    if (W[0] == "apriori") {
      // Replaces the list, so the last apriori line of a volume wins, and one without names
      // empties it. The names are looked up later, in BuildLayout.
      V.Apriori.assign(W.begin() + 1, W.end());
      continue;
    }
    const KindInfo *Kind = FindKind(W[0]);
    if (Kind == nullptr) {
      throw Fail("unknown file kind \"" + W[0] + "\" (pei-core, peim, combined, driver, application, apriori)");
    }
    if (W.size() < 2) {
      throw Fail("a " + W[0] + " line names its image");
    }
    LayoutFile F{.Kind = W[0], .Image = W[1], .Line = LineNumber};
    for (size_t I = 2; I < W.size(); ++I) {
      if (W[I] == "te") {
        if (!Kind->Pei) {
          throw Fail("only PEI images run in place as TE images");
        }
        F.Te = true;
      } else if (W[I] == "raw" && I + 1 < W.size()) {
        // Each raw word adds one more data section, in the order written, whereas a second depex
        // replaces the first.
        F.Raw.push_back(W[++I]);
      } else if (W[I] == "depex" && I + 1 < W.size()) {
        if (!Kind->Depex) {
          throw Fail("a " + W[0] + " has no dependency expression");
        }
        F.Depex = W[++I];
      } else {
        // Also reached when raw or depex is the last word and has no value after it.
        throw Fail("unknown file setting \"" + W[I] + "\"");
      }
    }
    V.Files.push_back(std::move(F));
  }
  return Volumes;
}

namespace {

// The sections of one file; Image is the image as it goes into the volume.
std::vector<Section> FileSections(const LayoutFile &F, const KindInfo &Kind, const Bytes &Depex,
                                  const std::vector<Bytes> &Raw, const Bytes &Image, Flavour Target, bool InPlace,
                                  const TePlacement &Te) {
  // The order is depex if present, raw data, image, name. Build computes the image's index from
  // this order, so a change here must be made there too.
  std::vector<Section> Sections;
  if (!Depex.empty()) {
    Sections.push_back(Kind.Pei ? PeiDepexSection(Depex) : DxeDepexSection(Depex));
  }
  // Data comes before the image, so that the first raw section of a file
  // is its data in both flavours; at the sections' own 4-byte alignment, so
  // that no raw pad section comes before it.
  for (const Bytes &Data : Raw) {
    Sections.push_back(RawSection(Data, 4));
  }
  // The host flavour stores the image as a raw section whatever its kind, and the te setting has
  // no effect on the section chosen.
  if (Target == Flavour::Host) {
    Sections.push_back(RawSection(Image, 8));
  } else if (F.Te) {
    Sections.push_back(TeSection(Image, Te.Alignment, Te.Offset));
  } else {
    // An image that runs in place lies at its section alignment (4 KiB).
    Sections.push_back(Pe32Section(Image, InPlace ? 4096 : 8));
  }
  Sections.push_back(UserInterfaceSection(ToUcs2(F.Image)));
  return Sections;
}

}  // namespace

std::vector<BuiltVolume> BuildLayout(const std::vector<LayoutVolume> &Volumes,
                                     const std::map<std::string, LayoutImage> &Images, Flavour Target,
                                     const GuidNames &Names, const std::filesystem::path &LayoutDirectory,
                                     std::vector<PlacedImage> *Placed) {
  std::vector<BuiltVolume> Out;
  for (const LayoutVolume &LV : Volumes) {
    auto Fail = [&](size_t Line, const std::string &Message) -> Error {
      return Error("line " + std::to_string(Line) + ": " + Message);
    };
    // With size 0x10000 and host-size 0x20000, the host volume gets 0x20000 and the firmware one
    // 0x10000. A host-size of 0 counts as not given.
    uint64_t Size = Target == Flavour::Host && LV.HostSize != 0 ? LV.HostSize : LV.Size;
    Volume V{.FileSystem = LV.Ffs3 ? kFfs3 : kFfs2, .Size = Size, .ErasePolarity = LV.ErasePolarity,
             .Name = LV.FvName};
    // The a-priori file comes first; the images follow in layout order.
    std::vector<Guid> AprioriNames;
    for (const std::string &Name : LV.Apriori) {
      auto It = Images.find(Name);
      if (It == Images.end()) {
        throw Fail(LV.Line, "the a-priori list names " + Name + ", which is no image");
      }
      AprioriNames.push_back(It->second.FileGuid);
    }
    // Index of the first image file in V.Files. With an a-priori file in front, Work[0] is file 1,
    // and the file offsets must be read with that shift.
    size_t FirstImageFile = 0;
    if (!LV.Apriori.empty()) {
      V.Files.push_back(AprioriFile(AprioriNames));
      FirstImageFile = 1;
    }

    // File and Kind are borrowed from the caller's layout and the static kind table, which both
    // outlive Work.
    struct Pending {
      const LayoutFile *File;
      const KindInfo *Kind;
      Bytes Original, Depex;
      bool InPlace;
      std::vector<Bytes> Raw;
      TePlacement Te{4096, 0};
    };
    std::vector<Pending> Work;
    std::set<std::string> Seen;
    for (const LayoutFile &F : LV.Files) {
      auto It = Images.find(F.Image);
      if (It == Images.end()) {
        throw Fail(F.Line, "no image named " + F.Image);
      }
      // The set is made anew for each volume, so an image may appear in several volumes but only
      // once in each.
      if (!Seen.insert(F.Image).second) {
        throw Fail(F.Line, F.Image + " is in volume " + LV.Name + " twice");
      }
      Pending P{&F, FindKind(F.Kind), {}, {}, false};
      try {
        P.Original = ReadAll(It->second.Path);
      } catch (const Error &E) {
        throw Fail(F.Line, F.Image + ": " + E.what());
      }
      P.InPlace = Target == Flavour::Firmware && P.Kind->Pei;
      for (const std::string &Name : F.Raw) {
        auto Data = Images.find(Name);
        if (Data == Images.end()) {
          throw Fail(F.Line, "no data named " + Name);
        }
        try {
          P.Raw.push_back(ReadAll(Data->second.Path));
        } catch (const Error &E) {
          throw Fail(F.Line, Name + ": " + E.what());
        }
      }
      if (!F.Depex.empty()) {
        // A relative depex path starts from the layout's directory; an absolute one replaces it,
        // as path's operator/ does.
        Bytes Source = ReadAll(LayoutDirectory / F.Depex);
        try {
          P.Depex = CompileDepex(std::string_view(reinterpret_cast<const char *>(Source.data()), Source.size()),
                                 P.Kind->Pei ? DepexKind::Pei : DepexKind::Dxe, Names);
        } catch (const Error &E) {
          // The message starts with the depex file's name instead of a layout line, since the
          // error lies in that file.
          throw Error(F.Depex + ":" + E.what());
        }
      }
      if (P.InPlace && F.Te) {
        P.Te = TePlacementOf(P.Original);
      }
      Work.push_back(std::move(P));
    }

    // Laid out at a stand-in address first, to learn where each image lands;
    // rebasing changes no size, so the second build puts every byte in the
    // same place.
    auto Build = [&](const std::vector<uint64_t> &Addresses, std::vector<uint64_t> &ImageOffsets) {
      // V holds at most the a-priori file, so both passes start from the same state and add the
      // image files afresh.
      Volume Copy = V;
      ImageOffsets.clear();
      std::vector<uint64_t> SectionOffsets;
      for (size_t I = 0; I < Work.size(); ++I) {
        const Pending &P = Work[I];
        // Each pass rebases the bytes as read from disk, never the result of the earlier pass.
        Bytes Image = P.Original;
        try {
          if (P.InPlace) {
            Image = P.File->Te ? MakeXipTe(P.Original, Addresses[I]) : MakeXipPe(P.Original, Addresses[I]);
          }
        } catch (const Error &E) {
          throw Fail(P.File->Line, P.File->Image + ": " + E.what());
        }
        std::vector<Section> Sections =
            FileSections(*P.File, *P.Kind, P.Depex, P.Raw, Image, Target, P.InPlace, P.Te);
        SectionOffsets.clear();
        File F = SectionFile(Images.at(P.File->Image).FileGuid, P.Kind->FileType, Sections);
        // Joined again just for the offsets, which SectionFile does not hand back.
        JoinSections(Sections, &SectionOffsets);
        Copy.Files.push_back(F);
        // With a depex and two raw sections the index is 1 + 2 = 3, the image after sections 0 to
        // 2. The offset is still relative to the file's data.
        ImageOffsets.push_back(SectionOffsets[(P.Depex.empty() ? 0 : 1) + P.Raw.size()]);
      }
      std::vector<uint64_t> FileOffsets;
      Bytes Result;
      try {
        Result = BuildVolume(Copy, &FileOffsets);
      } catch (const Error &E) {
        throw Fail(LV.Line, "volume " + LV.Name + ": " + E.what());
      }
      for (size_t I = 0; I < Work.size(); ++I) {
        // Makes the offset relative to the volume: file data at 0x2000 and an image 0x1000 into it
        // give 0x3000.
        ImageOffsets[I] += FileOffsets[FirstImageFile + I];
      }
      return Result;
    };
    std::vector<uint64_t> StandIn;
    for (const Pending &P : Work) {
      // A TE image's data lies at an offset from its alignment, so the first-pass address includes
      // that offset too.
      StandIn.push_back(LV.Address + (P.File->Te ? P.Te.Offset : 0));
    }
    std::vector<uint64_t> Offsets, Final;
    // Only the offsets matter here; the returned volume is dropped.
    Build(StandIn, Offsets);
    std::vector<uint64_t> Addresses;
    for (uint64_t Offset : Offsets) {
      Addresses.push_back(LV.Address + Offset);
    }
    Bytes Image = Build(Addresses, Final);
    // The images were rebased for the first pass's offsets, so a difference would leave them set
    // up for addresses where they do not lie.
    if (Final != Offsets) {
      throw Fail(LV.Line, "volume " + LV.Name + ": the images moved when they were rebased");
    }
    // Entries are appended, volume after volume. The address is that of the image's data, not of
    // its file header, and is given also for images that do not run in place.
    if (Placed != nullptr) {
      for (size_t I = 0; I < Work.size(); ++I) {
        Placed->push_back(PlacedImage{LV.Name, Work[I].File->Image, Work[I].File->Kind,
                                      Images.at(Work[I].File->Image).FileGuid, Addresses[I], Work[I].InPlace});
      }
    }
    Out.push_back(BuiltVolume{LV.Name, std::move(Image)});
  }
  return Out;
}

}  // namespace fvwriter
