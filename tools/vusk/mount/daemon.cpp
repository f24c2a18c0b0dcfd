#include "tools/vusk/mount/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/vusk/os/system_error.h"

namespace vusk::cli {

namespace {

std::string Reason(int error) { return ErrnoReason(error); }

}  // namespace

void DetachMount(const std::string& dir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("fusermount3", "fusermount3", "-u", "-z", "-q", dir.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::umount2(dir.c_str(), MNT_DETACH);
  }
}

namespace {

void Detach() {
  ::setsid();
  if (::chdir("/") != 0) {
    // The mount does not depend on it.
  }
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
  }
}

// Closes every descriptor from 3 up but `keep`: a file of the caller's
// left open in the daemon would keep a mount busy for as long as it lasts.
void CloseInherited(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = 3;
  for (int fd : keep) {
    if (fd < 0 || static_cast<unsigned>(fd) < from) continue;
    if (static_cast<unsigned>(fd) > from) {
      ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    }
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0u, 0);
}

// "fusermount3: entry for /x not found in /etc/mtab" -> the part after
// the program's name, on one line.
std::string FusermountSaid(std::string said, const std::string& dir) {
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) {
    said.pop_back();
  }
  size_t nl = said.rfind('\n');
  if (nl != std::string::npos) said.erase(0, nl + 1);
  if (said.compare(0, 13, "fusermount3: ") == 0) said.erase(0, 13);
  size_t at = said.find(dir + ": ");
  if (at != std::string::npos) said.erase(0, at + dir.size() + 2);
  return said;
}

}  // namespace

std::string StartDaemon(MountSource& source, MountRequest& request,
                        const std::string& what) {
  // The daemon tells the command through a pipe: one byte once the mount is
  // usable, or its error line and the end of the pipe.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Reason(errno);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return Reason(errno);
  if (pid == 0) {
    ::close(pipeFds[0]);
    // A second fork: the daemon is no child of the caller's shell.
    pid_t daemon = ::fork();
    if (daemon != 0) ::_exit(daemon < 0 ? 1 : 0);
    Detach();
    // A package read from standard input is named by the descriptor of its
    // copy.
    std::vector<int> keep = {pipeFds[1], source.Fd};
    constexpr std::string_view kFdPath = "/proc/self/fd/";
    if (source.Path.compare(0, kFdPath.size(), kFdPath) == 0) {
      keep.push_back(std::atoi(source.Path.c_str() + kFdPath.size()));
    }
    CloseInherited(keep);
    request.ReadyFd = pipeFds[1];
    std::string error;
    if (!ServeMount(source, request, &error)) {
      std::string line = "cannot mount " + what + ": " + error;
      ssize_t w = ::write(pipeFds[1], line.data(), line.size());
      (void)w;
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  ::close(source.Fd);
  int status = 0;
  ::waitpid(pid, &status, 0);

  std::string message;
  bool ready = false;
  pollfd p{pipeFds[0], POLLIN, 0};
  // The kernel asks its first question as soon as the mount exists; a
  // daemon that neither answers nor fails within this time is given up.
  constexpr int kStartMillis = 30000;
  while (::poll(&p, 1, kStartMillis) > 0) {
    char buf[512];
    ssize_t n = ::read(pipeFds[0], buf, sizeof(buf));
    if (n <= 0) break;
    if (!message.empty() || buf[0] != 0) {
      message.append(buf, static_cast<size_t>(n));
    } else {
      ready = true;
      break;
    }
  }
  ::close(pipeFds[0]);
  if (ready) return {};
  if (message.empty()) {
    DetachMount(request.Dir);
    message = "the file system ended before it was ready";
  }
  return message;
}

namespace {

// The table's fields escape blanks, line ends and backslashes as \ooo.
std::string Unescaped(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
        field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 +
                               (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The blank-separated fields of one line of the table.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

}  // namespace

std::vector<FuseMount> FuseMounts() {
  std::vector<FuseMount> mounts;
  std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (f == nullptr) return mounts;
  std::string line;
  char chunk[4096];
  while (std::fgets(chunk, sizeof(chunk), f) != nullptr) {
    line += chunk;
    if (line.back() != '\n') continue;
    line.pop_back();
    // "id parent major:minor root POINT options [tags...] - TYPE SOURCE ..."
    std::vector<std::string_view> fields = Fields(line);
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() > 4 && dash + 2 < fields.size() &&
        fields[dash + 1].substr(0, 4) == "fuse") {
      mounts.push_back({Unescaped(fields[4]), std::string(fields[dash + 1]),
                        Unescaped(fields[dash + 2]), std::string(fields[2])});
    }
    line.clear();
  }
  std::fclose(f);
  return mounts;
}

std::string MountPointPath(const std::string& dir) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t cut = path.rfind('/');
  std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
  if (folder.empty()) folder = "/";
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  char resolved[PATH_MAX];
  if (name == "." || name == ".." ||
      ::realpath(folder.c_str(), resolved) == nullptr) {
    return ::realpath(dir.c_str(), resolved) ? resolved : dir;
  }
  std::string out = resolved;
  if (out != "/") out += '/';
  return out + name;
}

bool IsFuseMount(const std::string& dir) {
  std::string want = MountPointPath(dir);
  for (const FuseMount& m : FuseMounts()) {
    if (m.Point == want) return true;
  }
  return false;
}

std::string FuseTypeAt(const std::string& dir) {
  // The table lists a mount after those it covers: the last one at `dir` is
  // the one an unmount would end.
  std::string want = MountPointPath(dir);
  std::string type;
  for (const FuseMount& m : FuseMounts()) {
    if (m.Point == want) type = m.Type;
  }
  return type;
}

std::string EndMount(const std::string& dir) {
  // fusermount3 unmounts for any user who made the mount; its own message
  // names the reason when it cannot.
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return Reason(errno);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(errPipe[1], 2);
    ::execlp("fusermount3", "fusermount3", "-u", "--", dir.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(errPipe[1]);
  std::string said;
  char buf[512];
  ssize_t n;
  while ((n = ::read(errPipe[0], buf, sizeof(buf))) > 0) {
    said.append(buf, static_cast<size_t>(n));
  }
  ::close(errPipe[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return Reason(errno);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && ::geteuid() == 0) {
    if (::umount2(dir.c_str(), 0) == 0) return {};
    return Reason(errno);
  }
  said = FusermountSaid(said, dir);
  return said.empty() ? "not unmounted" : said;
}

}  // namespace vusk::cli
