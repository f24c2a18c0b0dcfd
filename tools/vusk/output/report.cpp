/*
 * Writes a failure as one line on stderr, and keeps a copy in g_kept once KeepErrorLines has been
 * called. The Fail functions put their message together, pass it through ReportError and return 1,
 * so a command can return their result directly. Stdout is flushed before the line, so the two
 * streams come out in order on a shared terminal.
 */
#include "tools/vusk/output/report.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "tools/host/result_text.h"
#include "tools/vusk/os/names.h"
#include "tools/vusk/os/system_error.h"
#include "tools/vusk/output/output.h"
#include "tools/vusk/output/progress.h"

namespace vusk::cli {

namespace {

bool g_keep = false;
std::string g_kept;

}  // namespace

void KeepErrorLines() { g_keep = true; }
const std::string& KeptErrorLines() { return g_kept; }

void ReportError(std::string_view package, std::string_view entry,
                 std::string_view message, std::string_view reason) {
  // What stdout holds goes first; a failure of it is reported at the end.
  if (std::fflush(stdout) != 0) NoteStdoutError(errno);
  ErrorLineGuard guard;
  // Declared after the guard and so destroyed before it, while the bar is still held back.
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
  // The kept copy has the names and texts as given, without the display replacements made for
  // stderr.
  if (g_keep) {
    g_kept += "vusk: ";
    for (std::string_view part : {package, entry}) {
      if (!part.empty()) (g_kept += part) += ": ";
    }
    g_kept += message;
    if (!reason.empty()) (g_kept += ": ") += reason;
    g_kept += '\n';
  }
}

int Fail(std::string_view package, std::string_view entry,
         std::string_view message, std::string_view reason) {
  ReportError(package, entry, message, reason);
  return 1;
}

int FailWithCode(std::string_view package, std::string_view entry, int code,
                 const std::string& reason) {
  return Fail(package, entry, CodeText(code, reason));
}

std::string ModuleReason(int code, int errnoValue, unsigned long lastError) {
  SystemCause cause = CauseOf(errnoValue, lastError);
  // System text is looked up for kOther alone; any other cause is passed on with an empty string.
  return vusk::ModuleReason(code, cause,
                            cause == SystemCause::kOther
                                ? SystemReason(errnoValue, lastError)
                                : std::string());
}

int FailToLoad(const std::string& moduleFile, const std::string& reason) {
  return Fail({}, {}, "cannot load the module " + ForDisplay(moduleFile),
              reason);
}

}  // namespace vusk::cli
