#pragma once
// The configuration workbook module: everything callers use, in one include.
#if __has_include("core/tolvane/reading.h")
#include "core/tolvane/reading.h"
#endif
#if __has_include("core/tolvane/writing.h")
#include "core/tolvane/writing.h"
#endif
