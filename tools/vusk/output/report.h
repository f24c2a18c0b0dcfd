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

// Reports a result code of the module and returns exit status 1.
int FailWithCode(std::string_view package, std::string_view entry, int code,
                 const std::string& reason = {});

// vusk::ModuleReason for the system error a module's call left (errno;
// GetLastError() on Windows).
std::string ModuleReason(int code, int errnoValue, unsigned long lastError);

// "cannot load the module FILE: REASON"; returns exit status 1.
int FailToLoad(const std::string& moduleFile, const std::string& reason);

// From now on every error line is kept as well, for a command the desktop
// runs to show (desktop_notice.h); the lines so far, each with its '\n'.
void KeepErrorLines();
const std::string& KeptErrorLines();

}  // namespace vusk::cli
