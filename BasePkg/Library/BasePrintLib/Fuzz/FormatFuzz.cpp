// Fuzzes the format engine. The input gives the mode, the buffer size, a
// format string and the bytes of the arguments. Which slot a conversion
// reads is worked out here from the format, so that text, GUID and time
// conversions get pointers to buffers this program owns (or NULL), never a
// raw number from the input. Checks: nothing is written outside the buffer
// (the sanitizers), the text is terminated, and the count-only mode agrees
// with what was written.
#include <HostMachine.h>

#include <Library/PrintLib.h>
#include <Uefi/UefiBaseType.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kSlots = 24;

// Hands out the input's bytes in order, and zeros once they run out.
struct Reader {
  const uint8_t *Data;
  size_t Size;
  uint8_t Byte() {
    if (Size == 0) {
      return 0;
    }
    Size--;
    return *Data++;
  }
  uint64_t Word() {
    uint64_t Value = 0;
    for (int Index = 0; Index < 8; Index++) {
      Value |= (uint64_t)Byte() << (8 * Index);
    }
    return Value;
  }
};

enum class Slot { Number, Ascii, Wide, Guid, Time };

// The slots that Format reads, in order, by the engine's grammar; stops at
// kSlots and returns where the format must end so no more are read.
size_t SlotsOf(const std::vector<uint16_t> &Format, std::vector<Slot> &Kinds) {
  size_t Index = 0;
  while (Index < Format.size() && Format[Index] != 0) {
    if (Format[Index++] != '%') {
      continue;
    }
    size_t Start = Index - 1;
    auto Need = [&](Slot Kind) {
      if (Kinds.size() == kSlots) {
        return false;
      }
      Kinds.push_back(Kind);
      return true;
    };
    for (;; Index++) {
      uint16_t C = Index < Format.size() ? Format[Index] : 0;
      if (C == '*') {
        if (!Need(Slot::Number)) {
          return Start;
        }
      } else if (C == 0 || !(C == '-' || C == '+' || C == ' ' || C == ',' || C == 'L' || C == 'l' ||
                             C == '.' || (C >= '0' && C <= '9'))) {
        break;
      }
    }
    uint16_t Type = Index < Format.size() ? Format[Index] : 0;
    bool Ok = true;
    switch (Type) {
      case 'a': Ok = Need(Slot::Ascii); break;
      case 's':
      case 'S': Ok = Need(Slot::Wide); break;
      case 'g': Ok = Need(Slot::Guid); break;
      case 't': Ok = Need(Slot::Time); break;
      case 'c': case 'd': case 'u': case 'x': case 'X': case 'p': case 'r': Ok = Need(Slot::Number); break;
      default: break;
    }
    if (!Ok) {
      return Start;
    }
    if (Type != 0) {
      Index++;
    }
  }
  return Index;
}

EFIAPI UINTN Run(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatCore(Buffer, BufferSize, Flags, Format, Marker);
  VA_END(Marker);
  return Length;
}

UINTN RunWith(const std::vector<uint64_t> &S, CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format) {
  return Run(Buffer, BufferSize, Flags, Format, S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7], S[8], S[9],
             S[10], S[11], S[12], S[13], S[14], S[15], S[16], S[17], S[18], S[19], S[20], S[21], S[22], S[23]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static host::Machine *Vm = [] {
    auto *M = new host::Machine();
    HostMachineBind(M->Ops());
    return M;
  }();
  Vm->ClearDebugOutput();

  Reader In{Data, Size};
  uint8_t Mode = In.Byte();
  UINTN Flags = ((Mode & 1) ? FMT_WIDE_FORMAT : 0) | ((Mode & 2) ? FMT_WIDE_OUTPUT : 0);
  UINTN BufferSize = In.Byte();
  size_t FormatLength = In.Byte() % 64;

  std::vector<uint16_t> Format;
  for (size_t Index = 0; Index < FormatLength; Index++) {
    uint16_t C = In.Byte();
    if ((Flags & FMT_WIDE_FORMAT) != 0 && (C & 0x80) != 0) {
      C = (uint16_t)(C << 8 | In.Byte());
    }
    Format.push_back(C);
  }
  std::vector<Slot> Kinds;
  Format.resize(SlotsOf(Format, Kinds));
  Format.push_back(0);

  std::vector<uint8_t> FormatBytes;
  for (uint16_t C : Format) {
    FormatBytes.push_back((uint8_t)C);
    if ((Flags & FMT_WIDE_FORMAT) != 0) {
      FormatBytes.push_back((uint8_t)(C >> 8));
    }
  }

  // The argument buffers, each its own allocation so that any read past its
  // end is caught.
  std::vector<std::vector<uint8_t>> Owned;
  std::vector<uint64_t> Slots(kSlots, 0);
  for (size_t Index = 0; Index < Kinds.size(); Index++) {
    if (Kinds[Index] == Slot::Number) {
      Slots[Index] = In.Word();
      continue;
    }
    uint8_t Choice = In.Byte();
    if (Choice == 0) {
      continue;  // NULL
    }
    std::vector<uint8_t> Bytes;
    switch (Kinds[Index]) {
      case Slot::Ascii:
        for (size_t Count = Choice % 40; Count > 0; Count--) {
          Bytes.push_back(In.Byte() | 1);
        }
        Bytes.push_back(0);
        break;
      case Slot::Wide:
        for (size_t Count = Choice % 40; Count > 0; Count--) {
          Bytes.push_back(In.Byte() | 1);
          Bytes.push_back(In.Byte());
        }
        Bytes.push_back(0);
        Bytes.push_back(0);
        break;
      case Slot::Guid:
        for (int Count = 0; Count < 16; Count++) {
          Bytes.push_back(In.Byte());
        }
        break;
      default:
        for (size_t Count = 0; Count < sizeof(EFI_TIME); Count++) {
          Bytes.push_back(In.Byte());
        }
        break;
    }
    Owned.push_back(std::move(Bytes));
    Slots[Index] = (uint64_t)(uintptr_t)Owned.back().data();
  }

  const CHAR8 *FormatText = (const CHAR8 *)FormatBytes.data();
  UINTN Bytes = (Flags & FMT_WIDE_OUTPUT) != 0 ? 2 : 1;
  UINTN Needed = RunWith(Slots, nullptr, 0, Flags | FMT_COUNT_ONLY, FormatText);

  // Exactly BufferSize characters, so that a write past the end is caught.
  std::vector<uint8_t> Output(BufferSize * Bytes + (BufferSize == 0 ? 1 : 0));
  UINTN Written = RunWith(Slots, (CHAR8 *)Output.data(), BufferSize, Flags, FormatText);
  if (BufferSize == 0) {
    if (Written != 0) {
      std::abort();
    }
    return 0;
  }
  if (Written != (Needed < BufferSize - 1 ? Needed : BufferSize - 1)) {
    std::abort();
  }
  for (UINTN Index = 0; Index < Bytes; Index++) {
    if (Output[Written * Bytes + Index] != 0) {
      std::abort();
    }
  }
  return 0;
}
