// The C library as far as the firmware flavour's OpenSSL sources declare it;
// OpenSslShim.cpp defines what they call.
#pragma once
#include <stddef.h>
void *malloc(size_t Size);
void *realloc(void *Buffer, size_t Size);
void free(void *Buffer);
void abort(void);
