// The places where the command-line host depends on the OS or on the host
// convention of the platform it is built for: OS calls only, above the core's
// platform layer and nothing else. One implementation per OS (os_posix.cpp,
// os_win32.cpp).
//
// Text the user types is UTF-8 on Windows (taken from the wide command line)
// and plain bytes on Linux. The module's exports take 8-bit strings in the
// ANSI code page on Windows, so paths and names are converted at the calls
// below, nowhere else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/result_text.h"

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

// The Unix time that `fileTime` stands for, as the listing shows it; false
// when the field names no valid date.
bool ListingTimeSeconds(int32_t fileTime, int64_t* unixSeconds);

bool StderrIsTerminal();
// Size of the file at `modulePath`, 0 when there is none.
uint64_t FileSizeOf(const std::string& modulePath);
// While on, an interrupt (Ctrl+C, SIGTERM) first ends the open line on
// stderr, then ends the tool as it would have without.
void SetInterruptLineEnd(bool on);
// Entry bytes go to stdout unchanged.
void SetStdoutBinary();
// fwrite of a large block of text, as the stream's mode would write it
// (on Windows, text mode turns each '\n' into "\r\n"), but in one write:
// the C library's text mode writes a few hundred bytes at a time.
bool WriteTextBlock(std::FILE* file, std::string_view text);

// The arguments after the program name: UTF-8 on Windows.
std::vector<std::string> CommandLineWords(int argc, char** argv);
#if defined(_WIN32)
// The words of `commandLine` after the program name, in UTF-8, split by the
// rules of CommandLineToArgvW.
std::vector<std::string> CommandLineWordsOf(const wchar_t* commandLine);
#endif

// The form of a user path to hand the module: unchanged on Linux; on Windows
// its ANSI form, or its short (8.3) form when it does not fit the ANSI code
// page. False when there is neither (`reason` says why).
bool ToModulePath(const std::string& userPath, std::string* out,
                  std::string* reason);
// A NAME pattern in the module's encoding; false when it cannot be written
// in it (it then matches nothing).
bool ToModuleText(const std::string& userText, std::string* out);
// A user path for an error line, in the encoding of the module's names.
std::string ForDisplay(const std::string& userText);

// Unicode of a name as the module reports it. Linux: valid UTF-8 as it is,
// anything else read in Windows code page `codePage` (0: each byte as its
// Latin-1 code point). Windows: read in the ANSI code page.
std::u16string NameToUtf16(std::string_view name, int codePage);
// Unicode of a user's text (a package path).
std::u16string UserTextToUtf16(std::string_view text, int codePage);
// The ANSI code page on Windows; 0 elsewhere, where the system has none.
int SystemCodePage();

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

// True when something (file, folder, link) is at `modulePath`.
bool PathExists(const std::string& modulePath);

// --- The destination of an extraction -------------------------------------
// A folder held open while entries are written in it, opened from its
// parent's handle. POSIX: its descriptor, and every name created in it is
// taken relative to it, so a link swapped in for it or for a folder above
// it redirects nothing. Windows: a handle without FILE_SHARE_DELETE, so
// that neither it nor a folder above it can be renamed or removed while it
// is held; reparse points are refused on the way down.
class DestFolder {
 public:
  DestFolder() = default;
  ~DestFolder();
  DestFolder(DestFolder&& other) noexcept;
  DestFolder& operator=(DestFolder&& other) noexcept;
  DestFolder(const DestFolder&) = delete;
  DestFolder& operator=(const DestFolder&) = delete;

  bool IsOpen() const { return handle_ != -1; }

  // The folder the user named (a module path; "" is the current folder),
  // through a link if it is one.
  bool OpenRoot(const std::string& modulePath, std::string* reason);

  enum class Child { kOpened, kCreated, kLink, kFailed };
  // Opens folder `name` in this one, making it when missing; kLink for a
  // symbolic link there, which is never followed. kLink and kFailed leave
  // `out` closed.
  Child OpenChild(const std::string& name, DestFolder* out,
                  std::string* reason) const;

  // True when anything, a link included, has `name` here.
  bool Has(const std::string& name) const;

  // Removes the tool's temporary files (.vusk-XXXXXXXX.tmp) that interrupted
  // runs left here and that no running vusk holds; how many it removed.
  size_t RemoveStaleTemps() const;

 private:
  friend class PendingFile;
  intptr_t handle_ = -1;
  std::string path_;  // a module path ending in a separator, or ""
};

