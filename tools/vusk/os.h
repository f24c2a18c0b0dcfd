// The few places where the command-line host depends on the OS or on the
// host convention of the platform it is built for.
#pragma once

#include <cstdint>
#include <string>

namespace vusk::cli {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
// Windows path rules: both separators, drive and stream colons.
constexpr bool kWindowsNames = true;
#else
constexpr char kSeparator = '/';
constexpr bool kWindowsNames = false;
#endif

struct DateTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

// FileTime as this build's host reads it: packed DOS date and time (already
// local) on Windows, Unix seconds shown in local time on Linux.
DateTime DecodeFileTime(int32_t fileTime);

bool StderrIsTerminal();

enum class MakeDirResult { kCreated, kExists, kNoParent, kFailed };

// One mkdir of `path` (not its parents). kExists only for a folder: an
// existing file of that name is kFailed.
MakeDirResult MakeDir(const std::string& path);

}  // namespace vusk::cli
