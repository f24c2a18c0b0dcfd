/*
 * Wraps the few system calls whose form differs between Windows and POSIX: decoding a file time,
 * asking whether stderr is a terminal, and making one folder. Each function picks its branch at
 * compile time and keeps no state between calls.
 */
#include "tools/vusk/os.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vusk::cli {

DateTime DecodeFileTime(int32_t fileTime) {
  DateTime t;
#if defined(_WIN32)
  uint32_t v = static_cast<uint32_t>(fileTime);
  // Years count from 1980, so a field of 44 gives 2024.
  t.Year = static_cast<int>((v >> 25) & 0x7F) + 1980;
  t.Month = static_cast<int>((v >> 21) & 0x0F);
  t.Day = static_cast<int>((v >> 16) & 0x1F);
  t.Hour = static_cast<int>((v >> 11) & 0x1F);
  t.Minute = static_cast<int>((v >> 5) & 0x3F);
  // Five bits cannot hold 0 to 59, so seconds are stored halved: 29 means 58.
  t.Second = static_cast<int>(v & 0x1F) * 2;
#else
  // The Linux host's field is unsigned seconds since 1970.
  std::time_t seconds =
      static_cast<std::time_t>(static_cast<uint32_t>(fileTime));
  std::tm tm{};
  // On failure the caller gets a date with every field 0.
  if (localtime_r(&seconds, &tm) == nullptr) return t;
  t.Year = tm.tm_year + 1900;
  t.Month = tm.tm_mon + 1;
  t.Day = tm.tm_mday;
  t.Hour = tm.tm_hour;
  t.Minute = tm.tm_min;
  t.Second = tm.tm_sec;
#endif
  return t;
}

bool StderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

MakeDirResult MakeDir(const std::string& path) {
#if defined(_WIN32)
  int rc = _mkdir(path.c_str());
#else
  int rc = mkdir(path.c_str(), 0777);
#endif
  if (rc == 0) return MakeDirResult::kCreated;
  // Saved at once, because the stat below may overwrite errno.
  int err = errno;
  // Whatever the error ("exists", or a drive root refusing mkdir), a folder
  // that is there will do; an existing file will not.
#if defined(_WIN32)
  struct _stat st;
  bool isDir = _stat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
#else
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  bool isDir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
  if (isDir) return MakeDirResult::kExists;
  return err == ENOENT ? MakeDirResult::kNoParent : MakeDirResult::kFailed;
}

}  // namespace vusk::cli
