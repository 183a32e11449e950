// The precondition check of the bounded string operations and the text
// conversions: a failed check is reported as an assertion with the check's
// text, then the operation returns Status without touching its output.
#pragma once

#include <Library/DebugLib.h>

#define SAFE_STRING_CHECK(Expression, Status) \
  do {                                        \
    if (!ASSERT_HOLDS (Expression)) {         \
      return (Status);                        \
    }                                         \
  } while (FALSE)
