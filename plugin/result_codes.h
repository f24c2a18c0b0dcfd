// Result codes, operations and capabilities of the host interface.
#pragma once

#include "format/status.h"

namespace vusk {

// After E_EREAD and E_EWRITE the failing call's system error is left for
// the caller: errno, and GetLastError() on Windows. The module's own causes:
// ESTALE (ERROR_FILE_INVALID) for a package that changed since its open,
// EOVERFLOW (ERROR_ARITHMETIC_OVERFLOW) for an entry offset of 2 GiB or
// more, none (0) for a package that ends inside the entry.
enum ResultCode : int {
  kOk = 0,
  E_END_ARCHIVE = 10,
  E_NO_MEMORY = 11,
  E_BAD_DATA = 12,
  E_BAD_ARCHIVE = 13,
  E_UNKNOWN_FORMAT = 14,
  E_EOPEN = 15,
  E_EREAD = 18,
  E_EWRITE = 19,
};

enum Operation : int { PK_SKIP = 0, PK_TEST = 1, PK_EXTRACT = 2 };

constexpr int PK_CAPS_HIDE = 256;

// The host's code for the outcome of a step of the core: the one place
// where the two meet.
ResultCode HostResult(Status status);

}  // namespace vusk
