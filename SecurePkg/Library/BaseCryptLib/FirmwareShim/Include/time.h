// The C library as far as the firmware flavour's OpenSSL sources declare it;
// OpenSslShim.cpp defines what they call.
#pragma once
typedef long long time_t;
struct tm;
