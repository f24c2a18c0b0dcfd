// The command-line host as a user runs it: the built `vusk` is started as a
// separate process on packages made by the writer, and its output, exit
// status and extracted files are checked.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "format/crc32.h"
#include "manifest/rebuild_script.h"
#include "plugin/exports.h"
#include "plugin/result_codes.h"
#include "tests/test_support.h"
#include "tools/host/result_text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vusk::test {
namespace {

using writer::Entry;

#if defined(_WIN32)
constexpr char kToolName[] = "vusk.exe";
constexpr char kModuleName[] = "vusk" VUSK_MODULE_SUFFIX;
constexpr char kFakeModuleName[] = "fake-module" VUSK_MODULE_SUFFIX;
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
  std::string RawOut;  // stdout as written, for entry bytes
};

// The system's text for "no such file", as the tool reports it.
std::string MissingFileReason() {
#if defined(_WIN32)
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, ERROR_FILE_NOT_FOUND, 0, text, sizeof(text), nullptr);
  std::string reason = text;
  while (!reason.empty() && std::strchr("\r\n .", reason.back())) {
    reason.pop_back();
  }
  return reason;
#else
  return std::strerror(ENOENT);
#endif
}

// A path as UTF-8, whatever the platform's narrow encoding.
std::string Utf8(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

bool RunningAsRoot() {
#if defined(_WIN32)
  return false;
#else
  return geteuid() == 0;
#endif
}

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

int Spawn(const std::vector<std::string>& argv, const std::string& inPath,
          const std::string& outPath, const std::string& errPath) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE in = CreateFileA(inPath.empty() ? "NUL" : inPath.c_str(), GENERIC_READ,
                          FILE_SHARE_READ, &sa, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string line;
  for (const std::string& a : argv)
    line += (line.empty() ? "" : " ") + QuoteArg(a);
  // The tool reads a wide command line: UTF-8 arguments reach it whole.
  int n = MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide.data(), n);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  int status = -1;
  // Wine, on a busy machine, now and then fails to start a process at all;
  // that says nothing of the tool, so it is tried again.
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(500);
    started = CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &si, &pi) != 0;
  }
  if (!started) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", line.c_str(),
                 static_cast<unsigned long>(GetLastError()));
  }
  if (started) {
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

int Spawn(const std::vector<std::string>& argv, const std::string& inPath,
          const std::string& outPath, const std::string& errPath) {
  std::string line;
  for (const std::string& a : argv) line += QuoteArg(a) + " ";
  line += "<" + QuoteArg(inPath.empty() ? "/dev/null" : inPath) + " >" +
          QuoteArg(outPath) + " 2>" + QuoteArg(errPath);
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
  std::string Settings() const { return dir_.file("vusk.cfg"); }

 private:
  ScratchDir dir_;
};

const ToolCopy& PlainTool() {
  static const ToolCopy* tool =
      new ToolCopy("[Settings]\nChangeName=0\nModify=0\n");
  return *tool;
}

// The header line of `vusk list`.
constexpr char kHeader[] = "      Size  Date       Time        Name\n";

// Points the tool's temporary folder (TEMP, TMP, TMPDIR) somewhere else for
// the life of the object.
class ScopedTemp {
 public:
  explicit ScopedTemp(const std::string& dir) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      saved_.emplace_back(old != nullptr, old ? old : "");
      Set(name, dir.c_str());
    }
  }
  ~ScopedTemp() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i].first) {
        Set(kNames[i], saved_[i].second.c_str());
      } else {
#if defined(_WIN32)
        _putenv_s(kNames[i], "");
#else
        unsetenv(kNames[i]);
#endif
      }
    }
  }

 private:
  static void Set(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
  }
  static constexpr const char* kNames[] = {"TEMP", "TMP", "TMPDIR"};
  std::vector<std::pair<bool, std::string>> saved_;
};

