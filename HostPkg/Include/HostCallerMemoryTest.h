// Memory for the tests of the services' caller-pointer checks: addresses no
// access reaches and a page that is only readable. A fixed low address is
// not certain to stay unmapped (a process run as root may map the first
// page, and what the sanitizers or an earlier case map differs from build to
// build), so the test reserves its own range: PROT_NONE pages that are never
// given back, so nothing else is ever mapped there, in the test or in the
// children its death tests fork.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

// Only the address sanitizer knows where a heap block ends: without it a
// read that runs past a pool block's end reaches mapped memory and passes,
// so the cases for such reads run only under it.
#if defined(__SANITIZE_ADDRESS__)
#define HOST_TEST_KNOWS_BLOCK_ENDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_TEST_KNOWS_BLOCK_ENDS 1
#endif
#endif

namespace host::test {

struct BadCallerMemory {
  uint8_t *Unmapped;  // four pages that no access reaches
  uint8_t *ReadOnly;  // one page that may be read but not written
};

inline const BadCallerMemory &CallerMemoryForDeathTests() {
  static const BadCallerMemory Memory = [] {
    void *None = mmap(nullptr, 4 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void *Read = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (None == MAP_FAILED || Read == MAP_FAILED) {
      std::abort();
    }
    return BadCallerMemory{static_cast<uint8_t *>(None), static_cast<uint8_t *>(Read)};
  }();
  return Memory;
}

}  // namespace host::test
