// The digests and the DER reader that the Secure Boot pages take from the
// crypto library: SHA-256, SHA-384 and SHA-512 over caller-held contexts,
// and the ASN.1 object-header parser. Every function returns FALSE on a
// NULL argument or when the library refuses the step.
#pragma once

#include <Base.h>

#define SHA256_DIGEST_SIZE 32
#define SHA384_DIGEST_SIZE 48
#define SHA512_DIGEST_SIZE 64

// The bytes a context of each digest takes.
EFIAPI UINTN Sha256GetContextSize(VOID);
EFIAPI BOOLEAN Sha256Init(VOID *Context);
EFIAPI BOOLEAN Sha256Update(VOID *Context, CONST VOID *Data, UINTN DataSize);
EFIAPI BOOLEAN Sha256Final(VOID *Context, UINT8 *Digest);

EFIAPI UINTN Sha384GetContextSize(VOID);
EFIAPI BOOLEAN Sha384Init(VOID *Context);
EFIAPI BOOLEAN Sha384Update(VOID *Context, CONST VOID *Data, UINTN DataSize);
EFIAPI BOOLEAN Sha384Final(VOID *Context, UINT8 *Digest);

EFIAPI UINTN Sha512GetContextSize(VOID);
EFIAPI BOOLEAN Sha512Init(VOID *Context);
EFIAPI BOOLEAN Sha512Update(VOID *Context, CONST VOID *Data, UINTN DataSize);
EFIAPI BOOLEAN Sha512Final(VOID *Context, UINT8 *Digest);

// Reads the DER header at *Pointer, which may take at most MaxLength bytes
// with its contents: on success *Pointer moves to the contents, *Length is
// the contents' length and *Tag the tag number. FALSE for a malformed
// header, an indefinite length or contents that run past MaxLength.
EFIAPI BOOLEAN Asn1GetObjectHeader(CONST UINT8 **Pointer, UINTN MaxLength, UINTN *Length, UINT32 *Tag);
