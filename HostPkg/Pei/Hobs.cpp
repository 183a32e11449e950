// The HOB list as text, one line per HOB, and the configuration values, a
// line per token, for the DXE loader stand-in: the lines that QEMU's DXE
// loader writes to the debug port.
#include "HostPeiInternal.h"

#include <Guid/StatusCodeRouting.h>
#include <Ppi/PcdToken.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

// Turns the HOB list and the PCD database's values into text. FormatHobList steps through the list
// by the HOBs' lengths, copies a HOB of a known type into a local structure and adds its line; a
// status code log goes on to FormatStatusCodeLog for lines of its own. FormatConfigurationValues
// instead asks the PCD PPI for one token after another. Formatted pieces pass through a 256-byte
// buffer here, so a longer one is cut at 255 characters.
std::string Format(const char *Pattern, auto... Values) {
  char Line[256];
  std::snprintf(Line, sizeof Line, Pattern, Values...);
  return Line;
}

std::string GuidText(const EFI_GUID &G) {
  return Format("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3, G.Data4[0],
                G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
}

// The status code log's records, oldest first, a line each after a line
// that says how far the ring went.
std::string FormatStatusCodeLog(const uint8_t *Data) {
  // The whole structure is copied, so the caller must have checked that the HOB holds that many
  // bytes, as FormatHobList does.
  STATUS_CODE_LOG Log;
  std::memcpy(&Log, Data, sizeof Log);
  // The capacity comes from the HOB's data, so it is limited to the size of the Records array
  // before it serves as a bound for indexes.
  uint32_t Capacity = Log.RecordCapacity < STATUS_CODE_LOG_CAPACITY ? Log.RecordCapacity : STATUS_CODE_LOG_CAPACITY;
  std::string Text = Format("\n  status code log: wrapped %u times, next record %u of %u", Log.LogSequence,
                            Log.NextRecord, Log.RecordCapacity);
  // After a wrap the oldest record is the one due to be overwritten next. With a capacity of 4 and
  // NextRecord 2, a wrapped log is read as 2, 3, 0, 1, and one that has not wrapped as 0, 1.
  uint32_t First = Log.LogSequence != 0 && Log.NextRecord < Capacity ? Log.NextRecord : 0;
  uint32_t Count = Log.LogSequence != 0 ? Capacity : (Log.NextRecord < Capacity ? Log.NextRecord : Capacity);
  for (uint32_t I = 0; I < Count; I++) {
    // A capacity of 0 makes Count 0 as well, so the remainder is never taken by zero.
    const STATUS_CODE_LOG_RECORD &R = Log.Records[(First + I) % Capacity];
    Text += Format("\n  type 0x%08X value 0x%08X instance %u", R.CodeType, R.Value, R.Instance);
  }
  return Text;
}

// A list longer than this is taken to be broken.
constexpr size_t kMaxHobs = 100000;

}  // namespace

