// The system's errors: their words, what a module's call left, and why a
// path cannot be read or written.
// One implementation per OS (os_posix.cpp, os_win32.cpp), above the core's
// platform layer and nothing else.
#pragma once

#include <string>

#include "platform/system_cause.h"

namespace vusk::cli {

// The system's own reason for an error number (strerror).
std::string ErrnoReason(int error);

// What the system error a module's call left says: errno on Linux,
// GetLastError() on Windows, the one the module sets there.
SystemCause CauseOf(int errnoValue, unsigned long lastError);
// The system's text for that error.
std::string SystemReason(int errnoValue, unsigned long lastError);

// Why the module may have failed to read `modulePath` as a package: the
// system's reason when the file cannot be opened for reading or is a
// folder, "not a regular file" for devices and pipes; empty when a plain
// read would work.
std::string WhyNotReadable(const std::string& modulePath);
// Why `modulePath` cannot be created or written; empty when it could be.
// Probes without leaving anything behind.
std::string WhyNotWritable(const std::string& modulePath);

}  // namespace vusk::cli
