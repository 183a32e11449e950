// The dump routines of the protocol name table: a short text, or with
// Verbose the protocol's contents built from the library's package strings.
#include "HandleParsingInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimpleTextOut.h>

using namespace handle_parsing;

namespace {

// Fixed texts are copied to pool so that a caller can release a dump routine's result in the same
// way, whether it is a short name or a built text.
CHAR16 *CopyText(CONST CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

// Looks the protocol up without taking ownership of it: the interface stays the firmware's and
// must not be released. NULL when the handle does not carry the protocol.
template <typename T>
T *OpenOn(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&Guid), &Interface, gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return static_cast<T *>(Interface);
}

// A text that grows by formatted package strings; a missing string or a
// failed growth drops all of it.
class DumpText {
 public:
  DumpText() = default;
  // Not copyable, since two objects holding the same Text_ would both release it.
  DumpText(const DumpText &) = delete;
  DumpText &operator=(const DumpText &) = delete;
  ~DumpText() {
    if (Text_ != nullptr) {
      ReleasePool(Text_);
    }
  }
  // Failure is permanent for the object, and later appends do nothing. Callers can therefore chain
  // appends unchecked and test this only to stop long loops early.
  bool Failed() const { return Failed_; }
  // Passes the text to the caller, who then releases it. After a failure it returns NULL and the
  // destructor disposes of what had been built, so no half-finished dump gets out.
  CHAR16 *Release() {
    if (Failed_) {
      return nullptr;
    }
    CHAR16 *Text = Text_;
    Text_ = nullptr;
    return Text;
  }
  // Takes over a text built elsewhere (NULL counts as failure).
  void Replace(CHAR16 *Text) {
    // The text held so far is not released here; it must have been removed with Take first.
    Text_ = Text;
    Failed_ = Failed_ || Text == nullptr;
  }
  // Unlike Release, this does not look at the failure flag. It lends the text out for work that is
  // finished with Replace.
  CHAR16 *Take() {
    CHAR16 *Text = Text_;
    Text_ = nullptr;
    return Text;
  }
  void AppendFormatV(CONST CHAR16 *Format, VA_LIST Args) {
    if (Failed_) {
      return;
    }
    // This is how a missing package string arrives from AppendString.
    if (Format == nullptr) {
      Failed_ = true;
      return;
    }
    // Builds a new text from the old one and the formatted addition, so the old one is released
    // only after this has succeeded. On the first append Text_ is still NULL.
    CHAR16 *Longer = ConcatFormatV(Text_, Format, Args);
    if (Longer == nullptr) {
      Failed_ = true;
      return;
    }
    if (Text_ != nullptr) {
      ReleasePool(Text_);
    }
    Text_ = Longer;
  }

 private:
  CHAR16 *Text_ = nullptr;
  bool Failed_ = false;
};

// The argument list is walked with VA_LIST, which needs the EFIAPI calling convention on a
// variadic function; the same goes for AppendString.
EFIAPI void Append(DumpText *Text, CONST CHAR16 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  Text->AppendFormatV(Format, Args);
  VA_END(Args);
}

// Id is a UINTN and not an EFI_STRING_ID because VA_START must not be given a parameter of a type
// that is promoted when passed. The arguments have to match the package string's format in number,
// order and width, which the compiler cannot check; hence the casts at the calls.
EFIAPI void AppendString(DumpText *Text, UINTN Id, ...) {
  // Holds the format until the text has been built, then releases it. A missing string gives NULL,
  // which marks the whole text as failed.
  PoolPointer<CHAR16> Format(PackageString((EFI_STRING_ID)Id));
  VA_LIST Args;
  VA_START(Args, Id);
  Text->AppendFormatV(Format.Get(), Args);
  VA_END(Args);
}

CHAR16 *DescribePathOf(EFI_HANDLE Handle, const EFI_GUID &Guid, BOOLEAN Verbose) {
  auto *Path = OpenOn<EFI_DEVICE_PATH_PROTOCOL>(Handle, Guid);
  if (Path == nullptr) {
    return nullptr;
  }
  // The path belongs to the protocol, so the text is made before the protocol is closed.
  CHAR16 *Text = ShortDevicePathText(Path, Verbose);
  gBS->CloseProtocol(Handle, const_cast<EFI_GUID *>(&Guid), gImageHandle, nullptr);
  return Text;
}

// A memory type's name, or its number when it has none.
struct TypeName {
  CHAR16 *Name;
  // Room for "0x", eight hex digits and the end mark, 11 characters at the most for a 32-bit type.
  CHAR16 Number[20];
  explicit TypeName(UINT32 Type) : Name(MemoryTypeName(Type)), Number{} {
    if (Name == nullptr) {
      StrFormat(Number, sizeof(Number), u"0x%x", (UINTN)Type);
    }
  }
  // Only the looked-up name is from pool; Number is part of the object.
  ~TypeName() {
    if (Name != nullptr) {
      ReleasePool(Name);
    }
  }
  // The result may point into this object, so the object must outlive its use. DescribeLoadedImage
  // keeps both of its objects as locals for that reason.
  CONST CHAR16 *Text() const { return Name != nullptr ? Name : Number; }
};

CONST CHAR16 *OrEmpty(CONST CHAR16 *Text) { return Text != nullptr ? Text : u""; }

}  // namespace

