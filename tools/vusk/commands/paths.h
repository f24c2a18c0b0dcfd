// Path checks and folder making for the files the tool writes.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tools/vusk/os/destination.h"

namespace vusk::cli {

// Either separator, as names may come with '\\' or '/'.
inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Second line of defence behind the module's own name cleaning: a name the
// tool writes must be relative and stay below the destination folder.
bool IsContainedName(std::string_view name);

// `name` with either separator turned into this host's.
std::string HostSeparators(std::string name);

// Position of the last path separator of this system, or npos.
size_t LastSeparator(std::string_view path);
// Position of the first one at or after `from`, or npos.
size_t FirstSeparator(std::string_view path, size_t from = 0);

// "dir" becomes "dir/" (this system's separator); "" stays "" (the current
// folder), roots such as "/" and "C:\" stay as they are.
std::string FolderPrefix(std::string folder);

// The destination of one extraction: -C held open, and the folders from it
// down to the entry being written, each opened from its parent's handle and
// kept while the next entries go to the same place.
class DestTree {
 public:
  // `moduleDir` is -C as the module takes paths ("" for the current folder).
  bool Open(const std::string& moduleDir, std::string* reason);

  enum class Failure { kNone, kLink, kFolder };
  // Makes `folder` (names separated by either separator, below -C) the
  // current folder, creating what is missing. On failure, the folder that
  // failed (as a module path) and why: kLink for a symbolic link, which is
  // never gone through.
  Failure Enter(std::string_view folder, std::string* failedPath,
                std::string* reason);
  const DestFolder& Current() const;
  const DestFolder& Root() const { return root_; }
  // -C as the module takes paths, ending in a separator ("" for the current
  // folder).
  const std::string& ModuleDir() const { return moduleDir_; }

  // After an entry is placed: the folders made for it stay.
  void KeepMade();
  // After an entry failed: the folders this run made for it and that no
  // entry was placed in are removed again, deepest first, each only when
  // empty. Folders that existed before the run are never touched.
  void RemoveMade();

  // Temporary files of interrupted runs removed from the folders entered
  // that existed before this run.
  size_t StaleRemoved() const { return stale_; }

 private:
  struct Level {
    std::string Name;
    DestFolder Folder;
    bool Made = false;  // by this run, and nothing placed below it yet
  };
  std::string PathOf(size_t depth) const;
  void Clean(const DestFolder& folder, const std::string& path);

  std::string moduleDir_;
  DestFolder root_;
  std::vector<Level> levels_;
  std::unordered_set<std::string> cleaned_;
  size_t stale_ = 0;
};

}  // namespace vusk::cli
