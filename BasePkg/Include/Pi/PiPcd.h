// The configuration-value types that the PI configuration PPIs and protocols
// share: the kind of a value and what the info interfaces report of it.
#pragma once

#include <Uefi/UefiBaseType.h>

typedef enum {
  EFI_PCD_TYPE_8,
  EFI_PCD_TYPE_16,
  EFI_PCD_TYPE_32,
  EFI_PCD_TYPE_64,
  EFI_PCD_TYPE_BOOL,
  EFI_PCD_TYPE_PTR
} EFI_PCD_TYPE;

typedef struct {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  // "TokenSpace.Name" (or the token space alone), allocated for the caller,
  // who frees it; NULL when the database keeps no names.
  CHAR8 *PcdName;
} EFI_PCD_INFO;

// Called when a value is set, before it is stored: the token space (NULL for
// a token set by number), the token's number, the new value and its size.
typedef VOID(EFIAPI *EFI_PCD_CALLBACK)(const EFI_GUID *Guid, UINTN CallBackToken, VOID *TokenData,
                                       UINTN TokenDataSize);

typedef VOID(EFIAPI *EFI_PCD_SET_SKU)(UINTN SkuId);
typedef UINT8(EFIAPI *EFI_PCD_GET_EX_8)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI *EFI_PCD_GET_EX_16)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI *EFI_PCD_GET_EX_32)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI *EFI_PCD_GET_EX_64)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *(EFIAPI *EFI_PCD_GET_EX_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *EFI_PCD_GET_EX_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *EFI_PCD_GET_EX_SIZE)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *EFI_PCD_SET_EX_8)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_SET_EX_16)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_SET_EX_32)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_SET_EX_64)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
// *SizeOfValue in: the bytes of Buffer; out, when they exceed the token's
// maximum: that maximum.
typedef EFI_STATUS(EFIAPI *EFI_PCD_SET_EX_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfValue,
                                                   VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_PCD_SET_EX_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
typedef EFI_STATUS(EFIAPI *EFI_PCD_CALLBACK_ON_SET)(const EFI_GUID *Guid, UINTN CallBackToken,
                                                    EFI_PCD_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *EFI_PCD_CANCEL_CALLBACK)(const EFI_GUID *Guid, UINTN CallBackToken,
                                                    EFI_PCD_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *EFI_PCD_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);
typedef EFI_STATUS(EFIAPI *EFI_PCD_GET_NEXT_TOKEN_SPACE)(const EFI_GUID **Guid);

// The 18 members of the PI configuration PPI and protocol, in their order.
typedef struct {
  EFI_PCD_SET_SKU SetSku;
  EFI_PCD_GET_EX_8 Get8;
  EFI_PCD_GET_EX_16 Get16;
  EFI_PCD_GET_EX_32 Get32;
  EFI_PCD_GET_EX_64 Get64;
  EFI_PCD_GET_EX_POINTER GetPtr;
  EFI_PCD_GET_EX_BOOLEAN GetBool;
  EFI_PCD_GET_EX_SIZE GetSize;
  EFI_PCD_SET_EX_8 Set8;
  EFI_PCD_SET_EX_16 Set16;
  EFI_PCD_SET_EX_32 Set32;
  EFI_PCD_SET_EX_64 Set64;
  EFI_PCD_SET_EX_POINTER SetPtr;
  EFI_PCD_SET_EX_BOOLEAN SetBool;
  EFI_PCD_CALLBACK_ON_SET CallbackOnSet;
  EFI_PCD_CANCEL_CALLBACK CancelCallback;
  EFI_PCD_GET_NEXT_TOKEN GetNextToken;
  EFI_PCD_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
} EFI_PCD_MEMBERS;
static_assert(sizeof(EFI_PCD_MEMBERS) == 18 * sizeof(VOID *), "18 members");

// The PI info interface: a token's type, size and name, and the SKU.
typedef EFI_STATUS(EFIAPI *EFI_GET_PCD_INFO_EX)(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *EFI_GET_PCD_SKU)();

typedef struct {
  EFI_GET_PCD_INFO_EX GetInfo;
  EFI_GET_PCD_SKU GetSku;
} EFI_GET_PCD_INFO_MEMBERS;
