// The packer's source tree on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tools/writer/source_tree.h"

namespace vusk::writer {

namespace {

bool Fail(std::string* reason) {
  *reason = std::strerror(errno);
  return false;
}

NodeType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return NodeType::kFile;
  if (S_ISDIR(mode)) return NodeType::kFolder;
  if (S_ISLNK(mode)) return NodeType::kLink;
  if (S_ISFIFO(mode)) return NodeType::kFifo;
  if (S_ISSOCK(mode)) return NodeType::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return NodeType::kDevice;
  return NodeType::kOther;
}

NodeInfo InfoOf(const struct stat& st) {
  NodeInfo info;
  info.Type = TypeOf(st.st_mode);
  info.Id = NodeId{static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino)};
  info.Size = static_cast<uint64_t>(st.st_size);
  info.WriteTime =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.Links = static_cast<uint64_t>(st.st_nlink);
  return info;
}

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

bool InspectPath(const std::string& path, bool follow, NodeInfo* out,
                 std::string* reason) {
  struct stat st;
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return Fail(reason);
  *out = InfoOf(st);
  return true;
}

bool ReadFolder(const std::string& path, std::vector<FolderItem>* items,
                std::string* reason) {
  items->clear();
  std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
  if (!dir) return Fail(reason);
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) break;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) {
      continue;
    }
    items->push_back(FolderItem{d->d_name, true});
  }
  if (errno != 0) return Fail(reason);
  return true;
}

bool ResolvePath(const std::string& path, std::string* out,
                 std::string* reason) {
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return Fail(reason);
  *out = resolved.get();
  return true;
}

bool IsWithin(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

SourceFile::~SourceFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool SourceFile::Open(const std::string& path, bool follow,
                      std::string* reason) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the open.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (!follow) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP && !follow) {
      *reason = "it became a symbolic link";
      return false;
    }
    return Fail(reason);
  }
  struct stat st;
  int fl = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || fl == -1 ||
      ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    Fail(reason);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    *reason = "it is no longer a regular file";
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  handle_ = fd;
  return true;
}

bool SourceFile::Inspect(NodeInfo* out, std::string* reason) const {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(reason);
  *out = InfoOf(st);
  return true;
}

ptrdiff_t SourceFile::Read(void* buffer, size_t n, std::string* reason) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buffer, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    Fail(reason);
    return -1;
  }
}

}  // namespace vusk::writer
