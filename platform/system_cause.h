// What the system error a module's call left says of the module's own
// causes; each host tells it from its system's error values. The module
// marks a package that changed since its open with ESTALE
// (ERROR_FILE_INVALID on Windows) and an offset it cannot reach with
// EOVERFLOW (ERROR_ARITHMETIC_OVERFLOW): SetChangedFileError and
// SetOverflowError in platform.h. Header-only, so the module, which tells
// no one, carries none of it.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace vusk {

enum class SystemCause { kNone, kChanged, kOverflow, kOther };

// The POSIX system's words for an errno value, as glibc gives them, on
// every C library (the web build's words some differently), and the cause
// a module's errno tells.
#if !defined(_WIN32)
inline std::string ErrnoText(int error) {
  switch (error) {
    case EIO:
      return "Input/output error";
    case ENOMEM:
      return "Cannot allocate memory";
    case ENOENT:
      return "No such file or directory";
    case EACCES:
      return "Permission denied";
    case EOVERFLOW:
      return "Value too large for defined data type";
    default:
      return std::strerror(error);
  }
}

inline SystemCause ErrnoCause(int error) {
  switch (error) {
    case 0:
      return SystemCause::kNone;
    case ESTALE:
      return SystemCause::kChanged;
    case EOVERFLOW:
      return SystemCause::kOverflow;
    default:
      return SystemCause::kOther;
  }
}
#endif

}  // namespace vusk
