// The C library as far as the firmware flavour's OpenSSL sources declare it;
// OpenSslShim.cpp defines what they call.
#pragma once
#include <stddef.h>
void *memcpy(void *Destination, const void *Source, size_t Size);
void *memmove(void *Destination, const void *Source, size_t Size);
void *memset(void *Buffer, int Value, size_t Size);
int memcmp(const void *First, const void *Second, size_t Size);
size_t strlen(const char *String);
char *strncpy(char *Destination, const char *Source, size_t Size);
