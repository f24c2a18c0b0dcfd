// vusk register-doublecmd: which folder a running Double Commander uses,
// and the command run as a process on real folders, with a stand-in
// Double Commander process for the refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/doublecmd_fixture.h"
#include "tests/test_support.h"
#include "tools/vusk/doublecmd/register.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vusk::test {
namespace {

// The folder is worked out from the fields of RunningProgram alone, so no process has to run here.
// The rows fix the rules: both spellings of the option count, the last one wins, and a missing or
// empty value falls back to .config/doublecmd under the owner's home.
TEST(RegisterDoubleCmd, FolderOfARunningProgram) {
  using cli::RunningProgram;
  // A program about which everything is known. The rows vary only its arguments; the checks after
  // the loop each take one fact away.
  auto program = [](std::vector<std::string> args) {
    RunningProgram p;
    p.Pid = 42;
    p.ArgsKnown = true;
    p.Args = std::move(args);
    p.WorkingFolder = "/work";
    p.OwnerHome = "/home/u";
    return p;
  };
  struct Case {
    const char* name;
    RunningProgram program;
    const char* want;
  } cases[] = {
      {"default", program({"doublecmd"}), "/home/u/.config/doublecmd"},
      {"attached", program({"doublecmd", "--config-dir=/c"}), "/c"},
      {"apart", program({"doublecmd", "--no-splash", "--config-dir", "/c"}),
       "/c"},
      {"last_wins",
       program({"doublecmd", "--config-dir=/a", "--config-dir", "/b", "x"}),
       "/b"},
      {"relative", program({"doublecmd", "--config-dir", "cfg"}), "/work/cfg"},
      {"no_value", program({"doublecmd", "--config-dir"}),
       "/home/u/.config/doublecmd"},
      {"empty_value", program({"doublecmd", "--config-dir="}),
       "/home/u/.config/doublecmd"},
      {"own_name_is_not_an_option", program({"--config-dir=/c"}),
       "/home/u/.config/doublecmd"},
      {"other_options_alone", program({"doublecmd", "--config-dirs=/c"}),
       "/home/u/.config/doublecmd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::DoubleCmdConfigDirOf(c.program), c.want);
  }
  // What cannot be told: the command line, the home, the working folder.
  RunningProgram unknown = program({"doublecmd", "--config-dir=/c"});
  // Args still holds /c, but with ArgsKnown false it must not be used. The answer is the empty
  // string, not the default folder, which could be the wrong one.
  unknown.ArgsKnown = false;
  EXPECT_EQ(cli::DoubleCmdConfigDirOf(unknown), "");
  RunningProgram homeless = program({"doublecmd"});
  // The home matters here because no option names a folder.
  homeless.OwnerHome.clear();
  EXPECT_EQ(cli::DoubleCmdConfigDirOf(homeless), "");
  RunningProgram nowhere = program({"doublecmd", "--config-dir", "cfg"});
  // "cfg" is relative and can only be resolved against the working folder, as /work/cfg in the
  // table above.
  nowhere.WorkingFolder.clear();
  EXPECT_EQ(cli::DoubleCmdConfigDirOf(nowhere), "");
}

#if !defined(_WIN32)

constexpr const char* kHead = test::kDoubleCmdHead;
constexpr const char* kZip = test::kZipPlugin;
std::string S(const char* s) { return s; }

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened reads as an
// empty string, so the tests check separately whether a file exists.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunResult {
  int Exit;
  std::string Out;
  std::string Err;
};

// Runs the tool through the shell and waits for it, then reads back what it printed. The paths
// built here are quoted, but args goes in as it stands, so the caller must quote folders with
// spaces. Each call overwrites out.txt and err.txt. Exit is -1 if the shell did not end normally.
RunResult Register(const ScratchDir& scratch, const std::string& args) {
  std::string out = scratch.file("out.txt"), err = scratch.file("err.txt");
  std::string line = "'" + host::ExecutableDir() + "vusk' register-doublecmd " +
                     args + " >'" + out + "' 2>'" + err + "' </dev/null";
  int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out),
          ReadText(err)};
}

