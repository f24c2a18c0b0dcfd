/*
 * Builds the error line that a command puts on stderr. FailWithCode has CodeText turn a result
 * code into words, and ReportFailure writes the line after flushing stdout.
 */
#include "tools/vusk/report.h"

#include <cerrno>
#include <cstdio>

#include "plugin/result_codes.h"
#include "tools/host/result_text.h"
#include "tools/vusk/output.h"
#include "tools/vusk/progress.h"

namespace vusk::cli {

void ReportFailure(std::string_view package, std::string_view name,
                   std::string_view what) {
  // What stdout holds goes first; a failure of it is reported at the end.
  if (std::fflush(stdout) != 0) NoteStdoutError(errno);
  ErrorLineGuard guard;
  OutBuffer err(stderr);
  err.Append("vusk: ");
  AppendDisplayName(&err, package);
  err.Append(": ");
  if (!name.empty()) {
    AppendDisplayName(&err, name);
    err.Append(": ");
  }
  AppendDisplayName(&err, what);
  err.Append('\n');
}

// With code 16 and the reason "disk full" the description is followed by ": disk full (code 16)";
// an empty reason drops its colon as well.
std::string CodeText(int code, const std::string& reason) {
  std::string text = DescribeResult(code);
  if (!reason.empty()) text += ": " + reason;
  return text + " (code " + std::to_string(code) + ")";
}

int FailWithCode(std::string_view package, std::string_view name, int code,
                 const std::string& reason) {
  ReportFailure(package, name, CodeText(code, reason));
  return 1;
}

}  // namespace vusk::cli
