// The DER object-header reader over the crypto library's parser.
#include <Library/BaseCryptLib.h>

#include <openssl/asn1.h>

EFIAPI BOOLEAN Asn1GetObjectHeader(CONST UINT8 **Pointer, UINTN MaxLength, UINTN *Length, UINT32 *Tag) {
  if (Pointer == nullptr || *Pointer == nullptr || Length == nullptr || Tag == nullptr || MaxLength == 0 ||
      MaxLength > 0x7FFFFFFF) {
    return FALSE;
  }
  const unsigned char *Cursor = *Pointer;
  long ContentLength = 0;
  int ObjectTag = 0;
  int ObjectClass = 0;
  // Bit 0x80 reports an error (a header or contents past the limit); the
  // value 0x21 is the constructed form with an indefinite length, which
  // DER does not allow.
  int Result = ASN1_get_object(&Cursor, &ContentLength, &ObjectTag, &ObjectClass, (long)MaxLength);
  if ((Result & 0x80) != 0 || Result == 0x21 || ContentLength < 0) {
    return FALSE;
  }
  *Pointer = Cursor;
  *Length = (UINTN)ContentLength;
  *Tag = (UINT32)ObjectTag;
  return TRUE;
}
