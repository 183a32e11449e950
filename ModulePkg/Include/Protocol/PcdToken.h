// The configuration database's DXE protocol: configuration values read and
// set by token number, or by token-space GUID and the number within it.
#pragma once

#include <Uefi.h>

#define PCD_TOKEN_PROTOCOL_GUID \
  { 0x11B34006, 0xD85B, 0x4D0A, { 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7 } }

// Defined here, constant-initialised, until the module package has a GUID
// library of its own.
inline constexpr EFI_GUID gPcdProtocolGuid = PCD_TOKEN_PROTOCOL_GUID;

// Called when a token is set, before the new value is stored: the token-space
// GUID (NULL for a token set by number), the token number (the number within
// the space when a GUID is given), the new value and its size.
typedef VOID (EFIAPI *PCD_TOKEN_PROTOCOL_CALLBACK)(const EFI_GUID *CallBackGuid, UINTN CallBackToken,
                                                    VOID *TokenData, UINTN TokenDataSize);

typedef VOID (EFIAPI *PCD_TOKEN_PROTOCOL_SET_SKU)(UINTN SkuId);

typedef UINT8 (EFIAPI *PCD_TOKEN_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16 (EFIAPI *PCD_TOKEN_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32 (EFIAPI *PCD_TOKEN_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64 (EFIAPI *PCD_TOKEN_PROTOCOL_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_TOKEN_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_TOKEN_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN (EFIAPI *PCD_TOKEN_PROTOCOL_GET_SIZE)(UINTN TokenNumber);

typedef UINT8 (EFIAPI *PCD_TOKEN_PROTOCOL_GET_EX_8)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT16 (EFIAPI *PCD_TOKEN_PROTOCOL_GET_EX_16)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT32 (EFIAPI *PCD_TOKEN_PROTOCOL_GET_EX_32)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINT64 (EFIAPI *PCD_TOKEN_PROTOCOL_GET_EX_64)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef VOID *(EFIAPI *PCD_TOKEN_PROTOCOL_GET_EX_POINTER)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef BOOLEAN (EFIAPI *PCD_TOKEN_PROTOCOL_GET_EX_BOOLEAN)(const EFI_GUID *Guid, UINTN ExTokenNumber);
typedef UINTN (EFIAPI *PCD_TOKEN_PROTOCOL_GET_EX_SIZE)(const EFI_GUID *Guid, UINTN ExTokenNumber);

typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET64)(UINTN TokenNumber, UINT64 Value);
// *SizeOfBuffer in: the bytes of Buffer; out, when they exceed the token's
// maximum: that maximum.
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);

typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET_EX_8)(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET_EX_16)(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET_EX_32)(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET_EX_64)(const EFI_GUID *Guid, UINTN ExTokenNumber, UINT64 Value);
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET_EX_POINTER)(const EFI_GUID *Guid, UINTN ExTokenNumber,
                                                               UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_SET_EX_BOOLEAN)(const EFI_GUID *Guid, UINTN ExTokenNumber,
                                                               BOOLEAN Value);

// Guid is optional (NULL: a token by number).
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_CALLBACK_ON_SET)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                                PCD_TOKEN_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_CANCEL_CALLBACK)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                                PCD_TOKEN_PROTOCOL_CALLBACK CallBackFunction);
// Guid is optional; *TokenNumber in: 0 or the previous token; out: the next.
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);
// *Guid in: NULL or the previous token space; out: the next.
typedef EFI_STATUS (EFIAPI *PCD_TOKEN_PROTOCOL_GET_NEXT_TOKEN_SPACE)(const EFI_GUID **Guid);

// The 31 members in their slot order.
typedef struct {
  PCD_TOKEN_PROTOCOL_SET_SKU SetSku;

  PCD_TOKEN_PROTOCOL_GET8 Get8;
  PCD_TOKEN_PROTOCOL_GET16 Get16;
  PCD_TOKEN_PROTOCOL_GET32 Get32;
  PCD_TOKEN_PROTOCOL_GET64 Get64;
  PCD_TOKEN_PROTOCOL_GET_POINTER GetPtr;
  PCD_TOKEN_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_TOKEN_PROTOCOL_GET_SIZE GetSize;

  PCD_TOKEN_PROTOCOL_GET_EX_8 Get8Ex;
  PCD_TOKEN_PROTOCOL_GET_EX_16 Get16Ex;
  PCD_TOKEN_PROTOCOL_GET_EX_32 Get32Ex;
  PCD_TOKEN_PROTOCOL_GET_EX_64 Get64Ex;
  PCD_TOKEN_PROTOCOL_GET_EX_POINTER GetPtrEx;
  PCD_TOKEN_PROTOCOL_GET_EX_BOOLEAN GetBoolEx;
  PCD_TOKEN_PROTOCOL_GET_EX_SIZE GetSizeEx;

  PCD_TOKEN_PROTOCOL_SET8 Set8;
  PCD_TOKEN_PROTOCOL_SET16 Set16;
  PCD_TOKEN_PROTOCOL_SET32 Set32;
  PCD_TOKEN_PROTOCOL_SET64 Set64;
  PCD_TOKEN_PROTOCOL_SET_POINTER SetPtr;
  PCD_TOKEN_PROTOCOL_SET_BOOLEAN SetBool;

  PCD_TOKEN_PROTOCOL_SET_EX_8 Set8Ex;
  PCD_TOKEN_PROTOCOL_SET_EX_16 Set16Ex;
  PCD_TOKEN_PROTOCOL_SET_EX_32 Set32Ex;
  PCD_TOKEN_PROTOCOL_SET_EX_64 Set64Ex;
  PCD_TOKEN_PROTOCOL_SET_EX_POINTER SetPtrEx;
  PCD_TOKEN_PROTOCOL_SET_EX_BOOLEAN SetBoolEx;

  PCD_TOKEN_PROTOCOL_CALLBACK_ON_SET CallbackOnSet;
  PCD_TOKEN_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  PCD_TOKEN_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  PCD_TOKEN_PROTOCOL_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
} PCD_TOKEN_PROTOCOL;

static_assert(sizeof(PCD_TOKEN_PROTOCOL) == 31 * sizeof(VOID *), "31 members");
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, Get16) == 2 * sizeof(VOID *), "Get16 is the third member");
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, Get32) == 3 * sizeof(VOID *), "Get32 is the fourth member");
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, Set32) == 17 * sizeof(VOID *), "Set32 is the eighteenth member");
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, GetNextTokenSpace) == 30 * sizeof(VOID *), "member order");
