// OpenSSL's build configuration for the firmware flavour, in place of the
// header its configure step generates: no assembly, no threads, no stdio or
// sockets, and the 64-bit model of a target whose long has 32 bits.
#ifndef OPENSSL_CONFIGURATION_H
#define OPENSSL_CONFIGURATION_H
#define OPENSSL_CONFIGURED_API 30000
#define OPENSSL_NO_ASM
#define OPENSSL_NO_STDIO
#define OPENSSL_NO_SOCK
#define OPENSSL_NO_DEPRECATED_0_9_8
#define SIXTY_FOUR_BIT
#define RC4_INT unsigned int
#endif
