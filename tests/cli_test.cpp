// The command-line host as a user runs it: the built `vusk` is started as a
// separate process on packages made by the writer, and its output, exit
// status and extracted files are checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "plugin/result_codes.h"
#include "tests/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vusk::test {
namespace {

using writer::Entry;

#if defined(_WIN32)
constexpr char kToolName[] = "vusk.exe";
constexpr char kModuleName[] = "vusk.wcx64";
constexpr char kFakeModuleName[] = "fake-module.wcx64";
constexpr char kSep = '\\';
constexpr bool kWindows = true;
#else
constexpr char kToolName[] = "vusk";
constexpr char kModuleName[] = "vusk.wcx";
constexpr char kFakeModuleName[] = "fake-module.wcx";
constexpr char kSep = '/';
constexpr bool kWindows = false;
#endif

struct RunResult {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

#if defined(_WIN32)
// Quotes one argument the way the C runtime splits a command line.
std::string QuoteArg(const std::string& a) {
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    q.push_back(c);
  }
  q.append(slashes * 2, '\\');
  q.push_back('"');
  return q;
}

int Spawn(const std::vector<std::string>& argv, const std::string& outPath,
          const std::string& errPath) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ, &sa,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string line;
  for (const std::string& a : argv)
    line += (line.empty() ? "" : " ") + QuoteArg(a);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  int status = -1;
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &si, &pi)) {
    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(pi.hProcess, &code)) {
      status = static_cast<int>(code);
    } else {
      TerminateProcess(pi.hProcess, 99);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  return status;
}
#else
std::string QuoteArg(const std::string& a) {
  std::string q = "'";
  for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int Spawn(const std::vector<std::string>& argv, const std::string& outPath,
          const std::string& errPath) {
  std::string line;
  for (const std::string& a : argv) line += QuoteArg(a) + " ";
  line += "</dev/null >" + QuoteArg(outPath) + " 2>" + QuoteArg(errPath);
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// Text-mode output on Windows ends lines with CR LF.
std::string Lines(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

// The tool and the module copied into a folder of their own, with a
// vusk.cfg that turns the manifest renaming and the script entry off, so
// listings show names as stored and settings other suites write beside the
// build's binaries never reach these runs.
class ToolCopy {
 public:
  explicit ToolCopy(const std::string& config) {
    fs::path bin = host::ExecutableDir();
    fs::copy_file(bin / kToolName, dir_.path() / kToolName);
    fs::copy_file(bin / kModuleName, dir_.path() / kModuleName);
    if (!config.empty()) writer::WriteBytes(dir_.file("vusk.cfg"), config);
  }
  std::string Tool() const { return dir_.file(kToolName); }
  std::string Module() const { return dir_.file(kModuleName); }

 private:
  ScratchDir dir_;
};

const ToolCopy& PlainTool() {
  static const ToolCopy* tool =
      new ToolCopy("[Settings]\nChangeName=0\nModify=0\n");
  return *tool;
}

class CliTest : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args,
                const ToolCopy& tool = PlainTool()) {
    std::vector<std::string> argv{tool.Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string outPath = scratch_.file("stdout.txt");
    std::string errPath = scratch_.file("stderr.txt");
    RunResult r;
    r.Exit = Spawn(argv, outPath, errPath);
    r.Out = Lines(writer::ReadBytes(outPath));
    r.Err = Lines(writer::ReadBytes(errPath));
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
  }

  // Writes a package and gives it a fixed last-write time, 2011-11-11
  // 21:40:22 local, which both hosts' time fields represent exactly.
  std::string Package(const std::string& name,
                      const std::vector<Entry>& entries,
                      const writer::Options& options = {}) {
    std::string path = scratch_.file(name);
    EXPECT_TRUE(
        writer::WriteBytes(path, writer::BuildPackage(entries, options)));
    std::tm tm{};
    tm.tm_year = 2011 - 1900;
    tm.tm_mon = 10;
    tm.tm_mday = 11;
    tm.tm_hour = 21;
    tm.tm_min = 40;
    tm.tm_sec = 22;
    tm.tm_isdst = -1;
    auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
    return path;
  }

  // Every regular file below `root`, relative, with '/' separators.
  static std::set<std::string> FilesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) {
        files.insert(fs::relative(e.path(), root).generic_string());
      }
    }
    return files;
  }

  static std::string Failure(const std::string& where, int code) {
    return "vusk: " + where + ": " + DescribeResult(code) + " (code " +
           std::to_string(code) + ")\n";
  }

  ScratchDir scratch_;
};

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>((i * 131u + seed) >> 3);
  }
  return s;
}

