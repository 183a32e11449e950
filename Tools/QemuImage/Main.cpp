// QemuImage: the firmware image for QEMU's -bios.
//
//   QemuImage --reset-vector BLOCK --volume FILE ADDRESS [--volume FILE ADDRESS]... -o IMAGE
//       The first volume is the boot firmware volume, which holds the PEI
//       foundation; each is copied to ADDRESS in RAM by the reset-vector
//       code before the foundation runs.
//   QemuImage --reset-vector BLOCK -o IMAGE
//       The block alone, at the top of 64 KiB (a block that needs no volume).
#include "QemuImage.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

qemuimage::Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw qemuimage::Error("cannot read " + Path);
  }
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

int Usage() {
  std::cerr << "usage: QemuImage --reset-vector BLOCK [--volume FILE ADDRESS]... -o IMAGE\n";
  return 2;
}

}  // namespace

int main(int Argc, char **Argv) {
  std::string Block, Output;
  std::vector<qemuimage::Volume> Volumes;
  try {
    for (int I = 1; I < Argc; I++) {
      std::string Arg = Argv[I];
      if (Arg == "--reset-vector" && I + 1 < Argc) {
        Block = Argv[++I];
      } else if (Arg == "--volume" && I + 2 < Argc) {
        qemuimage::Volume V;
        V.Data = ReadFile(Argv[++I]);
        char *End = nullptr;
        V.Address = std::strtoull(Argv[++I], &End, 0);
        if (*End != '\0') {
          return Usage();
        }
        Volumes.push_back(std::move(V));
      } else if (Arg == "-o" && I + 1 < Argc) {
        Output = Argv[++I];
      } else {
        return Usage();
      }
    }
    if (Block.empty() || Output.empty()) {
      return Usage();
    }
    qemuimage::Bytes Image = Volumes.empty() ? qemuimage::BareImage(ReadFile(Block))
                                             : qemuimage::BuildImage(Volumes, ReadFile(Block));
    std::ofstream Out(Output, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Image.data()), std::streamsize(Image.size()));
    if (!Out) {
      throw qemuimage::Error("cannot write " + Output);
    }
  } catch (const qemuimage::Error &E) {
    std::cerr << "QemuImage: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
