// The C library as far as the firmware flavour's OpenSSL sources declare it;
// OpenSslShim.cpp defines what they call.
#pragma once
#include <stddef.h>
typedef long long ssize_t;
typedef long long off_t;
typedef int pid_t;
