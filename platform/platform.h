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

// Opens `path` for binary writing from its start, never writing through
// another name: an existing symbolic link (a reparse point on Windows) or a
// file with more than one hard link is removed and a new regular file
// created in its place, exclusively and without following links. Any other
// existing file is truncated and rewritten. On POSIX, "/proc/self/fd/N" is
// taken only for a regular file of this process with no name at all (an
// O_TMPFILE file its host links into place once complete). Null on
// failure.
std::FILE* OpenDestination(const char* path);

// Gives the file behind `f` the last-write (and access) time of `stamp`,
// after flushing what the stream holds. False when the stamp is not valid
// or the system refuses.
bool SetStreamTime(std::FILE* f, const FileStamp& stamp);

// Full path of the module file this code is linked into. False when it does
// not fit `size` bytes (terminating zero included).
bool GetModulePath(char* out, size_t size);

// Copies an environment variable. False when unset, empty or too long.
bool GetEnvironment(const char* name, char* out, size_t size);

// Directory for scratch files: TEMP on Windows; TEMP, TMPDIR, then /tmp on
// POSIX. False when none fits `size`.
bool GetTempDirectory(char* out, size_t size);

// The user's own settings file: $XDG_CONFIG_HOME/vusk/vusk.cfg, or
// ~/.config/vusk/vusk.cfg when that variable is unset or not absolute, on
// POSIX. False on Windows, whose module keeps its settings beside it, and
// when the path does not fit `size`. Says nothing of whether the file exists.
bool GetUserConfigPath(char* out, size_t size);

// True when `path` names a regular file (through links).
bool IsRegularFile(const char* path);

// A scratch file only this process uses: created exclusively inside `dir`
// under a fresh name (an existing file or link of that name is never opened
// or truncated; a clash picks another name), written once through
// ScratchStream, then read as an INI file, and deleted by CloseScratchFile.
// On POSIX it is unlinked at once and read through its descriptor, so a
// killed process leaves nothing behind.
struct ScratchFile;

// Null on failure; nothing is left behind then.
ScratchFile* CreateScratchFile(const char* dir);
// Open for binary writing until the first ReadScratchProfileString.
std::FILE* ScratchStream(ScratchFile* file);
// ReadProfileString over what was written.
size_t ReadScratchProfileString(ScratchFile* file, const char* section,
                                const char* key, const char* fallback,
                                char* out, size_t size);
// Closes and deletes; null is allowed.
void CloseScratchFile(ScratchFile* file);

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
#if !defined(_WIN32)
// The same over an open stream, read from its start (POSIX only: the
// Windows profile calls take file names).
size_t ReadProfileStringFromStream(const char* section, const char* key,
                                   const char* fallback, char* out, size_t size,
                                   std::FILE* stream);
#endif

// Stream positioning beyond the 2 GiB that `long` covers on Windows.
bool SeekStream(std::FILE* f, int64_t offset, int origin);
int64_t StreamSize(std::FILE* f);  // -1 when unknown

// What shows that an open file changed: its size and last-write time (in
// the system's own units). False, with the system's error left, when the
// system cannot say.
struct FileVersion {
  int64_t size;
  int64_t writeTime;
};
bool GetStreamVersion(std::FILE* f, FileVersion* out);

// The calling thread's system error: errno, and GetLastError() on Windows.
// A failing export leaves the one of the call that failed for its caller,
// so the cleanup after it (closing, releasing) saves and restores it.
struct SystemError {
  int error;
  unsigned long lastError;
};
SystemError SaveSystemError();
void RestoreSystemError(const SystemError& e);
// No error: what a read that ends early without one leaves behind.
void ClearSystemError();
// The error of a read refused because the open file changed since it was
// opened: ESTALE; ERROR_FILE_INVALID on Windows.
void SetChangedFileError();
// The error of a position a signed 32-bit seek cannot reach: EOVERFLOW;
// ERROR_ARITHMETIC_OVERFLOW on Windows.
void SetOverflowError();

// Copies up to `n` bytes of `in` from `inOffset` to `out` from `outOffset`
// inside the kernel, leaving both streams' positions alone; returns how many
// arrived. Fewer when the kernel refuses the pair (another file system, no
// support), `in` ends or a call fails: the caller copies the rest itself and
// meets the cause there. Always 0 where the system has no such call.
uint64_t CopyFileRange(std::FILE* in, int64_t inOffset, std::FILE* out,
                       int64_t outOffset, uint64_t n);

