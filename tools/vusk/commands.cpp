/*
 * Lists, extracts and tests a package by driving a PackageSession. Each command opens a session,
 * then alternates Next and Process until Next returns E_END_ARCHIVE; an entry that isn't wanted
 * still goes through Process as a skip. The first failing module call in that loop ends the run
 * with a line on stderr and status 1. Extraction adds a listing pass beforehand when it shows
 * progress, makes the destination folders as it goes, and reports at the end the requested names
 * that never turned up.
 */
#include "tools/vusk/commands.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "plugin/result_codes.h"
#include "tools/vusk/os.h"
#include "tools/vusk/output.h"
#include "tools/host/package_session.h"

namespace vusk::cli {

namespace {

// One error line on stderr: "vusk: PACKAGE: [NAME: ]WHAT".
void ReportFailure(const std::string& package, std::string_view name,
                   std::string_view what) {
  // Whatever stdio still holds goes out first, so that the error follows the output it belongs to
  // when both streams share a terminal.
  std::fflush(stdout);
  OutBuffer err(stderr);
  err.Append("vusk: ");
  AppendDisplayName(&err, package);
  err.Append(": ");
  if (!name.empty()) {
    AppendDisplayName(&err, name);
    err.Append(": ");
  }
  err.Append(what);
  err.Append('\n');
}

// The result is 1 in each case, so a caller can return the call itself. An empty name, used when
// opening or Next fails, leaves the entry out of the line.
int FailWithCode(const std::string& package, std::string_view name, int code) {
  std::string what = DescribeResult(code);
  what += " (code " + std::to_string(code) + ")";
  ReportFailure(package, name, what);
  return 1;
}

// Every row of a package carries the package's own time, so formatting it
// once per distinct value keeps a long listing cheap.
class TimeText {
 public:
  const std::string& For(int32_t fileTime, char between) {
    // valid_ is needed because 0 is a possible time. The separator isn't part of the key, so one
    // object has to be used with the same `between` throughout, as RunList does. The returned
    // reference keeps its text until a call with another time.
    if (!valid_ || fileTime != last_) {
      text_ = FormatDateTime(DecodeFileTime(fileTime), between);
      last_ = fileTime;
      valid_ = true;
    }
    return text_;
  }

 private:
  bool valid_ = false;
  int32_t last_ = 0;
  std::string text_;
};

// Either separator, as names may come with '\\' or '/'.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A separator of paths on this system.
bool IsPathSeparator(char c) {
  return c == '/' || (kWindowsNames && c == '\\');
}

// Second line of defence behind the module's own name cleaning: a name the
// tool writes must be relative and stay below the destination folder.
bool IsContainedName(std::string_view name) {
  if (name.empty()) return false;
  size_t start = 0;
  // Running up to and including size() gives a trailing separator an empty last part, so "a/" is
  // refused; a leading one gives an empty first part, which refuses "/a". Both separators split on
  // every system.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (kWindowsNames) {
      // Windows drops trailing dots and spaces, so "..." or ". ." would
      // act as ".."; a colon names a drive or a stream.
      if (part.find_first_not_of(". ") == std::string_view::npos) return false;
      if (part.find(':') != std::string_view::npos) return false;
    }
    start = end + 1;
  }
  return true;
}

// Brings names typed with either separator to the one form in which RunExtract looks them up, so
// "a/b" and "a\b" are the same request.
std::string HostSeparators(std::string name) {
  for (char& c : name) {
    if (IsSeparator(c)) c = kSeparator;
  }
  return name;
}

size_t LastSeparator(std::string_view path) {
  if (kWindowsNames) return path.find_last_of("/\\");
  return path.rfind('/');
}

// Creates folders for the destination files, remembering what exists so a
// package of many files in few folders costs few system calls.
class FolderMaker {
 public:
  // Creates `path` and any missing parents; false if one cannot be made.
  bool Ensure(std::string_view path) {
    // An empty path stands for the current folder. last_ spares the set lookup while files of one
    // folder follow each other.
    if (path.empty() || path == last_) return true;
    last_.assign(path);
    if (made_.count(last_) == 0) {
      if (!Create(last_, 0)) {
        // A failed path mustn't stay in last_, or the next call with it would report success.
        last_.clear();
        return false;
      }
      made_.insert(last_);
    }
    return true;
  }

 private:
  // Tries the whole path first and climbs only when the parent is missing. For "out/a/b" with just
  // "out" present, the first try finds no parent, the nested call makes "out/a", and the second
  // try makes "out/a/b".
  bool Create(const std::string& path, int depth) {
    switch (MakeDir(path)) {
      case MakeDirResult::kCreated:
      case MakeDirResult::kExists:
        return true;
      case MakeDirResult::kFailed:
        return false;
      case MakeDirResult::kNoParent:
        break;
    }
    size_t cut = LastSeparator(path);
    // With no separator, or one only at the start, there is no parent left to make. The depth
    // limit bounds the recursion for a path of very many parts.
    if (cut == std::string::npos || cut == 0 || depth > 4096) return false;
    if (!Create(path.substr(0, cut), depth + 1)) return false;
    MakeDirResult again = MakeDir(path);
    return again == MakeDirResult::kCreated || again == MakeDirResult::kExists;
  }

