// The command-line host as a user runs it: the built `vusk` is started as a
// separate process on packages made by the writer, and its output, exit
// status and extracted files are checked. The fixture the cli_*_test.cpp
// files share, one file per command.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <utility>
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

using writer::Entry;

#if defined(_WIN32)
inline constexpr char kToolName[] = "vusk.exe";
inline constexpr char kModuleName[] = "vusk" VUSK_MODULE_SUFFIX;
inline constexpr char kFakeModuleName[] = "fake-module" VUSK_MODULE_SUFFIX;
inline constexpr char kSep = '\\';
inline constexpr bool kWindows = true;
#else
inline constexpr char kToolName[] = "vusk";
inline constexpr char kModuleName[] = "vusk.wcx";
inline constexpr char kFakeModuleName[] = "fake-module.wcx";
inline constexpr char kSep = '/';
inline constexpr bool kWindows = false;
#endif

struct RunResult {
  int Exit = -1;
  std::string Out;
  std::string Err;
  std::string RawOut;  // stdout as written, for entry bytes
};

// The system's text for "no such file", as the tool reports it.
std::string MissingFileReason();
// A path as UTF-8, whatever the platform's narrow encoding.
std::string Utf8(const fs::path& p);
bool RunningAsRoot();
// One argument quoted for the platform's command line (a shell on Linux).
std::string QuoteArg(const std::string& a);
// Runs `argv` with stdin from `inPath` (none when empty) and stdout and
// stderr into files; the exit status, -1 when it did not end normally.
int Spawn(const std::vector<std::string>& argv, const std::string& inPath,
          const std::string& outPath, const std::string& errPath);
// Text-mode output on Windows ends lines with CR LF.
std::string Lines(std::string s);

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

const ToolCopy& PlainTool();

// The header line of `vusk list`.
inline constexpr char kHeader[] = "      Size  Date       Time        Name\n";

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

  // One row of a selection table: the options and NAMEs after the package,
  // what they select (backslashed, in listing order), and the one error
  // line, exit 1, when a NAME is reported.
  struct Selection {
    std::vector<std::string> args;
    std::vector<std::string> selected;
    std::string err;
    bool everyCommand;  // also through test and extract
  };
  // `list -1` selects the row's entries and says its error; with
  // everyCommand, test reads the same entries and extract writes exactly
  // them, making -C's folder only for something to write.
  void ExpectSelects(const std::string& pkg, const Selection& row,
                     const std::string& label);

  ScratchDir scratch_;
};

std::string Pattern(size_t n, unsigned seed);
const std::vector<Entry>& ThreeEntries();

}  // namespace vusk::test
