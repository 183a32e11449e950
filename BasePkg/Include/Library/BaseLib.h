// The base library: strings, lists, text conversions, processor and
// arithmetic primitives, checksums. One header per family, all included here.
#pragma once

#include <Base.h>

#if __has_include(<Library/BaseLib/Strings.h>)
#include <Library/BaseLib/Strings.h>
#endif
#if __has_include(<Library/BaseLib/Lists.h>)
#include <Library/BaseLib/Lists.h>
#endif
#if __has_include(<Library/BaseLib/Convert.h>)
#include <Library/BaseLib/Convert.h>
#endif
#if __has_include(<Library/BaseLib/Processor.h>)
#include <Library/BaseLib/Processor.h>
#endif
#if __has_include(<Library/BaseLib/Arithmetic.h>)
#include <Library/BaseLib/Arithmetic.h>
#endif
#if __has_include(<Library/BaseLib/CheckSum.h>)
#include <Library/BaseLib/CheckSum.h>
#endif
