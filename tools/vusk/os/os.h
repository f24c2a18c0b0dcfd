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

// Gives `path` the modification (and access) time that `fileTime` stands
// for, as the listing shows it; false with the reason. A field that names
// no valid date leaves the file's time as it is.
bool SetFileTimeFromListing(const std::string& modulePath, int32_t fileTime,
                            std::string* reason);

// Gives `modulePath` the modification (and access) time `unixSeconds`,
// before 1970 and after 2106 too; false with the reason.
bool SetFileTimeSeconds(const std::string& modulePath, int64_t unixSeconds,
                        std::string* reason);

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

// True when `modulePath` itself is a symbolic link (on Windows any reparse
// point: a link or a junction).
bool IsLink(const std::string& modulePath);

// Creates a new empty file, exclusively, in the folder of `modulePath`
// under a fresh hidden name; its path in `tempPath`. False with the reason.
bool CreateTempBeside(const std::string& modulePath, std::string* tempPath,
                      std::string* reason);

// Renames `from` to `to` in one step, replacing a file (or a link, never
// what it points to) at `to`; false with the reason.
bool ReplaceWith(const std::string& from, const std::string& to,
                 std::string* reason);

// SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break and closing the console
// on Windows) end the program at once with 128 + the signal (130, 143,
// 129), after removing the pending file and folder set below and ending
// the progress line SetInterruptLineEnd marks as open.
void InstallInterruptHandlers();
// The file (and folder, may be empty) an interruption removes; empty
// strings for none. Module paths.
void SetPendingRemoval(const std::string& file, const std::string& folder);

enum class MakeDirResult { kCreated, kExists, kNoParent, kFailed };

// One mkdir of `path` (not its parents). kExists only for a folder: an
// existing file of that name is kFailed. `error` gets errno on failure.
MakeDirResult MakeDir(const std::string& modulePath, int* error);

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

// Copies standard input once into an anonymous file (memfd on Linux; on
// Windows a temporary file removed when the tool exits) and gives its path
// as the module opens it; false with the reason.
bool StdinAsPackage(std::string* modulePath, std::string* reason);

// Windows: the module file's version record ("FileVersion 1.0.0,
// ProductVersion 1.0.0, ..."); empty elsewhere or without one.
std::string ModuleVersionRecord(const std::string& moduleFile);

}  // namespace vusk::cli