class CliTest : public ::testing::Test {
 protected:
#if !defined(_WIN32)
  // Failures the tests provoke stay off the desktop of whoever runs them.
  static void SetUpTestSuite() { setenv("VUSK_NOTIFY", "0", 1); }
#endif
  RunResult Run(const std::vector<std::string>& args,
                const ToolCopy& tool = PlainTool()) {
    std::vector<std::string> argv{tool.Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunArgv(argv);
  }

  // The tool with standard input read from the file `input`.
  RunResult RunWithInput(const std::vector<std::string>& args,
                         const std::string& input) {
    std::vector<std::string> argv{PlainTool().Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunArgv(argv, input);
  }

  // Any program, with its arguments.
  RunResult RunArgv(const std::vector<std::string>& argv,
                    const std::string& input = {}) {
    std::string outPath = scratch_.file("stdout.txt");
    std::string errPath = scratch_.file("stderr.txt");
    RunResult r;
    r.Exit = Spawn(argv, input, outPath, errPath);
    r.RawOut = writer::ReadBytes(outPath);
    r.Out = Lines(r.RawOut);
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
    return "vusk: " + where + ": " + CodeText(code, "");
  }

  // The line for an entry that runs past the end of the package.
  static std::string EndsEarly(const std::string& where) {
    return "vusk: " + where + ": " +
           CodeText(E_EREAD, "the package ends inside the entry");
  }

  // What the tool says for a code: "MEANING[: REASON] (code N)\n".
  static std::string CodeText(int code, const std::string& reason) {
    return std::string(DescribeResult(code)) +
           (reason.empty() ? "" : ": " + reason) + " (code " +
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
  EXPECT_EQ(r.Out, std::string(kHeader) +
                       "         5  2011-11-11 21:40:22    Readme.txt\n"
                       "     70000  2011-11-11 21:40:22    " +
                       HostName("Maps\\Deep\\Level.dat") +
                       "\n"
                       "         0  2011-11-11 21:40:22    Empty.txt\n"
                       "3 entries, 70005 bytes\n");

  std::string empty = Package("empty.vusk", {});
  r = Run({"list", empty});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out, std::string(kHeader) + "0 entries, 0 bytes\n");
}

// The module's own script entry: marked in every form, counted apart.
TEST_F(CliTest, ListMarksTheGeneratedScript) {
  static const ToolCopy* defaults = new ToolCopy("");
  std::string pkg = Package("three.vusk", ThreeEntries());
  std::string script = HostName(kScriptName);
  std::string size = std::to_string(ScriptSize(4));  // product "VUSK"
  RunResult r = Run({"list", pkg}, *defaults);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out.substr(0, r.Out.find('\n', sizeof(kHeader)) + 1),
            std::string(kHeader) + std::string(10 - size.size(), ' ') + size +
                "  2011-11-11 21:40:22  * " + script + "\n");
  EXPECT_NE(r.Out.find("\n4 entries, " + std::to_string(70005 + ScriptSize(4)) +
                       " bytes (3 stored, 1 generated)\n"),
            std::string::npos)
      << r.Out;

  r = Run({"list", "--json", pkg}, *defaults);
  EXPECT_NE(r.Out.find("\"size\": " + size +
                       ", \"time\": \"2011-11-11T21:40:22\", \"generated\": "
                       "true}"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("\"Readme.txt\", \"size\": 5, \"time\": "
                       "\"2011-11-11T21:40:22\", \"generated\": false}"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("\"count\": 4,\n  \"bytes\": " +
                       std::to_string(70005 + ScriptSize(4)) +
                       ",\n  \"stored\": 3,\n  \"generated\": 1\n}\n"),
            std::string::npos)
      << r.Out;
}

// JSON strings are Unicode: names from the code page, each non-ASCII
// character as a \u escape; the text listing keeps control bytes off the
// terminal.
TEST_F(CliTest, ListJsonNamesAreUnicode) {
  struct Case {
    const char* config;  // [Settings] lines besides the plain ones
    const char* name;
    const char* json;         // both builds
    const char* windowsJson;  // where the ANSI reading differs; or null
    bool linuxOnly;
  };
  const Case cases[] = {
      {"", "caf\xE9.txt", "caf\\u00e9.txt", nullptr, false},
      {"", "M\xC3\xBAsica", "M\\u00fasica", "M\\u00c3\\u00basica", false},
      {"", "\xE6\x95\xB0.txt", "\\u6570.txt", "\\u00e6\\u2022\\u00b0.txt",
       false},
      {"", "\xF0\x9F\x8E\xB5", "\\ud83c\\udfb5", "\\u00f0\\u0178\\u017d\\u00b5",
       false},
      // Windows lists what its file names forbid as '_'.
      {"", "tab\there\x01\x7F", "tab\\there\\u0001\\u007f", "tab_here_\\u007f",
       false},
      {"", "say \"hi\".txt", "say \\\"hi\\\".txt", "say _hi_.txt", false},
      {"CodePage=1251\n", "\xE9.txt", "\\u0439.txt", nullptr, true},
      {"CodePage=0\n", "caf\xE9.txt", "caf\\u00e9.txt", nullptr, true},
      {"CodePage=0\n", "M\xC3\xBAsica", "M\\u00fasica", nullptr, true},
  };
  for (const Case& c : cases) {
    if (c.linuxOnly && kWindows) continue;
    ToolCopy tool(std::string("[Settings]\nChangeName=0\nModify=0\n") +
                  c.config);
    std::string pkg = Package("names.vusk", {{c.name, "1"}});
    RunResult r = Run({"list", "--json", pkg}, tool);
    EXPECT_EQ(r.Exit, 0) << c.name;
    std::string want =
        kWindows && c.windowsJson ? c.windowsJson : std::string(c.json);
    EXPECT_NE(r.Out.find("{\"name\": \"" + want + "\", \"size\": 1"),
              std::string::npos)
        << c.config << c.name << "\n"
        << r.Out;
  }
  std::string pkg = Package("names.vusk", {{"tab\there\x01\x7F", "22"}});
  RunResult r = Run({"list", pkg});
  const std::string shown = kWindows ? "tab_here_?" : "tab?here??";
  EXPECT_NE(r.Out.find("    " + shown + "\n"), std::string::npos) << r.Out;
  r = Run({"list", "-1", pkg});
  EXPECT_EQ(r.Out, shown + "\n");
  // Text mode on Windows: one CR before each LF, never two, never none.
  EXPECT_EQ(r.RawOut, shown + (kWindows ? "\r\n" : "\n"));

  std::string pkgJson;
  for (char c : pkg)
    pkgJson += c == '\\' ? std::string("\\\\") : std::string(1, c);
  r = Run({"list", Package("empty.vusk", {}), "--json"});
  EXPECT_EQ(r.Out.find("{\n  \"package\": \"" +
                       pkgJson.substr(0, pkgJson.size() - 10) + "empty.vusk\""),
            0u)
      << r.Out;
  EXPECT_NE(r.Out.find("\"entries\": [],\n  \"count\": 0,\n  \"bytes\": 0,\n"
                       "  \"stored\": 0,\n  \"generated\": 0\n}\n"),
            std::string::npos)
      << r.Out;
}

// list, test and extract select the same entries for the same NAMEs.
TEST_F(CliTest, NamePatternsSelectAsListed) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> selected;  // backslashed, in listing order
    const char* unused;                 // the one NAME reported, or ""
  };
  const std::vector<Entry> entries{
      {"Readme.txt", "hello"},
      {"Maps\\Deep\\Level.dat", "level"},
      {"Empty.txt", ""},
      {"Docs\\Note.txt", "note"},
      {"Docs\\Sub\\Deep.txt", "deep"},
      {"Docs2\\Other.txt", "other"},
  };
  const std::vector<Case> cases{
      {{"Maps/Deep/Level.dat", "Docs\\Note.txt"},
       {"Maps\\Deep\\Level.dat", "Docs\\Note.txt"},
       ""},
      {{"Docs/*"}, {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"}, ""},
      {{"Docs\\*"}, {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"}, ""},
      {{"Docs"}, {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"}, ""},
      {{"Docs/Sub"}, {"Docs\\Sub\\Deep.txt"}, ""},
      {{"*.txt"},
       {"Readme.txt", "Empty.txt", "Docs\\Note.txt", "Docs\\Sub\\Deep.txt",
        "Docs2\\Other.txt"},
       ""},
      {{"*/*/*"}, {"Maps\\Deep\\Level.dat", "Docs\\Sub\\Deep.txt"}, ""},
      {{"?eadme.txt"}, {"Readme.txt"}, ""},
      {{"[EM]*"}, {"Maps\\Deep\\Level.dat", "Empty.txt"}, ""},
      {{"[!EMD]*"}, {"Readme.txt"}, ""},
      {{"Docs?"}, {"Docs2\\Other.txt"}, ""},
      {{"[a-z]*"}, {}, "[a-z]*"},
      {{"readme.txt"}, {}, "readme.txt"},  // names are case-sensitive
      {{"Readme.txt", "Nope*"}, {"Readme.txt"}, "Nope*"},
  };
  std::string pkg = Package("six.vusk", entries);
  for (const Case& c : cases) {
    std::string label = c.names[0];
    int exit = *c.unused ? 1 : 0;
    std::string err =
        *c.unused ? "vusk: " + pkg + ": " + c.unused + ": not in the package\n"
                  : "";
    std::vector<std::string> args{"list", "-1", pkg};
    args.insert(args.end(), c.names.begin(), c.names.end());
    RunResult r = Run(args);
    std::string names;
    for (const std::string& n : c.selected) names += HostName(n) + "\n";
    EXPECT_EQ(r.Exit, exit) << label;
    EXPECT_EQ(r.Out, names) << label;
    EXPECT_EQ(r.Err, err) << label;

    args[0] = "test";
    args.erase(args.begin() + 1);
    r = Run(args);
    EXPECT_EQ(r.Exit, exit) << label;
    EXPECT_EQ(r.Err, err) << label;
    if (exit == 0) {
      EXPECT_EQ(r.Out, pkg + ": checksum OK, " +
                           std::to_string(c.selected.size()) +
                           (c.selected.size() == 1 ? " entry" : " entries") +
                           " read\n")
          << label;
    }

    ScratchDir out;
    args[0] = "extract";
    args.insert(args.begin() + 1, {"-C", out.file("x")});
    r = Run(args);
    EXPECT_EQ(r.Exit, exit) << label;
    EXPECT_EQ(r.Err, err) << label;
    std::set<std::string> files;
    for (std::string n : c.selected) {
      std::replace(n.begin(), n.end(), '\\', '/');
      files.insert(n);
    }
    if (!files.empty()) {
      EXPECT_EQ(FilesBelow(out.path() / "x"), files) << label;
    }
  }
}

// What the selection options and the character rules of NAMEs pick, the
// same in list, test and extract. A name stored in Windows-1252 is listed as
// UTF-8 on Linux and in the ANSI code page on Windows; either way '?' and a
// class take its 'é' as one character.
TEST_F(CliTest, SelectionOptionsAndCharacters) {
  struct Case {
    std::vector<std::string> args;           // options and NAMEs
    std::vector<std::string> selected;       // backslashed, in listing order
    const char* unused;                      // the one NAME reported, or ""
    bool everyCommand = false;               // also through test and extract
    const char* why = "not in the package";  // what is said of `unused`
  };
  const std::string cafe = kWindows ? "Caf\xE9.txt" : "Caf\xC3\xA9.txt";
  const std::string cafeUtf8 = "Caf\xC3\xA9.txt";
  const std::vector<Entry> entries{
      {"Caf\xE9.txt", "accent"},         {"Cafe.txt", "plain"},
      {"Docs\\Note.txt", "note"},        {"Docs\\Sub\\Deep.txt", "deep"},
      {"Plain", "a file, not a folder"},
  };
  std::string list = scratch_.file("names.lst");
  writer::WriteBytes(list, "Plain\r\n\nDocs/Sub\n");
  const std::vector<Case> cases{
      {{"Caf?.txt"}, {cafe, "Cafe.txt"}, ""},
      {{"Caf\xC3\xA9.txt"}, {cafe}, ""},
      {{"Caf[\xC3\xA9].txt"}, {cafe}, ""},
      {{"Caf[\xC3\xA0-\xC3\xAA].txt"}, {cafe}, ""},
      {{"Caf[!\xC3\xA9].txt"}, {"Cafe.txt"}, "", true},
      {{"Caf??.txt"}, {}, "Caf??.txt"},
      {{"Docs/"}, {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"}, "", true},
      {{"D*s/"}, {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"}, ""},
      {{"Docs\\Sub\\"}, {"Docs\\Sub\\Deep.txt"}, ""},
      {{"Plain/"}, {}, "Plain/", true},
      {{"--exclude", "*.txt"}, {"Plain"}, "", true},
      {{"--exclude=Docs/Sub", "--exclude", "Caf*", "Docs"},
       {"Docs\\Note.txt"},
       "",
       true},
      {{"--exclude", "Docs", "Docs/Note.txt"},
       {},
       "Docs/Note.txt",
       true,
       "every entry it selects is excluded"},
      {{"--exclude", "Caf*", "Caf?.txt", "Plain"},
       {"Plain"},
       "Caf?.txt",
       false,
       "every entry it selects is excluded"},
      // Without a separator an exclude matches at any depth, as tar's does;
      // with one it is matched from the top.
      {{"--exclude", "Deep.txt", "Docs"}, {"Docs\\Note.txt"}, "", true},
      {{"--exclude", "Sub", "--exclude", "N*"},
       {cafe, "Cafe.txt", "Plain"},
       ""},
      {{"--exclude", "Sub/", "Docs"}, {"Docs\\Note.txt"}, ""},
      {{"--exclude", "Plain/", "Plain"}, {"Plain"}, ""},
      {{"--exclude", "Sub/Deep.txt", "Docs"},
       {"Docs\\Note.txt", "Docs\\Sub\\Deep.txt"},
       ""},
      {{"-T", list}, {"Docs\\Sub\\Deep.txt", "Plain"}, "", true},
      {{"--files-from", list, "Cafe.txt"},
       {"Cafe.txt", "Docs\\Sub\\Deep.txt", "Plain"},
       ""},
  };
  std::string pkg = Package("chars.vusk", entries);
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    int exit = *c.unused ? 1 : 0;
    std::string err =
        *c.unused ? "vusk: " + pkg + ": " + c.unused + ": " + c.why + "\n" : "";
    std::vector<std::string> args{"list", "-1", pkg};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    std::string names;
    for (const std::string& n : c.selected) names += HostName(n) + "\n";
    EXPECT_EQ(r.Exit, exit) << label;
    EXPECT_EQ(r.Out, names) << label;
    EXPECT_EQ(r.Err, err) << label;
    if (!c.everyCommand) continue;

    args.erase(args.begin(), args.begin() + 2);
    args.insert(args.begin(), "test");
    r = Run(args);
    EXPECT_EQ(r.Exit, exit) << label;
    EXPECT_EQ(r.Err, err) << label;

    ScratchDir out;
    args[0] = "extract";
    args.insert(args.begin() + 1, {"-C", out.file("x")});
    r = Run(args);
    EXPECT_EQ(r.Exit, exit) << label;
    EXPECT_EQ(r.Err, err) << label;
    // -C's folder is made only for something to write.
    EXPECT_EQ(fs::exists(out.path() / "x"), !c.selected.empty()) << label;
    if (exit == 0) {
      std::set<std::string> files;
      for (std::string n : c.selected) {
        std::replace(n.begin(), n.end(), '\\', '/');
        files.insert(n == cafe ? cafeUtf8 : n);
      }
      std::set<std::string> written;
      for (const auto& e : fs::recursive_directory_iterator(out.path())) {
        if (!e.is_regular_file()) continue;
        std::string rel = Utf8(fs::relative(e.path(), out.path() / "x"));
        std::replace(rel.begin(), rel.end(), '\\', '/');
        written.insert(rel);
      }
      EXPECT_EQ(written, files) << label;
    }
  }

  // Names from standard input, and a list that cannot be read.
  RunResult r = RunWithInput({"list", "-1", "-T", "-", pkg}, list);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, HostName("Docs\\Sub\\Deep.txt") + "\nPlain\n");
  std::string missing = scratch_.file("no-such.lst");
  r = Run({"test", "-T", missing, pkg});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk: " + missing + ": cannot read the names: " +
                       MissingFileReason() + "\n");
}

// --here: a new folder beside the package, named after it, a free name
// found as the desktop's archive tools find one; made only for something
// to write.
TEST_F(CliTest, ExtractHere) {
  ScratchDir dir;
  std::string pkg = Package("My Pack.VUSK", ThreeEntries());
  std::string beside = (dir.path() / "My Pack.VUSK").string();
  fs::copy_file(pkg, beside);
  auto folder = [&](const char* name) { return (dir.path() / name).string(); };
  for (const char* name : {"My Pack", "My Pack (2)", "My Pack (4)"}) {
    if (std::string(name) == "My Pack (4)") {
      writer::WriteBytes(folder("My Pack (3)"), "a file takes the name too");
    }
    RunResult r = Run({"extract", "--here", beside});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "extracted into " + folder(name) + "\n");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(FilesBelow(folder(name)),
              (std::set<std::string>{"Readme.txt", "Maps/Deep/Level.dat",
                                     "Empty.txt"}))
        << name;
  }
  RunResult r = Run({"extract", "--here", "-q", beside, "Nope"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_FALSE(fs::exists(folder("My Pack (5)")));
  r = Run({"extract", "--here", "-q", beside});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(fs::exists(folder("My Pack (5)") + "/Readme.txt"));
}

#if !defined(_WIN32)
// --ask-folder, as Extract To runs it: the folder the desktop's dialog
// answers, nothing when it is cancelled, a line when there is no dialog,
// and a damaged package refused before anything is asked.
TEST_F(CliTest, ExtractAsksForTheFolder) {
  ScratchDir dir;
  std::string pkg = Package("Asked.vusk", ThreeEntries());
  std::string damaged = (dir.path() / "Cut.vusk").string();
  writer::WriteBytes(damaged, std::string(100, 'x'));
  fs::path bin = dir.path() / "bin", none = dir.path() / "none";
  fs::create_directories(bin);
  fs::create_directories(none);
  std::string asked = (dir.path() / "asked.txt").string();
  std::string zenity = (bin / "zenity").string();
  // The dialog stand-in answers with the folder named in answer.txt, or is
  // cancelled without one.
  writer::WriteBytes(zenity, "#!/bin/sh\necho \"$@\" >>'" + asked + "'\nf='" +
                                 (dir.path() / "answer.txt").string() +
                                 "'\n[ -e \"$f\" ] || exit 1\ncat \"$f\"\n");
  fs::permissions(zenity, fs::perms::owner_all);
  const char* oldPath = std::getenv("PATH");
  std::string keep = oldPath ? oldPath : "/usr/bin:/bin";
  struct Case {
    const char* Name;
    std::string Package;
    const fs::path& Path;
    const char* Answer;  // the chosen folder below the scratch; null: cancel
    int Exit;
    const char* Says;
    bool Asks;
  } cases[] = {
      {"chosen", pkg, bin, "chosen", 0, "", true},
      {"cancelled", pkg, bin, nullptr, 0, "", true},
      {"no dialog", pkg, none, "chosen2", 1, "neither zenity nor kdialog",
       false},
      {"damaged", damaged, bin, "chosen3", 1, "not a VUSK package", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(asked);
    fs::remove(dir.path() / "answer.txt");
    if (c.Answer != nullptr) {
      writer::WriteBytes((dir.path() / "answer.txt").string(),
                         (dir.path() / c.Answer).string() + "\n");
    }
    // The stand-in first, and the programs it runs.
    std::string path =
        c.Path.string() + (&c.Path == &bin ? ":/usr/bin:/bin" : "");
    setenv("PATH", path.c_str(), 1);
    RunResult r = Run({"extract", "--ask-folder", "-q", c.Package});
    setenv("PATH", keep.c_str(), 1);
    EXPECT_EQ(r.Exit, c.Exit) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    EXPECT_EQ(fs::exists(asked), c.Asks);
    if (c.Asks) {
      // Started in the package's folder, titled by it.
      std::string args = writer::ReadBytes(asked);
      EXPECT_NE(args.find("--title=Extract Asked to"), std::string::npos)
          << args;
      EXPECT_NE(args.find("--filename=" +
                          fs::path(c.Package).parent_path().string() + "/"),
                std::string::npos)
          << args;
    }
    if (c.Answer != nullptr) {
      EXPECT_EQ(fs::exists(dir.path() / c.Answer / "Readme.txt"), c.Exit == 0);
    }
  }
  EXPECT_EQ(Run({"extract", "--ask-folder", "-C", "x", pkg}).Exit, 2);
}
#endif

TEST_F(CliTest, StripComponents) {
  struct Case {
    const char* count;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {"0", {"Readme.txt", "Maps/Deep/Level.dat", "Empty.txt"}},
      {"1", {"Deep/Level.dat"}},
      {"2", {"Level.dat"}},
      {"3", {}},
  };
  std::string pkg = Package("three.vusk", ThreeEntries());
  for (const Case& c : cases) {
    ScratchDir out;
    RunResult r = Run(
        {"extract", "--strip-components", c.count, pkg, "-C", out.file("x")});
    EXPECT_EQ(r.Exit, 0) << c.count << r.Err;
    EXPECT_EQ(r.Err, "") << c.count;
    if (!c.files.empty()) {
      EXPECT_EQ(FilesBelow(out.path() / "x"), c.files) << c.count;
    }
    r = Run({"extract", "-O", "--strip-components", c.count, pkg});
    EXPECT_EQ(r.Exit, 0) << c.count;
    EXPECT_EQ(r.RawOut.size(),
              c.files.count("Readme.txt") * 5 + (c.files.size() ? 70000 : 0))
        << c.count;
  }
}

TEST_F(CliTest, ExtractVerifiesTheBodyFirst) {
  writer::Options damaged;
  damaged.Crc = 0x12345678;
  std::string bad = Package("bad.vusk", ThreeEntries(), damaged);
  std::string body = writer::BuildPackage(ThreeEntries());
  uint32_t crc = Crc32Update(body.data(), body.size() - 20, 0);
  char want[128];
  std::snprintf(want, sizeof(want),
                ": body checksum mismatch: the trailer stores 0x12345678, "
                "the body has 0x%08X\n",
                crc);
  fs::path dest = scratch_.path() / "never";
  for (bool toStdout : {false, true}) {
    std::vector<std::string> args{"extract", "--verify", bad};
    if (toStdout) {
      args.push_back("-O");
    } else {
      args.insert(args.end(), {"-C", dest.string()});
    }
    RunResult r = Run(args);
    EXPECT_EQ(r.Exit, 1) << toStdout;
    EXPECT_EQ(r.RawOut, "") << toStdout;
    EXPECT_EQ(r.Err, "vusk: " + bad + want) << toStdout;
  }
  EXPECT_FALSE(fs::exists(dest));
  // Without --verify the module, as vusk.cfg sets it, does not look.
  EXPECT_EQ(Run({"extract", bad, "-C", dest.string()}).Exit, 0);
  std::string good = Package("good.vusk", ThreeEntries());
  RunResult r = Run({"extract", "--verify", "-O", good, "Readme.txt"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.RawOut, "hello");
}

// "-" reads the package from standard input, for every command.
TEST_F(CliTest, PackageFromStandardInput) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  RunResult r = RunWithInput({"list", "-1", "-"}, pkg);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "Readme.txt\n" + HostName("Maps\\Deep\\Level.dat") +
                       "\nEmpty.txt\n");
  r = RunWithInput({"test", "-"}, pkg);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "-: checksum OK, 3 entries read\n");
  r = RunWithInput({"info", "-"}, pkg);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  r = RunWithInput({"extract", "-O", "-", "Readme.txt"}, pkg);
  EXPECT_EQ(r.RawOut, "hello");
  fs::path dest = scratch_.path() / "from-stdin";
  r = RunWithInput({"extract", "--verify", "-C", dest.string(), "-"}, pkg);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(FilesBelow(dest),
            (std::set<std::string>{"Readme.txt", "Maps/Deep/Level.dat",
                                   "Empty.txt"}));
  // What is not a package is refused as a file would be.
  std::string junk = scratch_.file("junk.bin");
  writer::WriteBytes(junk, "not a package at all");
  r = RunWithInput({"list", "-"}, junk);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err.rfind("vusk: -: ", 0), 0u) << r.Err;
#if !defined(_WIN32)
  // Through a pipe, which cannot be read twice.
  r = RunArgv({"sh", "-c",
               "cat " + QuoteArg(pkg) + " | " + QuoteArg(PlainTool().Tool()) +
                   " test -"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "-: checksum OK, 3 entries read\n");
#endif
}

// Temporary files that interrupted runs left under the tool's pattern are
// removed from the folders a later run writes in, and counted; one that a
// running vusk holds stays, and so does anything of another pattern.
TEST_F(CliTest, ExtractRemovesStaleTemporaryFiles) {
  std::string pkg = Package("p.vusk", {{"a.txt", "a"}, {"sub\\b.txt", "b"}});
  fs::path out = scratch_.path() / "out";
  fs::create_directories(out / "sub");
  const std::string stale[] = {(out / ".vusk-0123abcd.tmp").string(),
                               (out / "sub" / ".vusk-89abcdef.tmp").string()};
  const std::string held = (out / "sub" / ".vusk-00000001.tmp").string();
  const std::string other = (out / ".vusk-notours.tmp").string();
  for (const std::string& f : {stale[0], stale[1], held, other}) {
    writer::WriteBytes(f, "left");
  }
#if defined(_WIN32)
  // As vusk holds its own: without delete sharing.
  HANDLE h = CreateFileA(held.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
#else
  // As vusk holds its own: locked.
  int fd = open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
#endif
  RunResult r = Run({"extract", "-C", out.string(), pkg});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "vusk: " + pkg +
                       ": removed 2 temporary files that an interrupted run "
                       "left\n");
  for (const std::string& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(writer::ReadBytes((out / "sub" / "b.txt").string()), "b");
#if defined(_WIN32)
  CloseHandle(h);
#else
  close(fd);
#endif
  // Once none is left, nothing is said; -q says nothing anyway.
  r = Run({"extract", "-C", out.string(), pkg});
  EXPECT_EQ(r.Err, "vusk: " + pkg +
                       ": removed 1 temporary file that an interrupted run "
                       "left\n");
  writer::WriteBytes(stale[0], "left");
  r = Run({"extract", "-q", "-C", out.string(), pkg});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_FALSE(fs::exists(stale[0]));
}

// Standard input is bounded: a file is read where it is, whatever its
// size; a pipe is copied to a file in the temporary folder only as far as
// a package reaches, and refused beyond in one line.
TEST_F(CliTest, StandardInputIsBounded) {
  if (kWindows) GTEST_SKIP() << "sparse files and pipes of 2 GiB on Linux";
  constexpr uint64_t k2GiB = uint64_t{1} << 31;
  fs::path temp = scratch_.path() / "temp";
  fs::create_directories(temp);
  ScopedTemp scoped(temp.string());
  // A 3 GiB sparse file with a package's trailer at its end: read in
  // place, not copied and not refused.
  std::string big = scratch_.file("big.vusk");
  std::string pkg = writer::BuildPackage(ThreeEntries());
  writer::WriteBytes(big, "");
  fs::resize_file(big, 3 * (k2GiB / 2) - pkg.size());
  {
    std::ofstream f(big, std::ios::binary | std::ios::app);
    f << pkg;
  }
  RunResult r = RunWithInput({"info", "-"}, big);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("file size:        " + std::to_string(3 * (k2GiB / 2)) +
                       " bytes\n"),
            std::string::npos)
      << r.Out;
  EXPECT_TRUE(fs::is_empty(temp));
  fs::remove(big);
  // A pipe one byte longer than a package can be.
  r = RunArgv({"sh", "-c",
               "head -c " + std::to_string(k2GiB + 1) + " /dev/zero | " +
                   QuoteArg(PlainTool().Tool()) + " list -"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err,
            "vusk: -: standard input goes on past 2 GiB, where a package's "
            "positions end\n");
  EXPECT_TRUE(fs::is_empty(temp));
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
  // Each file carries the time the listing shows: the package's.
  auto packageTime =
      std::chrono::floor<std::chrono::seconds>(fs::last_write_time(pkg));
  for (const Entry& e : ThreeEntries()) {
    fs::path file = dest / HostName(e.Name);
    EXPECT_EQ(writer::ReadBytes(file.string()), e.Data) << e.Name;
    EXPECT_EQ(
        std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)),
        packageTime)
        << e.Name;
  }

  // Again over the same folder: files are replaced, folders reused; -v
  // names each file as it is written.
  writer::WriteBytes((dest / "Readme.txt").string(), "changed locally");
  r = Run({"extract", pkg, "-C" + dest.string(), "-v"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "Readme.txt\n" + HostName("Maps\\Deep\\Level.dat") +
                       "\nEmpty.txt\n");
  EXPECT_EQ(writer::ReadBytes((dest / "Readme.txt").string()), "hello");

  // -k leaves what exists; -q keeps quiet.
  writer::WriteBytes((dest / "Readme.txt").string(), "changed locally");
  fs::remove(dest / "Empty.txt");
  r = Run({"extract", "-kq", pkg, "--directory=" + dest.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out + r.Err, "");
  EXPECT_EQ(writer::ReadBytes((dest / "Readme.txt").string()),
            "changed locally");
  EXPECT_TRUE(fs::exists(dest / "Empty.txt"));
  r = Run({"extract", "--keep-old-files", "-v", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");  // nothing written
}

// -O: the selected entries' bytes, in listing order, and nothing else.
TEST_F(CliTest, ExtractToStandardOutput) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  std::string level = ThreeEntries()[1].Data;
  fs::path temp = scratch_.path() / "temp";
  fs::create_directories(temp);
  ScopedTemp scoped(temp.string());
  RunResult r =
      Run({"extract", "-O", pkg, "Empty.txt", "Readme.txt", "Maps/*"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(r.RawOut == "hello" + level) << r.RawOut.size();
  EXPECT_TRUE(fs::is_empty(temp));  // its scratch files are gone

  r = Run({"extract", "--to-stdout", "-v", pkg});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(r.RawOut == "hello" + level) << r.RawOut.size();
  EXPECT_EQ(r.Err, "Readme.txt\n" + HostName("Maps\\Deep\\Level.dat") +
                       "\nEmpty.txt\n");

  static const ToolCopy* defaults = new ToolCopy("");
  r = Run({"extract", "-O", pkg, "System/*"}, *defaults);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.RawOut.size(), ScriptSize(4));
  EXPECT_NE(r.RawOut.find("VUSK"), std::string::npos) << r.RawOut;

  r = Run({"extract", "-O", pkg, "Nope.txt"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.RawOut, "");
  EXPECT_EQ(r.Err, "vusk: " + pkg + ": Nope.txt: not in the package\n");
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

TEST_F(CliTest, ExtractCarriesOnAfterFailedEntries) {
  Entry broken{"Broken.bin", "xyz"};
  broken.Size = 1000000;  // runs past the end of the package
  std::string pkg = Package(
      "broken.vusk", {{"First.txt", "first"}, broken, {"Last.txt", "last"}});
  fs::path dest = scratch_.path() / "partial";
  RunResult r = Run({"extract", pkg, "-C", dest.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, EndsEarly(pkg + ": Broken.bin") + "vusk: " + pkg +
                       ": 1 of 3 entries failed\n");
  EXPECT_EQ(writer::ReadBytes((dest / "First.txt").string()), "first");
  EXPECT_EQ(writer::ReadBytes((dest / "Last.txt").string()), "last");
  // -O goes on the same way, and both stop at the first with
  // --stop-on-error.
  r = Run({"extract", "-O", pkg});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.RawOut, "firstlast");
  EXPECT_EQ(r.Err, EndsEarly(pkg + ": Broken.bin") + "vusk: " + pkg +
                       ": 1 of 3 entries failed\n");
  r = Run({"extract", "-O", "--stop-on-error", pkg});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.RawOut, "first");
  EXPECT_EQ(r.Err, EndsEarly(pkg + ": Broken.bin"));
  fs::path stopped = scratch_.path() / "stopped";
  r = Run({"extract", "--stop-on-error", pkg, "-C", stopped.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, EndsEarly(pkg + ": Broken.bin"));
  EXPECT_FALSE(fs::exists(stopped / "Last.txt"));

  // A file where a folder must go, a folder where a file must go, a file
  // where -C's folder must go: each with the system's reason, and every
  // entry that can be written is.
  std::string good = Package("good.vusk", ThreeEntries());
  fs::path blocked = scratch_.path() / "blocked";
  fs::create_directories(blocked / "Readme.txt");
  writer::WriteBytes((blocked / "Maps").string(), "in the way");
  // The folder named is the one in the way.
  std::string folderLine = "vusk: " + good + ": " +
                           HostName("Maps\\Deep\\Level.dat") +
                           ": cannot create the folder " + blocked.string() +
                           kSep + "Maps: " + std::strerror(ENOTDIR) + "\n";
  r = Run({"extract", good, "-C", blocked.string(), "Maps"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, folderLine + "vusk: " + good + ": 1 of 1 entry failed\n");
  r = Run({"extract", good, "-C", blocked.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk: " + good +
                       ": Readme.txt: " + DescribeResult(E_EWRITE) + ": " +
                       // A folder in the way: Windows calls it a denied access.
                       (kWindows ? std::string("Access denied")
                                 : std::string(std::strerror(EISDIR))) +
                       " (code 19)\n" + folderLine + "vusk: " + good +
                       ": 2 of 3 entries failed\n");
  EXPECT_EQ(writer::ReadBytes((blocked / "Empty.txt").string()), "");
  std::string under = (blocked / "Maps" / "x").string();
  r = Run({"extract", good, "-C", under});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(
      r.Err.rfind(
          "vusk: " + good + ": cannot create the folder " + under + ": ", 0),
      0u)
      << r.Err;
}

// Every command reports a package the module refuses in one line naming it,
// with the system's reason where there is one.
TEST_F(CliTest, OpenFailuresNameThePackage) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file at all
    int code;
    std::string reason;
  };
  writer::Options wrongMagic;
  wrongMagic.Magic = 0x12345678;
  writer::Options farDirectory;
  farDirectory.DirOffset = 1u << 30;  // past the end: the read fails
  writer::Options negativeDirectory;
  negativeDirectory.DirOffset = 0x80000000u;  // no signed position reaches it
  std::string cut = writer::BuildPackage(ThreeEntries());
  cut.resize(cut.size() - 7);  // a download that ended early
  std::vector<Case> cases{
      {"missing.vusk", "", E_EOPEN, MissingFileReason()},
      {"short.vusk", "tiny file", E_BAD_DATA, ""},
      {"damaged.vusk", writer::BuildPackage(ThreeEntries(), wrongMagic),
       E_UNKNOWN_FORMAT, "no trailer at its end; it may be cut short"},
      {"cut.vusk", cut, E_UNKNOWN_FORMAT,
       "no trailer at its end; it may be cut short"},
      {"far.vusk", writer::BuildPackage(ThreeEntries(), farDirectory), E_EREAD,
       ""},
      {"lost.vusk", writer::BuildPackage(ThreeEntries(), negativeDirectory),
       E_BAD_ARCHIVE, ""},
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
      EXPECT_EQ(r.Err, "vusk: " + path + ": " + CodeText(c.code, c.reason))
          << c.name << " " << command;
    }
    EXPECT_FALSE(fs::exists(scratch_.file("never"))) << c.name;
  }
  // A folder: whichever code the module gives, the reason says what it is.
  for (const char* command : {"list", "test", "extract", "info"}) {
    RunResult r = Run({command, scratch_.path().string()});
    EXPECT_EQ(r.Exit, 1) << command;
    EXPECT_EQ(r.Err.rfind("vusk: " + scratch_.path().string() + ": ", 0), 0u)
        << r.Err;
    EXPECT_NE(r.Err.find(std::strerror(EISDIR)), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  }
}

TEST_F(CliTest, UsageAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* out;  // expected at the start of stdout ("" for none)
    std::string err;  // the whole of stderr
  };
  std::string pkg = Package("three.vusk", ThreeEntries());
  std::vector<Case> cases{
      {{}, 2, "", "vusk: no command given\ntry 'vusk --help'\n"},
      {{"--help"}, 0, "usage: vusk [--module PATH] COMMAND", ""},
      {{"-h"}, 0, "usage: vusk [--module PATH] COMMAND", ""},
      {{"help", "extract"}, 0, "usage: vusk extract", ""},
      {{"list", "--help"}, 0, "usage: vusk list", ""},
      {{"extract", "-h"}, 0, "usage: vusk extract", ""},
      {{"test", pkg, "--help"}, 0, "usage: vusk test", ""},
      {{"info", "--help"}, 0, "usage: vusk info", ""},
      {{"frobnicate", pkg},
       2,
       "",
       "vusk: unknown command 'frobnicate'\ntry 'vusk --help'\n"},
      {{"list", "--bogus", pkg},
       2,
       "",
       "vusk: list: unknown option '--bogus'\ntry 'vusk list --help'\n"},
      {{"test", "-x", pkg},
       2,
       "",
       "vusk: test: unknown option '-x'\ntry 'vusk test --help'\n"},
      {{"test", "-qx", pkg},
       2,
       "",
       "vusk: test: unknown option '-x'\ntry 'vusk test --help'\n"},
      {{"extract", pkg, "--json"},
       2,
       "",
       "vusk: extract: unknown option '--json'\ntry 'vusk extract --help'\n"},
      {{"info", "-1", pkg},
       2,
       "",
       "vusk: info: unknown option '-1'\ntry 'vusk info --help'\n"},
      {{"list"},
       2,
       "",
       "vusk: list: no PACKAGE given\ntry 'vusk list --help'\n"},
      {{"info", pkg, pkg},
       2,
       "",
       "vusk: info: unexpected argument '" + pkg +
           "'\ntry 'vusk info --help'\n"},
      {{"extract", pkg, "-C"},
       2,
       "",
       "vusk: extract: -C needs a value\ntry 'vusk extract --help'\n"},
      {{"extract", pkg, "-O", "-C", "x"},
       2,
       "",
       "vusk: extract: -O writes to standard output, not below -C\n"
       "try 'vusk extract --help'\n"},
      {{"extract", pkg, "-qv"},
       2,
       "",
       "vusk: extract: -q and -v exclude each other\n"
       "try 'vusk extract --help'\n"},
      {{"list", "-1", "--json", pkg},
       2,
       "",
       "vusk: list: -1 and --json exclude each other\n"
       "try 'vusk list --help'\n"},
      {{"list", pkg, "--module"},
       2,
       "",
       "vusk: --module needs a PATH\ntry 'vusk --help'\n"},
      {{"--modul", "x"},
       2,
       "",
       "vusk: unknown option '--modul'\ntry 'vusk --help'\n"},
      {{"extract", "--strip-components", "x", pkg},
       2,
       "",
       "vusk: extract: --strip-components: not a count of folders: 'x'\n"
       "try 'vusk extract --help'\n"},
      {{"list", "--strip-components=1", pkg},
       2,
       "",
       "vusk: list: unknown option '--strip-components=1'\n"
       "try 'vusk list --help'\n"},
      {{"test", "-T", "-", "-"},
       2,
       "",
       "vusk: test: standard input can be read only once\n"
       "try 'vusk test --help'\n"},
      {{"help"}, 0, "usage: vusk [--module PATH] COMMAND", ""},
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
    EXPECT_EQ(r.Err, c.err) << label;
  }
}

TEST_F(CliTest, ModuleOptionAndVersion) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  // A module with default settings lists its script entry first: proof that
  // --module, not the module beside the tool, was loaded.
  static const ToolCopy* defaults = new ToolCopy("");
  RunResult r = Run({"--module", defaults->Module(), "list", pkg});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("  * " + HostName(kScriptName) + "\n"),
            std::string::npos)
      << r.Out;
  r = Run({"list", pkg});
  EXPECT_EQ(r.Out.find("VUSK.bat"), std::string::npos) << r.Out;

  r = Run({"--version"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind(std::string("vusk ") + VUSK_VERSION +
                            "\nmodule: " + PlainTool().Module() + "\n",
                        0),
            0u)
      << r.Out;
  if (kWindows) {
    EXPECT_NE(r.Out.find("module version record:\n  version "),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find(std::string("  FileVersion: ") + VUSK_VERSION + "\n"),
              std::string::npos)
        << r.Out;
  } else {
    EXPECT_EQ(r.Out.find("record"), std::string::npos) << r.Out;
  }
  r = Run({"--module", defaults->Module(), "--version"});
  EXPECT_NE(r.Out.find("module: " + defaults->Module() + "\n"),
            std::string::npos)
      << r.Out;

  std::string missing = scratch_.file("no-such-module.wcx");
  r = Run({"list", pkg, "--module=" + missing});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err.rfind("vusk: cannot load the module " + missing + ": ", 0),
            0u)
      << r.Err;
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  r = Run({"--version", "--module", missing});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Out.find("module: " + missing + " (cannot be loaded)\n"),
            std::string::npos)
      << r.Out;
}

// Paths outside the ANSI code page: vusk.exe takes them from its wide
// command line and hands the module their short (8.3) forms.
TEST_F(CliTest, PathsOutsideTheAnsiCodePage) {
  fs::path folder = scratch_.path() / fs::path(u8"\u6570\u636e");
  fs::create_directories(folder);
  fs::path pkg = folder / fs::path(u8"\u5305.vusk");
  {
    std::ofstream f(pkg, std::ios::binary);
    std::string bytes = writer::BuildPackage(ThreeEntries());
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::path dest = scratch_.path() / fs::path(u8"\u8f93\u51fa") / "sub";
  RunResult r = Run({"list", "-1", Utf8(pkg)});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "Readme.txt\n" + HostName("Maps\\Deep\\Level.dat") +
                       "\nEmpty.txt\n");
  r = Run({"extract", Utf8(pkg), "-C", Utf8(dest)});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(FilesBelow(dest),
            (std::set<std::string>{"Readme.txt", "Maps/Deep/Level.dat",
                                   "Empty.txt"}));
  r = Run({"test", Utf8(pkg)});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  // A missing one has no short form either: one line, the module's code.
  r = Run({"list", Utf8(folder / fs::path(u8"\u65e0.vusk"))});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("cannot open the package: "), std::string::npos)
      << r.Err;
  EXPECT_EQ(r.Err.find(" (code 15)\n"), r.Err.size() - 11) << r.Err;
  r = Run({"list", "--json", Utf8(pkg)});
  std::string folderJson = "\\u6570\\u636e";
  EXPECT_NE(
      r.Out.find(folderJson + (kWindows ? "\\\\" : "/") + "\\u5305.vusk\""),
      std::string::npos)
      << r.Out;
}

TEST_F(CliTest, TestChecksTheBodyThenEveryEntry) {
  std::string pkg = Package("three.vusk", ThreeEntries());
  RunResult r = Run({"test", pkg});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, pkg + ": checksum OK, 3 entries read\n");
  r = Run({"test", "-q", pkg});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out + r.Err, "");

  // A changed body byte or a changed stored checksum: the format has no
  // checksum per entry, so only the body checksum can tell, and the tool
  // checks it whatever vusk.cfg says (CRC=0 here, so the module opens it).
  std::string bytes = writer::BuildPackage(ThreeEntries());
  uint32_t crc = Crc32Update(bytes.data(), bytes.size() - 20, 0);
  bytes[1] ^= 0x20;
  uint32_t flipped = Crc32Update(bytes.data(), bytes.size() - 20, 0);
  writer::Options storedWrong;
  storedWrong.Crc = 0x12345678;
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t stored;
    uint32_t body;
  };
  const Case cases[] = {
      {"flipped.vusk", bytes, crc, flipped},
      {"stored.vusk", writer::BuildPackage(ThreeEntries(), storedWrong),
       0x12345678, crc},
  };
  for (const Case& c : cases) {
    std::string path = scratch_.file(c.name);
    writer::WriteBytes(path, c.bytes);
    char want[160];
    std::snprintf(want, sizeof(want),
                  ": body checksum mismatch: the trailer stores 0x%08X, the "
                  "body has 0x%08X\n",
                  c.stored, c.body);
    r = Run({"test", path});
    EXPECT_EQ(r.Exit, 1) << c.name;
    EXPECT_EQ(r.Out, "") << c.name;
    EXPECT_EQ(r.Err, "vusk: " + path + want) << c.name;
    EXPECT_EQ(Run({"test", "-q", path}).Exit, 1) << c.name;
    EXPECT_EQ(Run({"list", path}).Exit, 0) << c.name;
  }

  Entry broken{"Sub\\Broken.bin", "xyz"};
  broken.Size = 1000000;
  std::string bad = Package("broken.vusk", {{"First.txt", "first"}, broken});
  r = Run({"test", bad});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, EndsEarly(bad + ": " + HostName("Sub\\Broken.bin")) +
                       "vusk: " + bad + ": 1 of 2 entries failed\n");
  r = Run({"test", "--stop-on-error", bad});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, EndsEarly(bad + ": " + HostName("Sub\\Broken.bin")));
}

TEST_F(CliTest, InfoShowsTrailerCountsAndProduct) {
  static const ToolCopy* defaults = new ToolCopy("");
  std::vector<Entry> entries{
      {"System\\Manifest.ini", "[Setup]\r\nProduct=MyPack\r\n"},
      {"System\\Manifest.int", "[Setup]\r\n"},
      {"Readme.txt", "hello"},
  };
  std::string bytes = writer::BuildPackage(entries);
  std::string pkg = scratch_.file("mypack.vusk");
  writer::WriteBytes(pkg, bytes);
  char crc[16];
  std::snprintf(crc, sizeof(crc), "0x%08X",
                Crc32Update(bytes.data(), bytes.size() - 20, 0));
  std::string dirOffset = std::to_string(
      entries[0].Data.size() + entries[1].Data.size() + entries[2].Data.size());
  RunResult r = Run({"info", pkg}, *defaults);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Out, "package:          " + pkg +
                       "\n"
                       "file size:        " +
                       std::to_string(bytes.size()) +
                       " bytes\n"
                       "magic:            0x9FE3C5A3\n"
                       "directory offset: " +
                       dirOffset +
                       "\n"
                       "stored checksum:  " +
                       crc +
                       "\n"
                       "body checksum:    " +
                       crc +
                       " (matches)\n"
                       "stored entries:   3\n"
                       "product name:     MyPack (from System\\Manifest.ini)\n"
                       "listed entries:   4\n"
                       "script entry:     generated, " +
                       std::to_string(ScriptSize(6)) +
                       " bytes\n"
                       "settings file:    " +
                       defaults->Settings() + " (not there: the defaults)\n");

  r = Run({"info", "--json", pkg});  // the plain tool: no script entry
  EXPECT_EQ(r.Exit, 0) << r.Err;
  for (std::string part :
       {std::string("\"magic\": \"0x9FE3C5A3\""),
        "\"storedChecksum\": \"" + std::string(crc) + "\"",
        std::string("\"checksumMatches\": true"),
        std::string("\"storedEntries\": 3"),
        std::string("\"productName\": \"MyPack\""),
        std::string("\"listedEntries\": 3"),
        std::string("\"scriptEntry\": {\"listed\": false, \"generated\": "
                    "false, \"size\": 0, \"stored\": false}"),
        std::string("\"settingsFileExists\": true\n}\n")}) {
    EXPECT_NE(r.Out.find(part), std::string::npos) << part << "\n" << r.Out;
  }
#if !defined(_WIN32)
  {
    EXPECT_NE(
        r.Out.find("\"settingsFile\": \"" + PlainTool().Settings() + "\""),
        std::string::npos)
        << r.Out;
    // The user's own file, where there is one, is the one named.
    std::string home = scratch_.file("config");
    fs::create_directories(fs::path(home) / "vusk");
    writer::WriteBytes(home + "/vusk/vusk.cfg", "[Settings]\n");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string old = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    r = Run({"info", pkg}, *defaults);
    if (saved) {
      setenv("XDG_CONFIG_HOME", old.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_NE(r.Out.find("settings file:    " + home + "/vusk/vusk.cfg\n"),
              std::string::npos)
        << r.Out;
  }
#endif

  bytes[0] ^= 1;
  writer::WriteBytes(pkg, bytes);
  r = Run({"info", pkg});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find(" (MISMATCH)\n"), std::string::npos) << r.Out;

  writer::Options wrongMagic;
  wrongMagic.Magic = 0x12345678;
  writer::WriteBytes(pkg, writer::BuildPackage(entries, wrongMagic));
  r = Run({"info", pkg});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk: " + pkg + ": " + DescribeResult(E_UNKNOWN_FORMAT) +
                       " (magic 0x12345678): no trailer at its end; it may be "
                       "cut short\n");
}

TEST_F(CliTest, PackHelpAndVersion) {
  std::string pack =
      host::ExecutableDir() + (kWindows ? "vusk-pack.exe" : "vusk-pack");
  RunResult r = RunArgv({pack, "--help"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out.rfind("usage: vusk-pack [-h] OUT.vusk DIR\n", 0), 0u)
      << r.Out;
  EXPECT_EQ(r.Err, "");
  r = RunArgv({pack, "--version"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out, std::string("vusk-pack ") + VUSK_VERSION + "\n");
  for (const char* bad : {"--bogus", "-x", "-hx"}) {
    r = RunArgv({pack, bad, "out.vusk", "dir"});
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err.rfind(
                  std::string("vusk-pack: unknown option '") + bad + "'\n", 0),
              0u)
        << r.Err;
    EXPECT_NE(r.Err.find("try 'vusk-pack --help'\n"), std::string::npos);
  }
  r = RunArgv({pack, "-h", "out.vusk"});
  EXPECT_EQ(r.Exit, 2);
}

// vusk-pack writes a package only from a folder it can read in full.
TEST_F(CliTest, PackRefusesFoldersItCannotRead) {
  std::string pack =
      host::ExecutableDir() + (kWindows ? "vusk-pack.exe" : "vusk-pack");
  std::string out = scratch_.file("out.vusk");
  std::string missing = scratch_.file("missing");
  RunResult r = RunArgv({pack, out, missing});
  EXPECT_NE(r.Exit, 0);
  EXPECT_EQ(r.Err.rfind("vusk-pack: " + missing + ": ", 0), 0u) << r.Err;
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  EXPECT_FALSE(fs::exists(out));

  std::string file = scratch_.file("file.txt");
  writer::WriteBytes(file, "x");
  r = RunArgv({pack, out, file});
  EXPECT_NE(r.Exit, 0);
  EXPECT_EQ(r.Err.rfind("vusk-pack: " + file + ": ", 0), 0u) << r.Err;
  EXPECT_FALSE(fs::exists(out));

  if (!kWindows && !RunningAsRoot()) {
    fs::path locked = scratch_.path() / "locked";
    fs::create_directories(locked / "inner");
    fs::permissions(locked / "inner", fs::perms::none);
    r = RunArgv({pack, out, locked.string()});
    fs::permissions(locked / "inner", fs::perms::owner_all);
    EXPECT_EQ(r.Exit, 1);
    // The folder that failed is named, not the one given.
    EXPECT_EQ(r.Err, "vusk-pack: " + (locked / "inner").string() + ": " +
                         std::strerror(EACCES) + "\n");
    EXPECT_FALSE(fs::exists(out));
  }
}

// Links are not followed unless asked; what is not stored is named, one
// line each, and counted.
TEST_F(CliTest, PackSkipsLinksAndSpecialFiles) {
  if (kWindows) GTEST_SKIP() << "symbolic links and FIFOs are made on POSIX";
#if !defined(_WIN32)
  std::string pack = host::ExecutableDir() + "vusk-pack";
  fs::path src = scratch_.path() / "s";
  fs::create_directories(src / "empty");
  writer::WriteBytes((src / "a.txt").string(), "a");
  fs::create_directories(scratch_.path() / "outside");
  writer::WriteBytes((scratch_.path() / "outside" / "s.txt").string(), "s");
  fs::create_symlink("a.txt", src / "l");
  fs::create_symlink("../outside/s.txt", src / "out");
  ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0600), 0);
  std::string s = src.string() + "/";
  std::string pkg = scratch_.file("p.vusk");

  RunResult r = RunArgv({pack, pkg, src.string()});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "vusk-pack: " + s + "empty: skipped: empty folder\n" +
                       "vusk-pack: " + s + "fifo: skipped: FIFO\n" +
                       "vusk-pack: " + s + "l: skipped: symbolic link\n" +
                       "vusk-pack: " + s + "out: skipped: symbolic link\n" +
                       "vusk-pack: 4 skipped, 1 stored\n");
  EXPECT_EQ(Run({"list", "-1", pkg}).Out, "a.txt\n");

