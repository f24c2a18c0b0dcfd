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

}  // namespace vusk
