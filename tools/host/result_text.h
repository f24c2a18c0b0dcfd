// What a host tells a person about a result code of the module: the tool's
// words, shared by the command-line host and the web viewer so that both
// give a failure the same reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system_cause.h"

namespace vusk {

// Short meaning of a code, for the command-line host.
const char* DescribeResult(int code);

// "MEANING[: REASON] (code N)" for a result code of the module. "Not a
// VUSK package" (14) without a reason says what else it may be: a package
// has no header, so one whose end is lost (a download cut short) looks
// like any other file.
std::string CodeText(int code, std::string_view reason);
extern const char kNoTrailerReason[];

// The reason for a module's result `code` from the cause of the system
// error its call left, with `systemText` the system's words for it (used
// for kOther): the module's own causes in words (the package changed since
// it was opened, an entry offset beyond 2 GiB, a package that ends inside
// the entry) or the system's. Empty for the codes that carry none, and when
// there is nothing to add.
std::string ModuleReason(int code, SystemCause cause,
                         std::string_view systemText);

// Why the module refuses a package of 2 GiB or more with 13 when a limit
// and not damage is the cause: its directory offset lies beyond where the
// signed 32-bit seek reaches, or (its directory readable) the checksum
// test, which takes the size as a signed 32-bit number. Empty otherwise.
std::string LargePackageRefusal(uint64_t fileSize, uint32_t dirOffset,
                                bool directoryReadable);

// "3 entries", "1 entry".
std::string CountText(uint64_t n, const char* one, const char* many);
// "0x0000ABCD".
std::string HexText(uint32_t v);

// The lines of a test run (vusk test, the web viewer's Check), without the
// package's name before them.
std::string ChecksumMismatchText(uint32_t stored, uint32_t body);
// The body checksum could not be read; `reason` may be empty.
std::string UncheckedBodyText(std::string_view reason);
std::string FailedCountText(uint64_t failed, uint64_t tried);
std::string TestPassedText(uint64_t tried);

// Why an extraction (or a zip of the entries) leaves out a file that has a
// folder of the same name beside it: the folder wins.
extern const char kFolderClashReason[];

}  // namespace vusk