  std::unordered_set<std::string> made_;
  std::string last_;
};

// A progress bar by bytes on a terminal; with -v and no terminal, a line at
// every tenth.
class Progress {
 public:
  Progress(bool enabled, bool terminal, uint64_t total)
      : enabled_(enabled), terminal_(terminal), total_(total) {}

  void Add(uint64_t bytes) {
    if (!enabled_) return;
    done_ += bytes;
    Show();
  }

  void Finish() {
    if (!enabled_) return;
    Show();
    if (terminal_) std::fputc('\n', stderr);
    std::fflush(stderr);
    enabled_ = false;
  }

  // Ends the bar's line so an error line starts on its own.
  void Abort() {
    if (enabled_ && terminal_ && shown_ >= 0) std::fputc('\n', stderr);
    enabled_ = false;
  }

 private:
  void Show() {
    // A total of 0, from empty entries or none, counts as complete and avoids a division by zero.
    int percent = total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_);
    // The total comes from an earlier pass over the package, so the bytes done could exceed it if
    // the package changed in between.
    if (percent > 100) percent = 100;
    if (terminal_) {
      if (percent == shown_) return;
      constexpr int kWidth = 30;
      int filled = percent * kWidth / 100;
      char bar[kWidth + 1];
      for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
      bar[kWidth] = '\0';
      std::fprintf(stderr, "\r[%s] %3d%%  %.1f of %.1f MiB", bar, percent,
                   static_cast<double>(done_) / (1 << 20),
                   static_cast<double>(total_) / (1 << 20));
      std::fflush(stderr);
      shown_ = percent;
      return;
    }
    // Rounds down to a tenth: 47 gives 40. A jump from 9 to 35 percent prints the line for 30
    // alone, and the first call prints one even at 0.
    int step = percent / 10 * 10;
    if (step <= shown_) return;
    std::fprintf(stderr, "vusk: extracted %d%% (%llu of %llu bytes)\n", step,
                 static_cast<unsigned long long>(done_),
                 static_cast<unsigned long long>(total_));
    shown_ = step;
  }

  bool enabled_;
  bool terminal_;
  uint64_t total_;
  uint64_t done_ = 0;
  int shown_ = -1;
};

}  // namespace

