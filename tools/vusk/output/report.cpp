#include "tools/vusk/output/report.h"

#include <cerrno>
#include <cstdio>

#include "plugin/result_codes.h"
#include "tools/host/result_text.h"
#include "tools/vusk/os/os.h"
#include "tools/vusk/output/output.h"
#include "tools/vusk/output/progress.h"

namespace vusk::cli {

namespace {

// The codes after which the module leaves the failing call's system error.
bool CarriesSystemReason(int code) {
  return code == E_BAD_ARCHIVE || code == E_EREAD || code == E_EWRITE;
}

}  // namespace

void ReportError(std::string_view package, std::string_view entry,
                 std::string_view message, std::string_view reason) {
  // What stdout holds goes first; a failure of it is reported at the end.
  if (std::fflush(stdout) != 0) NoteStdoutError(errno);
  ErrorLineGuard guard;
  OutBuffer err(stderr);
  err.Append("vusk: ");
  for (std::string_view part : {package, entry}) {
    if (part.empty()) continue;
    AppendDisplayName(&err, part);
    err.Append(": ");
  }
  AppendDisplayName(&err, message);
  if (!reason.empty()) {
    err.Append(": ");
    AppendDisplayName(&err, reason);
  }
  err.Append('\n');
}

int Fail(std::string_view package, std::string_view entry,
         std::string_view message, std::string_view reason) {
  ReportError(package, entry, message, reason);
  return 1;
}

std::string CodeText(int code, const std::string& reason) {
  std::string text = DescribeResult(code);
  if (!reason.empty()) text += ": " + reason;
  return text + " (code " + std::to_string(code) + ")";
}

int FailWithCode(std::string_view package, std::string_view entry, int code,
                 const std::string& reason) {
  return Fail(package, entry, CodeText(code, reason));
}

std::string ModuleReason(int code, int errnoValue, unsigned long lastError) {
  if (!CarriesSystemReason(code)) return {};
  SystemCause cause = CauseOf(errnoValue, lastError);
  if (cause == SystemCause::kChanged) {
    return "the package changed since it was opened";
  }
  if (cause == SystemCause::kOverflow && code == E_EREAD) {
    return "entry offset at or beyond 2 GiB";
  }
  if (cause != SystemCause::kNone) return SystemReason(errnoValue, lastError);
  return code == E_EREAD ? "the package ends inside the entry" : "";
}

int FailToLoad(const std::string& moduleFile, const std::string& reason) {
  return Fail({}, {}, "cannot load the module " + ForDisplay(moduleFile),
              reason);
}

}  // namespace vusk::cli
