// The GUIDs of the Secure Boot headers.
#include <Guid/AuthenticatedVariableFormat.h>
#include <Guid/ImageAuthentication.h>
#include <Guid/WinCertificate.h>

// Defines the GUID objects that the three headers declare extern, each from its header's
// initialiser macro; constinit rejects any initialiser that would need code at run time.
constinit const EFI_GUID gEfiCertTypeRsa2048Sha256Guid = EFI_CERT_TYPE_RSA2048_SHA256_GUID;
constinit const EFI_GUID gEfiCertPkcs7Guid = EFI_CERT_TYPE_PKCS7_GUID;
// A const at namespace scope has internal linkage in C++ unless an extern declaration came first,
// so the includes above are what let other sources link to these names.
constinit const EFI_GUID gEfiImageSecurityDatabaseGuid = EFI_IMAGE_SECURITY_DATABASE_GUID;
constinit const EFI_GUID gEfiCertSha256Guid = EFI_CERT_SHA256_GUID;
constinit const EFI_GUID gEfiCertRsa2048Guid = EFI_CERT_RSA2048_GUID;
constinit const EFI_GUID gEfiCertSha1Guid = EFI_CERT_SHA1_GUID;
constinit const EFI_GUID gEfiCertX509Guid = EFI_CERT_X509_GUID;
constinit const EFI_GUID gEfiCertX509Sha256Guid = EFI_CERT_X509_SHA256_GUID;
constinit const EFI_GUID gEfiCertX509Sha384Guid = EFI_CERT_X509_SHA384_GUID;
constinit const EFI_GUID gEfiCertX509Sha512Guid = EFI_CERT_X509_SHA512_GUID;
constinit const EFI_GUID gSecureBootSwitchGuid = SECURE_BOOT_SWITCH_GUID;
constinit const EFI_GUID gCustomModeSwitchGuid = CUSTOM_MODE_SWITCH_GUID;
