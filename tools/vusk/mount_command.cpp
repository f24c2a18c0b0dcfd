// vusk mount / vusk umount on Linux: the package read through the core, as
// the Linux module reads it, served as a read-only folder tree.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/module_config.h"
#include "manifest/rebuild_script.h"
#include "plugin/archive.h"
#include "plugin/result_codes.h"
#include "tools/vusk/commands.h"
#include "tools/vusk/mount.h"
#include "tools/vusk/mount_fs.h"
#include "tools/vusk/os.h"
#include "tools/vusk/report.h"

namespace vusk::cli {

const char kMountHelp[] =
    "usage: vusk mount [-f | -d] [-o OPTION[,OPTION...]] PACKAGE DIR\n"
    "\n"
    "Shows the package as a read-only folder tree at DIR, with the names the\n"
    "file-manager module lists. Returns once the folder is usable; the mount\n"
    "lasts until 'vusk umount DIR' (or 'fusermount3 -u DIR').\n"
    "\n"
    "options:\n"
    "  -f          stay in the foreground until unmounted (Ctrl-C unmounts)\n"
    "  -d          as -f, and print every request of the kernel on stderr\n"
    "  -o OPTIONS  mount options: allow_other, allow_root, auto_unmount,\n"
    "              fsname=NAME, subtype=NAME, ro\n";

const char kUmountHelp[] =
    "usage: vusk umount DIR\n"
    "\n"
    "Ends a mount made by 'vusk mount'.\n";

namespace {

constexpr const char* kPassedOptions[] = {"allow_other", "allow_root",
                                          "auto_unmount", "ro"};
constexpr const char* kPassedValueOptions[] = {"fsname=", "subtype="};

// The mount command as typed.
struct MountCall {
  bool Foreground = false;
  bool Debug = false;
  std::vector<std::string> Options;
  std::string Package;
  std::string Dir;
};

int Usage(const char* command, const std::string& message) {
  std::fprintf(stderr, "vusk: %s: %s\ntry 'vusk %s --help'\n", command,
               message.c_str(), command);
  return kExitUsage;
}

int Fail(const std::string& subject, const std::string& what) {
  ReportFailure(subject, {}, what);
  return kExitFailure;
}

bool Accepted(const std::string& option) {
  for (const char* o : kPassedOptions) {
    if (option == o) return true;
  }
  for (const char* o : kPassedValueOptions) {
    if (option.compare(0, std::strlen(o), o) == 0) return true;
  }
  return false;
}

// "-o a,b" adds a and b; an escaped comma ("\,") stays in its option.
bool SplitOptions(const std::string& text, std::vector<std::string>* out,
                  std::string* bad) {
  std::string word;
  auto flush = [&]() {
    if (word.empty()) return true;
    if (!Accepted(word)) {
      *bad = word;
      return false;
    }
    out->push_back(word);
    word.clear();
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      word += text[i];
      word += text[++i];
    } else if (text[i] == ',') {
      if (!flush()) return false;
    } else {
      word += text[i];
    }
  }
  return flush();
}

int ParseMount(const std::vector<std::string>& words, MountCall* call) {
  std::vector<std::string> args;
  bool ended = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (ended || a.size() < 2 || a[0] != '-') {
      args.push_back(a);
    } else if (a == "--") {
      ended = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kMountHelp, stdout);
      return -1;
    } else if (a == "-f" || a == "--foreground") {
      call->Foreground = true;
    } else if (a == "-d" || a == "--debug") {
      call->Foreground = true;
      call->Debug = true;
    } else if (a.compare(0, 2, "-o") == 0) {
      std::string text = a.substr(2);
      if (text.empty()) {
        if (i + 1 >= words.size()) return Usage("mount", "-o needs a value");
        text = words[++i];
      }
      std::string bad;
      if (!SplitOptions(text, &call->Options, &bad)) {
        return Usage("mount", "unknown mount option '" + bad + "'");
      }
    } else {
      return Usage("mount", "unknown option '" + a + "'");
    }
  }
  if (args.size() < 2) {
    return Usage("mount", args.empty() ? "no PACKAGE given" : "no DIR given");
  }
  if (args.size() > 2) {
    return Usage("mount", "unexpected argument '" + args[2] + "'");
  }
  call->Package = args[0];
  call->Dir = args[1];
  return kExitOk;
}

