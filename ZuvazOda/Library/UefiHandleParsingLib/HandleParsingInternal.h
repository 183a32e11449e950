// What the parts of the handle parsing library share: the GUIDs of the
// protocols it knows that no public header here declares, and the layouts
// of the protocols its dump routines read (from the UEFI and PI
// specifications).
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>

namespace handle_parsing {

// Driver configuration, driver diagnostics and component name come in an older and a newer
// protocol. ProtocolRole gives both generations the same role bit, so a driver that carries just
// one of the two is still classified.
inline constexpr EFI_GUID kDriverConfigurationGuid = {
    0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kDriverConfiguration2Guid = {
    0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};
inline constexpr EFI_GUID kDriverDiagnosticsGuid = {
    0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kDriverDiagnostics2Guid = {
    0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};
inline constexpr EFI_GUID kFirmwareVolume2Guid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};
inline constexpr EFI_GUID kEdidDiscoveredGuid = {
    0x1C0C34F6, 0xD380, 0x41FA, {0xA0, 0x49, 0x8A, 0xD0, 0x6C, 0x1A, 0x66, 0xAA}};
inline constexpr EFI_GUID kEdidActiveGuid = {
    0xBD8C1056, 0x9F36, 0x44EC, {0x92, 0xA8, 0xA6, 0x33, 0x7F, 0x81, 0x79, 0x86}};
inline constexpr EFI_GUID kSupportedEfiSpecVersionGuid = {
    0x5C198761, 0x16A8, 0x4E69, {0x97, 0x2C, 0x89, 0xD6, 0x79, 0x54, 0xF8, 0x1D}};
inline constexpr EFI_GUID kFirmwareManagementGuid = {
    0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}};
inline constexpr EFI_GUID kAdapterInfoGuid = {
    0xE5DD1403, 0xD622, 0xC24E, {0x84, 0x88, 0xC7, 0x1B, 0x17, 0xF5, 0xE8, 0x02}};
// This GUID and the three after it name kinds of adapter information, not protocols on a handle.
// DescribeAdapterInfo compares them with what GetSupportedTypes returns and hands the matching
// type to GetInformation.
inline constexpr EFI_GUID kAdapterInfoMediaStateGuid = {
    0xD7C74207, 0xA831, 0x4A26, {0xB1, 0xF5, 0xD1, 0x93, 0x06, 0x5C, 0xE8, 0xB6}};
inline constexpr EFI_GUID kAdapterInfoNetworkBootGuid = {
    0x1FBD2960, 0x4130, 0x41E5, {0x94, 0xAC, 0xD2, 0xCF, 0x03, 0x7F, 0xB3, 0x7C}};
inline constexpr EFI_GUID kAdapterInfoSanMacAddressGuid = {
    0x114DA5EF, 0x2CF1, 0x4E12, {0x9B, 0xBB, 0xC4, 0x70, 0xB5, 0x52, 0x05, 0xD9}};
inline constexpr EFI_GUID kAdapterInfoUndiIpv6SupportGuid = {
    0x4BD56BE3, 0x4975, 0x4D8A, {0xA0, 0xAD, 0xC4, 0x91, 0x20, 0x4B, 0x5D, 0x4D}};
// The package list of the library's strings.
inline constexpr EFI_GUID kHandleParsingPackageListGuid = {
    0xB8969637, 0x81DE, 0x43AF, {0xBC, 0x9A, 0x24, 0xD9, 0x89, 0x13, 0xF2, 0xF6}};

// The driver's supported-version record.
struct SupportedEfiSpecVersion {
  // The dump does not read the length; it is here to keep FirmwareVersion at byte 4.
  UINT32 Length;
  UINT32 FirmwareVersion;
};

// The EDID discovered and active protocols share one layout.
struct EdidProtocol {
  // DescribeEdid prints the hex rows only when this is not 0 and Edid is not NULL; otherwise the
  // size line stands alone.
  UINT32 SizeOfEdid;
  UINT8  *Edid;
};

// Firmware management: the image descriptor (version 3 layout; versions 1
// and 2 end earlier) and the first member of the protocol.
struct FirmwareImageDescriptor {
  // One byte, then padding: the members up to ImageTypeId fill the first 24 bytes, so ImageId
  // starts at byte 24. Reordering or packing the members breaks the size checks below.
  UINT8    ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64   ImageId;
  CHAR16   *ImageIdName;
  UINT32   Version;
  CHAR16   *VersionName;
  UINTN    Size;
  UINT64   AttributesSupported;
  UINT64   AttributesSetting;
  UINT64   Compatibilities;
  // Version 2 adds these 4 bytes at offset 88 and ends at 92, which alignment to 8 rounds up to
  // 96. With 88 for version 1 and 112 for version 3, these are the strides
  // DescribeFirmwareManagement walks by.
  UINT32   LowestSupportedImageVersion;   // version 2 on
  UINT32   LastAttemptVersion;            // version 3 on
  UINT32   LastAttemptStatus;
  // Aligned to 8, so it sits at 104 and not at 100, and the structure ends at 112.
  UINT64   HardwareInstance;
};
static_assert(__builtin_offsetof(FirmwareImageDescriptor, LowestSupportedImageVersion) == 88, "version 1 size");
static_assert(sizeof(FirmwareImageDescriptor) == 112, "version 3 size");

// Declared ahead because the function type takes a pointer to the protocol whose first member is
// that same function type.
struct FirmwareManagementProtocol;
// Meant to be called twice: first without a buffer to learn ImageInfoSize, then with a buffer of
// that size. DescriptorVersion says which layout the returned descriptors have, so the buffer must
// not be indexed as an array of FirmwareImageDescriptor before it is checked.
typedef EFI_STATUS(EFIAPI *FirmwareManagementGetImageInfo)(FirmwareManagementProtocol *This, UINTN *ImageInfoSize,
                                                           FirmwareImageDescriptor *ImageInfo,
                                                           UINT32 *DescriptorVersion, UINT8 *DescriptorCount,
                                                           UINTN *DescriptorSize, UINT32 *PackageVersion,
                                                           CHAR16 **PackageVersionName);
struct FirmwareManagementProtocol {
  FirmwareManagementGetImageInfo GetImageInfo;
  // Placeholders for the later members, which the library does not call.
  VOID *Others[5];
};

// Adapter information.
struct AdapterInfoProtocol;
// The block comes back through InformationBlock as a pool buffer that the caller releases. Its
// size must be checked before its bytes are read, since the layout depends on the information
// type.
typedef EFI_STATUS(EFIAPI *AdapterInfoGetInformation)(AdapterInfoProtocol *This, EFI_GUID *InformationType,
                                                      VOID **InformationBlock, UINTN *InformationBlockSize);
typedef EFI_STATUS(EFIAPI *AdapterInfoSetInformation)(AdapterInfoProtocol *This, EFI_GUID *InformationType,
                                                      VOID *InformationBlock, UINTN InformationBlockSize);
// Returns one pool array of GUID values, not of pointers to GUIDs, with the number of entries in
// the count.
typedef EFI_STATUS(EFIAPI *AdapterInfoGetSupportedTypes)(AdapterInfoProtocol *This, EFI_GUID **InfoTypesBuffer,
                                                         UINTN *InfoTypesBufferCount);
struct AdapterInfoProtocol {
  // The order of the three members is the protocol's binary layout; SetInformation must stay in
  // place although the dump does not call it.
  AdapterInfoGetInformation    GetInformation;
  AdapterInfoSetInformation    SetInformation;
  AdapterInfoGetSupportedTypes GetSupportedTypes;
};

// Firmware volume 2: only ReadSection is used.
struct FirmwareVolume2Protocol;
// With *Buffer NULL on entry the firmware allocates the section's data, and the caller releases it
// from pool.
typedef EFI_STATUS(EFIAPI *FirmwareVolume2ReadSection)(const FirmwareVolume2Protocol *This, const EFI_GUID *NameGuid,
                                                       UINT8 SectionType, UINTN SectionInstance, VOID **Buffer,
                                                       UINTN *BufferSize, UINT32 *AuthenticationStatus);
struct FirmwareVolume2Protocol {
  // The members typed VOID * only hold their slots. Three pointers of 8 bytes put ReadSection at
  // 24, which the check below confirms.
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  VOID *ReadFile;
  FirmwareVolume2ReadSection ReadSection;
  VOID *WriteFile;
  VOID *GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID *GetInfo;
  VOID *SetInfo;
};
static_assert(__builtin_offsetof(FirmwareVolume2Protocol, ReadSection) == 24, "read section");

// The string ids of the dump texts.
enum DumpString : EFI_STRING_ID {
  // The values are string ids in the library's string package, so they must change together with
  // the package; the gap between 112 and 261 is not free for renumbering.
  kStrTextOutHeader = 111,
  kStrTextOutMode = 112,
  kStrPciRbParentHandle = 261,
  kStrPciRbSegment = 262,
  kStrPciRbAttributes = 263,
  kStrPciRbSupports = 264,
  kStrPciRbBus = 265,
  kStrPciRbMemory = 266,
  kStrPciRbIo = 267,
  kStrPciRbTitle = 268,
  kStrLoadedImageName = 269,
  kStrLoadedImageMain = 270,
  kStrGopMain = 271,
  kStrGopResolutionList = 272,
  kStrGopResolution = 273,
  kStrEdidDiscoveredSize = 274,
  kStrEdidDiscoveredData = 275,
  kStrEdidActiveSize = 276,
  kStrEdidActiveData = 277,
  kStrAdapterNoTypes = 278,
  kStrAdapterTypesTitle = 279,
  kStrAdapterGuid = 280,
  kStrAdapterGuidName = 281,
  kStrAdapterNoInfo = 282,
  kStrAdapterMediaState = 283,
  kStrAdapterNetworkBoot = 284,
  kStrAdapterSanMac = 285,
  kStrAdapterUndiIpv6 = 286,
  kStrAdapterUnknownType = 287,
  kStrFmpIdNotUnique = 288,
  kStrFmpImageInfoSize = 289,
  kStrFmpDescriptorVersion = 290,
  kStrFmpDescriptorCount = 291,
  kStrFmpDescriptorSize = 292,
  kStrFmpPackageVersion = 293,
  kStrFmpPackageVersionName = 294,
  // The three image blocks are not numbered in version order (295 is version 3, 296 is version 1,
  // 297 is version 2), so the id has to be chosen by name and not computed from the version.
  kStrFmpImageInfoV3 = 295,
  kStrFmpImageInfoV1 = 296,
  kStrFmpImageInfoV2 = 297,
};

// A package string in the default language (new pool), or NULL.
CHAR16 *PackageString(EFI_STRING_ID Id);

}  // namespace handle_parsing
