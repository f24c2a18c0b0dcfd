// vusk extract against an attacker and a careless user, Linux: folders
// swapped for links while it runs, and runs killed at random moments; and
// vusk-pack killed or failing over a package it replaces.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"
#include "tools/host/module_loader.h"

namespace vusk::test {
namespace {

// The tool and module copied beside a vusk.cfg without the generated
// script, so the tree holds the package's entries only.
const std::string& Tool() {
  static const std::string tool = [] {
    static ScratchDir dir;
    for (const char* name : {"vusk", "vusk.wcx"}) {
      fs::copy_file(host::ExecutableDir() + name, dir.path() / name);
    }
    writer::WriteBytes(dir.file("vusk.cfg"),
                       "[Settings]\nChangeName=0\nModify=0\n");
    return dir.file("vusk");
  }();
  return tool;
}

// Hides /proc from the calling process alone: its own mount namespace
// with an empty tmpfs over /proc, as in a chroot or a small container.
bool HideProc() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", "/proc", "tmpfs", 0, nullptr) == 0 &&
         access("/proc/self/fd", F_OK) != 0;
}

// Whether this machine lets a test hide /proc (root, and unshare allowed).
bool CanHideProc() {
  static const bool can = [] {
    pid_t pid = fork();
    if (pid == 0) _exit(HideProc() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return can;
}

// Starts vusk with these arguments, output to /dev/null; with `noProc`,
// where /proc is not mounted.
pid_t Start(const std::vector<std::string>& args, bool noProc = false) {
  // Named before the fork: the test finds itself by /proc.
  std::vector<std::string> all{Tool()};
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    if (noProc && !HideProc()) _exit(126);
    FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) {
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Regular files below `root`, relative.
std::set<std::string> Files(const fs::path& root) {
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      files.insert(fs::relative(it->path(), root).generic_string());
    }
  }
  return files;
}

size_t TempFiles(const fs::path& root) {
  size_t n = 0;
  for (const std::string& f : Files(root)) {
    if (fs::path(f).filename().string().rfind(".vusk-", 0) == 0) ++n;
  }
  return n;
}

std::string Data(int i) { return "file " + std::to_string(i) + "\n"; }

// A folder of the destination swapped in a loop for a link to another
// folder, as in the report: nothing may land in that other folder, and
// what lands in the destination is whole. Each swap as a rename and a new
// link, or as one exchange of the folder with a link; with /proc, and
// without it, where the tool cannot hand the module a descriptor's name.
TEST(ExtractSafety, FolderSwappedForALinkRedirectsNothing) {
  constexpr int kRuns = 20;
  constexpr int kFiles = 2000;
  ScratchDir dir;
  std::vector<writer::Entry> entries;
  for (int i = 0; i < kFiles; ++i) {
    entries.push_back({"d\\f" + std::to_string(i), Data(i)});
  }
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, writer::BuildPackage(entries)));
  fs::path other = dir.path() / "other";
  fs::create_directories(other);
  // What a temporary swapped for a link would make an extracted name lead
  // to.
  std::string bait = dir.file("bait");
  ASSERT_TRUE(writer::WriteBytes(bait, "the attacker's"));
  enum class Swap { kRenameAndLink, kExchange, kTemporary };
  struct Case {
    const char* Name;
    Swap Kind;
    bool NoProc;
  } cases[] = {
      {"rename and link", Swap::kRenameAndLink, false},
      {"exchange with a link", Swap::kExchange, false},
      {"rename and link, no /proc", Swap::kRenameAndLink, true},
      {"exchange with a link, no /proc", Swap::kExchange, true},
      // With /proc a new entry has no temporary name to swap.
      {"temporary replaced by a link, no /proc", Swap::kTemporary, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.NoProc && !CanHideProc()) {
      RecordProperty(c.Name, "skipped: this machine refuses unshare -m");
      continue;
    }
    long totalSwaps = 0;
    for (int run = 0; run < kRuns; ++run, ++round) {
      SCOPED_TRACE(run);
      fs::path out = dir.path() / ("out" + std::to_string(round));
      fs::create_directories(out);
      std::string d = (out / "d").string();
      std::string moved = d + ".x";
      std::string link = d + ".l";
      std::string baitLink = d + "/.bait";
      if (c.Kind == Swap::kExchange) fs::create_symlink(other, link);
      std::atomic<bool> stop{false};
      std::atomic<long> swaps{0};
      std::thread swapper([&] {
        while (!stop) {
          if (c.Kind == Swap::kTemporary) {
            // Each temporary seen is replaced by a link to the bait.
            DIR* folder = opendir(d.c_str());
            if (folder == nullptr) continue;
            std::vector<std::string> temps;
            while (dirent* e = readdir(folder)) {
              if (std::strncmp(e->d_name, ".vusk-", 6) == 0) {
                temps.push_back(d + "/" + e->d_name);
              }
            }
            closedir(folder);
            for (const std::string& t : temps) {
              // Already there after a failed rename: then the old one serves.
              if (symlink(bait.c_str(), baitLink.c_str()) != 0 &&
                  errno != EEXIST)
                continue;
              if (rename(baitLink.c_str(), t.c_str()) == 0) ++swaps;
            }
            continue;
          }
          if (c.Kind == Swap::kExchange) {
            // The link takes the folder's name and back, in one step each.
            if (renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, link.c_str(),
                          RENAME_EXCHANGE) == 0) {
              ++swaps;
              renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, link.c_str(),
                        RENAME_EXCHANGE);
            }
            continue;
          }
          if (rename(d.c_str(), moved.c_str()) != 0) continue;
          if (symlink(other.c_str(), d.c_str()) == 0) {
            ++swaps;
            unlink(d.c_str());
          }
          rename(moved.c_str(), d.c_str());
        }
      });
      int status =
          Wait(Start({"extract", "-q", "-C", out.string(), pkg}, c.NoProc));
      stop = true;
      swapper.join();
      totalSwaps += swaps;
      if (c.Kind == Swap::kExchange) fs::remove(link);
      unlink(baitLink.c_str());
      // No extracted name leads anywhere (the swapper's own links under
      // names it saw go with it).
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(out, ec);
           it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        EXPECT_EQ(it->path().filename().string().rfind(".vusk-", 0), 0u)
            << it->path();
        fs::remove(it->path(), ec);
      }
      EXPECT_EQ(writer::ReadBytes(bait), "the attacker's");
      // Entries met with the link in place fail; the run still ends.
      ASSERT_TRUE(WIFEXITED(status)) << status;
      ASSERT_NE(WEXITSTATUS(status), 126) << "could not hide /proc";
      EXPECT_EQ(Files(other).size(), 0u);
      EXPECT_EQ(TempFiles(out), 0u);
      size_t whole = 0;
      for (const std::string& f : Files(out)) {
        std::string name = fs::path(f).filename().string();
        ASSERT_EQ(name[0], 'f') << f;
        EXPECT_EQ(writer::ReadBytes((out / f).string()),
                  Data(std::stoi(name.substr(1))))
            << f;
        ++whole;
      }
      // Success is claimed only when every entry is there.
      if (WEXITSTATUS(status) == 0) {
        EXPECT_EQ(whole, entries.size());
      }
    }
    RecordProperty(std::string(c.Name) + ": swaps",
                   static_cast<int>(totalSwaps));
    EXPECT_GT(totalSwaps, 0) << "the race never ran";
  }
}

