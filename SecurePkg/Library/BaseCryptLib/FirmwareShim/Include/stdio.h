// The C library as far as the firmware flavour's OpenSSL sources declare it;
// OpenSslShim.cpp defines what they call.
#pragma once
#include <stddef.h>
#include <stdarg.h>
typedef struct FILE FILE;
