// vusk extract: entries into a folder, or their bytes to stdout.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/aligned_buffer.h"
#include "platform/platform.h"
#include "plugin/result_codes.h"
#include "tools/host/package_session.h"
#include "tools/host/result_text.h"
#include "tools/vusk/cli/package_name.h"
#include "tools/vusk/commands/command_support.h"
#include "tools/vusk/commands/commands.h"
#include "tools/vusk/commands/entry_walk.h"
#include "tools/vusk/commands/name_filter.h"
#include "tools/vusk/commands/package_check.h"
#include "tools/vusk/commands/paths.h"
#include "tools/vusk/os/console.h"
#include "tools/vusk/os/destination.h"
#include "tools/vusk/os/file_time.h"
#include "tools/vusk/os/files.h"
#include "tools/vusk/os/names.h"
#include "tools/vusk/output/desktop_notice.h"
#include "tools/vusk/output/output.h"
#include "tools/vusk/output/progress.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

const char kExtractHelp[] =
    "usage: vusk extract [-C DIR | --here | --ask-folder | -O] [-k]\n"
    "                    [-q | -v]\n"
    "                    [--strip-components N]\n"
    "                    [--verify] [--exclude PATTERN] [-T FILE]\n"
    "                    [--stop-on-error] PACKAGE [NAME...]\n"
    "\n"
    "Extracts every entry, or the entries that the NAMEs select (glob\n"
    "patterns such as 'Help/*', either separator; a folder's name selects\n"
    "what lies below it), creating the folders they need. Existing files\n"
    "are replaced; each file gets the time the listing shows (the package\n"
    "file's own). After an entry fails it goes on with the next and ends\n"
    "with 'N of M entries failed'.\n"
    "  -C DIR, --directory DIR   extract below DIR (created if missing)\n"
    "  --here                    extract into a new folder beside the\n"
    "                            package, named after it ('NAME (2)' when\n"
    "                            taken)\n"
    "  --ask-folder              ask for the folder in a dialog (zenity or\n"
    "                            kdialog), then extract below it as -C does\n"
    "  -O, --to-stdout           write the entries' bytes to standard output\n"
    "                            instead, one after another\n"
    "  -k, --keep-old-files      leave existing files as they are\n"
    "  -q, --quiet               print nothing but errors\n"
    "  -v, --verbose             print each name on stderr as it is written\n"
    "  --strip-components N      drop the first N folders of each name;\n"
    "                            entries with no more than N parts are "
    "skipped\n"
    "  --verify                  check the body checksum first; on a mismatch\n"
    "                            write nothing\n"
    "  --exclude PATTERN         leave out what PATTERN selects (repeatable;\n"
    "                            without a '/' it matches at any depth)\n"
    "  -T FILE, --files-from FILE  NAMEs from FILE, one a line ('-': stdin)\n"
    "  --stop-on-error           stop at the first failed entry\n";