// A null list gives an empty text. The walk stops at the end-of-list HOB, at a length too small to
// step over, or after kMaxHobs entries.
std::string FormatHobList(const void *HobList) {
  std::string Text;
  const auto *Raw = static_cast<const uint8_t *>(HobList);
  for (size_t Count = 0; Raw != nullptr && Count < kMaxHobs; Count++) {
    EFI_HOB_GENERIC_HEADER Header;
    std::memcpy(&Header, Raw, sizeof Header);
    Text += Format("0x%08" PRIXPTR " ", reinterpret_cast<uintptr_t>(Raw));
    switch (Header.HobType) {
      case EFI_HOB_TYPE_HANDOFF: {
        EFI_HOB_HANDOFF_INFO_TABLE H;
        std::memcpy(&H, Raw, sizeof H);
        Text += Format("handoff: version %u, boot mode 0x%X, memory 0x%" PRIX64 "-0x%" PRIX64
                       ", free 0x%" PRIX64 "-0x%" PRIX64 ", end of list 0x%" PRIX64,
                       H.Version, H.BootMode, H.EfiMemoryBottom, H.EfiMemoryTop, H.EfiFreeMemoryBottom,
                       H.EfiFreeMemoryTop, H.EfiEndOfHobList);
        break;
      }
      case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
        EFI_HOB_MEMORY_ALLOCATION H;
        std::memcpy(&H, Raw, sizeof H);
        Text += Format("memory allocation: 0x%" PRIX64 " length 0x%" PRIX64 " type %u", H.AllocDescriptor.MemoryBaseAddress,
                       H.AllocDescriptor.MemoryLength, static_cast<unsigned>(H.AllocDescriptor.MemoryType));
        Text += " name " + GuidText(H.AllocDescriptor.Name);
        break;
      }
      case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
        EFI_HOB_RESOURCE_DESCRIPTOR H;
        std::memcpy(&H, Raw, sizeof H);
        Text += Format("resource: type %u attributes 0x%X 0x%" PRIX64 " length 0x%" PRIX64, H.ResourceType,
                       H.ResourceAttribute, H.PhysicalStart, H.ResourceLength);
        break;
      }
      case EFI_HOB_TYPE_GUID_EXTENSION: {
        EFI_HOB_GUID_TYPE H;
        std::memcpy(&H, Raw, sizeof H);
        // HobLength counts the 8-byte header and the 16-byte GUID too, so a HOB of length 40 is
        // shown with 16 bytes of data.
        Text += "GUID " + GuidText(H.Name) + Format(", %u bytes", Header.HobLength - unsigned(sizeof H));
        // The GUID alone does not prove that a full log follows; a shorter HOB keeps just its GUID
        // line.
        if (std::memcmp(&H.Name, &gStatusCodeLogGuid, sizeof(EFI_GUID)) == 0 &&
            Header.HobLength >= sizeof H + sizeof(STATUS_CODE_LOG)) {
          Text += FormatStatusCodeLog(Raw + sizeof H);
        }
        break;
      }
      case EFI_HOB_TYPE_FV: {
        EFI_HOB_FIRMWARE_VOLUME H;
        std::memcpy(&H, Raw, sizeof H);
        Text += Format("firmware volume: 0x%" PRIX64 " length 0x%" PRIX64, H.BaseAddress, H.Length);
        break;
      }
      case EFI_HOB_TYPE_FV2: {
        EFI_HOB_FIRMWARE_VOLUME2 H;
        std::memcpy(&H, Raw, sizeof H);
        Text += Format("firmware volume 2: 0x%" PRIX64 " length 0x%" PRIX64, H.BaseAddress, H.Length);
        Text += " volume " + GuidText(H.FvName) + " file " + GuidText(H.FileName);
        break;
      }
      case EFI_HOB_TYPE_CPU: {
        EFI_HOB_CPU H;
        std::memcpy(&H, Raw, sizeof H);
        Text += Format("CPU: memory space %u bits, I/O space %u bits", H.SizeOfMemorySpace, H.SizeOfIoSpace);
        break;
      }
      case EFI_HOB_TYPE_MEMORY_POOL:
        Text += Format("memory pool: %u bytes", Header.HobLength - 8u);
        break;
      case EFI_HOB_TYPE_END_OF_HOB_LIST:
        Text += "end of list\n";
        return Text;
      default:
        Text += Format("type 0x%04X, %u bytes", Header.HobType, Header.HobLength);
        break;
    }
    Text += '\n';
    // Any length below the 8-byte header stops the walk, since a step of 0 would read the same HOB
    // again and a short one would land inside it.
    if (Header.HobLength < sizeof Header) {
      Text += "(a HOB of length 0 ends the walk)\n";
      break;
    }
    Raw += Header.HobLength;
  }
  return Text;
}

std::string FormatConfigurationValues(const EFI_PEI_SERVICES **PeiServices) {
  PCD_TOKEN_PPI *Pcd = nullptr;
  if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&Pcd)))) {
    return "configuration values: no database\n";
  }
  // The getters are checked once, up front, so that the loop can pick one by size without further
  // tests.
  if (Pcd->GetNextToken == nullptr || Pcd->GetSize == nullptr || Pcd->Get8 == nullptr || Pcd->Get16 == nullptr ||
      Pcd->Get32 == nullptr || Pcd->Get64 == nullptr) {
    return "configuration values: the database's PPI lacks a member it needs\n";
  }
  std::string Text = "configuration values:\n";
  UINTN Token = 0;
  // Token 0 asks for the first token, and getting 0 back means that there are no more. The null
  // GUID selects the token space that has no GUID of its own.
  while (!EFI_ERROR(Pcd->GetNextToken(nullptr, &Token)) && Token != 0) {
    const UINTN Size = Pcd->GetSize(Token);
    uint64_t Value = 0;
    switch (Size) {
      case 1: Value = Pcd->Get8(Token); break;
      case 2: Value = Pcd->Get16(Token); break;
      case 4: Value = Pcd->Get32(Token); break;
      case 8: Value = Pcd->Get64(Token); break;
      default:
        Text += Format("  %u: %u bytes\n", static_cast<uint32_t>(Token), static_cast<uint32_t>(Size));
        // This continues the while loop, not the switch, so a value of another size gets its
        // number and size but no value line.
        continue;
    }
    Text += Format("  %u: 0x%" PRIX64 " (%u bytes)\n", static_cast<uint32_t>(Token), Value, static_cast<uint32_t>(Size));
  }
  return Text;
}

}  // namespace host
