// HII configuration routing: configuration strings routed to the drivers
// that own them (by the device path of their header), and the conversions
// between a buffer store's bytes and its configuration strings.
#pragma once

#include <Uefi/UefiHii.h>

#define EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID \
  { 0x587E72D7, 0xCC50, 0x4F79, { 0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F } }

extern const EFI_GUID gEfiHiiConfigRoutingProtocolGuid;

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

// Asks the owning drivers for the values a <MultiConfigRequest> names;
// Results is new pool. On failure Progress points into Request where the
// failing request starts.
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTING_EXTRACT_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                           CONST EFI_STRING Request, EFI_STRING *Progress,
                                                           EFI_STRING *Results);

// Every driver's whole configuration, joined; new pool.
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTING_EXPORT_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                          EFI_STRING *Results);

// Hands each <ConfigResp> of a <MultiConfigResp> to its owning driver.
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTING_ROUTE_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                         CONST EFI_STRING Configuration, EFI_STRING *Progress);

// Answers a <ConfigRequest> of OFFSET/WIDTH pairs from Block; Config is new
// pool.
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTING_BLOCK_TO_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                            CONST EFI_STRING ConfigRequest, CONST UINT8 *Block,
                                                            CONST UINTN BlockSize, EFI_STRING *Config,
                                                            EFI_STRING *Progress);

// Writes the values of a <ConfigResp> into Block; EFI_BUFFER_TOO_SMALL with
// the size needed when it does not fit.
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTING_CONFIG_TO_BLOCK)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                            CONST EFI_STRING ConfigResp, UINT8 *Block,
                                                            UINTN *BlockSize, EFI_STRING *Progress);

// One alternative configuration (or the current one) of a store out of a
// <MultiConfigAltResp>; AltCfgResp is new pool.
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTING_GET_ALT_CFG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                        CONST EFI_STRING ConfigResp, CONST EFI_GUID *Guid,
                                                        CONST EFI_STRING Name,
                                                        CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                        CONST UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_ROUTING_EXTRACT_CONFIG  ExtractConfig;
  EFI_HII_ROUTING_EXPORT_CONFIG   ExportConfig;
  EFI_HII_ROUTING_ROUTE_CONFIG    RouteConfig;
  EFI_HII_ROUTING_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_ROUTING_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_ROUTING_GET_ALT_CFG     GetAltConfig;
};

static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 6 * sizeof(VOID *), "config routing members");
