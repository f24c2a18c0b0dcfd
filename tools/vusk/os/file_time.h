// The time field of the module's records as this build's host reads it.
// One implementation per OS (os_posix.cpp, os_win32.cpp), above the core's
// platform layer and nothing else.
#pragma once

#include <cstdint>

namespace vusk::cli {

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

// The Unix time that `fileTime` stands for, as the listing shows it; false
// when the field names no valid date.
bool ListingTimeSeconds(int32_t fileTime, int64_t* unixSeconds);

}  // namespace vusk::cli
