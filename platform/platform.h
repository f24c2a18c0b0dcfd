// The thin OS layer. One implementation per OS (win32.cpp, posix.cpp), chosen
// by the build; nothing else in the module includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vusk::platform {

// Last-write time of a file: local broken-down time (what the Windows host
// shows) and Unix seconds (what the Linux host reads). `valid` is false when
// the time could not be read; the other fields are then zero.
struct FileStamp {
  bool valid;
  uint16_t year, month, day, hour, minute, second;
  int64_t unixTime;
};

FileStamp GetFileStamp(const char* path);

// Creates one directory level; the result is deliberately not reported.
void MakeDirectory(const char* path);

bool RemoveFile(const char* path);

// Full path of the module file this code is linked into. False when it does
// not fit `size` bytes (terminating zero included).
bool GetModulePath(char* out, size_t size);

// Copies an environment variable. False when unset, empty or too long.
bool GetEnvironment(const char* name, char* out, size_t size);

// Directory for scratch files: TEMP on Windows; TEMP, TMPDIR, then /tmp on
// POSIX. False when none fits `size`.
bool GetTempDirectory(char* out, size_t size);

// Creates a new, unique, empty file inside `dir` exclusively (never opening
// an existing file or following a link), writes its path to `out` and returns
// it open for binary writing; null on failure (nothing is left behind).
std::FILE* CreateUniqueTempFile(const char* dir, char* out, size_t size);

// INI reads with the rules of the Windows profile API: section and key names
// case-insensitive, blanks trimmed, one pair of enclosing quotes removed,
// first matching key wins.
int ReadProfileInt(const char* section, const char* key, int fallback,
                   const char* file);
// Copies the value (or `fallback`) into `out`, truncated to size-1 chars;
// returns the number of characters copied.
size_t ReadProfileString(const char* section, const char* key,
                         const char* fallback, char* out, size_t size,
                         const char* file);

// Stream positioning beyond the 2 GiB that `long` covers on Windows.
bool SeekStream(std::FILE* f, int64_t offset, int origin);
int64_t StreamSize(std::FILE* f);  // -1 when unknown

// '\\' on Windows, '/' on POSIX.
char PathSeparator();

// Longest path, terminating zero included, that the system's file calls
// take: MAX_PATH on Windows, PATH_MAX on POSIX.
size_t MaxPathSize();

// Opens `path` for binary reading only when it is a regular file. A FIFO, a
// device, a socket or a folder is refused without a byte read from it and,
// for a FIFO, without waiting for a writer. Null on failure.
std::FILE* OpenRegularFile(const char* path);

// Converts `len` bytes of text in Windows code page `codePage` to UTF-8 into
// `out` (room for `size` bytes; no terminating zero is written). A byte the
// code page does not define, or one that ends the text inside a character,
// becomes `replacement` (POSIX; Windows uses its own replacement character).
// Returns the bytes written, or -1 when the system has no conversion for the
// code page or `out` is too small.
ptrdiff_t CodePageToUtf8(int codePage, const char* in, size_t len, char* out,
                         size_t size, char replacement);

}  // namespace vusk::platform