int RunList(const host::Module& module, const std::string& package, bool json) {
  PackageSession session(module, package, kOpenForList);
  if (!session.IsOpen()) return FailWithCode(package, {}, session.OpenResult());

  OutBuffer out(stdout);
  TimeText times;
  uint64_t count = 0;
  uint64_t bytes = 0;
  if (json) {
    out.Append("{\n  \"package\": ");
    AppendJsonString(&out, package);
    out.Append(",\n  \"entries\": [");
  } else {
    out.Append("      Size  Date       Time      Name\n");
  }
  for (;;) {
    int rc = session.Next();
    if (rc == E_END_ARCHIVE) break;
    if (rc != 0) {
      // The rows so far must leave the buffer before the error line is written.
      out.Flush();
      return FailWithCode(package, {}, rc);
    }
    uint32_t size = session.Size();
    if (json) {
      out.Append(count == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ");
      AppendJsonString(&out, session.Name());
      out.Append(", \"size\": ");
      out.AppendNumber(size);
      out.Append(", \"time\": \"");
      out.Append(times.For(session.FileTime(), 'T'));
      out.Append("\"}");
    } else {
      out.AppendNumber(size, 10);
      out.Append("  ");
      out.Append(times.For(session.FileTime(), ' '));
      out.Append("  ");
      AppendDisplayName(&out, session.Name());
      out.Append('\n');
    }
    ++count;
    // Each size fits 32 bits but the sum may pass 4 GiB, hence the 64-bit total.
    bytes += size;
    rc = session.Process(PK_SKIP, nullptr);
    if (rc != 0) {
      out.Flush();
      return FailWithCode(package, session.Name(), rc);
    }
  }
  if (json) {
    out.Append(count == 0 ? "],\n  \"count\": " : "\n  ],\n  \"count\": ");
    out.AppendNumber(count);
    out.Append(",\n  \"bytes\": ");
    out.AppendNumber(bytes);
    out.Append("\n}\n");
  } else {
    out.AppendNumber(count);
    out.Append(count == 1 ? " entry, " : " entries, ");
    out.AppendNumber(bytes);
    out.Append(bytes == 1 ? " byte\n" : " bytes\n");
  }
  if (!out.Flush()) {
    std::fprintf(stderr, "vusk: cannot write the listing\n");
    return 1;
  }
  return 0;
}

int RunExtract(const host::Module& module, const ExtractOptions& options) {
  const std::string& package = options.Package;
  // Requested names, in the host's separators, and whether each was found.
  std::unordered_map<std::string, bool> wanted;
  for (const std::string& name : options.Names) {
    wanted.emplace(HostSeparators(name), false);
  }
  // Marks a requested name as found, which the closing loop reads. With no names given, each entry
  // is selected.
  auto selected = [&](std::string_view name) {
    if (wanted.empty()) return true;
    auto it = wanted.find(std::string(name));
    if (it == wanted.end()) return false;
    it->second = true;
    return true;
  };

  bool terminal = StderrIsTerminal();
  bool showProgress = terminal || options.Verbose;
  uint64_t total = 0;
  if (showProgress) {
    // The bar needs the total first: one listing pass over the headers.
    PackageSession listing(module, package, kOpenForList);
    if (!listing.IsOpen()) {
      return FailWithCode(package, {}, listing.OpenResult());
    }
    // A failure here only leaves the total short; the extraction pass below reports its own
    // errors.
    while (listing.Next() == 0) {
      std::string name(listing.Name());
      // Looks the name up without marking it, as being listed isn't yet being extracted.
      if (wanted.empty() || wanted.count(name) != 0) total += listing.Size();
      if (listing.Process(PK_SKIP, nullptr) != 0) break;
    }
  }

  PackageSession session(module, package, kOpenForExtract);
  if (!session.IsOpen()) return FailWithCode(package, {}, session.OpenResult());

  FolderMaker folders;
  std::string prefix = options.Dir;
  if (!prefix.empty()) {
    std::string root = prefix;
    // "dir/" becomes "dir"; "/" and "C:\\" stay roots.
    while (root.size() > 1 && IsPathSeparator(root.back()) &&
           root[root.size() - 2] != ':') {
      root.pop_back();
    }
    if (!folders.Ensure(root)) {
      ReportFailure(root, {}, "cannot create the folder");
      return 1;
    }
    if (!IsPathSeparator(prefix.back())) prefix.push_back(kSeparator);
  }

  Progress progress(showProgress, terminal, total);
  std::string dest;
  for (;;) {
    int rc = session.Next();
    if (rc == E_END_ARCHIVE) break;
    if (rc != 0) {
      progress.Abort();
      return FailWithCode(package, {}, rc);
    }
    std::string_view name = session.Name();
    if (!selected(name)) {
      rc = session.Process(PK_SKIP, nullptr);
      if (rc != 0) {
        progress.Abort();
        return FailWithCode(package, name, rc);
      }
      continue;
    }
    // Refusing one name stops the whole extraction; files written before it stay.
    if (!IsContainedName(name)) {
      progress.Abort();
      ReportFailure(package, name, "unsafe name, refusing to extract");
      return 1;
    }
    dest.assign(prefix);
    dest.append(name);
    size_t cut = LastSeparator(dest);
    // A cut inside the prefix means that the file lies directly in the destination, which exists
    // by now. With prefix "out/" (4 characters), "out/b.txt" has its cut at 3 and needs nothing,
    // while "out/a/b.txt" has it at 5 and needs "out/a".
    if (cut != std::string::npos && cut >= prefix.size()) {
      std::string_view folder = std::string_view(dest).substr(0, cut);
      if (!folders.Ensure(folder)) {
        progress.Abort();
        ReportFailure(package, name,
                      "cannot create the folder " + std::string(folder));
        return 1;
      }
    }
    uint32_t size = session.Size();
    rc = session.Process(PK_EXTRACT, dest.data());
    if (rc != 0) {
      progress.Abort();
      return FailWithCode(package, name, rc);
    }
    progress.Add(size);
  }
  progress.Finish();

  int status = 0;
  // Goes through the list and not the map, so the lines come in the order the names were given.
  for (const std::string& name : options.Names) {
    auto it = wanted.find(HostSeparators(name));
    if (it != wanted.end() && !it->second) {
      ReportFailure(package, name, "not in the package");
      it->second = true;  // one line per name, even if given twice
      status = 1;
    }
  }
  return status;
}

int RunTest(const host::Module& module, const std::string& package) {
  PackageSession session(module, package, kOpenForExtract);
  if (!session.IsOpen()) return FailWithCode(package, {}, session.OpenResult());
  uint64_t count = 0;
  uint64_t bytes = 0;
  for (;;) {
    int rc = session.Next();
    if (rc == E_END_ARCHIVE) break;
    if (rc != 0) return FailWithCode(package, {}, rc);
    rc = session.Process(PK_TEST, nullptr);
    if (rc != 0) return FailWithCode(package, session.Name(), rc);
    ++count;
    bytes += session.Size();
  }
  // Printed only once all entries have passed, so a failed test leaves standard output empty.
  OutBuffer out(stdout);
  AppendDisplayName(&out, package);
  out.Append(": ");
  out.AppendNumber(count);
  out.Append(count == 1 ? " entry, " : " entries, ");
  out.AppendNumber(bytes);
  out.Append(bytes == 1 ? " byte, all OK\n" : " bytes, all OK\n");
  return out.Flush() ? 0 : 1;
}

}  // namespace vusk::cli
