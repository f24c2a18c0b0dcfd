// Files and folders the tool reads, makes, replaces or removes itself, and
// standard input as a package.
// One implementation per OS (os_posix.cpp, os_win32.cpp), above the core's
// platform layer and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vusk::cli {

// Size of the file at `modulePath`, 0 when there is none.
uint64_t FileSizeOf(const std::string& modulePath);

// True when something (file, folder, link) is at `modulePath`.
bool PathExists(const std::string& modulePath);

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

}  // namespace vusk::cli
