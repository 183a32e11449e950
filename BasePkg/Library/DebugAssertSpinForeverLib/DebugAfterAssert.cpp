// After a failed assertion: SpinForever, then back to the failing operation
// once a debugger lets it go on.
#include <Library/DebugLib.h>

VOID DebugAfterAssert() { SpinForever(); }