// A sink that discards what it is sent (/dev/null), for reading a file's
// pages without copying them. Null where the system has none.
struct Sink;
Sink* OpenSink();
void CloseSink(Sink* sink);  // null is allowed
// Sends up to `n` bytes of `in` from `offset` to the sink inside the kernel:
// every page is read, so read errors stop it. Returns how many; fewer when
// `in` ends or a call fails, and the caller reads the rest itself.
uint64_t SendToSink(Sink* sink, std::FILE* in, int64_t offset, uint64_t n);

// A second reader of an open file, by position, for another thread: reads
// through it neither move nor wait for the stream's own (Windows serialises
// the reads of one synchronous handle, so it holds a handle of its own on
// the same file). Null where it cannot be had; the caller then reads alone.
struct PositionalReader;
PositionalReader* OpenPositionalReader(std::FILE* f);
void ClosePositionalReader(PositionalReader* reader);  // null is allowed
// Up to `n` bytes from `offset`; fewer when the file ends or a read fails,
// with the system's error set in the calling thread.
size_t ReadAtPosition(PositionalReader* reader, int64_t offset, void* dst,
                      size_t n);

#if defined(__EMSCRIPTEN__)
// The body checksum of the package of `size` bytes that the core checks
// next, computed ahead by the page's workers (a browser hands a Blob's
// bytes fastest to several readers at once, and the core has no threads):
// set by the binding before an open, taken by that open's checksum, and
// cleared with a `size` of -1 after it.
void SetBodyCrcAhead(int64_t size, uint32_t crc);
bool TakeBodyCrcAhead(int64_t size, uint32_t* crc);
#endif

// Memory straight from the system in kHugeBlock pieces, aligned to them and
// backed by huge pages where the system gives them on request (Linux
// transparent huge pages): one page fault instead of 512. Null on failure.
constexpr size_t kHugeBlock = 2 * 1024 * 1024;
void* AllocateHugeBlock();
void FreeHugeBlock(void* block);  // null is allowed

// Memory aligned to `alignment` (a power of two, at least a pointer's
// size) for `size` bytes, `size` > 0; freed by FreeAligned only. Null on
// failure. AlignedBuffer (platform/aligned_buffer.h) is the way in.
void* AllocateAligned(size_t size, size_t alignment);
void FreeAligned(void* block);  // null is allowed

// '\\' on Windows, '/' on POSIX.
char PathSeparator();

// Longest path, terminating zero included, that the system's file calls
// take: MAX_PATH on Windows, PATH_MAX on POSIX.
size_t MaxPathSize();

// Opens `path` for binary reading only when it is a regular file. A FIFO, a
// device, a socket or a folder is refused without a byte read from it and,
// for a FIFO, without waiting for a writer. Null on failure.
std::FILE* OpenRegularFile(const char* path);

// True when `c` starts a double-byte character in the system's ANSI code
// page (Windows); always false on POSIX, whose hosts take UTF-8.
bool IsAnsiLeadByte(unsigned char c);

// True when the `len` bytes at `p` are one superscript one, two or three
// (U+00B9, U+00B2, U+00B3) in the ANSI code page, which Windows takes as a
// COM or LPT device's digit: 0xB9, 0xB2 or 0xB3 in Windows-1252, two bytes
// where the code page is UTF-8. POSIX: the Windows-1252 bytes.
bool IsAnsiSuperscriptDigit(const char* p, size_t len);

// A conversion from one Windows code page to UTF-8, opened once for all the
// names of a package: opening one costs more than converting a name.
struct CodePageConverter;
// Null when the system has no conversion for `codePage` (or it is <= 0).
CodePageConverter* OpenCodePageConverter(int codePage);
void CloseCodePageConverter(CodePageConverter* converter);

// Converts `len` bytes of text in the converter's code page to UTF-8 into
// `out` (room for `size` bytes; no terminating zero is written). A byte the
// code page does not define, or one that ends the text inside a character,
// becomes `replacement`, or its Latin-1 code point when that is '\0' (POSIX;
// Windows uses its own replacement character).
// Returns the bytes written, or -1 when `converter` is null or `out` is too
// small.
ptrdiff_t CodePageToUtf8(CodePageConverter* converter, const char* in,
                         size_t len, char* out, size_t size, char replacement);

}  // namespace vusk::platform