EFIAPI CHAR16 *DescribeDevicePath(EFI_HANDLE Handle, BOOLEAN Verbose) {
  return DescribePathOf(Handle, gEfiDevicePathProtocolGuid, Verbose);
}

EFIAPI CHAR16 *DescribeImageDevicePath(EFI_HANDLE Handle, BOOLEAN Verbose) {
  return DescribePathOf(Handle, gEfiLoadedImageDevicePathProtocolGuid, Verbose);
}

// There is no longer form, so Verbose makes no difference. The value is padded to eight hex
// digits: 0x20046 gives 0x00020046.
EFIAPI CHAR16 *DescribeSpecVersion(EFI_HANDLE Handle, BOOLEAN Verbose) {
  auto *Version = OpenOn<SupportedEfiSpecVersion>(Handle, kSupportedEfiSpecVersionGuid);
  if (Version == nullptr) {
    return nullptr;
  }
  // The size is in bytes, here and in StrFormat: 60 bytes are 30 characters, and the text needs 11
  // with its end mark.
  auto *Text = static_cast<CHAR16 *>(AllocateClearedPool(60));
  if (Text != nullptr) {
    StrFormat(Text, 60, u"0x%08x", (UINTN)Version->FirmwareVersion);
  }
  return Text;
}

// The verbose text starts with the image's name if one can be read from its firmware volume,
// followed by the fields of the protocol. Failing to find a name only leaves that line out.
EFIAPI CHAR16 *DescribeLoadedImage(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return CopyText(u"LoadedImage");
  }
  auto *Image = OpenOn<EFI_LOADED_IMAGE_PROTOCOL>(Handle, gEfiLoadedImageProtocolGuid);
  if (Image == nullptr) {
    return nullptr;
  }
  DumpText Text;
  // An image from a firmware volume is named by its user-interface section.
  const EFI_GUID *FileName = Image->FilePath != nullptr
                                 ? GetFirmwareFileNodeGuid((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Image->FilePath)
                                 : nullptr;
  // Reading the name takes both the file's GUID from the path and the volume on the image's device
  // handle; an image loaded from elsewhere lacks one of them.
  auto *Volume = FileName != nullptr && Image->DeviceHandle != nullptr
                     ? OpenOn<FirmwareVolume2Protocol>(Image->DeviceHandle, kFirmwareVolume2Guid)
                     : nullptr;
  if (Volume != nullptr) {
    VOID *Section = nullptr;
    UINTN SectionSize = 0;
    UINT32 Authentication = 0;
    // Section is NULL on entry, so the volume allocates the buffer, and it is released once the
    // name has been formatted. Instance 0 asks for the first such section in the file.
    if (!EFI_ERROR(Volume->ReadSection(Volume, FileName, 0x15, 0, &Section, &SectionSize, &Authentication)) &&
        Section != nullptr) {
      AppendString(&Text, kStrLoadedImageName, (CHAR16 *)Section);
      ReleasePool(Section);
    }
  }
  // Path, Code and Data are locals because their texts are passed by pointer and must last until
  // the append below is done.
  PoolPointer<CHAR16> Path(FormatDevicePathText(Image->FilePath, TRUE, TRUE));
  TypeName Code(Image->ImageCodeType);
  TypeName Data(Image->ImageDataType);
  AppendString(&Text, kStrLoadedImageMain, (UINTN)Image->Revision, Image->ParentHandle, Image->SystemTable,
               Image->DeviceHandle, OrEmpty(Path.Get()), (UINTN)Image->LoadOptionsSize, Image->LoadOptions,
               Image->ImageBase, Image->ImageSize, Code.Text(), Data.Text(), (VOID *)Image->Unload);
  return Text.Release();
}