  // Once, a link out of the folder is refused before anything is written:
  // the earlier package stays as it was.
  std::string before = writer::ReadBytes(pkg);
  r = RunArgv({pack, "-h", pkg, src.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk-pack: " + s + "out: the symbolic link leads outside " +
                       src.string() + ", to " +
                       fs::canonical(scratch_.path()).string() +
                       "/outside/s.txt (-h twice follows such links)\n");
  EXPECT_EQ(writer::ReadBytes(pkg), before);

  for (auto twice : {std::vector<std::string>{"-hh"},
                     std::vector<std::string>{"-h", "--dereference"}}) {
    std::vector<std::string> argv{pack};
    argv.insert(argv.end(), twice.begin(), twice.end());
    argv.push_back(pkg);
    argv.push_back(src.string());
    r = RunArgv(argv);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "vusk-pack: " + s + "empty: skipped: empty folder\n" +
                         "vusk-pack: " + s + "fifo: skipped: FIFO\n" +
                         "vusk-pack: 2 skipped, 3 stored\n");
    // Each link's target under the link's own name.
    EXPECT_EQ(Run({"list", "-1", pkg}).Out, "a.txt\nl\nout\n");
    EXPECT_EQ(Run({"extract", "-O", pkg, "out"}).RawOut, "s");
  }
#endif
}

