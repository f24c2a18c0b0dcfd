// vusk register-doublecmd: the edit of doublecmd.xml as text, byte for byte,
// and the command run as a process on real folders, with a stand-in
// Double Commander process for the refusal.
#include "tools/vusk/register_doublecmd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/test_support.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vusk::test {
namespace {

using cli::UpdateDoubleCmdXml;
using cli::WcxRegistration;
using cli::XmlUpdate;

const WcxRegistration kReg{"vusk", "/opt/vusk/lib/vusk/vusk.wcx", 256};

constexpr char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<doublecmd DCVersion=\"1.0.10\" ConfigVersion=\"13\">\n";
constexpr char kZip[] =
    "      <WcxPlugin Enabled=\"True\">\n"
    "        <ArchiveExt>zip</ArchiveExt>\n"
    "        <Path>%commander_path%/plugins/wcx/zip/zip.wcx</Path>\n"
    "        <Flags>735</Flags>\n"
    "      </WcxPlugin>\n";
constexpr char kOurs[] =
    "      <WcxPlugin Enabled=\"True\">\n"
    "        <ArchiveExt>vusk</ArchiveExt>\n"
    "        <Path>/opt/vusk/lib/vusk/vusk.wcx</Path>\n"
    "        <Flags>256</Flags>\n"
    "      </WcxPlugin>\n";

std::string S(const char* s) { return s; }

struct Case {
  const char* name;
  std::string in;
  XmlUpdate want;
  std::string out;  // the whole file after the edit
};

std::vector<Case> Cases() {
  const std::string log =
      "  <Log Enabled=\"False\">\n    <FileName>x &amp; y</FileName>\n  "
      "</Log>\n";
  const std::string wcx =
      "    <WcxPlugins>\n" + S(kOurs) + "    </WcxPlugins>\n";
  return {
      {"no_plugins", kHead + log + "</doublecmd>\n", XmlUpdate::kAdded,
       kHead + log + "  <Plugins>\n" + wcx + "  </Plugins>\n</doublecmd>\n"},
      {"plugins_without_wcx",
       kHead + S("  <Plugins>\n    <DsxPlugins/>\n  </Plugins>\n") + log +
           "</doublecmd>\n",
       XmlUpdate::kAdded,
       kHead + S("  <Plugins>\n    <DsxPlugins/>\n") + wcx + "  </Plugins>\n" +
           log + "</doublecmd>\n"},
      {"empty_wcx_element",
       kHead +
           S("  <Plugins>\n    <WcxPlugins/>\n  </Plugins>\n</doublecmd>\n"),
       XmlUpdate::kAdded,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kOurs +
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
      {"other_plugins_kept",
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kZip +
           "    </WcxPlugins>\n    <PluginPathToBeRelativeTo/>\n"
           "  </Plugins>\n</doublecmd>\n",
       XmlUpdate::kAdded,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kZip + kOurs +
           "    </WcxPlugins>\n    <PluginPathToBeRelativeTo/>\n"
           "  </Plugins>\n</doublecmd>\n"},
      {"existing_entry_updated",
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kZip +
           "      <WcxPlugin Enabled=\"False\">\n"
           "        <ArchiveExt>VUSK</ArchiveExt>\n"
           "        <Path>/old/vusk.wcx</Path>\n"
           "        <Flags>4</Flags>\n"
           "      </WcxPlugin>\n"
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n",
       XmlUpdate::kUpdated,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kZip +
           "      <WcxPlugin Enabled=\"True\">\n"
           "        <ArchiveExt>VUSK</ArchiveExt>\n"
           "        <Path>/opt/vusk/lib/vusk/vusk.wcx</Path>\n"
           "        <Flags>256</Flags>\n"
           "      </WcxPlugin>\n"
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
      {"entry_missing_flags",
       kHead + S("  <Plugins>\n    <WcxPlugins>\n"
                 "      <WcxPlugin Enabled=\"True\">\n"
                 "        <ArchiveExt>vusk</ArchiveExt>\n"
                 "        <Path/>\n"
                 "      </WcxPlugin>\n"
                 "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"),
       XmlUpdate::kUpdated,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kOurs +
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
      {"already_registered",
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kOurs +
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n",
       XmlUpdate::kUnchanged,
       kHead + S("  <Plugins>\n    <WcxPlugins>\n") + kOurs +
           "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n"},
      {"crlf_comments_and_one_line_root",
       "<?xml version=\"1.0\"?>\r\n<!-- <Plugins> in a comment -->\r\n"
       "<doublecmd><![CDATA[</doublecmd>]]></doublecmd>\r\n",
       XmlUpdate::kAdded,
       "<?xml version=\"1.0\"?>\r\n<!-- <Plugins> in a comment -->\r\n"
       "<doublecmd><![CDATA[</doublecmd>]]>\r\n  <Plugins>\r\n"
       "    <WcxPlugins>\r\n      <WcxPlugin Enabled=\"True\">\r\n"
       "        <ArchiveExt>vusk</ArchiveExt>\r\n"
       "        <Path>/opt/vusk/lib/vusk/vusk.wcx</Path>\r\n"
       "        <Flags>256</Flags>\r\n      </WcxPlugin>\r\n"
       "    </WcxPlugins>\r\n  </Plugins>\r\n</doublecmd>\r\n"},
  };
}

TEST(RegisterDoubleCmdXml, EditsOnlyWhatItMust) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string out = "untouched", error;
    EXPECT_EQ(UpdateDoubleCmdXml(c.in, kReg, &out, &error), c.want) << error;
    EXPECT_EQ(out, c.out);
  }
}

TEST(RegisterDoubleCmdXml, EscapesThePath) {
  WcxRegistration reg = kReg;
  reg.Path = "/home/a&b/<x>/vusk.wcx";
  std::string out, error;
  ASSERT_EQ(UpdateDoubleCmdXml(kHead + S("</doublecmd>\n"), reg, &out, &error),
            XmlUpdate::kAdded);
  EXPECT_NE(out.find("<Path>/home/a&amp;b/&lt;x&gt;/vusk.wcx</Path>"),
            std::string::npos)
      << out;
  // Registering again finds the escaped entry as it is.
  std::string again;
  EXPECT_EQ(UpdateDoubleCmdXml(out, reg, &again, &error),
            XmlUpdate::kUnchanged);
}

TEST(RegisterDoubleCmdXml, RefusesWhatItCannotRead) {
  const char* bad[] = {
      "",
      "not xml",
      "<?xml version=\"1.0\"?>\n<settings><Plugins/></settings>\n",
      "<doublecmd><Plugins></doublecmd>",
      "<doublecmd><Plugins>",
      "<doublecmd a=b></doublecmd>",
      "<doublecmd></doublecmd><doublecmd></doublecmd>",
      "<doublecmd><!-- open</doublecmd>",
      "<!DOCTYPE d [<!ENTITY e \"x\">]><doublecmd/>",
  };
  for (const char* in : bad) {
    SCOPED_TRACE(in);
    std::string out = "untouched", error;
    EXPECT_EQ(UpdateDoubleCmdXml(in, kReg, &out, &error), XmlUpdate::kFailed);
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(error.empty());
  }
  // Deep nesting ends in a refusal, not in a blown stack.
  std::string deep = "<doublecmd>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  std::string out, error;
  EXPECT_EQ(UpdateDoubleCmdXml(deep, kReg, &out, &error), XmlUpdate::kFailed);
}

TEST(RegisterDoubleCmdXml, NewFileReadsBack) {
  std::string text = cli::NewDoubleCmdXml(kReg), out, error;
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd>\n"
            "  <Plugins>\n    <WcxPlugins>\n" +
                S(kOurs) + "    </WcxPlugins>\n  </Plugins>\n</doublecmd>\n");
  EXPECT_EQ(UpdateDoubleCmdXml(text, kReg, &out, &error),
            XmlUpdate::kUnchanged);
}

#if !defined(_WIN32)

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
    pid_ = fork();
    if (pid_ == 0) {
      execl(exe.c_str(), "doublecmd", "--no-splash", arg.c_str(),
            static_cast<char*>(nullptr));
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
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

std::string ModulePath() {
  return fs::canonical(host::ExecutableDir() + "vusk.wcx").string();
}

TEST(RegisterDoubleCmdTool, Folders) {
  const std::string entry =
      "      <WcxPlugin Enabled=\"True\">\n"
      "        <ArchiveExt>vusk</ArchiveExt>\n"
      "        <Path>" +
      ModulePath() + "</Path>\n        <Flags>" +
      std::to_string(TheModule().GetPackerCaps()) +
      "</Flags>\n      </WcxPlugin>\n";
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
    fs::path dir = scratch.path() / "new folder" / "doublecmd";
    fs::path file = dir / "doublecmd.xml";
    if (c.before != nullptr) {
      fs::create_directories(dir);
      ASSERT_TRUE(writer::WriteBytes(file.string(), c.before));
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
  }
}

TEST(RegisterDoubleCmdTool, RefusedWhileTheProgramUsesTheFolder) {
  ScratchDir scratch;
  fs::path dir = scratch.path() / "cfg";
  fs::create_directories(dir);
  const std::string before = S(kHead) + "</doublecmd>\n";
  ASSERT_TRUE(writer::WriteBytes((dir / "doublecmd.xml").string(), before));
  {
    FakeDoubleCmd running(dir);
    RunResult r = Register(scratch, "--config-dir '" + dir.string() + "/.'");
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("Double Commander is running (process " +
                         std::to_string(running.pid()) + ")"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(ReadText(dir / "doublecmd.xml"), before);
    EXPECT_FALSE(fs::exists(dir / "doublecmd.xml.bak"));
    // One that runs with another folder is no obstacle.
    fs::path other = scratch.path() / "other";
    r = Register(scratch, "--config-dir '" + other.string() + "'");
    EXPECT_EQ(r.Exit, 0) << r.Err;
  }
  RunResult r = Register(scratch, "--config-dir '" + dir.string() + "'");
  EXPECT_EQ(r.Exit, 0) << r.Err;
}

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