// There is no short text for this protocol, so NULL comes back unless Verbose is set. The verbose
// text is a header and one line per mode, written into a single buffer whose size is fixed in
// advance, not through DumpText.
EFIAPI CHAR16 *DescribeTextOutModes(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Out = OpenOn<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Handle, gEfiSimpleTextOutProtocolGuid);
  // A negative MaxMode would turn into a huge size in the unsigned arithmetic below. 0 is accepted
  // and gives just the header.
  if (Out == nullptr || Out->Mode == nullptr || Out->Mode->MaxMode < 0) {
    return nullptr;
  }
  // Allows 80 bytes, or 40 characters, for the header and for each mode; three modes make 4 * 80 =
  // 320 bytes. Longer package strings need a larger allowance, or the text is cut short.
  UINTN Size = ((UINTN)Out->Mode->MaxMode + 1) * 80;
  PoolPointer<CHAR16> Header(PackageString(kStrTextOutHeader));
  PoolPointer<CHAR16> Line(PackageString(kStrTextOutMode));
  auto *Text = static_cast<CHAR16 *>(AllocateClearedPool(Size));
  if (!Header || !Line || Text == nullptr) {
    if (Text != nullptr) {
      ReleasePool(Text);
    }
    return nullptr;
  }
  UINTN Used = StrFormat(Text, Size, Header.Get(), (UINTN)Out, (UINTN)Out->Mode->Attribute);
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (EFI_ERROR(Out->QueryMode(Out, (UINTN)Mode, &Columns, &Rows))) {
      // A mode that cannot be queried keeps its line and shows all-ones values for its size.
      Columns = (UINTN)-1;
      Rows = (UINTN)-1;
    }
    // Used counts characters while Size counts bytes. With 30 characters written into 320 bytes,
    // 260 bytes are left.
    UINTN Left = Size - Used * sizeof(CHAR16);
    // The current mode is marked with an asterisk. Each write starts on the end mark of the one
    // before, because the returned count does not include it.
    Used += StrFormat(Text + Used, Left, Line.Get(), (UINTN)(Mode == Out->Mode->Mode ? u'*' : u' '), (UINTN)Mode,
                      Columns, Rows);
  }
  return Text;
}

EFIAPI CHAR16 *DescribeGraphicsOutput(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return CopyText(u"GraphicsOutput");
  }
  auto *Gop = OpenOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(Handle, gEfiGraphicsOutputProtocolGuid);
  if (Gop == nullptr || Gop->Mode == nullptr || Gop->Mode->Info == nullptr) {
    return nullptr;
  }
  // Indexed by the PixelFormat value, so the order must follow that enumeration. A value outside
  // the table is shown as an empty name.
  static constexpr const CHAR16 *kFormats[] = {u"PixelRedGreenBlueReserved8BitPerColor",
                                               u"PixelBlueGreenRedReserved8BitPerColor", u"PixelBitMask",
                                               u"PixelBltOnly", u"PixelFormatMax"};
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Gop->Mode;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = Mode->Info;
  // The masks mean something only for PixelBitMask; for the other formats zeros are printed
  // instead of whatever the fields hold.
  bool Masks = Info->PixelFormat == PixelBitMask;
  CONST CHAR16 *FormatName = (UINTN)Info->PixelFormat < ARRAY_SIZE(kFormats) ? kFormats[Info->PixelFormat] : u"";
  DumpText Text;
  AppendString(&Text, kStrGopMain, (UINTN)Mode->MaxMode, (UINTN)Mode->Mode, (UINT64)Mode->FrameBufferBase,
               (UINT64)Mode->FrameBufferSize, (UINT64)Mode->SizeOfInfo, (UINTN)Info->Version,
               (UINTN)Info->HorizontalResolution, (UINTN)Info->VerticalResolution, FormatName,
               (UINTN)Info->PixelsPerScanLine, (UINTN)(Masks ? Info->PixelInformation.RedMask : 0),
               (UINTN)(Masks ? Info->PixelInformation.GreenMask : 0),
               (UINTN)(Masks ? Info->PixelInformation.BlueMask : 0));
  AppendString(&Text, kStrGopResolutionList);
  for (UINT32 Number = 0; Number < Mode->MaxMode && !Text.Failed(); Number++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *ModeInfo = nullptr;
    // A mode that cannot be queried is left out, so the printed numbers may have gaps. The
    // information block is allocated by the call and released in each round.
    if (EFI_ERROR(Gop->QueryMode(Gop, Number, &InfoSize, &ModeInfo)) || ModeInfo == nullptr) {
      continue;
    }
    AppendString(&Text, kStrGopResolution, (UINTN)Number, (UINTN)ModeInfo->HorizontalResolution,
                 (UINTN)ModeInfo->VerticalResolution);
    ReleasePool(ModeInfo);
  }
  return Text.Release();
}

