// The destination of an extraction: the folders held open on the way down
// and each entry's bytes on their way to their name.
// One implementation per OS (os_posix.cpp, os_win32.cpp), above the core's
// platform layer and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vusk::cli {

// Why no file can have the name `name` (relative, this system's
// separators) below the folder `moduleDir` (ending in a separator, or "")
// for its length, the system's limit included; empty when it can. Windows:
// a full path of more than 259 characters; Linux takes any path below a
// folder held open.
std::string WhyPathTooLong(const std::string& moduleDir, std::string_view name);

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

  // Removes folder `name` here when it is empty; false otherwise.
  bool RemoveEmptyChild(const std::string& name) const;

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

  // Windows: where `folder`'s path leaves no room for a temporary name of
  // the tool's pattern, it is made in `spare`, a folder above (null: none),
  // or under a shorter name (no longer than a name that fits there).
  bool Create(const DestFolder& folder, const DestFolder* spare,
              std::string* reason);
  // What the module is told to write.
  const std::string& ModulePath() const { return modulePath_; }
  bool SetTime(int64_t unixSeconds, std::string* reason);
  // Whether the file holds the `size` bytes the module reported writing:
  // a name swapped away and back while the module wrote leaves the held
  // file without them. False with the reason.
  bool Holds(uint64_t size, std::string* reason) const;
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

}  // namespace vusk::cli