namespace {

struct ExtractRun {
  const CommandContext& Context;
  const PackagePath& Package;
  PackageSession& Session;
  NameFilter& Filter;
  PackageTime Time;
  const std::unordered_set<std::string>* Folders = nullptr;
};

// The part of `name` left after --strip-components in `rest`; false when
// the name has no more parts than are stripped, which skips the entry.
bool Strip(std::string_view name, unsigned components, std::string_view* rest) {
  size_t start = 0;
  for (unsigned i = 0; i < components; ++i) {
    size_t cut = name.find(kSeparator, start);
    if (cut == std::string_view::npos || cut + 1 == name.size()) return false;
    start = cut + 1;
  }
  *rest = name.substr(start);
  return true;
}

// What the extraction learns from a listing before it starts: the bar's
// total, and the folders that the selected entries make. Such a folder wins
// over a file of the same name, whichever comes first, so that the tree is
// the one the mount shows.
struct Plan {
  uint64_t Total = 0;
  std::unordered_set<std::string> Folders;
};

Plan PlanExtraction(const CommandContext& c, const PackagePath& package) {
  Plan plan;
  PackageSession listing(*c.Module, package.Module, kOpenForList);
  NameFilter filter(c.Call.Names, c.Call.Excludes);
  if (!listing.IsOpen()) return plan;
  // A failure here shows again, and is reported, in the extraction itself.
  ForEachEntry(listing, &filter, [&](std::string_view name, bool selected) {
    std::string_view rest;
    if (!selected || !Strip(name, c.Call.StripComponents, &rest)) {
      return Visit::kSkip;
    }
    plan.Total += listing.Size();
    for (size_t i = 0; i < rest.size(); ++i) {
      if (IsSeparator(rest[i])) plan.Folders.emplace(rest.substr(0, i));
    }
    return Visit::kSkip;
  });
  return plan;
}

void Announce(const CommandContext& c, std::string_view name) {
  if (!c.Call.Verbose) return;
  OutBuffer err(stderr);
  AppendDisplayName(&err, name);
  err.Append('\n');
}

// The closing line after failed entries; the exit status of the run.
int Summary(const PackagePath& package, const NameFilter& filter,
            uint64_t failed, uint64_t tried) {
  int status = ReportUnused(package, filter);
  if (failed == 0) return status;
  return FailCount(package, failed, tried);
}

// --verify: the body checksum before anything is written. True when it
// matches; a file the tool cannot read as a package is left to the
// module's open to report.
bool VerifyBody(const PackagePath& package) {
  std::unique_ptr<PackageStream> stream;
  TrailerFacts facts;
  std::string reason;
  if (!ReadTrailerFacts(package.Module, &stream, &facts, &reason) ||
      !facts.IsPackage() || !facts.HasBodyCrc || facts.ChecksumMatches()) {
    return true;
  }
  FailMismatch(package, facts);
  return false;
}

// Where the entries go: -C's folder, a new folder beside the package
// (--here) or the current folder. The folder is made when the first entry
// is written, so a run that writes nothing leaves nothing behind.
struct Target {
  std::string UserDir;  // as the user names it; empty: the current folder
  DestTree Tree;        // held open once made
  bool Made = false;
  // The folders of UserDir that this run made, deepest first, and whether
  // an entry has been placed below them.
  std::vector<std::string> MadeFolders;
  bool Placed = false;
};

// The folders of the user path `dir` and above it that are not there yet,
// deepest first.
std::vector<std::string> MissingFolders(std::string dir) {
  std::vector<std::string> missing;
  uint32_t mode = 0;
  for (;;) {
    while (dir.size() > 1 && IsSeparator(dir.back())) dir.pop_back();
    if (dir.empty() || FileModeOf(dir, &mode)) break;
    missing.push_back(dir);
    size_t cut = LastSeparator(dir);
    if (cut == std::string::npos) break;
    dir.resize(cut);
  }
  return missing;
}

// Before an entry is placed, a failed one takes away the target's folders
// that the run made for it, while they are empty; the next entry makes
// them again.
void UnmakeTarget(Target* target) {
  target->Tree = DestTree();  // held folders cannot be removed on Windows
  for (const std::string& made : target->MadeFolders) {
    std::string path;
    std::string reason;
    if (!ToModulePath(made, &path, &reason)) break;
    // npos + 1 is 0: a folder of the current folder.
    size_t cut = LastSeparator(path);
    DestFolder above;
    if (!above.OpenRoot(path.substr(0, cut + 1), &reason) ||
        !above.RemoveEmptyChild(path.substr(cut + 1))) {
      break;
    }
  }
  target->MadeFolders.clear();
  target->Made = false;
}

// --here: a new folder beside the package named after it, "NAME (2)",
// "NAME (3)" and so on when the name is taken, as the desktop's archive
// tools do. Made at once, so no other run takes the same one.
bool MakeFolderBeside(const PackagePath& package, std::string* made,
                      std::string* reason) {
  const std::string& path = package.User;
  size_t cut = LastSeparator(path);
  std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  std::string name = PackageStem(path, kWindowsNames);
  // Bounded: a folder full of earlier copies is no reason to run forever.
  constexpr int kMostTries = 10000;
  for (int n = 1; n <= kMostTries; ++n) {
    std::string candidate = folder + name;
    if (n > 1) candidate += " (" + std::to_string(n) + ")";
    switch (MakeNewFolder(candidate, reason)) {
      case NewFolder::kCreated:
        *made = candidate;
        return true;
      case NewFolder::kTaken:
        continue;
      case NewFolder::kFailed:
        *reason = "cannot create the folder " + ForDisplay(candidate) + ": " +
                  *reason;
        return false;
    }
  }
  *reason = "no free folder name beside it for " + ForDisplay(name);
  return false;
}

// Makes the target's folder before the first entry is written into it, and
// opens it; false, reported, when it cannot be made.
bool MakeTarget(const CommandContext& c, const PackagePath& package,
                Target* target) {
  target->Made = true;
  std::string reason;
  if (c.Call.Here) {
    if (!MakeFolderBeside(package, &target->UserDir, &reason)) {
      ReportError(package.Display, {}, reason);
      return false;
    }
    target->MadeFolders = {target->UserDir};
  } else if (!target->UserDir.empty()) {
    target->MadeFolders = MissingFolders(target->UserDir);
    if (!MakeFolders(target->UserDir, &reason)) {
      ReportError(package.Display, {},
                  "cannot create the folder " + ForDisplay(target->UserDir) +
                      ": " + reason);
      UnmakeTarget(target);
      return false;
    }
  }
  std::string moduleDir;
  if ((!target->UserDir.empty() &&
       !ToModulePath(target->UserDir, &moduleDir, &reason)) ||
      !target->Tree.Open(moduleDir, &reason)) {
    std::string shown = target->UserDir.empty() ? "." : target->UserDir;
    ReportError(package.Display, {},
                "cannot use the folder " + ForDisplay(shown) + ": " + reason);
    UnmakeTarget(target);
    return false;
  }
  return true;
}

// -O: each entry goes through a file of the tool's in the temporary folder,
// as the module writes files only, then to stdout.
int ExtractToStdout(const CommandContext& c, const PackagePath& package) {
  PackageSession session(*c.Module, package.Module, kOpenForExtract);
  if (!session.IsOpen()) return FailToOpen(package, session);
  char tempDir[4096];
  DestFolder scratch;
  std::string reason;
  if (!platform::GetTempDirectory(tempDir, sizeof(tempDir))) {
    reason = "no folder for temporary files";
  }
  if (!reason.empty() || !scratch.OpenRoot(tempDir, &reason)) {
    ReportError(package.Display, {},
                "cannot use the temporary folder: " + reason);
    return kExitFailure;
  }
  SetStdoutBinary();
  NameFilter filter(c.Call.Names, c.Call.Excludes);
  uint64_t tried = 0;
  uint64_t failed = 0;
  WalkEnd end =
      ForEachEntry(session, &filter, [&](std::string_view name, bool selected) {
        std::string_view rest;
        if (!selected || !Strip(name, c.Call.StripComponents, &rest)) {
          return Visit::kSkip;
        }
        Announce(c, name);
        ++tried;
        reason.clear();
        PendingFile file;
        if (!file.Create(scratch, nullptr, &reason)) {
          ReportError(package.Display, name,
                      "cannot create a temporary file: " + reason);
          session.Process(PK_SKIP, nullptr);
          ++failed;
          return c.Call.StopOnError ? Visit::kStop : Visit::kProcessed;
        }
        std::string target = file.ModulePath();
        int rc = session.Process(PK_EXTRACT, target.data());
        bool stdoutFailed = false;
        bool copied = rc == 0 && file.Holds(session.Size(), &reason) &&
                      file.CopyTo(stdout, &reason, &stdoutFailed);
        file.Discard();
        if (rc != 0) {
          FailWithModule(package, name, session, rc);
        } else if (!copied) {
          // Standard output itself failing ends the run: every later entry
          // would fail the same way.
          if (stdoutFailed) {
            NoteStdoutError(errno);
            ReportStdoutFailure(package.Display);
            return Visit::kStop;
          }
          ReportError(package.Display, name, reason);
        }
        if (rc == 0 && copied) return Visit::kProcessed;
        ++failed;
        return c.Call.StopOnError ? Visit::kStop : Visit::kProcessed;
      });
  if (end.Code != 0) return FailWithCode(package.Display, end.Entry, end.Code);
  if (end.Stopped) return kExitFailure;
  if (std::fflush(stdout) != 0) {
    NoteStdoutError(errno);
    ReportStdoutFailure(package.Display);
    return kExitFailure;
  }
  return Summary(package, filter, failed, tried);
}

// Extracts the current entry to `stripped` below -C and moves the session
// on; 0 or exit status 1, reported. The bytes reach their name only once
// complete (PendingFile): a failed or interrupted entry leaves neither.
int ExtractOne(ExtractRun& run, DestTree& tree, std::string_view stripped,
               Progress& progress) {
  std::string_view name = run.Session.Name();
  const std::string& pkg = run.Package.Display;
  size_t cut = stripped.find_last_of(kWindowsNames ? "/\\" : "/");
  std::string_view folder = cut == std::string_view::npos
                                ? std::string_view()
                                : stripped.substr(0, cut);
  std::string leaf(cut == std::string_view::npos ? stripped
                                                 : stripped.substr(cut + 1));
  if (run.Folders->count(std::string(stripped)) != 0) {
    ReportError(pkg, name, kFolderClashReason);
    run.Session.Process(PK_SKIP, nullptr);
    return kExitFailure;
  }
  bool keepOld = run.Context.Call.KeepOld;
  std::string failedPath;
  // Refused before a folder is made for it.
  std::string reason =
      WhyPathTooLong(tree.ModuleDir(), HostSeparators(std::string(stripped)));
  if (!reason.empty()) {
    ReportError(pkg, name, "cannot extract: " + reason);
    run.Session.Process(PK_SKIP, nullptr);
    return kExitFailure;
  }
  DestTree::Failure failure = tree.Enter(folder, &failedPath, &reason);
  if (failure != DestTree::Failure::kNone) {
    ReportError(pkg, name,
                failure == DestTree::Failure::kLink
                    ? "cannot extract through the symbolic link " + failedPath
                    : "cannot create the folder " + failedPath + ": " + reason);
    run.Session.Process(PK_SKIP, nullptr);
    return kExitFailure;
  }
  const DestFolder& dir = tree.Current();
  if (keepOld && dir.Has(leaf)) {
    int rc = run.Session.Process(PK_SKIP, nullptr);
    return rc == 0 ? kExitOk : FailWithCode(pkg, name, rc);
  }
  PendingFile file;
  if (!file.Create(dir, &tree.Root(), &reason)) {
    ReportError(pkg, name, "cannot create a temporary file: " + reason);
    run.Session.Process(PK_SKIP, nullptr);
    return kExitFailure;
  }
  Announce(run.Context, name);
  std::string target = file.ModulePath();
  progress.Begin(target, run.Session.Size());
  int rc = run.Session.Process(PK_EXTRACT, target.data());
  progress.End();
  if (rc != 0) {
    file.Discard();
    return FailWithModule(run.Package, name, run.Session, rc);
  }
  if (!file.Holds(run.Session.Size(), &reason)) {
    return FailWithCode(pkg, name, E_EWRITE, reason);
  }
  // The module gives each file the package's time, read as run.Time is; a
  // package with no time of its own gets the listing's.
  int64_t seconds = 0;
  if (!run.Time.Valid && ListingTimeSeconds(run.Session.FileTime(), &seconds) &&
      !file.SetTime(seconds, &reason)) {
    ReportError(pkg, name, "cannot set the file's time: " + reason);
    return kExitFailure;
  }
  switch (file.Place(leaf, keepOld, &reason)) {
    case PendingFile::Placed::kPlaced:
    case PendingFile::Placed::kKept:
      return kExitOk;
    case PendingFile::Placed::kFailed:
      break;
  }
  // As the module reports a destination it cannot write (a folder there).
  return FailWithCode(pkg, name, E_EWRITE, reason);
}

}  // namespace

