#include "tools/vusk/commands/paths.h"

#include "tools/vusk/os/os.h"

namespace vusk::cli {

namespace {

// A separator of paths on this system.
bool IsPathSeparator(char c) {
  return c == '/' || (kWindowsNames && c == '\\');
}

}  // namespace

bool IsContainedName(std::string_view name) {
  if (name.empty()) return false;
  size_t start = 0;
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

bool FolderMaker::Ensure(std::string_view path, std::string* reason) {
  if (path.empty() || path == last_) return true;
  last_.assign(path);
  if (made_.count(last_) != 0) return true;
  int error = 0;
  if (!Create(last_, 0, &error)) {
    last_.clear();
    *reason = ErrnoReason(error);
    return false;
  }
  made_.insert(last_);
  return true;
}

bool FolderMaker::Create(const std::string& path, int depth, int* error) {
  switch (MakeDir(path, error)) {
    case MakeDirResult::kCreated:
    case MakeDirResult::kExists:
      return true;
    case MakeDirResult::kFailed:
      return false;
    case MakeDirResult::kNoParent:
      break;
  }
  size_t cut = LastSeparator(path);
  if (cut == std::string::npos || cut == 0 || depth > 4096) return false;
  if (!Create(path.substr(0, cut), depth + 1, error)) return false;
  MakeDirResult again = MakeDir(path, error);
  return again == MakeDirResult::kCreated || again == MakeDirResult::kExists;
}

}  // namespace vusk::cli
