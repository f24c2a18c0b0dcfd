#include "tools/vusk/mount/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "tools/vusk/os/os.h"

namespace vusk::cli {

namespace {

std::string Reason(int error) { return ErrnoReason(error); }

// Ends a mount that a failed start left behind, quietly.
void Unmount(const std::string& dir) {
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
    Unmount(request.Dir);
    message = "the file system ended before it was ready";
  }
  return message;
}

bool IsFuseMount(const std::string& dir) {
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr) return false;
  // The table writes its mount points with octal escapes.
  std::string want;
  for (const char* p = resolved; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\%03o", c);
      want += esc;
    } else {
      want += static_cast<char>(c);
    }
  }
  std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (f == nullptr) return true;  // fusermount3 decides then
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof(line), f) != nullptr) {
    // "id parent major:minor root MOUNTPOINT options ... - TYPE source ..."
    std::string l = line;
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = l.find(' ', at + 1);
    }
    if (at == std::string::npos) continue;
    size_t end = l.find(' ', at + 1);
    size_t dash = l.find(" - ");
    if (end == std::string::npos || dash == std::string::npos) continue;
    found = l.compare(at + 1, end - at - 1, want) == 0 &&
            l.compare(dash + 3, 4, "fuse") == 0;
  }
  std::fclose(f);
  return found;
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
