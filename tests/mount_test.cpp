// vusk mount as a user runs it: the built tool mounts packages written here,
// and the tree is read back through the kernel with ordinary file calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "tests/test_support.h"
#include "tools/host/module_loader.h"

namespace vusk::test {
namespace {

std::string Tool() { return host::ExecutableDir() + "vusk"; }

struct RunResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs a program with these arguments, after `prefix` (to drop privileges);
// stdin from `input`.
RunResult RunProgram(const std::vector<std::string>& args,
                     const std::vector<std::string>& prefix = {},
                     const std::string& input = "/dev/null") {
  std::vector<std::string> all = prefix;
  all.insert(all.end(), args.begin(), args.end());
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open(input.c_str(), O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {null, out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  RunResult r;
  // Both pipes until their writers are gone: a daemon that kept either
  // open would hang this read, which is a fault of its own.
  for (int fd : {out[0], err[0]}) {
    char buf[4096];
    ssize_t n;
    std::string& to = fd == out[0] ? r.Out : r.Err;
    while ((n = read(fd, buf, sizeof(buf))) > 0) to.append(buf, n);
    close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

bool IsMounted(const fs::path& dir) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  // The mount point itself is not looked at: another user's mount refuses
  // even root.
  // The folder above may go while it is looked at (an ended open takes
  // ~/VUSK along): then nothing is mounted there.
  std::error_code ec;
  fs::path where = fs::weakly_canonical(dir.parent_path(), ec);
  if (ec) return false;
  where /= dir.filename();
  std::string needle = " " + where.string() + " ";
  while (std::getline(info, line)) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Processes whose command line holds `word` (the package path of a test).
std::vector<pid_t> ProcessesWith(const std::string& word) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = ReadAll(e.path() / "cmdline");
    if (cmd.find(word) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

bool WaitUntil(const std::function<bool()>& done, int seconds = 5) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A scratch folder with a package, a mount point and a module path whose
// vusk.cfg the mount reads; whatever is mounted there is unmounted at the end.
class MountScratch {
 public:
  // The module is a copy of the built one, so that its vusk.cfg is the
  // test's own for both the mount and the extraction.
  MountScratch() {
    fs::create_directories(Dir());
    fs::create_directories(Out());
    fs::copy_file(host::ExecutableDir() + "vusk.wcx", Module());
  }
  ~MountScratch() {
    if (IsMounted(Dir())) {
      RunProgram({"fusermount3", "-u", "-z", Dir().string()});
    }
  }
  fs::path Dir() const { return scratch_.path() / "mnt"; }
  fs::path Out() const { return scratch_.path() / "out"; }
  std::string Package() const { return scratch_.file("p.vusk"); }
  std::string Module() const { return scratch_.file("vusk.wcx"); }
  void WritePackage(const std::vector<writer::Entry>& entries,
                    const writer::Options& options = {}) {
    ASSERT_TRUE(
        writer::WriteBytes(Package(), writer::BuildPackage(entries, options)));
  }
  void WriteConfig(const std::string& text) {
    ASSERT_TRUE(writer::WriteBytes(scratch_.file("vusk.cfg"), text));
  }
  RunResult Mount(const std::string& package,
                  const std::vector<std::string>& prefix = {},
                  const std::string& input = "/dev/null") {
    return RunProgram(
        {Tool(), "--module", Module(), "mount", package, Dir().string()},
        prefix, input);
  }
  RunResult Mount() { return Mount(Package()); }
  RunResult Extract() {
    return RunProgram({Tool(), "--module", Module(), "extract", "-q", "-C",
                       Out().string(), Package()});
  }
  const ScratchDir& scratch() const { return scratch_; }

 private:
  ScratchDir scratch_;
};

std::vector<writer::Entry> Fixture() {
  return {
      {"System\\Manifest.ini", Manifest("MyPack")},
      {"System\\Manifest.int", "[Public]\r\n"},
      {"Textures\\Big.utx", RandomBytes(3 * 1024 * 1024 + 17, 7)},
      {"Textures\\Empty.utx", ""},
      {"Deep\\er\\and\\deeper\\leaf.txt", "leaf"},
      {"caf\xE9.txt", "latin"},
  };
}

// Entries that make no tree by themselves: a file and a folder of one name
// in both orders, duplicates, and entries whose bytes lie past the
// package's end, alone, as duplicates and under a file's name.
std::vector<writer::Entry> Clashes() {
  auto pastEnd = [](const char* name) {
    writer::Entry e{name, "xyz"};
    e.Size = 1000000;
    return e;
  };
  return {
      {"file-first", "a file, then a folder of its name"},
      {"file-first\\in.txt", "in"},
      {"folder-first\\in.txt", "in"},
      {"folder-first", "a folder, then a file of its name"},
      {"dup.txt", "first"},
      {"dup.txt", "second"},
      pastEnd("gone\\deep\\cut.bin"),
      {"kept.txt", "readable"},
      pastEnd("kept.txt"),
      pastEnd("later.txt"),
      {"later.txt", "readable after"},
      {"hollow", "a file, then an unreadable entry below its name"},
      pastEnd("hollow\\cut.bin"),
  };
}

TEST(Mount, TreeMatchesExtraction) {
  enum From { kSample, kFixture, kFixtureOnStdin, kClashes };
  for (From from : {kSample, kFixture, kFixtureOnStdin, kClashes}) {
    SCOPED_TRACE(from == kSample           ? "sample"
                 : from == kFixture        ? "fixture"
                 : from == kFixtureOnStdin ? "fixture on standard input"
                                           : "clashes");
    MountScratch m;
    if (from == kSample) {
      fs::copy_file(fs::path(VUSK_SOURCE_DIR) / "examples" / "sample.vusk",
                    m.Package());
    } else {
      m.WritePackage(from == kClashes ? Clashes() : Fixture());
    }
    RunResult mounted =
        from == kFixtureOnStdin ? m.Mount("-", {}, m.Package()) : m.Mount();
    ASSERT_EQ(mounted.Status, 0) << mounted.Err;
    EXPECT_EQ(mounted.Err, "");
    // Usable the moment the command returns.
    EXPECT_TRUE(IsMounted(m.Dir()));
    // The files that lose, and those past the end, fail the extraction.
    ASSERT_EQ(m.Extract().Status, from == kClashes ? 1 : 0);
    if (from == kClashes) {
      EXPECT_TRUE(fs::is_directory(m.Dir() / "file-first"));
      EXPECT_TRUE(fs::is_directory(m.Dir() / "folder-first"));
      EXPECT_TRUE(fs::is_empty(m.Dir() / "hollow"));
      EXPECT_EQ(ReadAll(m.Dir() / "kept.txt"), "readable");
      EXPECT_EQ(ReadAll(m.Dir() / "later.txt"), "readable after");
      EXPECT_TRUE(fs::is_empty(m.Dir() / "gone" / "deep"));
      // Extraction takes away the folders it made for failed entries alone;
      // the mount still shows them, as the listing does.
      EXPECT_FALSE(fs::exists(m.Out() / "hollow"));
      EXPECT_FALSE(fs::exists(m.Out() / "gone"));
    }
    std::vector<std::string> diffArgs{"diff", "-r"};
    if (from == kClashes)
      diffArgs.insert(diffArgs.end(), {"-x", "hollow", "-x", "gone"});
    diffArgs.insert(diffArgs.end(), {m.Dir().string(), m.Out().string()});
    RunResult diff = RunProgram(diffArgs);
    EXPECT_EQ(diff.Status, 0) << diff.Out << diff.Err;
    EXPECT_EQ(RunProgram({Tool(), "umount", m.Dir().string()}).Status, 0);
    EXPECT_FALSE(IsMounted(m.Dir()));
  }
}

TEST(Mount, NamesAndAttributes) {
  struct Case {
    const char* Stored;
    const char* Shown;  // nullptr: not shown
  };
  const Case kCases[] = {
      {"System\\Manifest.ini", "System/!MyPack.ini"},
      {"System\\Manifest.int", "System/!MyPack.int"},
      {"..\\..\\escape.txt", "escape.txt"},
      {"C:\\abs\\drive.txt", "abs/drive.txt"},
      {"a\\\\.\\b.txt", "a/b.txt"},
      {"fwd/slash.txt", "fwd/slash.txt"},
      {"na\xEFve.txt", "na\xC3\xAFve.txt"},  // 1252 -> UTF-8
      {"\xC3\xBC"
       "ber.txt",
       "\xC3\xBC"
       "ber.txt"},  // UTF-8 kept
  };
  MountScratch m;
  std::vector<writer::Entry> entries;
  for (const Case& c : kCases) {
    std::string data = std::string("bytes of ") + c.Stored;
    if (std::string(c.Stored) == "System\\Manifest.ini")
      data = Manifest("MyPack");
    entries.push_back({c.Stored, data});
  }
  m.WritePackage(entries);
  ASSERT_EQ(m.Mount().Status, 0);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].Stored);
    EXPECT_EQ(ReadAll(m.Dir() / kCases[i].Shown), entries[i].Data);
  }
  EXPECT_EQ(ReadAll(m.Dir() / "System" / "! make VUSK.bat"),
            ExpectedScript("MyPack"));
  EXPECT_FALSE(fs::exists(m.Dir() / "System" / "Manifest.ini"));

  struct stat pkg, file, folder;
  ASSERT_EQ(stat(m.Package().c_str(), &pkg), 0);
  ASSERT_EQ(stat((m.Dir() / "abs" / "drive.txt").c_str(), &file), 0);
  ASSERT_EQ(stat((m.Dir() / "abs").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode, S_IFREG | 0644u);
  EXPECT_EQ(folder.st_mode, S_IFDIR | 0755u);
  EXPECT_EQ(file.st_mtime, pkg.st_mtime);
  EXPECT_EQ(folder.st_mtime, pkg.st_mtime);
  EXPECT_EQ(file.st_uid, getuid());
  EXPECT_EQ(file.st_size, static_cast<off_t>(entries[3].Data.size()));
}

TEST(Mount, SettingsBesideTheModule) {
  MountScratch m;
  m.WriteConfig("[Settings]\nChangeName=0\nCodePage=1251\n");
  m.WritePackage({{"System\\Manifest.ini", Manifest("MyPack")},
                  {"\xCF\xF0\xE8.txt", "cyrillic"}});
  ASSERT_EQ(m.Mount().Status, 0);
  EXPECT_TRUE(fs::exists(m.Dir() / "System" / "Manifest.ini"));
  EXPECT_FALSE(fs::exists(m.Dir() / "System" / "! make VUSK.bat"));
  EXPECT_EQ(ReadAll(m.Dir() / "\xD0\x9F\xD1\x80\xD0\xB8.txt"), "cyrillic");
}

// Two records of one name: the later one. A file and a folder of one name:
// the folder, whichever came first.
TEST(Mount, DuplicatesAndClashes) {
  MountScratch m;
  m.WritePackage({{"dup.txt", "first"},
                  {"clash", "file before folder"},
                  {"clash\\inner.txt", "inner"},
                  {"later\\x.txt", "x"},
                  {"later", "file after folder"},
                  {"dup.txt", "second"},
                  {"Dup.txt", "other case"},
                  {"clash\\again.txt", "back in an earlier folder"}});
  ASSERT_EQ(m.Mount().Status, 0);
  EXPECT_EQ(ReadAll(m.Dir() / "dup.txt"), "second");
  EXPECT_EQ(ReadAll(m.Dir() / "Dup.txt"), "other case");
  EXPECT_TRUE(fs::is_directory(m.Dir() / "clash"));
  EXPECT_EQ(ReadAll(m.Dir() / "clash" / "inner.txt"), "inner");
  EXPECT_EQ(ReadAll(m.Dir() / "clash" / "again.txt"),
            "back in an earlier folder");
  EXPECT_TRUE(fs::is_directory(m.Dir() / "later"));
  EXPECT_EQ(ReadAll(m.Dir() / "later" / "x.txt"), "x");
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(m.Dir())) {
    top.push_back(e.path().filename().string());
  }
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"Dup.txt", "System", "clash",
                                           "dup.txt", "later"}));
}

TEST(Mount, WritesFailReadOnly) {
  MountScratch m;
  m.WritePackage({{"a.txt", "a"}, {"d\\b.txt", "b"}});
  ASSERT_EQ(m.Mount().Status, 0);
  std::string a = (m.Dir() / "a.txt").string();
  std::string d = (m.Dir() / "d").string();
  std::string n = (m.Dir() / "new").string();
  struct Case {
    const char* What;
    std::function<int()> Call;
  };
  const Case kCases[] = {
      {"open for writing", [&] { return open(a.c_str(), O_WRONLY); }},
      {"open to truncate", [&] { return open(a.c_str(), O_RDONLY | O_TRUNC); }},
      {"truncate", [&] { return truncate(a.c_str(), 0); }},
      {"create", [&] { return open(n.c_str(), O_CREAT | O_WRONLY, 0644); }},
      {"mkdir", [&] { return mkdir(n.c_str(), 0755); }},
      {"unlink", [&] { return unlink(a.c_str()); }},
      {"rmdir", [&] { return rmdir(d.c_str()); }},
      {"rename", [&] { return rename(a.c_str(), n.c_str()); }},
      {"chmod", [&] { return chmod(a.c_str(), 0666); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.What);
    errno = 0;
    EXPECT_EQ(c.Call(), -1);
    EXPECT_EQ(errno, EROFS);
  }
  EXPECT_EQ(ReadAll(a), "a");
}

// Failures: one line naming the cause, status 1, nothing mounted.
TEST(Mount, RefusedStarts) {
  struct Case {
    const char* Name;
    std::function<void(MountScratch&)> Setup;
    const char* Says;
  };
  const Case kCases[] = {
      {"bad magic",
       [](MountScratch& m) {
         writer::Options o;
         o.Magic = 0x12345678;
         m.WritePackage({{"a", "a"}}, o);
       },
       "not a VUSK package"},
      {"directory cut short",
       [](MountScratch& m) {
         writer::Options o;
         o.DirectoryBytes = 3;
         m.WritePackage({{"a", "a"}, {"b", "b"}}, o);
       },
       "damaged package"},
      {"short file",
       [](MountScratch& m) { writer::WriteBytes(m.Package(), "tiny"); },
       "too short"},
      {"no package", [](MountScratch&) {}, "No such file or directory"},
      {"no folder",
       [](MountScratch& m) {
         m.WritePackage({{"a", "a"}});
         fs::remove(m.Dir());
       },
       "No such file or directory"},
      {"folder not empty",
       [](MountScratch& m) {
         m.WritePackage({{"a", "a"}});
         writer::WriteBytes((m.Dir() / "x").string(), "x");
       },
       "not empty"},
      {"folder is a file",
       [](MountScratch& m) {
         m.WritePackage({{"a", "a"}});
         fs::remove(m.Dir());
         writer::WriteBytes(m.Dir().string(), "x");
       },
       "Not a directory"},
      {"package is a folder",
       [](MountScratch& m) { fs::create_directory(m.Package()); },
       "Is a directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    MountScratch m;
    c.Setup(m);
    RunResult r = m.Mount();
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_EQ(r.Err.compare(0, 6, "vusk: "), 0) << r.Err;
    EXPECT_FALSE(IsMounted(m.Dir()));
    EXPECT_TRUE(ProcessesWith(m.Package()).empty());
  }
}

TEST(Mount, SecondMountOnTheFolder) {
  MountScratch m;
  m.WritePackage({{"a.txt", "a"}});
  ASSERT_EQ(m.Mount().Status, 0);
  RunResult again = m.Mount();
  EXPECT_EQ(again.Status, 1);
  EXPECT_EQ(again.Err, "vusk: " + m.Dir().string() +
                           ": already mounted ('vusk umount' ends it)\n");
  EXPECT_EQ(ProcessesWith(m.Package()).size(), 1u);
}

TEST(Mount, TwoReadersAtOnce) {
  MountScratch m;
  std::string big = RandomBytes(8 * 1024 * 1024 + 5, 3);
  std::string other = RandomBytes(2 * 1024 * 1024, 4);
  m.WritePackage({{"big.bin", big}, {"other.bin", other}});
  ASSERT_EQ(m.Mount().Status, 0);
  // Small interleaved reads from two threads, each from its own position.
  auto reader = [&](const char* name, const std::string& want, size_t step,
                    bool* same) {
    int fd = open((m.Dir() / name).c_str(), O_RDONLY);
    std::string got(want.size(), '\0');
    size_t at = 0;
    while (fd >= 0 && at < got.size()) {
      ssize_t n = pread(fd, got.data() + at, std::min(step, got.size() - at),
                        static_cast<off_t>(at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    if (fd >= 0) close(fd);
    *same = got == want;
  };
  bool same1 = false, same2 = false, same3 = false;
  std::thread t1(reader, "big.bin", std::cref(big), 4096 * 3 + 1, &same1);
  std::thread t2(reader, "big.bin", std::cref(big), 65536, &same2);
  std::thread t3(reader, "other.bin", std::cref(other), 1000, &same3);
  t1.join();
  t2.join();
  t3.join();
  EXPECT_TRUE(same1);
  EXPECT_TRUE(same2);
  EXPECT_TRUE(same3);
}

TEST(Mount, UnmountLeavesNoProcess) {
  for (bool tool : {true, false}) {
    SCOPED_TRACE(tool ? "vusk umount" : "fusermount3 -u");
    MountScratch m;
    m.WritePackage({{"a.txt", "a"}});
    ASSERT_EQ(m.Mount().Status, 0);
    EXPECT_EQ(ProcessesWith(m.Package()).size(), 1u);
    RunResult r = tool ? RunProgram({Tool(), "umount", m.Dir().string()})
                       : RunProgram({"fusermount3", "-u", m.Dir().string()});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_FALSE(IsMounted(m.Dir()));
    EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(m.Package()).empty(); }));
  }
  MountScratch m;
  RunResult r = RunProgram({Tool(), "umount", m.Dir().string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("not a mount point"), std::string::npos) << r.Err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
}

// A FUSE mount that vusk did not make is left alone, with the refusal.
TEST(Mount, UnmountLeavesAForeignMount) {
  if (RunProgram({"sh", "-c", "command -v fuse-zip"}).Status != 0) {
    GTEST_SKIP() << "fuse-zip is not installed (scripts/deps-mount.txt)";
  }
  MountScratch m;
  // The smallest zip there is: its end record alone.
  std::string zip = m.scratch().file("e.zip");
  ASSERT_TRUE(writer::WriteBytes(
      zip, std::string("PK\x05\x06", 4) + std::string(18, '\0')));
  RunResult z = RunProgram({"fuse-zip", "-r", zip, m.Dir().string()});
  ASSERT_EQ(z.Status, 0) << z.Err;
  ASSERT_TRUE(IsMounted(m.Dir()));
  RunResult r = RunProgram({Tool(), "umount", m.Dir().string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "vusk: " + m.Dir().string() +
                       ": not a mount of vusk's but of fuse.fuse-zip: left "
                       "mounted\n");
  EXPECT_TRUE(IsMounted(m.Dir()));
}

// -f stays until the mount ends; a signal ends it and unmounts.
TEST(Mount, ForegroundEndsOnSignal) {
  MountScratch m;
  m.WritePackage({{"a.txt", "a"}});
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execl(Tool().c_str(), "vusk", "--module", m.Module().c_str(), "mount", "-f",
          m.Package().c_str(), m.Dir().c_str(), nullptr);
    _exit(127);
  }
  ASSERT_TRUE(WaitUntil([&] { return IsMounted(m.Dir()); }));
  EXPECT_EQ(ReadAll(m.Dir() / "a.txt"), "a");
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(IsMounted(m.Dir()));
}

TEST(Mount, ChangedPackageGivesEio) {
  struct Case {
    const char* Name;
    std::function<void(MountScratch&)> Change;
  };
  const Case kCases[] = {
      {"appended",
       [](MountScratch& m) {
         std::ofstream(m.Package(), std::ios::app) << "more";
       }},
      {"touched",
       [](MountScratch& m) {
         struct timespec t[2] = {{1000, 0}, {1000, 0}};
         utimensat(AT_FDCWD, m.Package().c_str(), t, 0);
       }},
      {"rewritten, its time put back",
       [](MountScratch& m) {
         // Same size, same mtime: only the change time tells.
         struct stat st;
         stat(m.Package().c_str(), &st);
         int fd = open(m.Package().c_str(), O_WRONLY);
         EXPECT_EQ(pwrite(fd, "A", 1, 0), 1);
         close(fd);
         struct timespec t[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, m.Package().c_str(), t, 0);
       }},
      {"removed", [](MountScratch& m) { fs::remove(m.Package()); }},
      {"replaced",
       [](MountScratch& m) {
         std::string copy = m.Package() + ".new";
         fs::copy_file(m.Package(), copy);
         fs::rename(copy, m.Package());
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    MountScratch m;
    m.WritePackage({{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
    ASSERT_EQ(m.Mount().Status, 0);
    int fd = open((m.Dir() / "a.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    c.Change(m);
    errno = 0;
    EXPECT_EQ(open((m.Dir() / "b.txt").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EIO);
    // The script lives in memory and stays readable; the listing stays.
    EXPECT_TRUE(fs::exists(m.Dir() / "b.txt"));
    char buf[8];
    ssize_t n = read(fd, buf, sizeof(buf));
    // A file already open: EIO when the package file itself changed; the
    // old package's bytes when it was removed or replaced, as the mount
    // holds that file and its bytes cannot change.
    std::string name = c.Name;
    if (name == "appended" || name == "touched" ||
        name == "rewritten, its time put back") {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(errno, EIO);
    } else {
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "aaaa");
    }
    close(fd);
  }
}

// vusk open as a double-click runs it: a login session's runtime folder,
// a home, and a file manager that records what it is handed.
class OpenSession {
 public:
  OpenSession() {
    fs::create_directories(Runtime());
    fs::permissions(Runtime(), fs::perms::owner_all);
    fs::create_directories(Home());
    fs::create_directories(scratch_.path() / "bin");
    std::string opener = scratch_.file("bin/xdg-open");
    writer::WriteBytes(
        opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + Handed() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    fs::copy_file(host::ExecutableDir() + "vusk.wcx",
                  scratch_.file("vusk.wcx"));
  }
  ~OpenSession() {
    for (const auto& m : Mounted(Home() / "VUSK")) {
      RunProgram({"fusermount3", "-u", "-z", m});
    }
  }
  fs::path Runtime() const { return scratch_.path() / "run"; }
  fs::path Home() const { return scratch_.path() / "home"; }
  fs::path Folder(const std::string& name) const {
    return Home() / "VUSK" / name;
  }
  std::string Handed() const { return scratch_.file("handed.txt"); }
  std::string Package(const std::string& where) const {
    fs::create_directories(scratch_.path() / where);
    return scratch_.file(where + "/p.vusk");
  }
  // The user's own settings, which the opens read.
  void Settings(const std::string& text) const {
    fs::create_directories(Home() / ".config" / "vusk");
    writer::WriteBytes((Home() / ".config" / "vusk" / "vusk.cfg").string(),
                       text);
  }
  std::vector<std::string> Env(const std::string& runtime) const {
    // The idle end that mounts once had, set short: no mount may end by it.
    return {"env",
            "XDG_RUNTIME_DIR=" + runtime,
            "HOME=" + Home().string(),
            "XDG_CONFIG_HOME=" + (Home() / ".config").string(),
            "VUSK_OPEN_IDLE=1",
            "VUSK_NOTIFY=0",
            "PATH=" + scratch_.file("bin") + ":/usr/bin:/bin"};
  }
  RunResult Open(const std::string& package) const {
    return RunProgram(
        {Tool(), "--module", scratch_.file("vusk.wcx"), "open", package},
        Env(Runtime().string()));
  }
  // The mount points below `folder`, by the kernel's table.
  static std::vector<std::string> Mounted(const fs::path& folder) {
    std::vector<std::string> found;
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    std::string needle = " " + folder.string() + "/";
    while (std::getline(info, line)) {
      size_t at = line.find(needle);
      if (at == std::string::npos) continue;
      // The table writes a blank in a name as \040.
      std::string point = line.substr(at + 1, line.find(' ', at + 1) - at - 1);
      for (size_t b; (b = point.find("\\040")) != std::string::npos;) {
        point.replace(b, 4, " ");
      }
      found.push_back(point);
    }
    return found;
  }
  const ScratchDir& scratch() const { return scratch_; }

 private:
  ScratchDir scratch_;
};

TEST(Open, MountsForTheSessionAndShowsTheFolder) {
  OpenSession o;
  std::string p = o.Package("a");
  ASSERT_TRUE(writer::WriteBytes(
      p, writer::BuildPackage({{"Maps\\m.unr", "map"}, {"Help\\h.txt", "h"}})));
  RunResult r = o.Open(p);
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string dir = o.Folder("p").string();
  EXPECT_EQ(r.Out, "mounted at " + dir + "\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(IsMounted(dir));
  EXPECT_EQ(ReadAll(fs::path(dir) / "Maps" / "m.unr"), "map");
  EXPECT_TRUE(WaitUntil([&] { return ReadAll(o.Handed()) == dir + "\n"; }))
      << ReadAll(o.Handed());

  // Again: the same mount, handed over again; one daemon.
  r = o.Open(p);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "already mounted at " + dir + "\n");
  EXPECT_TRUE(WaitUntil(
      [&] { return ReadAll(o.Handed()) == dir + "\n" + dir + "\n"; }));
  EXPECT_EQ(ProcessesWith(p).size(), 1u);

  // Another package of the same name gets a folder of its own.
  std::string other = o.Package("b");
  ASSERT_TRUE(
      writer::WriteBytes(other, writer::BuildPackage({{"b.txt", "b"}})));
  r = o.Open(other);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "mounted at " + o.Folder("p (2)").string() + "\n");
  EXPECT_EQ(ReadAll(o.Folder("p (2)") / "b.txt"), "b");

  // A package changed since its mount is mounted afresh.
  struct timespec t[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  r = o.Open(p);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "mounted at " + dir + "\n");
  EXPECT_EQ(ReadAll(fs::path(dir) / "Help" / "h.txt"), "h");
  EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(p).size() == 1; }));
}

// A double-click given twice: one mount, handed over twice.
TEST(Open, TwoAtOnceMountOnce) {
  OpenSession o;
  std::string p = o.Package("a");
  ASSERT_TRUE(writer::WriteBytes(p, writer::BuildPackage({{"f.txt", "f"}})));
  RunResult first, second;
  std::thread t([&] { first = o.Open(p); });
  second = o.Open(p);
  t.join();
  std::string dir = o.Folder("p").string();
  std::set<std::string> said = {first.Out, second.Out};
  EXPECT_EQ(said, (std::set<std::string>{"mounted at " + dir + "\n",
                                         "already mounted at " + dir + "\n"}))
      << first.Err << second.Err;
  EXPECT_EQ(OpenSession::Mounted(o.Home() / "VUSK").size(), 1u);
  EXPECT_EQ(ProcessesWith(p).size(), 1u);
}

// How an opened package's mount ends, or is made afresh. Each case opens
// p.vusk, does one thing and then looks: whether the first mount is still
// there, and what a second open says and shows.
TEST(Open, Lifetime) {
  struct Case {
    const char* Name;
    std::function<void(const OpenSession&, const std::string& package,
                       const fs::path& dir)>
        Do;
    bool Stays;           // the first mount is still there
    const char* Again;    // what the next open says: "mounted" or "already"
    const char* Listing;  // the top of the tree the next open shows
  } cases[] = {
      {"left open past the old idle time",
       [](const OpenSession&, const std::string&, const fs::path&) {
         std::this_thread::sleep_for(std::chrono::seconds(3));
       },
       true, "already", "Help Maps"},
      {"ejected as the desktop does",
       [](const OpenSession&, const std::string&, const fs::path& dir) {
         EXPECT_EQ(RunProgram({"umount", dir.string()}).Status, 0);
       },
       false, "mounted", "Help Maps"},
      {"package deleted",
       [](const OpenSession&, const std::string& p, const fs::path&) {
         fs::remove(p);
       },
       false, nullptr, nullptr},
      {"package replaced",
       [](const OpenSession&, const std::string& p, const fs::path&) {
         ASSERT_TRUE(writer::WriteBytes(
             p + ".new", writer::BuildPackage({{"New\\n.txt", "n"}})));
         fs::rename(p + ".new", p);
       },
       false, "mounted", "New"},
      {"settings changed",
       [](const OpenSession& o, const std::string&, const fs::path&) {
         o.Settings("[Settings]\nModify=0\n");
       },
       true, "mounted", "Help Maps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenSession o;
    std::string p = o.Package("a");
    ASSERT_TRUE(writer::WriteBytes(
        p, writer::BuildPackage({{"Maps\\m.unr", "m"}, {"Help\\h.txt", "h"}})));
    fs::path dir = o.Folder("p");
    ASSERT_EQ(o.Open(p).Status, 0);
    ASSERT_TRUE(IsMounted(dir));
    c.Do(o, p, dir);
    if (c.Stays) {
      EXPECT_TRUE(IsMounted(dir));
    } else {
      // The daemon ends, and takes its folder and the mounts' folder along.
      EXPECT_TRUE(WaitUntil([&] { return !IsMounted(dir); }));
      EXPECT_TRUE(WaitUntil([&] { return !fs::exists(o.Home() / "VUSK"); }));
      EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(p).empty(); }));
    }
    if (c.Again == nullptr) continue;
    RunResult r = o.Open(p);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, std::string(c.Again) +
                         (std::string(c.Again) == "already" ? " mounted at "
                                                            : " at ") +
                         dir.string() + "\n");
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename() != "System") top.insert(e.path().filename());
    }
    std::string listed;
    for (const std::string& t : top) listed += (listed.empty() ? "" : " ") + t;
    EXPECT_EQ(listed, c.Listing);
    // Changed settings: the new mount names its entries by them (no
    // generated script), and it is the only one.
    if (std::string(c.Name) == "settings changed") {
      EXPECT_FALSE(fs::exists(dir / "System" / "! make VUSK.bat"));
    } else if (std::string(c.Name) != "package replaced") {
      EXPECT_TRUE(fs::exists(dir / "System" / "! make VUSK.bat"));
    }
    EXPECT_EQ(OpenSession::Mounted(o.Home() / "VUSK").size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(p).size() == 1; }));
  }
}

// At most 32 mounts at once: the one opened longest ago ends for another,
// unless it is in use; then the next oldest does.
TEST(Open, CapEndsTheOldestUnused) {
  OpenSession o;
  std::vector<std::string> packages;
  for (int i = 0; i < 34; ++i) {
    // Names of their own: the kernel's table escapes the blank of "p (2)".
    std::string p = o.scratch().file("pack" + std::to_string(i) + ".vusk");
    ASSERT_TRUE(writer::WriteBytes(
        p, writer::BuildPackage({{"f.txt", std::to_string(i)}})));
    packages.push_back(p);
  }
  std::vector<fs::path> dirs;
  for (int i = 0; i < 32; ++i) {
    RunResult r = o.Open(packages[i]);
    ASSERT_EQ(r.Status, 0) << r.Err;
    dirs.push_back(
        r.Out.substr(std::string("mounted at ").size(), r.Out.size() - 1 - 11));
    // Opened in order, a tick apart on any clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The oldest opened again is the newest used now; the second oldest is
  // in use.
  ASSERT_EQ(o.Open(packages[0]).Status, 0);
  int busy = open((dirs[1] / "f.txt").c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);
  RunResult r = o.Open(packages[32]);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(IsMounted(dirs[0]));
  EXPECT_TRUE(IsMounted(dirs[1]));
  EXPECT_FALSE(IsMounted(dirs[2]));
  EXPECT_EQ(OpenSession::Mounted(o.Home() / "VUSK").size(), 32u);
  close(busy);
  r = o.Open(packages[33]);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(IsMounted(dirs[1]));
  EXPECT_TRUE(IsMounted(dirs[3]));
  EXPECT_EQ(OpenSession::Mounted(o.Home() / "VUSK").size(), 32u);
}

// The login session's end takes its runtime folder, and the mount with it.
TEST(Open, EndsWithTheSession) {
  OpenSession o;
  std::string p = o.Package("a");
  ASSERT_TRUE(writer::WriteBytes(p, writer::BuildPackage({{"f.txt", "f"}})));
  ASSERT_EQ(o.Open(p).Status, 0);
  int fd = open((o.Folder("p") / "f.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  fs::path gone = o.scratch().path() / "gone";
  fs::rename(o.Runtime(), gone);
  EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(p).empty(); }));
  EXPECT_TRUE(OpenSession::Mounted(o.Home() / "VUSK").empty());
  close(fd);
}

// The session's environment with HOME relative.
std::vector<std::string> RelativeHome(std::vector<std::string> env) {
  env.push_back("HOME=home");
  return env;
}

TEST(Open, Refusals) {
  OpenSession o;
  std::string p = o.Package("a");
  ASSERT_TRUE(writer::WriteBytes(p, writer::BuildPackage({{"f.txt", "f"}})));
  struct Case {
    const char* Name;
    std::vector<std::string> Env;
    std::string Package;
    const char* Says;
  } cases[] = {
      {"no session",
       {"env", "-u", "XDG_RUNTIME_DIR"},
       p,
       "XDG_RUNTIME_DIR is not set"},
      {"empty", {"env", "XDG_RUNTIME_DIR="}, p, "XDG_RUNTIME_DIR is not set"},
      {"relative",
       {"env", "XDG_RUNTIME_DIR=run"},
       p,
       "XDG_RUNTIME_DIR is not an absolute path (run)"},
      {"relative home", RelativeHome(o.Env(o.Runtime().string())), p,
       "HOME is not an absolute path (home)"},
      {"no package", o.Env(o.Runtime().string()), o.scratch().file("none.vusk"),
       "No such file or directory"},
      {"standard input", o.Env(o.Runtime().string()), "-", "a package file"},
      {"not a package", o.Env(o.Runtime().string()), o.Handed(),
       "not a VUSK package"},
  };
  writer::WriteBytes(o.Handed(), std::string(100, 'x'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunResult r = RunProgram({Tool(), "open", c.Package}, c.Env);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_TRUE(OpenSession::Mounted(o.Home() / "VUSK").empty());
    EXPECT_FALSE(fs::exists(o.Folder("p")));
  }
}

// An ordinary user mounts through the setuid fusermount3.
TEST(Mount, UnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  struct stat fm;
  if (stat("/usr/bin/fusermount3", &fm) != 0 || !(fm.st_mode & S_ISUID)) {
    GTEST_SKIP() << "no setuid /usr/bin/fusermount3";
  }
  if (RunProgram({"setpriv", "--help"}).Status != 0)
    GTEST_SKIP() << "no setpriv";
  MountScratch m;
  m.WritePackage({{"a.txt", "as nobody"}, {"d\\e\\b.txt", "deeper"}});
  std::error_code ec;
  for (const fs::path& p : {m.scratch().path(), m.Dir()}) {
    fs::permissions(p, fs::perms::all, ec);
  }
  fs::permissions(
      m.Package(),
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
      ec);
  std::vector<std::string> nobody = {"setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups", "--"};
  // allow_other is root's unless fuse.conf lets users have it; the
  // refusal says so instead of failing where nobody sees it.
  std::string conf = ReadAll("/etc/fuse.conf");
  bool usersMay = false;
  std::istringstream lines(conf);
  for (std::string line; std::getline(lines, line);) {
    usersMay = usersMay || line == "user_allow_other";
  }
  if (!usersMay) {
    RunResult r = RunProgram({Tool(), "--module", m.Module(), "mount", "-o",
                              "allow_other", m.Package(), m.Dir().string()},
                             nobody);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("user_allow_other in /etc/fuse.conf"),
              std::string::npos)
        << r.Err;
    EXPECT_FALSE(IsMounted(m.Dir()));
  }
  RunResult r = m.Mount(m.Package(), nobody);
  if (r.Status == 1 &&
      r.Err.find("/dev/fuse: Permission denied") != std::string::npos) {
    GTEST_SKIP() << "this machine keeps /dev/fuse from ordinary users: "
                 << r.Err;
  }
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(IsMounted(m.Dir()));
  RunResult cat = RunProgram({"cat", (m.Dir() / "a.txt").string()}, nobody);
  EXPECT_EQ(cat.Out, "as nobody");
  RunResult st =
      RunProgram({"stat", "-c", "%u %a", (m.Dir() / "a.txt").string()}, nobody);
  EXPECT_EQ(st.Out, "65534 644\n");
  // A copy out of the mount is the user's to change and to remove, as an
  // extracted tree is.
  std::string copy = m.scratch().file("copy");
  EXPECT_EQ(RunProgram({"cp", "-r", m.Dir().string(), copy}, nobody).Status, 0);
  RunResult edit =
      RunProgram({"sh", "-c",
                  "echo more >>\"$0/d/e/b.txt\" && touch \"$0/d/e/new\"", copy},
                 nobody);
  EXPECT_EQ(edit.Status, 0) << edit.Err;
  RunResult rm = RunProgram({"rm", "-r", copy}, nobody);
  EXPECT_EQ(rm.Status, 0) << rm.Err;
  EXPECT_FALSE(fs::exists(copy));
  RunResult u = RunProgram({Tool(), "umount", m.Dir().string()}, nobody);
  EXPECT_EQ(u.Status, 0) << u.Err;
  EXPECT_FALSE(IsMounted(m.Dir()));
  EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(m.Dir()).empty(); }));
}

}  // namespace
}  // namespace vusk::test

// Without a usable /dev/fuse the whole suite is skipped, with the reason.
int main(int argc, char** argv) {
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0 && geteuid() == 0) {
    std::printf("skipped: /dev/fuse cannot be opened: %s\n", strerror(errno));
    return 77;
  }
  if (fd >= 0) close(fd);
  if (fd < 0 && access("/usr/bin/fusermount3", X_OK) != 0) {
    std::printf("skipped: no /dev/fuse access and no fusermount3\n");
    return 77;
  }
  // Failures the tests provoke stay off the desktop of whoever runs them.
  setenv("VUSK_NOTIFY", "0", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