int RunExtract(const CommandContext& c) {
  PackagePath package;
  if (!ResolvePackage(c.Call.Package, &package)) return kExitFailure;
  if (c.Call.Verify && !VerifyBody(package)) return kExitFailure;
  InstallInterruptHandlers();
  if (c.Call.ToStdout) return ExtractToStdout(c, package);

  bool bar = StderrIsTerminal() && !c.Call.Quiet && !c.Call.Verbose;
  Plan plan = PlanExtraction(c, package);
  PackageSession session(*c.Module, package.Module, kOpenForExtract);
  if (!session.IsOpen()) return FailToOpen(package, session);
  Target target;
  target.UserDir = c.Call.Directory;
  if (c.Call.AskFolder) {
    // Asked once the package has opened: a damaged one fails first.
    std::string reason;
    size_t cut = LastSeparator(package.User);
    std::string start = cut == std::string::npos ? "."
                        : cut == 0               ? "/"
                                                 : package.User.substr(0, cut);
    switch (ChooseFolder(
        "Extract " + PackageStem(package.User, kWindowsNames) + " to", start,
        &target.UserDir, &reason)) {
      case Chosen::kFolder:
        break;
      case Chosen::kCancelled:
        return kExitOk;
      case Chosen::kFailed:
        return Fail(package.Display, {}, reason);
    }
  }

  NameFilter filter(c.Call.Names, c.Call.Excludes);
  ExtractRun run{
      c, package, session, filter, ReadPackageTime(package), &plan.Folders};
  Progress progress(bar, bar ? plan.Total : 0);
  uint64_t tried = 0;
  uint64_t failed = 0;
  WalkEnd end =
      ForEachEntry(session, &filter, [&](std::string_view name, bool selected) {
        std::string_view stripped;
        if (!selected || !Strip(name, c.Call.StripComponents, &stripped)) {
          return Visit::kSkip;
        }
        ++tried;
        int status;
        if (!IsContainedName(stripped)) {
          ReportError(package.Display, name,
                      "unsafe name, refusing to extract");
          session.Process(PK_SKIP, nullptr);
          status = kExitFailure;
        } else {
          if (!target.Made && !MakeTarget(c, package, &target)) {
            return Visit::kStop;
          }
          status = ExtractOne(run, target.Tree, stripped, progress);
          if (status == kExitOk) {
            target.Tree.KeepMade();
            target.Placed = true;
          } else {
            target.Tree.RemoveMade();
            if (!target.Placed && !target.MadeFolders.empty()) {
              UnmakeTarget(&target);
            }
          }
        }
        if (status == kExitOk) return Visit::kProcessed;
        ++failed;
        return c.Call.StopOnError ? Visit::kStop : Visit::kProcessed;
      });
  if (end.Code != 0) {
    progress.Abort();
    return FailWithCode(package.Display, end.Entry, end.Code);
  }
  if (end.Stopped) {
    progress.Abort();
    return kExitFailure;
  }
  progress.Finish();
  size_t stale = target.Made ? target.Tree.StaleRemoved() : 0;
  if (stale != 0 && !c.Call.Quiet) {
    ReportError(package.Display, {},
                "removed " + Count(stale, "temporary file", "temporary files") +
                    " that an interrupted run left");
  }
  if (c.Call.Here && target.Made && !c.Call.Quiet) {
    OutBuffer out(stdout);
    out.Append("extracted into ");
    AppendDisplayName(&out, ForDisplay(target.UserDir));
    out.Append('\n');
  }
  return Summary(package, filter, failed, tried);
}

}  // namespace vusk::cli
