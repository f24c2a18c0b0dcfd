// vusk test: the body checksum, checked by the tool itself, then every
// entry read through the module.
#include <cstdio>
#include <string>

#include "plugin/result_codes.h"
#include "tools/vusk/command_support.h"
#include "tools/vusk/commands.h"
#include "tools/vusk/name_filter.h"
#include "tools/vusk/os.h"
#include "tools/vusk/output.h"
#include "tools/vusk/package_check.h"
#include "tools/host/package_session.h"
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

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", v);
  return text;
}

// 0 when the checksum matches; the module's open reports what is not a
// package at all, with the codes every command uses.
int CheckChecksum(const PackagePath& package, bool* checked) {
  TrailerFacts facts;
  std::string reason;
  *checked =
      ReadTrailerFacts(package.Module, &facts, &reason) && facts.IsPackage();
  if (!*checked || facts.ChecksumMatches()) return kExitOk;
  ReportFailure(package.Display, {},
                "body checksum mismatch: the trailer stores " +
                    Hex(facts.StoredCrc) + ", the body has " +
                    Hex(facts.ComputedCrc));
  return kExitFailure;
}

}  // namespace

int RunTest(const CommandContext& c) {
  PackagePath package;
  if (!ResolvePackage(c.Call.Package, &package)) return kExitFailure;
  bool checked = false;
  if (CheckChecksum(package, &checked) != kExitOk) return kExitFailure;

  PackageSession session(*c.Module, package.Module, kOpenForExtract);
  if (!session.IsOpen()) return FailToOpen(package, session.OpenResult());
  if (!checked) {
    // The module opened what the tool could not read as a package.
    ReportFailure(package.Display, {}, "cannot check the body checksum");
    return kExitFailure;
  }
  NameFilter filter(c.Call.Names);
  uint64_t count = 0;
  for (;;) {
    int rc = session.Next();
    if (rc == E_END_ARCHIVE) break;
    if (rc != 0) return FailWithCode(package.Display, {}, rc);
    bool selected = filter.Selects(session.Name());
    rc = session.Process(selected ? PK_TEST : PK_SKIP, nullptr);
    if (rc != 0) return FailWithCode(package.Display, session.Name(), rc);
    if (selected) ++count;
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
