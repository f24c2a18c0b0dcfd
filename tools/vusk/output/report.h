// The tool's error line on stderr, the one shape every failure takes:
//   vusk: [PACKAGE: ][ENTRY: ]MESSAGE[: REASON]
// PACKAGE is what the line is about (a package, a folder, a file of names,
// a command); parts left empty are left out.
#pragma once

#include <string>
#include <string_view>

namespace vusk::cli {

void ReportError(std::string_view package, std::string_view entry,
                 std::string_view message, std::string_view reason = {});
// The same, returning exit status 1.
int Fail(std::string_view package, std::string_view entry,
         std::string_view message, std::string_view reason = {});

// "MEANING[: REASON] (code N)" for a result code of the module, with the
// system's own reason when there is one.
std::string CodeText(int code, const std::string& reason);

// Reports a result code of the module and returns exit status 1.
int FailWithCode(std::string_view package, std::string_view entry, int code,
                 const std::string& reason = {});

// The reason for a module's result `code` from the system error its call
// left (errno; GetLastError() on Windows): the system's text, or the
// module's own causes in words (the package changed since it was opened, an
// entry offset beyond 2 GiB, a package that ends inside the entry). Empty
// for the codes that carry none, and when there is nothing to add.
std::string ModuleReason(int code, int errnoValue, unsigned long lastError);

// "cannot load the module FILE: REASON"; returns exit status 1.
int FailToLoad(const std::string& moduleFile, const std::string& reason);

}  // namespace vusk::cli