// An entry's bytes on their way to their name in a DestFolder. On Linux a
// file with no name (O_TMPFILE) that the module writes through
// /proc/self/fd/N and that is linked into place once complete, so that a
// killed run leaves nothing; elsewhere, and where the file system has no
// such files, a hidden name of the tool's pattern that the tool holds (a
// lock, or a handle without delete sharing) until it is renamed into place.
// An interrupt removes it; the destructor discards what was not placed.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool Create(const DestFolder& folder, std::string* reason);
  // What the module is told to write.
  const std::string& ModulePath() const { return modulePath_; }
  bool SetTime(int64_t unixSeconds, std::string* reason);
  enum class Placed { kPlaced, kKept, kFailed };
  // Gives the bytes `name`, replacing a file or a link there (never what a
  // link points to); with `keepExisting` an existing name stays (kKept).
  Placed Place(const std::string& name, bool keepExisting, std::string* reason);
  // Writes the bytes to `out`; false with the reason, `outFailed` telling
  // whether writing to `out` was what failed.
  bool CopyTo(std::FILE* out, std::string* reason, bool* outFailed);
  void Discard();

 private:
  const DestFolder* folder_ = nullptr;
  intptr_t handle_ = -1;
  std::string tempName_;  // empty for a file with no name
  std::string modulePath_;
};

// SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break and closing the console
// on Windows) remove the pending file's temporary name and end
// the progress line SetInterruptLineEnd marks as open; then the signal's
// default action ends the program, as a shell expects (on Windows the
// system's own end of a console program).
void InstallInterruptHandlers();

// Creates a user path and its missing parents; false with the reason.
bool MakeFolders(const std::string& userPath, std::string* reason);

enum class NewFolder { kCreated, kTaken, kFailed };
// Creates the folder at a user path only where nothing (file, folder or
// link) has its name yet: kTaken then; kFailed with the reason.
NewFolder MakeNewFolder(const std::string& userPath, std::string* reason);

// A fresh private folder for scratch files, as a module path; false with
// the reason.
bool MakeScratchFolder(std::string* modulePath, std::string* reason);
// Removes a file or an empty folder.
void RemovePath(const std::string& modulePath);

// Reads all of a user's file, or standard input for "-"; false with the
// reason.
bool ReadWholeFile(const std::string& userPath, std::string* text,
                   std::string* reason);

// The home folder of this account from the password database (not $HOME);
// empty when there is none, and on Windows.
std::string AccountHomeFolder();

// A running process as the system shows it; what it cannot tell stays empty.
struct RunningProgram {
  int Pid = 0;
  bool ArgsKnown = false;
  std::vector<std::string> Args;  // its command line, its own name first
  std::string WorkingFolder;      // its current folder
  std::string OwnerHome;          // the home folder of the account it runs as
};

// The other running processes of the program called `name` (the process
// name or the executable's file name), by process id. Windows: none yet.
std::vector<RunningProgram> ProgramsNamed(const std::string& name);

// The permission bits (07777) of the file at `path`, through links; false
// when nothing is there.
bool FileModeOf(const std::string& path, uint32_t* mode);
// The permission bits a new file gets: 0666 less the umask.
uint32_t NewFileMode();

// Writes `data` to a new file beside `path`, with `mode`, and renames it
// over `path`, so that a reader finds the old file or all of the new one.
// A link at `path` stays and its target is replaced (on Windows the link
// itself is). False with a whole message naming the file.
bool ReplaceFileContents(const std::string& path, std::string_view data,
                         uint32_t mode, std::string* error);

// Standard input as a package file the module opens, once: a regular file
// is read in place; anything else (a pipe) is copied, up to
// kLargestStdinPackage bytes, into a file in the temporary folder that has
// no name (Linux) or is removed when the tool exits (Windows). False with
// the reason, also for a stream longer than that.
constexpr uint64_t kLargestStdinPackage = uint64_t{1} << 31;
bool StdinAsPackage(std::string* modulePath, std::string* reason);

#if !defined(_WIN32)
// The program `name` found through PATH (as execvp would look), or empty.
std::string FindProgram(const std::string& name);
#endif

// Windows: the module file's version record ("FileVersion 1.0.0,
// ProductVersion 1.0.0, ..."); empty elsewhere or without one.
std::string ModuleVersionRecord(const std::string& moduleFile);

}  // namespace vusk::cli
