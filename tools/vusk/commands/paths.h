// Path checks and folder making for the files the tool writes.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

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

// Creates folders for the destination files, remembering what exists so a
// package of many files in few folders costs few system calls.
class FolderMaker {
 public:
  // Creates `path` and any missing parents; false with `reason` set if one
  // cannot be made.
  bool Ensure(std::string_view path, std::string* reason);

 private:
  bool Create(const std::string& path, int depth, int* error);

  std::unordered_set<std::string> made_;
  std::string last_;
};

}  // namespace vusk::cli
