// The firmware's volumes from one readable layout file (ZoltPkg/Volumes.layout
// describes its form): where each volume lies, its size and its files in
// order, each file an image with its dependency expression.
#pragma once

#include "Depex.h"
#include "FvWriter.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fvwriter {

struct LayoutFile {
  std::string Kind;   // pei-core, peim, combined, driver, application
  std::string Image;  // the image's name (its build target)
  std::string Depex;  // the dependency-expression source, relative to the layout file
  bool Te = false;    // run in place as a TE image
  std::vector<std::string> Raw;  // data (names in the image map) in raw sections before the image
  size_t Line = 0;
};

struct LayoutVolume {
  std::string Name;
  uint64_t Address = 0;
  uint64_t Size = 0;
  uint64_t HostSize = 0;  // the host flavour's size when its images need more room
  bool Ffs3 = false;
  bool ErasePolarity = true;
  std::optional<Guid> FvName;
  std::vector<std::string> Apriori;  // images dispatched first, in this order
  std::vector<LayoutFile> Files;
  size_t Line = 0;
};

// Reads a layout; throws Error "line N: ..." on a fault.
std::vector<LayoutVolume> ParseLayout(std::string_view Text);

// A built image: its file and its file GUID.
struct LayoutImage {
  std::filesystem::path Path;
  Guid FileGuid;
};

enum class Flavour { Firmware, Host };

// Where one image ended up, for the volume map.
struct PlacedImage {
  std::string Volume, Image, Kind;
  Guid FileGuid;
  uint64_t ImageAddress;  // of the image's first byte
  bool InPlace;           // rebased to run there
};

struct BuiltVolume {
  std::string Name;
  Bytes Image;
};

// Builds every volume of the layout. Firmware flavour: PE32+ images in PE32
// (or TE) sections, PEI images rebased to run where they lie; host flavour:
// each image's shared object in a raw section. Depex sources are read
// relative to LayoutDirectory, their GUID names resolved through Names.
std::vector<BuiltVolume> BuildLayout(const std::vector<LayoutVolume> &Volumes,
                                     const std::map<std::string, LayoutImage> &Images, Flavour Kind,
                                     const GuidNames &Names, const std::filesystem::path &LayoutDirectory,
                                     std::vector<PlacedImage> *Placed = nullptr);

}  // namespace fvwriter
