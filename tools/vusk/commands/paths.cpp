/*
 * Checks and rewrites entry names as plain text, and moves a chain of held folders from one
 * entry's place to the next below the destination. DestTree::Open has to succeed before Enter is
 * called. Enter compares the wanted folder with the levels held from the last call, lets go of
 * those that differ and opens or creates the rest, so that Current is where the entry goes.
 * KeepMade or RemoveMade then settles whether the folders marked as made stay.
 */
#include "tools/vusk/commands/paths.h"

#include "tools/vusk/os/destination.h"
#include "tools/vusk/os/names.h"

namespace vusk::cli {

namespace {

// A separator of paths on this system.
bool IsPathSeparator(char c) {
  // Narrower than IsSeparator: off Windows a backslash is an ordinary character in a name, so
  // there a folder ending in one still gets its separator from FolderPrefix.
  return c == '/' || (kWindowsNames && c == '\\');
}

}  // namespace

bool IsContainedName(std::string_view name) {
  if (name.empty()) return false;
  size_t start = 0;
  // The <= gives a trailing separator its own empty part: for "a/" start reaches 2, the size, and
  // the name is refused. A leading separator fails the same way on the first pass.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (kWindowsNames) {
      // Windows drops trailing dots and spaces, so "..." or ". ." would
      // act as ".."; a colon names a drive or a stream.
      if (part.find_first_not_of(". ") == std::string_view::npos) return false;
      if (part.find(':') != std::string_view::npos) return false;
    }
    start = end + 1;
  }
  return true;
}

std::string HostSeparators(std::string name) {
  for (char& c : name) {
    if (IsSeparator(c)) c = kSeparator;
  }
  return name;
}

size_t LastSeparator(std::string_view path) {
  if (kWindowsNames) return path.find_last_of("/\\");
  return path.rfind('/');
}

size_t FirstSeparator(std::string_view path, size_t from) {
  if (kWindowsNames) return path.find_first_of("/\\", from);
  return path.find('/', from);
}

std::string FolderPrefix(std::string folder) {
  if (!folder.empty() && !IsPathSeparator(folder.back())) {
    folder.push_back(kSeparator);
  }
  return folder;
}

bool DestTree::Open(const std::string& moduleDir, std::string* reason) {
  moduleDir_ = FolderPrefix(moduleDir);
  levels_.clear();
  if (!root_.OpenRoot(moduleDir, reason)) return false;
  Clean(root_, moduleDir_);
  return true;
}

std::string DestTree::PathOf(size_t depth) const {
  std::string path = moduleDir_;
  for (size_t i = 0; i < depth; ++i) {
    if (i != 0) path.push_back(kSeparator);
    path += levels_[i].Name;
  }
  return path;
}

void DestTree::Clean(const DestFolder& folder, const std::string& path) {
  // Enter may come back to a folder many times; the set lets each path be swept once.
  if (!cleaned_.insert(path).second) return;
  stale_ += folder.RemoveStaleTemps();
}

DestTree::Failure DestTree::Enter(std::string_view folder,
                                  std::string* failedPath,
                                  std::string* reason) {
  std::vector<std::string_view> parts;
  for (size_t start = 0; start < folder.size();) {
    size_t end = start;
    while (end < folder.size() && !IsSeparator(folder[end])) ++end;
    // Empty parts are passed over: "a//b/" gives a and b, and "" gives none, which makes the root
    // current.
    if (end > start) parts.push_back(folder.substr(start, end - start));
    start = end + 1;
  }
  // Folders already held stay held; the rest are opened below them.
  size_t keep = 0;
  while (keep < levels_.size() && keep < parts.size() &&
         levels_[keep].Name == parts[keep]) {
    ++keep;
  }
  // Going from a/b/c to a/d keeps 1 level: b and c are dropped and d is opened under a.
  levels_.resize(keep);
  for (size_t i = keep; i < parts.size(); ++i) {
    // Good only until the push_back below, which may move the levels.
    const DestFolder& parent = i == 0 ? root_ : levels_[i - 1].Folder;
    Level level{std::string(parts[i]), DestFolder(), false};
    DestFolder::Child got = parent.OpenChild(level.Name, &level.Folder, reason);
    // The levels above the failed one stay held with their Made marks, so RemoveMade can still
    // take back what this call created.
    if (got == DestFolder::Child::kLink || got == DestFolder::Child::kFailed) {
      levels_.resize(i);
      *failedPath = PathOf(i);
      if (i != 0) failedPath->push_back(kSeparator);
      *failedPath += level.Name;
      return got == DestFolder::Child::kLink ? Failure::kLink
                                             : Failure::kFolder;
    }
    level.Made = got == DestFolder::Child::kCreated;
    levels_.push_back(std::move(level));
    // A folder made by this run holds nothing left by another.
    if (got == DestFolder::Child::kOpened) {
      Clean(levels_.back().Folder, PathOf(i + 1));
    }
  }
  return Failure::kNone;
}

const DestFolder& DestTree::Current() const {
  return levels_.empty() ? root_ : levels_.back().Folder;
}

void DestTree::KeepMade() {
  for (Level& level : levels_) level.Made = false;
}

void DestTree::RemoveMade() {
  // Stops at the first level not made by this run: with a there before and b and c made, c goes,
  // then b, and a stays.
  while (!levels_.empty() && levels_.back().Made) {
    std::string name = std::move(levels_.back().Name);
    // Closed first: on Windows a held folder cannot be removed.
    levels_.pop_back();
    const DestFolder& parent = levels_.empty() ? root_ : levels_.back().Folder;
    if (!parent.RemoveEmptyChild(name)) {
      // Something else is in it now: it and the folders above it stay.
      KeepMade();
      return;
    }
  }
}

}  // namespace vusk::cli
