// vusk test: the body checksum, checked by the tool itself, then every
// entry read through the module.
#include <cstdio>
#include <string>
#include <thread>

#include "plugin/result_codes.h"
#include "tools/host/package_session.h"
#include "tools/vusk/command_support.h"
#include "tools/vusk/commands.h"
#include "tools/vusk/name_filter.h"
#include "tools/vusk/os.h"
#include "tools/vusk/output.h"
#include "tools/vusk/package_check.h"
#include "tools/vusk/report.h"

namespace vusk::cli {

const char kTestHelp[] =
    "usage: vusk test [-q] PACKAGE [NAME...]\n"
    "\n"
    "Compares the body checksum stored in the package's trailer with the\n"
    "checksum of its bytes (whatever vusk.cfg says), then reads every entry\n"
    "through the module, or the entries that the NAMEs select (glob\n"
    "patterns). Prints what it checked, or the first failure.\n"
    "  -q, --quiet   print nothing but errors; the exit status tells\n";

namespace {

// The first failure of the pass through the module.
struct EntryFailure {
  int Code = 0;
  std::string Name;
  host::ModuleError Error;
};

// Reads every selected entry through the module; counts them in `count`.
EntryFailure TestEntries(PackageSession& session, NameFilter& filter,
                         uint64_t* count) {
  for (;;) {
    int rc = session.Next();
    if (rc == E_END_ARCHIVE) return {};
    if (rc != 0) return {rc, {}};
    bool selected = filter.Selects(session.Name());
    rc = session.Process(selected ? PK_TEST : PK_SKIP, nullptr);
    if (rc != 0) {
      return {rc, std::string(session.Name()), session.LastError()};
    }
    if (selected) ++*count;
  }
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
    checked = ReadTrailerFacts(package.Module, &facts, &unreadable) &&
              facts.IsPackage();
  });
  PackageSession session(*c.Module, package.Module, kOpenForExtract);
  NameFilter filter(c.Call.Names);
  uint64_t count = 0;
  EntryFailure failure;
  if (session.IsOpen()) failure = TestEntries(session, filter, &count);
  checksum.join();

  // A mismatch first: it says more about the package than any entry can.
  if (checked && !facts.ChecksumMatches()) {
    ReportFailure(package.Display, {},
                  "body checksum mismatch: the trailer stores " +
                      Hex(facts.StoredCrc) + ", the body has " +
                      Hex(facts.ComputedCrc));
    return kExitFailure;
  }
  if (!session.IsOpen()) return FailToOpen(package, session);
  if (!checked) {
    // The module opened what the tool could not read as a package.
    ReportFailure(package.Display, {},
                  unreadable.empty()
                      ? std::string("cannot check the body checksum")
                      : "cannot check the body checksum: " + unreadable);
    return kExitFailure;
  }
  if (failure.Code != 0) {
    return FailWithCode(package.Display, failure.Name, failure.Code,
                        ModuleReason(failure.Code, failure.Error.Errno,
                                     failure.Error.LastError));
  }
  int status = kExitOk;
  for (const std::string& name : filter.Unused()) {
    ReportFailure(package.Display, ForDisplay(name), "not in the package");
    status = kExitFailure;
  }
  if (c.Call.Quiet || status != kExitOk) return status;
  OutBuffer out(stdout);
  AppendDisplayName(&out, package.Display);
  out.Append(": checksum OK, ");
  out.Append(Count(count, "entry", "entries"));
  out.Append(" read\n");
  return out.Flush() ? kExitOk : kExitFailure;
}

}  // namespace vusk::cli