const std::vector<Entry>& ThreeEntries() {
  static const std::vector<Entry> entries{
      {"Readme.txt", "hello"},
      {"Maps\\Deep\\Level.dat", Pattern(70000, 7)},
      {"Empty.txt", ""},
  };
  return entries;
}

TEST_F(CliTest, ListPrintsRowsAndTotal) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  RunResult r = Run({"list", pkg});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            "      Size  Date       Time      Name\n"
            "         5  2011-11-11 21:40:22  Readme.txt\n"
            "     70000  2011-11-11 21:40:22  " +
                HostName("Maps\\Deep\\Level.dat") +
                "\n"
                "         0  2011-11-11 21:40:22  Empty.txt\n"
                "3 entries, 70005 bytes\n");

  std::string empty = Package("empty.vusk", {});
  r = Run({"list", empty});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out,
            "      Size  Date       Time      Name\n"
            "0 entries, 0 bytes\n");
}

// Names are bytes in the ANSI code page: JSON carries each byte as one code
// point, and the text listing keeps control bytes off the terminal.
TEST_F(CliTest, ListEscapesNames) {
  std::string pkg = Package("names.vusk", {
                                              {"caf\xE9.txt", "1"},
                                              {"tab\there\x01\x7F", "22"},
                                              {"say \"hi\"\\x.txt", "333"},
                                          });
  RunResult r = Run({"list", "--json", pkg});
  EXPECT_EQ(r.Exit, 0);
  std::string sep = kSep == '\\' ? "\\\\" : "/";
  std::string pkgJson;
  for (char c : pkg)
    pkgJson += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(r.Out,
            "{\n"
            "  \"package\": \"" +
                pkgJson +
                "\",\n"
                "  \"entries\": [\n"
                "    {\"name\": \"caf\\u00e9.txt\", \"size\": 1, \"time\": "
                "\"2011-11-11T21:40:22\"},\n"
                "    {\"name\": \"tab\\there\\u0001\\u007f\", \"size\": 2, "
                "\"time\": \"2011-11-11T21:40:22\"},\n"
                "    {\"name\": \"say \\\"hi\\\"" +
                sep +
                "x.txt\", \"size\": 3, \"time\": \"2011-11-11T21:40:22\"}\n"
                "  ],\n"
                "  \"count\": 3,\n"
                "  \"bytes\": 6\n"
                "}\n");

  r = Run({"list", pkg});
  EXPECT_NE(r.Out.find("  caf\xE9.txt\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("  tab?here??\n"), std::string::npos) << r.Out;

  r = Run({"list", Package("empty.vusk", {}), "--json"});
  EXPECT_NE(
      r.Out.find("\"entries\": [],\n  \"count\": 0,\n  \"bytes\": 0\n}\n"),
      std::string::npos)
      << r.Out;
}

TEST_F(CliTest, ExtractWritesEveryEntryByteForByte) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  fs::path dest = scratch_.path() / "out" / "new" / "deeper";
  RunResult r = Run({"extract", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "");  // no terminal, no -v: no progress
  EXPECT_EQ(FilesBelow(dest),
            (std::set<std::string>{"Readme.txt", "Maps/Deep/Level.dat",
                                   "Empty.txt"}));
  for (const Entry& e : ThreeEntries()) {
    EXPECT_EQ(writer::ReadBytes((dest / HostName(e.Name)).string()), e.Data)
        << e.Name;
  }

  // Again over the same folder: files are replaced, folders reused.
  r = Run({"extract", pkg, "-C" + dest.string(), "-v"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Err.find("100% (70005 of 70005 bytes)\n"), std::string::npos)
      << r.Err;
}

TEST_F(CliTest, ExtractNamedEntriesOnly) {
  std::vector<Entry> entries = ThreeEntries();
  entries.push_back({"Docs\\Note.txt", "note"});
  std::string pkg = Package("four.vusk", entries);
  fs::path dest = scratch_.path() / "named";
  RunResult r = Run({"extract", pkg, "--directory=" + dest.string(),
                     "Maps/Deep/Level.dat", "Docs\\Note.txt"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(FilesBelow(dest),
            (std::set<std::string>{"Maps/Deep/Level.dat", "Docs/Note.txt"}));
  EXPECT_EQ(writer::ReadBytes((dest / "Docs" / "Note.txt").string()), "note");

  r = Run({"extract", pkg, "-C", dest.string(), "Readme.txt", "Nope.txt"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk: " + pkg + ": Nope.txt: not in the package\n");
  EXPECT_EQ(writer::ReadBytes((dest / "Readme.txt").string()), "hello");
}

// Whatever a package's names say, nothing is written outside the folder.
TEST_F(CliTest, ExtractKeepsHostileNamesInside) {
  std::string pkg = Package("hostile.vusk", {
                                                {"..\\..\\evil.txt", "e"},
                                                {"C:\\Windows\\win.txt", "w"},
                                                {"\\rooted.txt", "r"},
                                                {"a\\..\\..\\b.txt", "b"},
                                                {"/etc/passwd.txt", "p"},
                                            });
  fs::path outer = scratch_.path() / "outer";
  fs::path dest = outer / "dest";
  RunResult r = Run({"extract", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(FilesBelow(dest),
            (std::set<std::string>{"evil.txt", "Windows/win.txt", "rooted.txt",
                                   "a/b.txt", "etc/passwd.txt"}));
  EXPECT_EQ(FilesBelow(outer).size(), 5u);
  EXPECT_EQ(FilesBelow(scratch_.path()).size(), 6u);  // those and the package
}

TEST_F(CliTest, ExtractStopsAtFirstFailure) {
  Entry broken{"Broken.bin", "xyz"};
  broken.Size = 1000000;  // runs past the end of the package
  std::string pkg = Package(
      "broken.vusk", {{"First.txt", "first"}, broken, {"Last.txt", "last"}});
  fs::path dest = scratch_.path() / "partial";
  RunResult r = Run({"extract", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, Failure(pkg + ": Broken.bin", E_EREAD));
  EXPECT_EQ(writer::ReadBytes((dest / "First.txt").string()), "first");
  EXPECT_FALSE(fs::exists(dest / "Last.txt"));

  // A file where a folder must go.
  std::string good = Package("good.vusk", ThreeEntries());
  fs::path blocked = scratch_.path() / "blocked";
  fs::create_directories(blocked);
  writer::WriteBytes((blocked / "Maps").string(), "in the way");
  r = Run({"extract", good, "-C", blocked.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk: " + good + ": " + HostName("Maps\\Deep\\Level.dat") +
                       ": cannot create the folder " + blocked.string() + kSep +
                       "Maps" + kSep + "Deep\n");
  EXPECT_FALSE(fs::exists(blocked / "Empty.txt"));
}

TEST_F(CliTest, TestReportsSummaryOrFirstFailure) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  RunResult r = Run({"test", pkg});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, pkg + ": 3 entries, 70005 bytes, all OK\n");

  Entry broken{"Sub\\Broken.bin", "xyz"};
  broken.Size = 1000000;
  std::string bad = Package("broken.vusk", {{"First.txt", "first"}, broken});
  r = Run({"test", bad});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, Failure(bad + ": " + HostName("Sub\\Broken.bin"), E_EREAD));
}

// Every command reports a package the module refuses in one line naming it.
TEST_F(CliTest, OpenFailuresNameThePackage) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file at all
    int code;
  };
  writer::Options wrongMagic;
  wrongMagic.Magic = 0x12345678;
  writer::Options farDirectory;
  farDirectory.DirOffset = 1u << 30;  // past the end: the read fails
  writer::Options negativeDirectory;
  negativeDirectory.DirOffset = 0x80000000u;  // no signed position reaches it
  std::vector<Case> cases{
      {"missing.vusk", "", E_EOPEN},
      {"short.vusk", "tiny file", E_BAD_DATA},
      {"damaged.vusk", writer::BuildPackage(ThreeEntries(), wrongMagic),
       E_UNKNOWN_FORMAT},
      {"far.vusk", writer::BuildPackage(ThreeEntries(), farDirectory), E_EREAD},
      {"lost.vusk", writer::BuildPackage(ThreeEntries(), negativeDirectory),
       E_BAD_ARCHIVE},
  };
  for (const Case& c : cases) {
    std::string path = scratch_.file(c.name);
    if (!c.bytes.empty()) writer::WriteBytes(path, c.bytes);
    for (const char* command : {"list", "test", "extract"}) {
      std::vector<std::string> args{command, path};
      if (std::string(command) == "extract") {
        args.push_back("-C");
        args.push_back(scratch_.file("never"));
      }
      RunResult r = Run(args);
      EXPECT_EQ(r.Exit, 1) << c.name << " " << command;
      EXPECT_EQ(r.Out, "") << c.name << " " << command;
      EXPECT_EQ(r.Err, Failure(path, c.code)) << c.name << " " << command;
    }
    EXPECT_FALSE(fs::exists(scratch_.file("never"))) << c.name;
  }
}

TEST_F(CliTest, UsageAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* out;  // expected at the start of stdout ("" for none)
    const char* err;  // expected within stderr ("" for none)
  };
  std::string pkg = Package("three.vusk", ThreeEntries());
  std::vector<Case> cases{
      {{}, 2, "", "no command given\nusage: vusk "},
      {{"--help"}, 0, "usage: vusk [--module PATH] COMMAND", ""},
      {{"help", "extract"}, 0, "usage: vusk extract", ""},
      {{"list", "--help"}, 0, "usage: vusk list", ""},
      {{"extract", "-h"}, 0, "usage: vusk extract", ""},
      {{"test", pkg, "--help"}, 0, "usage: vusk test", ""},
      {{"frobnicate", pkg}, 2, "", "unknown command 'frobnicate'"},
      {{"list", "--bogus", pkg},
       2,
       "",
       "list: unknown option '--bogus'\nusage: vusk list"},
      {{"test", "-x", pkg}, 2, "", "test: unknown option '-x'"},
      {{"extract", pkg, "--json"}, 2, "", "extract: unknown option '--json'"},
      {{"list"}, 2, "", "list: no PACKAGE given"},
      {{"test", pkg, pkg}, 2, "", "test: unexpected argument"},
      {{"extract", pkg, "-C"}, 2, "", "extract: -C needs a DIR"},
      {{"list", pkg, "--module"}, 2, "", "--module needs a PATH"},
  };
  for (const Case& c : cases) {
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    for (size_t i = 1; i < c.args.size(); ++i) label += " " + c.args[i];
    RunResult r = Run(c.args);
    EXPECT_EQ(r.Exit, c.exit) << label;
    EXPECT_EQ(r.Out.rfind(c.out, 0), 0u) << label << "\n" << r.Out;
    if (*c.out == '\0') {
      EXPECT_EQ(r.Out, "") << label;
    }
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << label << "\n" << r.Err;
    if (*c.err == '\0') {
      EXPECT_EQ(r.Err, "") << label;
    }
  }
}

TEST_F(CliTest, ModuleOption) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  // A module with default settings lists its script entry first: proof that
  // --module, not the module beside the tool, was loaded.
  static const ToolCopy* defaults = new ToolCopy("");
  RunResult r = Run({"--module", defaults->Module(), "list", pkg});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("  " + HostName("System\\! make VUSK.bat") + "\n"),
            std::string::npos)
      << r.Out;
  r = Run({"list", pkg});
  EXPECT_EQ(r.Out.find("VUSK.bat"), std::string::npos) << r.Out;

  std::string missing = scratch_.file("no-such-module.wcx");
  r = Run({"list", pkg, "--module=" + missing});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err.rfind("vusk: cannot load the module " + missing + ": ", 0),
            0u)
      << r.Err;
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
}

// The tool's own containment check, behind the module's name cleaning: a
// stand-in module hands it names the real one never reports.
TEST_F(CliTest, ExtractRefusesNamesLeavingTheFolder) {
  struct Case {
    const char* name;
    bool windowsOnly;
  };
  const Case cases[] = {
      {"../escape.txt", false},
      {"a/../../escape.txt", false},
      {"a\\..\\..\\escape.txt", false},
      {"/rooted.txt", false},
      {"\\rooted.txt", false},
      {"", false},
      {"a//b.txt", false},
      {"./a.txt", false},
      {"..", false},
      {"C:escape.txt", true},
      {"a\\...\\b.txt", true},
      {"notes.txt:stream", true},
  };
  std::string fake = host::ExecutableDir() + kFakeModuleName;
  for (const Case& c : cases) {
    if (c.windowsOnly && !kWindows) continue;
    ScratchDir place;
    std::string pkg = place.file("names.txt");
    writer::WriteBytes(pkg,
                       std::string("first.txt\n") + c.name + "\nlast.txt\n");
    fs::path dest = place.path() / "outer" / "dest";
    RunResult r = Run({"--module", fake, "extract", pkg, "-C", dest.string()});
    EXPECT_EQ(r.Exit, 1) << c.name;
    EXPECT_EQ(r.Err, "vusk: " + pkg + ": " +
                         (*c.name ? std::string(c.name) + ": " : "") +
                         "unsafe name, refusing to extract\n")
        << c.name;
    EXPECT_EQ(FilesBelow(place.path()),
              (std::set<std::string>{"names.txt", "outer/dest/first.txt"}))
        << c.name;
  }
  // Names that merely look odd are still written where they say.
  ScratchDir place;
  std::string pkg = place.file("names.txt");
  writer::WriteBytes(pkg, "..a\n.hidden\nx..y/..z\n");
  RunResult r = Run({"--module", fake, "extract", pkg, "-C", place.file("d")});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(FilesBelow(place.path() / "d"),
            (std::set<std::string>{"..a", ".hidden", "x..y/..z"}));
}

}  // namespace
}  // namespace vusk::test
