/*
 * Starts the desktop's own helper programs to show a message or to ask for a folder. Run forks and
 * executes one helper, either waiting a limited time for its exit status or leaving it detached;
 * ShowOnDesktop tries helpers through it in turn until one succeeds. ChooseFolder does its own
 * fork, because it has to read the answer from the dialog's standard output. On Windows the
 * functions only decline.
 */
#include "tools/vusk/output/desktop_notice.h"

#include <cstdlib>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "tools/vusk/os/programs.h"
#include "tools/vusk/output/output.h"
#endif

namespace vusk::cli {

#if defined(_WIN32)

bool DesktopNoticeWanted(bool) { return false; }
bool ShowOnDesktop(const std::string&, const std::string&) { return false; }
Chosen ChooseFolder(const std::string&, const std::string&, std::string*,
                    std::string* reason) {
  *reason = "asking for a folder is Linux-only";
  return Chosen::kFailed;
}

#else

namespace {

// A variable set to an empty string counts as not set.
bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Runs `args` with nothing on its standard streams. `wait`: its exit
// status counts, and it is given up after a few seconds (a hung bus must
// not hold the command). Otherwise it runs on alone, as a dialog waits for
// its user.
bool Run(std::vector<std::string> args, bool wait) {
  // Looked up before the fork, so a missing program is a plain false and the caller can try the
  // next one. Without `wait` a failed exec could not be told any more.
  std::string program = FindProgram(args[0]);
  if (program.empty()) return false;
  args[0] = program;
  // The pointers lead into the strings of `args`, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!wait) {
      ::setsid();
      // The second fork lets the middle child exit at once: the parent reaps it without delay, and
      // the dialog is left with no parent here to wait for it.
      if (::fork() != 0) ::_exit(0);
    }
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (!wait) {
    ::waitpid(pid, &status, 0);
    // This is the middle child's status, so true means the dialog was handed off, not that it has
    // been seen or closed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // 50 polls of a tenth of a second make about five seconds; after that the child is killed and
  // reaped, and the run counts as failed.
  constexpr int kMostTenths = 50;
  for (int i = 0; i < kMostTenths; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    struct timespec tenth = {0, 100 * 1000 * 1000};
    ::nanosleep(&tenth, nullptr);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

// A GVariant text string, as gdbus reads its arguments.
std::string Quoted(const std::string& text) {
  // Backslashes and single quotes get a backslash and a newline becomes \n, so that it's turns
  // into 'it\'s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "'";
}

}  // namespace

bool DesktopNoticeWanted(bool desktopCommand) {
  const char* forced = std::getenv("VUSK_NOTIFY");
  if (forced != nullptr && std::string(forced) == "0") return false;
  // Checked before the value 1, so even a forced notice needs a session to appear in.
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") &&
      !Set("DBUS_SESSION_BUS_ADDRESS")) {
    return false;
  }
  if (forced != nullptr && std::string(forced) == "1") return true;
  return desktopCommand && ::isatty(2) == 0;
}

bool ShowOnDesktop(const std::string& summary, const std::string& body) {
  const std::string icon = "application-x-vusk";
  if (Set("DBUS_SESSION_BUS_ADDRESS") || Set("DISPLAY") ||
      Set("WAYLAND_DISPLAY")) {
    // The "--" keeps a summary that begins with a dash from being read as an option. The body is
    // escaped because notification servers may read it as markup.
    if (Run({"notify-send", "--app-name=vusk", "--icon=" + icon, "--", summary,
             MarkupEscaped(body)},
            true)) {
      return true;
    }
    if (Run({"gdbus", "call", "--session", "--dest",
             "org.freedesktop.Notifications", "--object-path",
             "/org/freedesktop/Notifications", "--method",
             "org.freedesktop.Notifications.Notify", "vusk", "0", Quoted(icon),
             Quoted(summary), Quoted(MarkupEscaped(body)), "[]", "{}", "-1"},
            true)) {
      return true;
    }
  }
  // A session bus alone can carry a notification, but a dialog needs a display.
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) return false;
  // The body goes in unescaped here, since --no-markup makes zenity show it literally.
  if (Run({"zenity", "--error", "--no-markup", "--title=" + summary,
           "--text=" + body},
          false)) {
    return true;
  }
  return Run({"kdialog", "--title", summary, "--error", body}, false);
}

// `folder` is set only with kFolder and `reason` only with kFailed; a cancelled dialog leaves both
// alone.
Chosen ChooseFolder(const std::string& title, const std::string& start,
                    std::string* folder, std::string* reason) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  bool kde = desktop != nullptr &&
             std::string(desktop).find("KDE") != std::string::npos;
  // The slash after `start` makes zenity open inside that folder instead of selecting it in its
  // parent.
  std::vector<std::vector<std::string> > dialogs = {
      {"zenity", "--file-selection", "--directory", "--title=" + title,
       "--filename=" + start + "/"},
      {"kdialog", "--title", title, "--getexistingdirectory", start}};
  if (kde) std::swap(dialogs[0], dialogs[1]);
  for (std::vector<std::string>& args : dialogs) {
    std::string program = FindProgram(args[0]);
    if (program.empty()) continue;
    args[0] = program;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // Both ends close on exec; the copy that dup2 puts on descriptor 1 does not inherit the flag
    // and stays open for the dialog.
    if (::pipe2(out, O_CLOEXEC) != 0) break;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(out[1], 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buf[4096];
    ssize_t n;
    // Reading ends once no writer is left, which is why the parent closes its own write end first.
    while (pid > 0 && (n = ::read(out[0], buf, sizeof(buf))) > 0) {
      said.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0) break;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !said.empty()) {
      *folder = said;
      return Chosen::kFolder;
    }
    // Closed or cancelled: the user's answer, not a failure.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 127) {
      return Chosen::kCancelled;
    }
  }
  *reason = "neither zenity nor kdialog is installed to ask for the folder";
  return Chosen::kFailed;
}

#endif

}  // namespace vusk::cli
