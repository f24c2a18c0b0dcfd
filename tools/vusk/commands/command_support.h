// Pieces the commands share: the package path in its three forms, open
// failures with the system's reason, the mark of the generated script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/vusk/os/file_time.h"

namespace vusk {
struct TrailerFacts;
}
namespace vusk::host {
class PackageSession;
}

namespace vusk::cli {

class NameFilter;

struct PackagePath {
  std::string User;     // as typed
  std::string Module;   // as handed to the module
  std::string Display;  // for error lines
};

// The package file's own last-write time, which the module reports for
// every entry. Read from the file itself it also holds the dates that the
// host's time field cannot (before 1970 or after 2106 on Linux, outside
// 1980-2107 on Windows). `Valid` is false when the file has none to read
// (standard input, say); the field's time is then all there is.
struct PackageTime {
  bool Valid = false;
  DateTime Local;
  int64_t UnixSeconds = 0;
};
PackageTime ReadPackageTime(const PackagePath& package);

// False when the path cannot be handed to the module; the failure is then
// reported as the module's "cannot open" with the reason.
bool ResolvePackage(const std::string& userPath, PackagePath* out);

// Reports a failed OpenArchive, adding the system's reason when the file
// cannot be read at all. Returns exit status 1.
int FailToOpen(const PackagePath& package, int code);
// The same with the system's reason the module left, for 13, 18 and 19.
int FailToOpen(const PackagePath& package, const host::PackageSession& session);

// Reports a failed ReadHeader or ProcessFile of `session` with the reason
// its call left. Returns exit status 1.
int FailWithModule(const PackagePath& package, std::string_view name,
                   const host::PackageSession& session, int code);

// Reports each NAME that selected nothing; exit status 1 when there is one.
int ReportUnused(const PackagePath& package, const NameFilter& filter);
// "N of M entries failed", the closing line of extract and test; returns 1.
int FailCount(const PackagePath& package, uint64_t failed, uint64_t tried);
// The body checksum that does not match the trailer's; returns 1.
int FailMismatch(const PackagePath& package, const TrailerFacts& facts);

// True for the script entry the module generates, by its name as the host
// lists it (a stored entry of that name is generated too).
bool IsGeneratedScript(std::string_view name);

// The code page that names are read in: vusk.cfg's [Settings] CodePage
// beside the module on Linux (default 1252); the ANSI code page on Windows.
int NameCodePage(const std::string& moduleFile);

// "1 entry" / "3 entries", "1 byte" / "3 bytes".
std::string Count(uint64_t n, const char* one, const char* many);

// A checksum as the tool prints it: "0x1A2B3C4D".
std::string Hex(uint32_t v);

}  // namespace vusk::cli