namespace {

// Serves both EDID protocols, which differ only in GUID, short name and string ids. It prints the
// size and, if there are data, a title and the bytes as hex rows.
CHAR16 *DescribeEdid(EFI_HANDLE Handle, BOOLEAN Verbose, const EFI_GUID &Guid, CONST CHAR16 *Short,
                     EFI_STRING_ID SizeString, EFI_STRING_ID DataString) {
  if (!Verbose) {
    return CopyText(Short);
  }
  auto *Edid = OpenOn<EdidProtocol>(Handle, Guid);
  if (Edid == nullptr) {
    return nullptr;
  }
  DumpText Text;
  AppendString(&Text, SizeString, (UINTN)Edid->SizeOfEdid);
  if (Edid->SizeOfEdid != 0 && Edid->Edid != nullptr) {
    AppendString(&Text, DataString);
    if (!Text.Failed()) {
      // Take empties the builder first, so that it holds no pointer to the text while
      // AppendHexRows works on it. Replace then stores the result, and a NULL result marks the
      // text as failed.
      Text.Replace(AppendHexRows(Text.Take(), Edid->SizeOfEdid, Edid->Edid));
    }
  }
  return Text.Release();
}

}  // namespace

EFIAPI CHAR16 *DescribeEdidDiscovered(EFI_HANDLE Handle, BOOLEAN Verbose) {
  return DescribeEdid(Handle, Verbose, kEdidDiscoveredGuid, u"EDIDDiscovered", kStrEdidDiscoveredSize,
                      kStrEdidDiscoveredData);
}

EFIAPI CHAR16 *DescribeEdidActive(EFI_HANDLE Handle, BOOLEAN Verbose) {
  return DescribeEdid(Handle, Verbose, kEdidActiveGuid, u"EDIDActive", kStrEdidActiveSize, kStrEdidActiveData);
}

// Prints the bridge's parent and segment, then its attributes and its resource ranges. The last
// two depend on calls to the bridge, and a call that fails drops its own part but not the rest.
EFIAPI CHAR16 *DescribePciRootBridge(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return CopyText(u"PciRootBridgeIo");
  }
  auto *Bridge = OpenOn<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(Handle, gEfiPciRootBridgeIoProtocolGuid);
  if (Bridge == nullptr) {
    return nullptr;
  }
  DumpText Text;
  Append(&Text, u"\r\n");
  AppendString(&Text, kStrPciRbParentHandle, Bridge->ParentHandle);
  AppendString(&Text, kStrPciRbSegment, (UINTN)Bridge->SegmentNumber);
  UINT64 Supports = 0;
  UINT64 Attributes = 0;
  if (!EFI_ERROR(Bridge->GetAttributes(Bridge, &Supports, &Attributes))) {
    AppendString(&Text, kStrPciRbAttributes, Attributes);
    AppendString(&Text, kStrPciRbSupports, Supports);
  }
  VOID *Resources = nullptr;
  if (!EFI_ERROR(Bridge->Configuration(Bridge, &Resources)) && Resources != nullptr) {
    AppendString(&Text, kStrPciRbTitle);
    // ACPI QWORD address space descriptors, up to the first other tag.
    for (const UINT8 *Descriptor = static_cast<const UINT8 *>(Resources); Descriptor[0] == 0x8A && !Text.Failed();
         Descriptor += 46) {
      // Byte 3 is the resource type. A type without a label here still gets its range printed by
      // the line after the switch.
      switch (Descriptor[3]) {
        case 2: AppendString(&Text, kStrPciRbBus); break;
        case 0: AppendString(&Text, kStrPciRbMemory); break;
        case 1: AppendString(&Text, kStrPciRbIo); break;
        default: break;
      }
      UINT64 Granularity = 0;
      UINT64 Minimum = 0;
      UINT64 Maximum = 0;
      // The 64-bit fields start at bytes 6, 14 and 22 of a 46-byte descriptor and so are not
      // aligned; they are copied out rather than read through a UINT64 pointer.
      CopyBytes(&Granularity, Descriptor + 6, sizeof(UINT64));
      CopyBytes(&Minimum, Descriptor + 14, sizeof(UINT64));
      CopyBytes(&Maximum, Descriptor + 22, sizeof(UINT64));
      // The doubled percent signs leave %H and %N in the finished text, as highlighting marks for
      // the Shell's printing to act on.
      Append(&Text, u"%%H%02x    %016lx  %016lx  %02x%%N\r\n", (UINTN)Descriptor[5], Minimum, Maximum, Granularity);
    }
  }
  return Text.Release();
}

