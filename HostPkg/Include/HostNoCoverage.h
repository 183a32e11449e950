// Marks a platform function that runs once a character or once a byte of
// what an image hands the platform (copying a caller's string, putting text
// on the screen grid), so that a fuzz build does not trace its every
// comparison: the fuzzers look for paths through the system's code, and
// tracing these loops took most of an input's time in the form renderer's
// target. The sanitizers' checks stay.
#pragma once

#if defined(__clang__)
#define HOST_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define HOST_NO_COVERAGE
#endif
