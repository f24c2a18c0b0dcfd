/*
 * Starts a program as a separate process, with standard input read from a file and both output
 * streams sent to files, and supplies the data and checks that the command-line tests share.
 * Quoting and spawning come in one pair per platform: Windows hands CreateProcessW a command line,
 * other systems hand std::system a shell line. ExpectSelects goes through the fixture's Run and so
 * ends in Spawn, holding one selection row against list and, on request, against test and extract.
 * The tool copy and the three-entry table are built on first use and then shared.
 */
#include "tests/cli_fixture.h"

namespace vusk::test {

std::string MissingFileReason() {
#if defined(_WIN32)
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, ERROR_FILE_NOT_FOUND, 0, text, sizeof(text), nullptr);
  std::string reason = text;
  // System messages end in a full stop and a line break, so trailing characters go until another
  // kind is reached. If FormatMessageA fails, the zeroed buffer leaves an empty reason.
  while (!reason.empty() && std::strchr("\r\n .", reason.back())) {
    reason.pop_back();
  }
  return reason;
#else
  return std::strerror(ENOENT);
#endif
}

std::string Utf8(const fs::path& p) {
  // In C++20 u8string() holds char8_t, which does not convert to std::string, hence the copy byte
  // by byte.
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
    // A run of backslashes is literal unless a quote follows it. Before a quote it is doubled and
    // one more escapes the quote: one backslash and a quote become three backslashes and a quote.
    q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    q.push_back(c);
  }
  // The closing quote comes next, so a trailing run is doubled too; otherwise an argument ending
  // in a backslash would escape that quote and swallow the next argument.
  q.append(slashes * 2, '\\');
  q.push_back('"');
  return q;
}

int Spawn(const std::vector<std::string>& argv, const std::string& inPath,
          const std::string& outPath, const std::string& errPath) {
  // TRUE makes the three file handles inheritable. The child gets them only because CreateProcessW
  // is also told to inherit handles.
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
  // The length -1 makes n count the terminating NUL. The buffer must stay writable, since
  // CreateProcessW may modify the command line it is given.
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
    // A child still running after 120 seconds is ended, and status stays -1; the 99 given to
    // TerminateProcess is not returned.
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
  // Inside single quotes the shell treats nothing as special, so only the quote itself needs care:
  // close, add an escaped quote, reopen. it's becomes 'it'\''s'.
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
  // std::system returns a wait status, not an exit code, so the code has to be extracted with the
  // macros.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

std::string Lines(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays, so a doubled CR before an LF
    // still shows up as a difference.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

const ToolCopy& PlainTool() {
  // Never deleted, so the reference stays valid until the process ends.
  static const ToolCopy* tool =
      new ToolCopy("[Settings]\nChangeName=0\nModify=0\n");
  return *tool;
}

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    // The low byte of the shifted value is kept, so equal arguments give equal bytes. With seed 7
    // the first three are 0, 17 and 33.
    s[i] = static_cast<char>((i * 131u + seed) >> 3);
  }
  return s;
}

const std::vector<Entry>& ThreeEntries() {
  // The sizes 5, 70000 and 0 add up to the 70005 bytes that the list tests expect; changing an
  // entry means changing those totals.
  static const std::vector<Entry> entries{
      {"Readme.txt", "hello"},
      {"Maps\\Deep\\Level.dat", Pattern(70000, 7)},
      {"Empty.txt", ""},
  };
  return entries;
}

namespace {

// A listed name as extract writes it, in UTF-8: the ANSI names of the
// Windows build's tables here are Latin-1 characters.
std::string OnDisk(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!kWindows) return name;
  std::string utf8;
  for (unsigned char c : name) {
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else {
      // Two bytes cover 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return utf8;
}

}  // namespace

void CliTest::ExpectSelects(const std::string& pkg, const Selection& row,
                            const std::string& label) {
  const int exit = row.err.empty() ? 0 : 1;
  std::vector<std::string> args{"list", "-1", pkg};
  args.insert(args.end(), row.args.begin(), row.args.end());
  RunResult r = Run(args);
  std::string names;
  for (const std::string& n : row.selected) names += HostName(n) + "\n";
  EXPECT_EQ(r.Exit, exit) << label;
  EXPECT_EQ(r.Out, names) << label;
  EXPECT_EQ(r.Err, row.err) << label;
  if (!row.everyCommand) return;

  // The same vector is rewritten for each command: "list -1 PKG ..." becomes "test PKG ..." here
  // and "extract -C DIR PKG ..." below, so these steps depend on their order.
  args.erase(args.begin(), args.begin() + 2);
  args.insert(args.begin(), "test");
  r = Run(args);
  EXPECT_EQ(r.Exit, exit) << label;
  EXPECT_EQ(r.Err, row.err) << label;
  if (exit == 0) {
    const size_t n = row.selected.size();
    EXPECT_EQ(r.Out, pkg + ": checksum OK, " + std::to_string(n) +
                         (n == 1 ? " entry" : " entries") + " read\n")
        << label;
  }

  ScratchDir out;
  args[0] = "extract";
  args.insert(args.begin() + 1, {"-C", out.file("x")});
  r = Run(args);
  EXPECT_EQ(r.Exit, exit) << label;
  EXPECT_EQ(r.Err, row.err) << label;
  EXPECT_EQ(fs::exists(out.path() / "x"), !row.selected.empty()) << label;
  // Iterating over a folder that does not exist would throw, so a row that selects nothing ends
  // here.
  if (row.selected.empty()) return;
  std::set<std::string> files;
  for (const std::string& n : row.selected) files.insert(OnDisk(n));
  std::set<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(out.path() / "x")) {
    if (!e.is_regular_file()) continue;
    std::string rel = Utf8(fs::relative(e.path(), out.path() / "x"));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    written.insert(rel);
  }
  EXPECT_EQ(written, files) << label;
}

}  // namespace vusk::test