// kill -9 at random moments of an extraction, 50 times. A file with no
// name leaves nothing; only a kill between linking a replacement under a
// temporary name and renaming it over the old file can leave that name,
// which the run to the end afterwards removes, leaving every file whole.
TEST(ExtractSafety, KilledRunsLeaveNothingBehind) {
  constexpr int kRuns = 50;
  ScratchDir dir;
  std::vector<writer::Entry> entries;
  for (int i = 0; i < 48; ++i) {
    entries.push_back(
        {"s" + std::to_string(i % 4) + "\\e" + std::to_string(i) + ".bin",
         RandomBytes(256 * 1024 + static_cast<size_t>(i), i)});
  }
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, writer::BuildPackage(entries)));
  fs::path out = dir.path() / "out";
  std::mt19937 random(32);
  std::uniform_int_distribution<int> delay(0, 40000);
  std::set<std::string> whole;
  for (const writer::Entry& e : entries) whole.insert(e.Data);
  int killed = 0;
  int left = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    pid_t pid = Start({"extract", "-q", "-C", out.string(), pkg});
    usleep(static_cast<useconds_t>(delay(random)));
    kill(pid, SIGKILL);
    int status = Wait(pid);
    if (WIFSIGNALED(status)) ++killed;
    // What is left is never part of a file.
    for (const std::string& f : Files(out)) {
      if (fs::path(f).filename().string().rfind(".vusk-", 0) != 0) continue;
      ++left;
      EXPECT_TRUE(whole.count(writer::ReadBytes((out / f).string())) == 1) << f;
    }
  }
  RecordProperty("killed", killed);
  RecordProperty("left between link and rename", left);
  EXPECT_GT(killed, kRuns / 2) << "the runs ended before the kill";
  int status = Wait(Start({"extract", "-q", "-C", out.string(), pkg}));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(TempFiles(out), 0u);
  EXPECT_EQ(Files(out).size(), entries.size());
  for (const writer::Entry& e : entries) {
    std::string name = e.Name;
    name[2] = '/';
    EXPECT_TRUE(writer::ReadBytes((out / name).string()) == e.Data) << name;
  }
}