// Files whose size is not what they hold, as a file that changes while it
// is read looks: /proc's (size 0, then bytes) and /sys's (4096, then fewer).
TEST_F(CliTest, PackRefusesFilesThatChangeWhileRead) {
  if (kWindows) GTEST_SKIP() << "/proc and /sys are Linux's";
  std::string pack = host::ExecutableDir() + "vusk-pack";
  for (const char* target :
       {"/proc/self/status", "/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(target);
    if (!fs::exists(target)) continue;
    ScratchDir src;
    writer::WriteBytes(src.file("a.txt"), "a");
    fs::create_symlink(target, src.path() / "z");
    std::string pkg = scratch_.file("p.vusk");
    RunResult r = RunArgv({pack, "-hh", pkg, src.path().string()});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Err,
              "vusk-pack: " + src.file("z") + ": file changed as we read it\n");
    EXPECT_FALSE(fs::exists(pkg));
  }
}

// A name too long for a package is refused before the package is touched.
TEST_F(CliTest, PackRefusesNamesBeforeWriting) {
  if (kWindows)
    GTEST_SKIP() << "a name past 255 bytes needs a path past MAX_PATH";
  std::string pack = host::ExecutableDir() + "vusk-pack";
  fs::path src = scratch_.path() / "s";
  std::string deep(100, 'd');
  fs::create_directories(src / deep / deep);
  writer::WriteBytes((src / "a.txt").string(), "a");
  std::string longName = std::string(60, 'n') + ".txt";
  writer::WriteBytes((src / deep / deep / longName).string(), "x");
  std::string pkg = scratch_.file("p.vusk");
  writer::WriteBytes(pkg, "an earlier package");
  RunResult r = RunArgv({pack, pkg, src.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "vusk-pack: " + (src / deep / deep / longName).string() +
                       ": name too long for a package: 266 bytes, at most "
                       "255\n");
  EXPECT_EQ(writer::ReadBytes(pkg), "an earlier package");
}

// Sparse files: the sizes, not the bytes, decide.
TEST_F(CliTest, PackRefusesContentsReaching2GiB) {
  if (kWindows) GTEST_SKIP() << "sparse files are made on Linux";
  std::string pack = host::ExecutableDir() + "vusk-pack";
  fs::path dir = scratch_.path() / "big";
  fs::create_directories(dir);
  // Packed in this order: a.bin, b.bin, c.bin.
  writer::WriteBytes((dir / "a.bin").string(), "small");
  for (const char* name : {"b.bin", "c.bin"}) {
    writer::WriteBytes((dir / name).string(), "");
    fs::resize_file(dir / name, 1100000000);
  }
  std::string out = scratch_.file("out.vusk");
  RunResult r = RunArgv({pack, out, dir.string()});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err.rfind("vusk-pack: " + (dir / "c.bin").string() +
                            ": does not fit: the package would reach 2 GiB",
                        0),
            0u)
      << r.Err;
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
  EXPECT_FALSE(fs::exists(out));
  // Contents ending exactly at 2^31 would put the directory there.
  fs::remove(dir / "b.bin");
  fs::resize_file(dir / "c.bin", (uint64_t{1} << 31) - 5);
  r = RunArgv({pack, out, dir.string()});
  EXPECT_EQ(r.Exit, 1) << r.Err;
  EXPECT_NE(r.Err.find("c.bin: does not fit"), std::string::npos) << r.Err;
  EXPECT_FALSE(fs::exists(out));
}

