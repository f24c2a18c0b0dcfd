// What the system error a module's call left says of the module's own
// causes; each host tells it from its system's error values. The module
// marks a package that changed since its open with ESTALE
// (ERROR_FILE_INVALID on Windows) and an offset it cannot reach with
// EOVERFLOW (ERROR_ARITHMETIC_OVERFLOW): SetChangedFileError and
// SetOverflowError in platform.h.
#pragma once

namespace vusk {

enum class SystemCause { kNone, kChanged, kOverflow, kOther };

}  // namespace vusk