// Fetches the image descriptors in two calls, prints the package data, then one block per
// descriptor in the layout of its version, and last a note if image ids repeat. NULL if the
// descriptors cannot be read or their version is above 3.
EFIAPI CHAR16 *DescribeFirmwareManagement(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return CopyText(u"FirmwareManagement");
  }
  auto *Fmp = OpenOn<FirmwareManagementProtocol>(Handle, kFirmwareManagementGuid);
  if (Fmp == nullptr) {
    return nullptr;
  }
  // A size of 1 with no buffer cannot hold a descriptor, so the first call is expected to answer
  // EFI_BUFFER_TOO_SMALL and put the needed size here.
  UINTN InfoSize = 1;
  UINT32 Version = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageName = nullptr;
  EFI_STATUS Status = Fmp->GetImageInfo(Fmp, &InfoSize, nullptr, &Version, &Count, &DescriptorSize, &PackageVersion,
                                        &PackageName);
  PoolPointer<UINT8> Info;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info.Reset(static_cast<UINT8 *>(AllocateClearedPool(InfoSize)));
    if (Info) {
      Status = Fmp->GetImageInfo(Fmp, &InfoSize, reinterpret_cast<FirmwareImageDescriptor *>(Info.Get()), &Version,
                                 &Count, &DescriptorSize, &PackageVersion, &PackageName);
    }
  }
  PoolPointer<CHAR16> OwnedPackageName(PackageName);
  // Info stays empty if the first call gave any other answer or the allocation failed, and both
  // end here. Above version 3 the descriptor's layout is unknown, so nothing is printed.
  if (EFI_ERROR(Status) || !Info || Version > 3) {
    return nullptr;
  }
  DumpText Text;
  AppendString(&Text, kStrFmpImageInfoSize, (UINT64)InfoSize);
  AppendString(&Text, kStrFmpDescriptorVersion, (UINTN)Version);
  AppendString(&Text, kStrFmpDescriptorCount, (UINTN)Count);
  AppendString(&Text, kStrFmpDescriptorSize, (UINT64)DescriptorSize);
  AppendString(&Text, kStrFmpPackageVersion, (UINTN)PackageVersion);
  AppendString(&Text, kStrFmpPackageVersionName, OrEmpty(PackageName));
  // The structure has the 112 bytes of version 3, so plain array indexing would miss the second
  // descriptor of an older version. For version 2 and an InfoSize of 192, the descriptors start at
  // 0 and 96, and at most 192 / 96 = 2 are shown.
  UINTN Stride = Version == 3 ? 112 : Version == 2 ? 96 : 88;
  EFI_STRING_ID Block = Version == 3 ? kStrFmpImageInfoV3 : Version == 2 ? kStrFmpImageInfoV2 : kStrFmpImageInfoV1;
  // Only the descriptors that the buffer really holds.
  UINTN Shown = MIN((UINTN)Count, InfoSize / Stride);
  // Descriptors must be reached through this helper, as it applies the stride. For versions 1 and
  // 2 the members past the stride belong to the next descriptor or lie beyond the buffer.
  auto DescriptorAt = [&](UINTN Index) {
    return reinterpret_cast<const FirmwareImageDescriptor *>(Info.Get() + Index * Stride);
  };
  for (UINTN Index = 0; Index < Shown && !Text.Failed(); Index++) {
    const FirmwareImageDescriptor *Descriptor = DescriptorAt(Index);
    // Large enough for all five names at once: with the brackets they come to 156 characters.
    CHAR16 Attributes[256] = {};
    if (Descriptor->AttributesSupported == 0) {
      StrCopyS(Attributes, ARRAY_SIZE(Attributes), u"None");
    } else {
      static constexpr const CHAR16 *kBits[] = {u" IMAGE_ATTRIBUTE_IMAGE_UPDATABLE", u" IMAGE_ATTRIBUTE_RESET_REQUIRED",
                                                u" IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED",
                                                u" IMAGE_ATTRIBUTE_IN_USE", u" IMAGE_ATTRIBUTE_UEFI_IMAGE"};
      StrCopyS(Attributes, ARRAY_SIZE(Attributes), u"(");
      for (UINTN Bit = 0; Bit < ARRAY_SIZE(kBits); Bit++) {
        // Lists the attributes that are set, while "None" above depends on those supported. A
        // setting of 5 has bits 0 and 2 and gives the updatable and the authentication names; a
        // setting of 0 gives "( )".
        if ((Descriptor->AttributesSetting & (1ULL << Bit)) != 0) {
          StrAppendS(Attributes, ARRAY_SIZE(Attributes), kBits[Bit]);
        }
      }
      StrAppendS(Attributes, ARRAY_SIZE(Attributes), u" )");
    }
    // Fields the descriptor's version does not have are read as 0.
    bool HasV2 = Version >= 2;
    // Checked before each read below, because an older descriptor ends before these members.
    bool HasV3 = Version >= 3;
    AppendString(&Text, Block, Index, (UINTN)Descriptor->ImageIndex, &Descriptor->ImageTypeId, Descriptor->ImageId,
                 OrEmpty(Descriptor->ImageIdName), (UINTN)Descriptor->Version, OrEmpty(Descriptor->VersionName),
                 (UINT64)Descriptor->Size, Descriptor->AttributesSupported, Attributes, Descriptor->Compatibilities,
                 (UINTN)(HasV2 ? Descriptor->LowestSupportedImageVersion : 0),
                 (UINTN)(HasV3 ? Descriptor->LastAttemptVersion : 0),
                 (UINTN)(HasV3 ? Descriptor->LastAttemptStatus : 0), HasV3 ? Descriptor->HardwareInstance : 0);
  }
  // Counts the descriptors with a nonzero ImageIndex. If there are none, the search for repeated
  // ids is skipped.
  UINTN Indexed = 0;
  for (UINTN Index = 0; Index < Shown; Index++) {
    Indexed += DescriptorAt(Index)->ImageIndex != 0 ? 1 : 0;
  }
  bool Repeated = false;
  for (UINTN First = 0; Indexed != 0 && First < Shown && !Repeated; First++) {
    for (UINTN Second = First + 1; Second < Shown && !Repeated; Second++) {
      // Compares each pair once, and the first match ends both loops, so the note appears at most
      // once however many ids repeat.
      Repeated = DescriptorAt(First)->ImageId == DescriptorAt(Second)->ImageId;
    }
  }
  if (Repeated) {
    AppendString(&Text, kStrFmpIdNotUnique);
  }
  return Text.Release();
}

