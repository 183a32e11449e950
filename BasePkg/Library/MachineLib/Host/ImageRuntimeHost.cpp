// The block copies and fills that the compiler calls in a host image built
// without the C library (the optimised builds, whose runner is one static
// program that has no C library to share with the images it loads), and the
// C library's record of the processor's features, which the machine layer
// reads to pick its block compare. The loader hands the image its own C
// library's functions before anything else runs in it; until then a plain
// string instruction does the work, on no features beyond the baseline.
#include <Base.h>
#include <HostMachineOps.h>

namespace {

void *CopyForward(void *Destination, const void *Source, size_t Length) {
  void *To = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(To), "+S"(Source), "+c"(Length) : : "memory");
  return Destination;
}

void *Move(void *Destination, const void *Source, size_t Length) {
  auto *To = static_cast<unsigned char *>(Destination);
  const auto *From = static_cast<const unsigned char *>(Source);
  if (To <= From || To >= From + Length) {
    return CopyForward(Destination, Source, Length);
  }
  // Overlapping with the destination above: from the last byte down.
  To += Length - 1;
  From += Length - 1;
  __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory", "cc");
  return Destination;
}

void *Fill(void *Buffer, int Value, size_t Length) {
  void *To = Buffer;
  __asm__ __volatile__("rep stosb" : "+D"(To), "+c"(Length) : "a"(Value) : "memory");
  return Buffer;
}

// Until the loader's record arrives.
const void *NoFeatures(unsigned int Leaf) {
  static const uint32_t kNone[8] = {};
  return kNone;
}

HOST_BLOCK_FUNCTIONS mBlock = {CopyForward, Move, Fill, NoFeatures};

}  // namespace

IMAGE_EXPORT void HostImageRuntimeBind(const HOST_BLOCK_FUNCTIONS *Functions) {
  if (Functions != nullptr && Functions->Copy != nullptr && Functions->Move != nullptr && Functions->Fill != nullptr &&
      Functions->FeatureLeaf != nullptr) {
    mBlock = *Functions;
  }
}

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) { return mBlock.Copy(Destination, Source, Length); }
void *memmove(void *Destination, const void *Source, size_t Length) { return mBlock.Move(Destination, Source, Length); }
void *memset(void *Buffer, int Value, size_t Length) { return mBlock.Fill(Buffer, Value, Length); }
// What <sys/platform/x86.h> reads the processor's features through.
const void *__x86_get_cpuid_feature_leaf(unsigned int Leaf) { return mBlock.FeatureLeaf(Leaf); }

}  // extern "C"
