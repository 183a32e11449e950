// What the print library's entry points share with its engine.
#pragma once

#include <Library/PrintLib.h>

// The scratch text of a converted number or of %g, %t and %r: at most 37
// characters and a terminator.
#define MAXIMUM_VALUE_CHARACTERS 38

#define STATUS_TEXT_COUNT 39
// The texts of %r: entry 0 for status 0, 1-5 for the warnings 1-5, 6-38 for
// the errors whose low bits are 1-33.
extern const CHAR8 *const STATUS_TEXT_TABLE[STATUS_TEXT_COUNT];
