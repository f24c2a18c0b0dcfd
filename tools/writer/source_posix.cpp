// The packer's source tree on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/writer/source_tree.h"

namespace vusk::writer {

namespace {

// Call it directly after the failed system call, before anything else can change errno. It returns
// false so that callers can write return Fail(reason).
bool Fail(std::string* reason) {
  *reason = std::strerror(errno);
  return false;
}

// kLink can come only from lstat, since stat and fstat describe what a link leads to.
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
  // Nanoseconds since the epoch: 2 s and 5 ns become 2000000005. Seconds are widened first, so the
  // product is computed in 64 bits.
  info.WriteTime =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.ChangeTime =
      static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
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
  // For a link whose target is missing, stat fails while lstat succeeds and reports the link
  // itself.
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
    // readdir returns null both at the end and on failure. Only an errno cleared before the call
    // and still zero after it tells the end apart.
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) break;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) {
      continue;
    }
    // POSIX names are plain bytes and are taken as they are, so Exact is true for each item.
    items->push_back(FolderItem{d->d_name, true});
  }
  // On failure the items read so far stay in the list, so callers must look at the result first.
  if (errno != 0) return Fail(reason);
  return true;
}

bool ResolvePath(const std::string& path, std::string* out,
                 std::string* reason) {
  // With a null buffer realpath allocates the result itself, hence the release with free. It fails
  // when part of the path does not exist.
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return Fail(reason);
  *out = resolved.get();
  return true;
}

bool IsWithin(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) return false;
  // A common prefix is not enough: for root "/a/b", "/a/b/c" lies within but "/a/bc" does not, as
  // its next character is 'c'. The root "/" already ends in the separator and needs its own case.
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
  // Concerns only the last component of the path; links in the folders before it are still
  // followed.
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
  // The non-blocking flag was needed for the open alone and is cleared again before any read.
  int fl = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || fl == -1 ||
      ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    // The reason is taken before close, which could overwrite errno.
    Fail(reason);
    ::close(fd);
    return false;
  }
  // Checked on the open descriptor and not on the path, so the file examined is the one that will
  // be read.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    *reason = "it is no longer a regular file";
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  handle_ = fd;
  return true;
}

// Asks the descriptor, so it keeps describing the opened file even after its path is renamed or
// replaced.
bool SourceFile::Inspect(NodeInfo* out, std::string* reason) const {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(reason);
  *out = InfoOf(st);
  return true;
}

// May return fewer bytes than asked for; AddStream loops until it has them all. A read interrupted
// by a signal before any data arrived is repeated, not reported.
ptrdiff_t SourceFile::Read(void* buffer, size_t n, std::string* reason) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buffer, n);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    Fail(reason);
    return -1;
  }
}

namespace {

// What the signal handler may touch: a fixed buffer and a flag.
char g_pendingPath[PATH_MAX];
volatile sig_atomic_t g_pendingSet = 0;

// Uses only calls allowed inside a signal handler. The signal is blocked while its handler runs,
// so the raised one is delivered on return and ends the process by the default action.
extern "C" void OnPackInterrupt(int signal) {
  if (g_pendingSet) ::unlink(g_pendingPath);
  // Ended by the signal itself, as a shell expects.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallPackInterruptHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = OnPackInterrupt;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

void SetPendingPath(const std::string& path) {
  // Cleared before the buffer changes and set again only after the copy, so a signal in between
  // does not make the handler unlink a half-written path.
  g_pendingSet = 0;
  // A path that does not fit with its terminator is not registered. A signal then leaves the
  // temporary behind for RemoveStalePackages in a later run.
  if (path.empty() || path.size() >= sizeof(g_pendingPath)) return;
  std::memcpy(g_pendingPath, path.c_str(), path.size() + 1);
  g_pendingSet = 1;
}

// "pkg/a.vusk" gives "pkg", "a.vusk" gives "." and "/a.vusk" gives "/".
std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace

bool PendingPackage::Create(const std::string& out, std::string* reason) {
  Discard();
  // A link at `out` is replaced, as any file there; what it leads to is
  // not looked at.
  struct stat st;
  bool exists = ::lstat(out.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *reason = std::strerror(EISDIR);
    return false;
  }
  // A FIFO or a device is written as a stream (/dev/null for a timing):
  // there is no file to replace, and renaming over it would take its name.
  if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    int fd = ::open(out.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Fail(reason);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      Fail(reason);
      ::close(fd);
      return false;
    }
    // temp_ stays empty on this path, which tells Commit and Discard that there is nothing to
    // rename or unlink.
    out_ = out;
    return true;
  }
  // The temporary shares the output's folder because rename cannot move a file to another file
  // system.
  std::string folder = FolderOf(out);
  InstallPackInterruptHandlers();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = JoinPath(folder, FreshPendingPackageName());
    // Named to the handler first: a signal right after the create still
    // finds it.
    SetPendingPath(temp);
    // O_EXCL makes the open fail when the name is taken, and the loop then tries another, up to
    // 100 times.
    int fd = ::open(temp.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // This run created nothing under that name, so the handler must forget it.
    if (fd < 0) SetPendingPath({});
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Fail(reason);
    // Another run's clean-up leaves a locked temporary alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // A package put in place of an existing one keeps its permissions.
    if (exists && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      Fail(reason);
      ::close(fd);
      ::unlink(temp.c_str());
      SetPendingPath({});
      return false;
    }
    out_ = out;
    temp_ = temp;
    return true;
  }
  *reason = std::strerror(EEXIST);
  return false;
}

bool PendingPackage::Commit(std::string* reason) {
  if (file_ == nullptr) {
    *reason = std::strerror(EBADF);
    return false;
  }
  bool stream = temp_.empty();
  // Data must be on the disk before the rename, or a crash could leave the output name on
  // incomplete contents. A stream such as a pipe is only flushed.
  bool ok =
      std::fflush(file_) == 0 && (stream || ::fsync(::fileno(file_)) == 0);
  // Saved now because fclose may change errno; it is used only when something failed.
  int error = errno;
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // fclose ends the stream even when it fails, so Discard must not close it again.
  file_ = nullptr;
  if (stream) {
    if (!ok) *reason = std::strerror(error);
    return ok;
  }
  if (ok && ::rename(temp_.c_str(), out_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    *reason = std::strerror(error);
    Discard();
    return false;
  }
  // After the rename the temporary name no longer exists, so both the handler and Discard have to
  // forget it.
  SetPendingPath({});
  temp_.clear();
  // The new name lasts through a crash too.
  int dir = ::open(FolderOf(out_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure from here on is not reported, since the package already has its final name.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Runs at the start of Create, after a failed Commit and at destruction. Once file_ is null and
// temp_ empty it does nothing, so a committed package stays.
void PendingPackage::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) {
    SetPendingPath({});
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

size_t RemoveStalePackages(const std::string& out) {
  std::string folder = FolderOf(out);
  std::vector<FolderItem> items;
  std::string reason;
  // Clean-up is optional: an unreadable folder just counts as nothing removed.
  if (!ReadFolder(folder, &items, &reason)) return 0;
  size_t removed = 0;
  for (const FolderItem& item : items) {
    if (!IsPendingPackageName(item.Name)) continue;
    std::string path = JoinPath(folder, item.Name);
    // A running packer holds a lock on its own; a killed one's is gone.
    int fd =
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // The order matters: unlink runs only for a regular file whose lock was obtained. LOCK_NB
    // makes a lock held by another run fail at once instead of waiting for that run to end.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace vusk::writer