std::string Reason(int error) { return std::strerror(error); }

// fsname is shown by mount(8) and df; its commas and backslashes must not
// split the option list.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// An empty folder to mount on; the reason when it is not.
std::string CheckMountPoint(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Reason(errno);
  if (!S_ISDIR(st.st_mode)) return Reason(ENOTDIR);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Reason(errno);
  // One entry past "." and ".." is enough to refuse it.
  std::string why;
  if (DIR* d = ::fdopendir(fd)) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 &&
          std::strcmp(e->d_name, "..") != 0) {
        why = "folder not empty";
        break;
      }
    }
    ::closedir(d);
  } else {
    why = Reason(errno);
    ::close(fd);
  }
  return why;
}

// Where FUSE cannot work at all, the reason; empty when it may.
std::string CheckFuse() {
  if (::access("/dev/fuse", F_OK) != 0) return "no /dev/fuse: " + Reason(errno);
  if (::geteuid() == 0) {
    int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return "cannot open /dev/fuse: " + Reason(errno);
    ::close(fd);
  }
  return {};
}

// Opens the package through the core, as the module opens it, and makes the
// tree from the listing the module gives. The descriptor stays open for the
// reads; the core's own handle goes once the tree is made.
int LoadPackage(const MountCall& call, const std::string& moduleFile,
                MountSource* source) {
  if (call.Package == "-") {
    // The copy lives as long as the daemon that inherits it.
    std::string reason;
    if (!StdinAsPackage(&source->Path, &reason)) {
      return Fail("standard input", reason);
    }
  } else {
    char resolved[PATH_MAX];
    if (::realpath(call.Package.c_str(), resolved) == nullptr) {
      return Fail(call.Package, Reason(errno));
    }
    source->Path = resolved;
  }
  const char* resolved = source->Path.c_str();
  const std::string subject =
      call.Package == "-" ? "standard input" : call.Package;
  // Non-blocking, so that a FIFO cannot hang the open; a regular file
  // ignores the flag for reads.
  source->Fd = ::open(resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (source->Fd < 0) return Fail(subject, Reason(errno));
  if (::fstat(source->Fd, &source->Opened) != 0) {
    return Fail(subject, Reason(errno));
  }
  if (S_ISDIR(source->Opened.st_mode)) return Fail(subject, Reason(EISDIR));
  if (!S_ISREG(source->Opened.st_mode)) {
    return Fail(subject, "not a regular file");
  }
  ::fcntl(source->Fd, F_SETFL, 0);

  ComputeModulePathsFor(moduleFile.c_str());
  // The core reads the very file the descriptor holds, whatever happens to
  // the path meanwhile.
  std::string self = "/proc/self/fd/" + std::to_string(source->Fd);
  int rc = kOk;
  ArchiveHandle* h = OpenPackage(self.c_str(), &rc);
  if (h == nullptr) return Fail(subject, CodeText(rc, {}));
  size_t entries = 0;
  size_t nameBytes = 0;
  for (const DirEntry* e = h->Head; e != nullptr; e = e->Next) {
    ++entries;
    nameBytes += std::strlen(e->Name);
  }
  source->Tree.Reserve(entries, nameBytes);
  HeaderInfo info;
  while (true) {
    const DirEntry* entry = h->Current;
    if (ReadNextHeader(h, &info) != kOk) break;
    if (entry->Generated) {
      char script[kScriptCapacity];
      size_t n = BuildScript(h->Product, script, sizeof(script));
      source->Script.assign(script, n);
      source->Tree.AddFile(info.FileName, static_cast<uint32_t>(n), 0,
                           MountTree::Kind::kScript);
    } else {
      source->Tree.AddFile(info.FileName, entry->Size, entry->Offset,
                           MountTree::Kind::kFile);
    }
    ProcessEntry(h, PK_SKIP, nullptr, nullptr);
  }
  ClosePackage(h);
  source->Owner = ::getuid();
  source->Group = ::getgid();
  return kExitOk;
}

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

// Whether `dir` is where a FUSE file system is mounted, by the kernel's
// table (octal escapes as it writes them).
bool IsFuseMount(const std::string& dir) {
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr) return false;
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

}  // namespace