// Lists the information types the adapter supports, each with its GUID, a name and its decoded
// contents. Errors from the adapter become lines of the text, so NULL is left for a missing
// protocol or a failed text.
EFIAPI CHAR16 *DescribeAdapterInfo(EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return CopyText(u"AdapterInfo");
  }
  auto *Adapter = OpenOn<AdapterInfoProtocol>(Handle, kAdapterInfoGuid);
  if (Adapter == nullptr) {
    return nullptr;
  }
  EFI_GUID *Types = nullptr;
  UINTN TypeCount = 0;
  EFI_STATUS Status = Adapter->GetSupportedTypes(Adapter, &Types, &TypeCount);
  DumpText Text;
  if (EFI_ERROR(Status)) {
    AppendString(&Text, kStrAdapterNoTypes, Status);
    return Text.Release();
  }
  PoolPointer<EFI_GUID> OwnedTypes(Types);
  AppendString(&Text, kStrAdapterTypesTitle);
  for (UINTN Index = 0; Index < TypeCount && Types != nullptr && !Text.Failed(); Index++) {
    EFI_GUID *Type = &Types[Index];
    AppendString(&Text, kStrAdapterGuid, Index + 1, Type);
    // The position in this table is the number tested as Known below, from 0 for the media state
    // to 3 for the IPv6 support. Moving an entry means changing those tests too.
    static constexpr struct {
      const EFI_GUID *Guid;
      const CHAR16 *Name;
    } kKnown[] = {{&kAdapterInfoMediaStateGuid, u"gEfiAdapterInfoMediaStateGuid"},
                  {&kAdapterInfoNetworkBootGuid, u"gEfiAdapterInfoNetworkBootGuid"},
                  {&kAdapterInfoSanMacAddressGuid, u"gEfiAdapterInfoSanMacAddressGuid"},
                  {&kAdapterInfoUndiIpv6SupportGuid, u"gEfiAdapterInfoUndiIpv6SupportGuid"}};
    // The table size stands for "not in the table".
    UINTN Known = ARRAY_SIZE(kKnown);
    for (UINTN Which = 0; Which < ARRAY_SIZE(kKnown); Which++) {
      if (CompareGuid(Type, kKnown[Which].Guid)) {
        Known = Which;
      }
    }
    // Only a type missing from the table is looked up among the protocol names. That name comes
    // from pool, so its owner must last until the name has been appended.
    PoolPointer<CHAR16> TableName(Known == ARRAY_SIZE(kKnown) ? LookupProtocolNameByGuid(Type, nullptr) : nullptr);
    CONST CHAR16 *Name = Known < ARRAY_SIZE(kKnown) ? kKnown[Known].Name
                         : TableName                 ? TableName.Get()
                                                     : u"UnknownInfoType";
    AppendString(&Text, kStrAdapterGuidName, Name);
    VOID *Block = nullptr;
    UINTN BlockSize = 0;
    Status = Adapter->GetInformation(Adapter, Type, &Block, &BlockSize);
    // Takes ownership before the status is looked at, so a block is released whatever the call
    // returned.
    PoolPointer<UINT8> OwnedBlock(static_cast<UINT8 *>(Block));
    const UINT8 *Bytes = OwnedBlock.Get();
    if (EFI_ERROR(Status) || Bytes == nullptr) {
      // A call that succeeds without delivering a block is reported as EFI_NOT_FOUND.
      AppendString(&Text, kStrAdapterNoInfo, EFI_ERROR(Status) ? Status : EFI_NOT_FOUND);
    } else if (Known == 0 && BlockSize >= sizeof(EFI_STATUS)) {
      EFI_STATUS MediaState = 0;
      // Copied, since the block is handled as plain bytes with no alignment assumed.
      CopyBytes(&MediaState, Bytes, sizeof(MediaState));
      AppendString(&Text, kStrAdapterMediaState, MediaState, MediaState);
    } else if (Known == 1 && BlockSize >= 8) {
      // Reads bytes 0 to 7, which is why the branch asks for at least 8; the other branches check
      // their own sizes in the same way.
      AppendString(&Text, kStrAdapterNetworkBoot, (UINTN)Bytes[0], (UINTN)Bytes[1], (UINTN)Bytes[2],
                   (UINTN)Bytes[3], (UINTN)Bytes[4], (UINTN)Bytes[5], (UINTN)Bytes[6], (UINTN)Bytes[7]);
    } else if (Known == 2 && BlockSize >= 6) {
      AppendString(&Text, kStrAdapterSanMac, (UINTN)Bytes[0], (UINTN)Bytes[1], (UINTN)Bytes[2], (UINTN)Bytes[3],
                   (UINTN)Bytes[4], (UINTN)Bytes[5]);
    } else if (Known == 3 && BlockSize >= 1) {
      AppendString(&Text, kStrAdapterUndiIpv6, (UINTN)Bytes[0]);
    } else {
      // Reached by types that are not in the table and also by known types whose block is too
      // short to decode.
      AppendString(&Text, kStrAdapterUnknownType, Type);
    }
  }
  return Text.Release();
}