// Packages past 2 GiB, sparse: the directory beyond the signed 32-bit
// seek, or an entry beyond it, and the checksum test's size limit.
TEST_F(CliTest, InfoAndErrorsNameThe2GiBLimits) {
#if defined(_WIN32)
  GTEST_SKIP() << "sparse files are made on Linux";
#else
  constexpr uint64_t k2GiB = uint64_t{1} << 31;
  auto sparse =
      [&](const std::string& name,
          const std::vector<std::pair<uint64_t, std::string>>& pieces) {
        std::string path = scratch_.file(name);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (const auto& [at, bytes] : pieces) {
          fseeko(f, static_cast<off_t>(at), SEEK_SET);
          std::fwrite(bytes.data(), 1, bytes.size(), f);
        }
        std::fclose(f);
        return path;
      };
  Entry small{"a.txt", "small"};
  Entry far{"far.bin", "0123456789"};
  far.Offset = static_cast<uint32_t>(k2GiB + 100);
  std::string records =
      writer::EncodeRecord(small, 0) + writer::EncodeRecord(far, 0);
  // The directory right behind a.txt, the trailer after the far entry.
  std::string tail = writer::EncodeTail(records, 2, 5, 0, {});
  std::string dir = tail.substr(0, tail.size() - 20);
  std::string trailer = tail.substr(tail.size() - 20);
  std::string farEntry = sparse(
      "far-entry.vusk",
      {{0, small.Data + dir}, {k2GiB + 100, far.Data}, {k2GiB + 110, trailer}});
  RunResult r = Run({"info", farEntry});
  EXPECT_NE(r.Out.find("unreadable:       1 entry: entry offset at or beyond "
                       "2 GiB\n"),
            std::string::npos)
      << r.Out;
  fs::path out = scratch_.path() / "out";
  r = Run({"extract", "-C", out.string(), farEntry});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("far.bin: " +
                       CodeText(E_EREAD, "entry offset at or beyond 2 GiB")),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(writer::ReadBytes((out / "a.txt").string()), "small");

  ToolCopy checking("[Settings]\nCRC=1\nChangeName=0\nModify=0\n");
  const std::string refused = CodeText(
      E_BAD_ARCHIVE, "with CRC=1 the module refuses packages of 2 GiB or more");
  r = Run({"info", farEntry}, checking);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Out.find("module:           refuses the package: " + refused),
            std::string::npos)
      << r.Out;
  r = Run({"list", farEntry}, checking);
  EXPECT_EQ(r.Err, "vusk: " + farEntry + ": " + refused);

  // The directory itself beyond 2 GiB.
  std::string tail2 =
      writer::EncodeTail(writer::EncodeRecord(small, 0), 1,
                         static_cast<uint32_t>(k2GiB + 10), 0, {});
  std::string farDir =
      sparse("far-dir.vusk", {{0, small.Data}, {k2GiB + 10, tail2}});
  r = Run({"info", farDir});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Out.find("directory:        directory offset at or beyond 2 GiB"),
            std::string::npos)
      << r.Out;
  r = Run({"list", farDir});
  EXPECT_EQ(r.Err,
            "vusk: " + farDir + ": " +
                CodeText(E_BAD_ARCHIVE, "directory offset at or beyond 2 GiB"));