int RunMount(const std::vector<std::string>& words,
             const std::string& moduleFile) {
  MountCall call;
  int parsed = ParseMount(words, &call);
  if (parsed == -1) return kExitOk;
  if (parsed != kExitOk) return parsed;

  MountSource source;
  if (int rc = LoadPackage(call, moduleFile, &source); rc != kExitOk) {
    if (source.Fd >= 0) ::close(source.Fd);
    return rc;
  }
  std::string why = CheckMountPoint(call.Dir);
  if (!why.empty()) return Fail(call.Dir, why);
  why = CheckFuse();
  if (!why.empty()) return Fail(call.Dir, why);

  MountRequest request;
  char dir[PATH_MAX];
  request.Dir = ::realpath(call.Dir.c_str(), dir) ? dir : call.Dir;
  request.Foreground = call.Foreground;
  request.Debug = call.Debug;
  request.Options = {
      "ro", "default_permissions",
      "fsname=" + Escaped(call.Package == "-" ? "stdin" : source.Path),
      "subtype=vusk"};
  request.Options.insert(request.Options.end(), call.Options.begin(),
                         call.Options.end());

  if (call.Foreground) {
    std::string error;
    if (!ServeMount(source, request, &error)) {
      return Fail(call.Dir, "cannot mount " + call.Package + ": " + error);
    }
    return kExitOk;
  }

  // The daemon tells the command through a pipe: one byte once the mount is
  // usable, or its error line and the end of the pipe.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Fail(call.Dir, Reason(errno));
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return Fail(call.Dir, Reason(errno));
  if (pid == 0) {
    ::close(pipeFds[0]);
    // A second fork: the daemon is no child of the caller's shell.
    pid_t daemon = ::fork();
    if (daemon != 0) ::_exit(daemon < 0 ? 1 : 0);
    Detach();
    request.ReadyFd = pipeFds[1];
    std::string error;
    if (!ServeMount(source, request, &error)) {
      std::string line = "cannot mount " + call.Package + ": " + error;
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
  if (ready) return kExitOk;
  if (message.empty()) {
    Unmount(request.Dir);
    message = "the file system ended before it was ready";
  }
  return Fail(call.Dir, message);
}

int RunUmount(const std::vector<std::string>& words) {
  std::vector<std::string> args;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUmountHelp, stdout);
      return kExitOk;
    }
    if (a.size() > 1 && a[0] == '-' && a != "--") {
      return Usage("umount", "unknown option '" + a + "'");
    }
    if (a != "--") args.push_back(a);
  }
  if (args.size() != 1) {
    return Usage("umount", args.empty()
                               ? "no DIR given"
                               : "unexpected argument '" + args[1] + "'");
  }
  const std::string& dir = args[0];
  if (!IsFuseMount(dir)) return Fail(dir, "not a mount point of a package");
  // fusermount3 unmounts for any user who made the mount; its own message
  // names the reason when it cannot.
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return Fail(dir, Reason(errno));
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
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0)
    return Fail(dir, Reason(errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return kExitOk;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && ::geteuid() == 0) {
    if (::umount2(dir.c_str(), 0) == 0) return kExitOk;
    return Fail(dir, Reason(errno));
  }
  // "fusermount3: entry for /x not found in /etc/mtab" -> the part after
  // the program's name, on one line.
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) {
    said.pop_back();
  }
  size_t nl = said.rfind('\n');
  if (nl != std::string::npos) said.erase(0, nl + 1);
  if (said.compare(0, 13, "fusermount3: ") == 0) said.erase(0, 13);
  size_t at = said.find(dir + ": ");
  if (at != std::string::npos) said.erase(0, at + dir.size() + 2);
  return Fail(dir, said.empty() ? "not unmounted" : said);
}

}  // namespace vusk::cli
