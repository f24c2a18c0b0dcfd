/*
 * Turns a typed package path into the forms the commands need and turns failures into one report
 * line plus the exit status, so a caller can return the result of a Fail call directly.
 * ResolvePackage comes first: the other functions read the Module and Display strings it fills.
 */
#include "tools/vusk/commands/command_support.h"

#include "config/module_config.h"
#include "manifest/rebuild_script.h"
#include "platform/platform.h"
#include "plugin/result_codes.h"
#include "tools/host/package_session.h"
#include "tools/host/result_text.h"
#include "tools/vusk/cli/command.h"
#include "tools/vusk/commands/name_filter.h"
#include "tools/vusk/commands/package_check.h"
#include "tools/vusk/commands/paths.h"
#include "tools/vusk/os/file_time.h"
#include "tools/vusk/os/files.h"
#include "tools/vusk/os/names.h"
#include "tools/vusk/os/system_error.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

PackageTime ReadPackageTime(const PackagePath& package) {
  PackageTime t;
  platform::FileStamp stamp = platform::GetFileStamp(package.Module.c_str());
  // Without a valid stamp the result keeps its defaults: Valid false and zero seconds.
  if (!stamp.valid) return t;
  t.Valid = true;
  t.Local = DateTime{stamp.year, stamp.month,  stamp.day,
                     stamp.hour, stamp.minute, stamp.second};
  t.UnixSeconds = stamp.unixTime;
  return t;
}

bool ResolvePackage(const std::string& userPath, PackagePath* out) {
  // User and Display are set before the conversion, which can fail, because the error lines below
  // already print Display.
  out->User = userPath;
  out->Display = ForDisplay(userPath);
  std::string reason;
  if (userPath == "-") {
    if (StdinAsPackage(&out->Module, &reason)) return true;
    ReportError(out->Display, {}, reason);
    return false;
  }
  if (ToModulePath(userPath, &out->Module, &reason)) return true;
  FailWithCode(out->Display, {}, E_EOPEN, reason);
  return false;
}

int FailToOpen(const PackagePath& package, int code) {
  return FailWithCode(package.Display, {}, code,
                      WhyNotReadable(package.Module));
}

int FailToOpen(const PackagePath& package,
               const host::PackageSession& session) {
  int code = session.OpenResult();
  const host::ModuleError& e = session.LastError();
  // An open that fails without a system error (a directory that ends early)
  // has no reason to add.
  if (code == E_BAD_ARCHIVE && e.Errno == 0 && e.LastError == 0) {
    return FailWithCode(package.Display, {}, code,
                        LargePackageRefusal(package.Module));
  }
  // E_EOPEN takes the other overload even when the session holds error numbers, so the reason
  // comes from looking at the file itself. The both-zero test would also match the bad-archive
  // case above, which therefore has to come first.
  if (code == E_EOPEN || (e.Errno == 0 && e.LastError == 0)) {
    return FailToOpen(package, code);
  }
  return FailWithCode(package.Display, {}, code,
                      ModuleReason(code, e.Errno, e.LastError));
}

int FailWithModule(const PackagePath& package, std::string_view name,
                   const host::PackageSession& session, int code) {
  const host::ModuleError& e = session.LastError();
  return FailWithCode(package.Display, name, code,
                      ModuleReason(code, e.Errno, e.LastError));
}

int NameCodePage(const std::string& moduleFile) {
  if (kWindowsNames) return SystemCodePage();
  int page = LoadSettingsBeside(moduleFile.c_str()).CodePage;
  // A negative setting selects the default, while 0 and above pass through: -1 gives
  // kDefaultCodePage, 1250 stays 1250.
  return page < 0 ? kDefaultCodePage : page;
}

// Call this after the walk, since the filter learns what a pattern selects from the names passed
// to Selects. The loop reports each unused pattern instead of stopping at the first.
int ReportUnused(const PackagePath& package, const NameFilter& filter) {
  int status = kExitOk;
  for (const NameFilter::UnusedPattern& p : filter.Unused()) {
    ReportError(package.Display, ForDisplay(p.Typed),
                p.Excluded ? "every entry it selects is excluded"
                           : "not in the package");
    status = kExitFailure;
  }
  return status;
}

// Callers check for failed == 0 themselves, as this reports a failure whatever the counts are.
int FailCount(const PackagePath& package, uint64_t failed, uint64_t tried) {
  return Fail(package.Display, {}, FailedCountText(failed, tried));
}

int FailMismatch(const PackagePath& package, const TrailerFacts& facts) {
  return Fail(package.Display, {},
              ChecksumMismatchText(facts.Trailer.Crc, facts.BodyCrc));
}

bool IsGeneratedScript(std::string_view name) {
  // Converted once, on the first call. The comparison is exact, so `name` must already use the
  // host's separators.
  static const std::string kListed = HostSeparators(kScriptName);
  return name == kListed;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return CountText(n, one, many);
}

std::string Hex(uint32_t v) { return HexText(v); }

}  // namespace vusk::cli