// A process named doublecmd, started with --config-dir=DIR, for the life of
// the object.
class FakeDoubleCmd {
 public:
  explicit FakeDoubleCmd(const fs::path& configDir) {
    std::string exe = host::ExecutableDir() + "fake-dc/doublecmd";
    std::string arg = "--config-dir=" + configDir.string();
    // The fork returns before the child has become the other program; until execl succeeds the
    // child still carries this test's own command line. That is why the constructor polls before
    // it returns.
    pid_ = fork();
    if (pid_ == 0) {
      execl(exe.c_str(), "doublecmd", "--no-splash", arg.c_str(),
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child at once, without running the exit
      // handlers or flushing the buffers it copied from the test process.
      _exit(127);
    }
    // Until its name shows in /proc, it is not yet the program.
    for (int i = 0; i < 200 && !cli::DoubleCmdProcessesUsing(configDir).size();
         ++i) {
      usleep(10000);
    }
  }
  ~FakeDoubleCmd() {
    kill(pid_, SIGKILL);
    // Reaping the child waits until it has really ended and takes its entry out of /proc, so a run
    // of the tool after this object's life cannot find it.
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The path as the tool is expected to write and print it, with links and dots resolved.
// fs::canonical throws if the module is not there.
std::string ModulePath() {
  return fs::canonical(host::ExecutableDir() + "vusk.wcx").string();
}

// Each case is one chain of four runs on the same folder: register, register again, remove, remove
// again. Every run starts from the files the last one left, so their order matters.
TEST(RegisterDoubleCmdTool, Folders) {
  // The expected entry down to its spaces, since whole files are compared. The flags come from the
  // loaded module, so a change in its capabilities needs no edit here.
  const std::string entry =
      "      <WcxPlugin Enabled=\"True\">\n"
      "        <ArchiveExt>vusk</ArchiveExt>\n"
      "        <Path>" +
      ModulePath() + "</Path>\n        <Flags>" +
      std::to_string(TheModule().GetPackerCaps()) +
      "</Flags>\n      </WcxPlugin>\n";
  // Must outlive the table below, which keeps only a pointer to its text.
  const std::string other = S(kHead) + "  <Plugins>\n    <WcxPlugins>\n" +
                            kZip +
                            "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n";
  struct ToolCase {
    const char* name;
    const char* before;  // nullptr: no file
    std::string after;
  } cases[] = {
      {"no_file", nullptr,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd>\n  <Plugins>\n"
       "    <WcxPlugins>\n" +
           entry + "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
      {"other_plugins_kept", other.c_str(),
       S(kHead) + "  <Plugins>\n    <WcxPlugins>\n" + kZip + entry +
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    // The space tests the quoting, and in the no_file case neither folder exists yet, so the tool
    // has to create both.
    fs::path dir = scratch.path() / "new folder" / "doublecmd";
    fs::path file = dir / "doublecmd.xml";
    if (c.before != nullptr) {
      fs::create_directories(dir);
      ASSERT_TRUE(writer::WriteBytes(file.string(), c.before));
      // Narrow permissions, so that a rewrite that replaced the file with one of default
      // permissions would show.
      fs::permissions(file, fs::perms(0600));
    }
    RunResult r = Register(scratch, "--config-dir '" + dir.string() + "'");
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(r.Out.find(file.string()), std::string::npos) << r.Out;
    EXPECT_EQ(ReadText(file), c.after);
    if (c.before != nullptr) {
      EXPECT_EQ(ReadText(file.string() + ".bak"), c.before);
      EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    } else {
      EXPECT_FALSE(fs::exists(file.string() + ".bak"));
    }
    // Again: nothing to do, nothing written.
    auto stamp = fs::last_write_time(file);
    r = Register(scratch, "--config-dir='" + dir.string() + "'");
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Out.find("already registers"), std::string::npos) << r.Out;
    EXPECT_EQ(fs::last_write_time(file), stamp);
    EXPECT_EQ(ReadText(file), c.after);

    // --remove gives back the file as it was, or no file where there was
    // none, and leaves no backup holding the entry.
    r = Register(scratch, "--remove --config-dir '" + dir.string() + "'");
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(r.Out.find("removed " + ModulePath()), std::string::npos)
        << r.Out;
    EXPECT_FALSE(fs::exists(file.string() + ".bak"));
    if (c.before != nullptr) {
      EXPECT_EQ(ReadText(file), c.before);
      EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    // A backup an earlier removal kept, still holding the entry, goes at
    // the next one.
    ASSERT_TRUE(writer::WriteBytes(file.string() + ".bak", c.after));
    r = Register(scratch, "--remove --config-dir '" + dir.string() + "'");
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Out.find("nothing to remove"), std::string::npos) << r.Out;
    EXPECT_FALSE(fs::exists(file.string() + ".bak"));
  }
}

// The entry of a module that is gone can still be taken out: --remove
// loads nothing.
TEST(RegisterDoubleCmdTool, RemoveWithoutTheModule) {
  ScratchDir scratch;
  fs::path dir = scratch.path() / "cfg";
  std::string module = scratch.file("gone.wcx");
  // A copy, so that deleting it leaves the real module in place for the other tests.
  fs::copy_file(host::ExecutableDir() + "vusk.wcx", module);
  std::string out = scratch.file("out.txt");
  std::string tool = "'" + host::ExecutableDir() + "vusk' --module '" + module +
                     "' register-doublecmd --config-dir '" + dir.string() + "'";
  // Asserted, because the removal below proves nothing unless the entry was first written. The
  // status from std::system is compared as it is: 0 means the tool exited with 0.
  ASSERT_EQ(std::system((tool + " >/dev/null").c_str()), 0);
  EXPECT_NE(ReadText(dir / "doublecmd.xml").find(module), std::string::npos);
  fs::remove(module);
  EXPECT_EQ(std::system((tool + " --remove >'" + out + "'").c_str()), 0);
  EXPECT_NE(ReadText(out).find("removed " + module), std::string::npos);
  // The entry was all the file was made for, so the file goes with it.
  EXPECT_FALSE(fs::exists(dir / "doublecmd.xml"));
}

TEST(RegisterDoubleCmdTool, RefusedWhileTheProgramUsesTheFolder) {
  ScratchDir scratch;
  fs::path dir = scratch.path() / "cfg";
  fs::create_directories(dir);
  const std::string before = S(kHead) + "</doublecmd>\n";
  ASSERT_TRUE(writer::WriteBytes((dir / "doublecmd.xml").string(), before));
  {
    // The inner block bounds the life of the process: it runs for the three calls inside and is
    // gone before the last call after it.
    FakeDoubleCmd running(dir);
    // The trailing "/." spells the same folder differently from the process's own argument, so a
    // plain comparison of the two strings would miss the match.
    RunResult r = Register(scratch, "--config-dir '" + dir.string() + "/.'");
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("Double Commander is running (process " +
                         std::to_string(running.pid()) + ")"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(ReadText(dir / "doublecmd.xml"), before);
    EXPECT_FALSE(fs::exists(dir / "doublecmd.xml.bak"));
    // Removing is refused the same way, and writes nothing either.
    r = Register(scratch, "--remove --config-dir '" + dir.string() + "'");
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("Double Commander is running"), std::string::npos)
        << r.Err;
    EXPECT_EQ(ReadText(dir / "doublecmd.xml"), before);
    EXPECT_FALSE(fs::exists(dir / "doublecmd.xml.bak"));
    // One that runs with another folder is no obstacle.
    fs::path other = scratch.path() / "other";
    r = Register(scratch, "--config-dir '" + other.string() + "'");
    EXPECT_EQ(r.Exit, 0) << r.Err;
  }
  // The same folder is accepted once the process has ended, which shows that the process was the
  // reason for the refusal.
  RunResult r = Register(scratch, "--config-dir '" + dir.string() + "'");
  EXPECT_EQ(r.Exit, 0) << r.Err;
}

// A file that does not parse as XML is not replaced by a fresh one: the tool fails, says so, and
// leaves neither a change nor a backup.
TEST(RegisterDoubleCmdTool, UnreadableFileLeftAlone) {
  ScratchDir scratch;
  fs::path dir = scratch.path() / "cfg";
  fs::create_directories(dir);
  ASSERT_TRUE(writer::WriteBytes((dir / "doublecmd.xml").string(), "<broken"));
  RunResult r = Register(scratch, "--config-dir '" + dir.string() + "'");
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("left unchanged"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadText(dir / "doublecmd.xml"), "<broken");
  EXPECT_FALSE(fs::exists(dir / "doublecmd.xml.bak"));
}

#endif

}  // namespace
}  // namespace vusk::test
