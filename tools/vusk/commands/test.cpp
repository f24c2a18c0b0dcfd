// vusk test: the body checksum, checked by the tool itself, then every
// entry read through the module.
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/result_codes.h"
#include "tools/host/package_session.h"
#include "tools/host/result_text.h"
#include "tools/vusk/commands/command_support.h"
#include "tools/vusk/commands/commands.h"
#include "tools/vusk/commands/entry_walk.h"
#include "tools/vusk/commands/name_filter.h"
#include "tools/vusk/commands/package_check.h"
#include "tools/vusk/output/output.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

const char kTestHelp[] =
    "usage: vusk test [-q] [--exclude PATTERN] [-T FILE] [--stop-on-error]\n"
    "                 PACKAGE [NAME...]\n"
    "\n"
    "Compares the body checksum stored in the package's trailer with the\n"
    "checksum of its bytes (whatever vusk.cfg says), then reads every entry\n"
    "through the module, or the entries that the NAMEs select (glob\n"
    "patterns). Prints what it checked; after an entry fails it goes on and\n"
    "ends with 'N of M entries failed'.\n"
    "  -q, --quiet                 print nothing but errors; the exit status\n"
    "                              tells\n"
    "  --exclude PATTERN           leave out what PATTERN selects\n"
    "  -T FILE, --files-from FILE  NAMEs from FILE, one a line ('-': stdin)\n"
    "  --stop-on-error             stop at the first failed entry\n";

namespace {

struct EntryFailure {
  int Code = 0;
  std::string Name;
  host::ModuleError Error;
};

// What the pass through the module found.
struct TestPass {
  uint64_t Tried = 0;
  std::vector<EntryFailure> Failures;  // in listing order
  int EndCode = 0;  // a failed ReadHeader, which ends the pass
};

// Reads every selected entry through the module.
TestPass TestEntries(PackageSession& session, NameFilter& filter,
                     bool stopOnError) {
  TestPass pass;
  WalkEnd end =
      ForEachEntry(session, &filter, [&](std::string_view name, bool selected) {
        if (!selected) return Visit::kSkip;
        ++pass.Tried;
        int rc = session.Process(PK_TEST, nullptr);
        if (rc == 0) return Visit::kProcessed;
        pass.Failures.push_back({rc, std::string(name), session.LastError()});
        return stopOnError ? Visit::kStop : Visit::kProcessed;
      });
  // A failed skip is the entry's failure; a failed ReadHeader ends the pass.
  if (end.AtEntry) {
    pass.Failures.push_back({end.Code, end.Entry, end.Error});
  } else {
    pass.EndCode = end.Code;
  }
  return pass;
}

}  // namespace

int RunTest(const CommandContext& c) {
  PackagePath package;
  if (!ResolvePackage(c.Call.Package, &package)) return kExitFailure;
  // The checksum pass reads the whole file once more; on its own thread it
  // costs little more wall time than the module's pass.
  TrailerFacts facts;
  std::string unreadable;
  bool checked = false;
  std::thread checksum([&] {
    std::unique_ptr<PackageStream> stream;
    checked = ReadTrailerFacts(package.Module, &stream, &facts, &unreadable) &&
              facts.IsPackage() && facts.HasBodyCrc;
  });
  PackageSession session(*c.Module, package.Module, kOpenForExtract);
  NameFilter filter(c.Call.Names, c.Call.Excludes);
  TestPass pass;
  if (session.IsOpen()) pass = TestEntries(session, filter, c.Call.StopOnError);
  checksum.join();

  // A mismatch first: it says more about the package than any entry can.
  if (checked && !facts.ChecksumMatches()) {
    return FailMismatch(package, facts);
  }
  if (!session.IsOpen()) return FailToOpen(package, session);
  if (!checked) {
    // The module opened what the tool could not read as a package.
    ReportError(package.Display, {}, UncheckedBodyText(unreadable));
    return kExitFailure;
  }
  for (const EntryFailure& f : pass.Failures) {
    FailWithCode(package.Display, f.Name, f.Code,
                 ModuleReason(f.Code, f.Error.Errno, f.Error.LastError));
  }
  if (pass.EndCode != 0) return FailWithCode(package.Display, {}, pass.EndCode);
  if (!pass.Failures.empty() && c.Call.StopOnError) return kExitFailure;
  int status = ReportUnused(package, filter);
  if (!pass.Failures.empty()) {
    return FailCount(package, pass.Failures.size(), pass.Tried);
  }
  if (c.Call.Quiet || status != kExitOk) return status;
  OutBuffer out(stdout);
  AppendDisplayName(&out, package.Display);
  out.Append(": ");
  out.Append(TestPassedText(pass.Tried));
  out.Append("\n");
  return out.Flush() ? kExitOk : kExitFailure;
}

}  // namespace vusk::cli