// vusk-pack over an earlier package: killed while it writes (every kill
// lands while its temporary exists), or failing on a file it cannot read.
// The old package stays byte for byte; a killed run's temporary is removed
// by the next run, which then replaces the package whole.
TEST(PackSafety, AnInterruptedOrFailedRunKeepsTheOldPackage) {
  std::string pack = host::ExecutableDir() + "vusk-pack";
  ScratchDir dir;
  fs::path out = dir.path() / "out";
  fs::path src = dir.path() / "src";
  fs::create_directories(out);
  fs::create_directories(src);
  for (int i = 0; i < 48; ++i) {
    writer::WriteBytes((src / ("f" + std::to_string(i))).string(),
                       RandomBytes(1 << 20, i));
  }
  std::string pkg = (out / "p.vusk").string();
  std::string old = writer::BuildPackage({{"old.txt", "the old package"}});
  auto temps = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(out)) {
      if (e.path().filename().string().rfind(".vusk-pack-", 0) == 0) ++n;
    }
    return n;
  };
  auto run = [&](const std::vector<std::string>& prefix) {
    std::vector<std::string> all = prefix;
    for (const std::string& a : {pack, pkg, src.string()}) all.push_back(a);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // Behind the test's own watch for its temporary, on a busy machine.
      setpriority(PRIO_PROCESS, 0, 19);
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  };
  struct Case {
    const char* Name;
    int Signal;  // 0: not killed, it fails by itself
  } cases[] = {
      {"SIGTERM", SIGTERM},
      {"SIGINT", SIGINT},
      {"SIGKILL", SIGKILL},
      {"a file it cannot read", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(writer::WriteBytes(pkg, old));
    int status = 0;
    if (c.Signal != 0) {
      ASSERT_EQ(temps(), 0u);
      pid_t pid = run({});
      // Killed only once its temporary is there, so mid-write.
      bool seen = false;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!seen && std::chrono::steady_clock::now() < until) {
        seen = temps() != 0;
        if (!seen) usleep(100);
      }
      EXPECT_TRUE(seen) << "no temporary was seen";
      kill(pid, c.Signal);
      status = Wait(pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal)
          << status;
      // A caught signal removes the temporary; a kill -9 cannot.
      if (c.Signal != SIGKILL) {
        EXPECT_EQ(temps(), 0u);
      }
    } else {
      // As a user who cannot read one file.
      if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
      fs::permissions(dir.path(), fs::perms::all);
      fs::permissions(out, fs::perms::all);
      fs::permissions(src / "f7", fs::perms::none);
      status = Wait(
          run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}));
      fs::permissions(src / "f7", fs::perms::owner_read);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      // Its own removed, and the one kill -9 left before it.
      EXPECT_EQ(temps(), 0u);
    }
    EXPECT_TRUE(writer::ReadBytes(pkg) == old) << "the old package changed";
  }
  // The next run removes what kill -9 left and replaces the package,
  // keeping its permissions.
  fs::permissions(pkg, fs::perms::owner_read | fs::perms::owner_write |
                           fs::perms::group_read);
  int status = Wait(run({}));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(temps(), 0u);
  EXPECT_EQ(fs::status(pkg).permissions(), fs::perms::owner_read |
                                               fs::perms::owner_write |
                                               fs::perms::group_read);
  std::vector<writer::Entry> all;
  for (int i = 0; i < 48; ++i) {
    all.push_back({"f" + std::to_string(i), RandomBytes(1 << 20, i)});
  }
  std::sort(all.begin(), all.end(),
            [](const auto& a, const auto& b) { return a.Name < b.Name; });
  EXPECT_TRUE(writer::ReadBytes(pkg) == writer::BuildPackage(all));
  // A link at OUT is replaced; what it leads to stays.
  std::string victim = dir.file("victim");
  ASSERT_TRUE(writer::WriteBytes(victim, "not a package"));
  fs::remove(pkg);
  fs::create_symlink(victim, pkg);
  status = Wait(run({}));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::is_symlink(pkg));
  EXPECT_TRUE(writer::ReadBytes(pkg) == writer::BuildPackage(all));
  EXPECT_EQ(writer::ReadBytes(victim), "not a package");
  // A FIFO (or a device) is written as a stream, never replaced.
  pkg = dir.file("fifo");
  ASSERT_EQ(mkfifo(pkg.c_str(), 0600), 0);
  std::string streamed;
  std::thread reader([&] { streamed = writer::ReadBytes(pkg); });
  status = Wait(run({}));
  reader.join();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat fifo;
  ASSERT_EQ(lstat(pkg.c_str(), &fifo), 0);
  EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
  EXPECT_TRUE(streamed == writer::BuildPackage(all));
}

}  // namespace
}  // namespace vusk::test
