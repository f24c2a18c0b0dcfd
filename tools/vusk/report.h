// Error lines on stderr. Each is one line naming the package and the reason:
// "vusk: PACKAGE: [NAME: ]WHAT".
#pragma once

#include <string>
#include <string_view>

namespace vusk::cli {

void ReportFailure(std::string_view package, std::string_view name,
                   std::string_view what);

// "MEANING[: REASON] (code N)" for a result code of the module, with the
// system's own reason when there is one.
std::string CodeText(int code, const std::string& reason);

// Reports and returns exit status 1.
int FailWithCode(std::string_view package, std::string_view name, int code,
                 const std::string& reason = {});

}  // namespace vusk::cli