#endif
}

// Output lost on a full disk: every command says so in one line and fails.
TEST_F(CliTest, FullStandardOutputFailsEveryCommand) {
  if (kWindows || !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string pkg = Package("p.vusk", ThreeEntries());
  const std::vector<std::vector<std::string>> commands = {
      {"list", pkg},          {"list", "-1", pkg},     {"list", "--json", pkg},
      {"info", pkg},          {"info", "--json", pkg}, {"test", pkg},
      {"extract", "-O", pkg}, {"--version"},           {"help"},
      {"list", "--help"}};
  const std::string reason = std::strerror(ENOSPC);
  for (const auto& args : commands) {
    std::vector<std::string> argv{PlainTool().Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string errPath = scratch_.file("stderr.txt");
    int exit = Spawn(argv, "/dev/null", "/dev/full", errPath);
    std::string err = writer::ReadBytes(errPath);
    std::string label = args[0] + (args.size() > 2 ? " " + args[1] : "");
    EXPECT_EQ(exit, 1) << label;
    EXPECT_EQ(err.rfind("vusk: ", 0), 0u) << label << ": " << err;
    EXPECT_NE(err.find("cannot write to standard output: " + reason + "\n"),
              std::string::npos)
        << label << ": " << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << label << ": " << err;
  }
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
                         "unsafe name, refusing to extract\nvusk: " + pkg +
                         ": 1 of 3 entries failed\n")
        << c.name;
    EXPECT_EQ(FilesBelow(place.path()),
              (std::set<std::string>{"names.txt", "outer/dest/first.txt",
                                     "outer/dest/last.txt"}))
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

// --- Writing only where the entry's name says ------------------------------

// A file name in -C that is a link, or has other hard links, is replaced by
// the entry: the file it shares its bytes with keeps them.
TEST_F(CliTest, ExtractReplacesLinkedFilesNeverWritesThroughThem) {
  std::string data = RandomBytes(5000, 9);
  std::string pkg = Package("p.vusk", {{"big.txt", data}, {"small.txt", "s"}});
  struct LinkCase {
    const char* label;
    bool (*make)(const fs::path& target, const fs::path& link);
  };
  const LinkCase cases[] = {
      {"symlink",
       [](const fs::path& t, const fs::path& l) {
         std::error_code ec;
         fs::create_symlink(t, l, ec);
         return !ec;
       }},
      {"hard link", [](const fs::path& t, const fs::path& l) {
         std::error_code ec;
         fs::create_hard_link(t, l, ec);
         return !ec;
       }}};
  for (const LinkCase& c : cases) {
    ScratchDir place;
    fs::path d = place.path() / "d";
    fs::create_directories(d);
    std::string victim = place.file("victim.txt");
    writer::WriteBytes(victim, "victim");
    if (!c.make(victim, d / "big.txt")) continue;  // no such link here
    RunResult r = Run({"extract", "-C", d.string(), pkg});
    EXPECT_EQ(r.Exit, 0) << c.label << ": " << r.Err;
    EXPECT_EQ(writer::ReadBytes(victim), "victim") << c.label;
    EXPECT_FALSE(fs::is_symlink(d / "big.txt")) << c.label;
    EXPECT_EQ(writer::ReadBytes((d / "big.txt").string()), data) << c.label;
    EXPECT_EQ(FilesBelow(d), (std::set<std::string>{"big.txt", "small.txt"}))
        << c.label;
  }
}

// A folder below -C that is a symbolic link is not extracted through: that
// entry gets one error line, the others are written, the status is 1. -C
// itself may be a link.
TEST_F(CliTest, ExtractRefusesSymlinkedFoldersAndGoesOn) {
  std::string pkg = Package(
      "p.vusk",
      {{"link\\inside.txt", "in"}, {"a.txt", "a"}, {"real\\b.txt", "b"}});
  ScratchDir place;
  fs::path d = place.path() / "d";
  fs::path elsewhere = place.path() / "elsewhere";
  fs::create_directories(d);
  fs::create_directories(elsewhere);
  std::error_code ec;
  fs::create_directory_symlink(elsewhere, d / "link", ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  RunResult r = Run({"extract", "-C", d.string(), pkg});
  EXPECT_EQ(r.Exit, 1);
  std::string linkPath = (d / "link").string();
  EXPECT_EQ(r.Err, "vusk: " + pkg + ": " + HostName("link\\inside.txt") +
                       ": cannot extract through the symbolic link " +
                       linkPath + "\nvusk: " + pkg +
                       ": 1 of 3 entries failed\n");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::exists(d / "a.txt"));
  EXPECT_EQ(writer::ReadBytes((d / "real" / "b.txt").string()), "b");

  fs::path linkedTop = place.path() / "top";
  fs::create_directory_symlink(elsewhere, linkedTop, ec);
  ASSERT_FALSE(ec);
  r = Run({"extract", "-C", linkedTop.string(), pkg, "a.txt"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(writer::ReadBytes((elsewhere / "a.txt").string()), "a");
}

// Packages dated before 1970 and after 2106 list their own dates, and
// their files get exactly that time. Noon UTC: the date is the same in
// every time zone of a test machine.
TEST_F(CliTest, TimesOutsideThe32BitRange) {
  struct TimeCase {
    const char* date;
    int64_t unixSeconds;
  };
  for (const TimeCase& c : {TimeCase{"1960-06-15", -301233600},
                            TimeCase{"2200-06-15", 7272417600}}) {
    std::string pkg = Package("t.vusk", {{"a.txt", "a"}});
    if (!SetWriteTime(pkg, c.unixSeconds) || WriteTime(pkg) != c.unixSeconds) {
      continue;  // the file system does not hold this time
    }
    RunResult r = Run({"list", pkg});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Out.find("         1  " + std::string(c.date) + " "),
              std::string::npos)
        << r.Out;
    r = Run({"list", "--json", pkg});
    EXPECT_NE(r.Out.find("\"time\": \"" + std::string(c.date) + "T"),
              std::string::npos)
        << r.Out;
    ScratchDir out;
    r = Run({"extract", "-C", out.path().string(), pkg});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(WriteTime(out.file("a.txt")), c.unixSeconds) << c.date;
  }
}

#if !defined(_WIN32)
// True when process `pid` has a file open below folder `dir` (its
// /proc/PID/fd links), named or not.
bool HoldsFileIn(pid_t pid, const std::string& dir) {
  std::error_code ec;
  fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(dir + "/", 0) == 0) return true;
  }
  return false;
}

// SIGINT or SIGTERM in the middle of an entry: the run ends by the signal,
// and neither the entry's name nor a temporary file is left; -k then
// extracts it whole. The tool is held inside the entry by a stderr pipe
// that is already full when it names the entry (-v).
TEST_F(CliTest, InterruptedEntryLeavesNothingAndKeepOldCompletesIt) {
  std::string data = RandomBytes(100000, 11);
  std::string pkg = Package("p.vusk", {{"one.bin", data}});
  for (int signal : {SIGINT, SIGTERM}) {
    ScratchDir out;
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    int flags = fcntl(err[1], F_GETFL);
    fcntl(err[1], F_SETFL, flags | O_NONBLOCK);
    std::string fill(4096, 'x');
    while (write(err[1], fill.data(), fill.size()) > 0) {
    }
    while (write(err[1], "x", 1) > 0) {
    }
    fcntl(err[1], F_SETFL, flags);
    std::string tool = PlainTool().Tool();
    std::string dir = out.path().string();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      execl(tool.c_str(), tool.c_str(), "extract", "-v", "-C", dir.c_str(),
            pkg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err[1]);
    // The entry's file, with no name yet, is open before the name is
    // written to stderr.
    bool pending = false;
    for (int i = 0; i < 2000 && !pending; ++i) {
      pending = HoldsFileIn(pid, dir);
      if (!pending) usleep(5000);
    }
    EXPECT_TRUE(pending);
    usleep(50000);  // into the blocked write
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(err[0]);
    // Ended by the signal, as a shell loop needs to see to stop.
    ASSERT_TRUE(WIFSIGNALED(status)) << signal;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(fs::is_empty(out.path())) << signal;

    RunResult r = Run({"extract", "-k", "-C", dir, pkg});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(writer::ReadBytes(out.file("one.bin")), data);
    EXPECT_EQ(FilesBelow(out.path()), (std::set<std::string>{"one.bin"}));
  }
}
#endif

#if defined(_WIN32)
// Mounting needs FUSE: the Windows build says so and fails.
TEST_F(CliTest, MountIsLinuxOnly) {
  for (std::string command : {"mount", "umount"}) {
    RunResult r = Run({command, "a.vusk", scratch_.path().string()});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("vusk: " + command + ": mounting is Linux-only"),
              std::string::npos)
        << r.Err;
  }
}
#endif

}  // namespace
}  // namespace vusk::test
