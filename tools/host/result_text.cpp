/*
 * Turns a module's result code, and the facts a host has gathered about a failure, into the words
 * shown to a person. DescribeResult gives the bare meaning, ModuleReason or LargePackageRefusal
 * can supply a reason, and CodeText joins the two with the number. Nothing here prints or keeps
 * state, and an empty reason means that there is nothing to add.
 */
#include "tools/host/result_text.h"

#include <cstdio>

#include "format/layout.h"
#include "plugin/result_codes.h"

namespace vusk {

const char* DescribeResult(int code) {
  switch (code) {
    case kOk:
      return "success";
    case E_END_ARCHIVE:
      return "no more entries";
    case E_NO_MEMORY:
      return "out of memory";
    case E_BAD_DATA:
      return "too short to be a VUSK package";
    case E_BAD_ARCHIVE:
      return "damaged package (directory or checksum)";
    case E_UNKNOWN_FORMAT:
      return "not a VUSK package";
    case E_EOPEN:
      return "cannot open the package";
    case E_EREAD:
      return "cannot read the package data";
    case E_EWRITE:
      return "cannot write the destination file";
    default:
      return "unknown error";
  }
}

// The header's extern declaration gives this const array external linkage; on its own it would be
// local to this file.
const char kNoTrailerReason[] = "no trailer at its end; it may be cut short";

std::string CodeText(int code, std::string_view reason) {
  std::string text = DescribeResult(code);
  if (reason.empty() && code == E_UNKNOWN_FORMAT) reason = kNoTrailerReason;
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text + " (code " + std::to_string(code) + ")";
}

std::string ModuleReason(int code, SystemCause cause,
                         std::string_view systemText) {
  // The codes after which the module leaves the failing call's system error.
  if (code != E_BAD_ARCHIVE && code != E_EREAD && code != E_EWRITE) return {};
  if (cause == SystemCause::kChanged) {
    return "the package changed since it was opened";
  }
  // Only a read can blame the entry's offset; for the other two codes an overflow falls through to
  // the system's own words.
  if (cause == SystemCause::kOverflow && code == E_EREAD) {
    return "entry offset at or beyond 2 GiB";
  }
  if (cause != SystemCause::kNone) return std::string(systemText);
  return code == E_EREAD ? "the package ends inside the entry" : "";
}

std::string LargePackageRefusal(uint64_t fileSize, uint32_t dirOffset,
                                bool directoryReadable) {
  if (fileSize <= kMaxReachableOffset) return {};
  // Tested before the directory's readability, since an offset out of reach is the cause whether
  // or not the directory could be read.
  if (dirOffset > kMaxReachableOffset) {
    return "directory offset at or beyond 2 GiB";
  }
  if (!directoryReadable) return {};
  return "with CRC=1 the module refuses packages of 2 GiB or more";
}

std::string CountText(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string HexText(uint32_t v) {
  // The prefix, eight digits and the terminator take 11 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", v);
  return text;
}

std::string ChecksumMismatchText(uint32_t stored, uint32_t body) {
  return "body checksum mismatch: the trailer stores " + HexText(stored) +
         ", the body has " + HexText(body);
}

std::string UncheckedBodyText(std::string_view reason) {
  std::string text = "cannot check the body checksum";
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

std::string FailedCountText(uint64_t failed, uint64_t tried) {
  // The noun follows the number tried, not the number failed: "1 of 3 entries failed", but "1 of 1
  // entry failed".
  return std::to_string(failed) + " of " +
         CountText(tried, "entry", "entries") + " failed";
}

std::string TestPassedText(uint64_t tried) {
  return "checksum OK, " + CountText(tried, "entry", "entries") + " read";
}

const char kFolderClashReason[] =
    "left out: the package also has a folder of this name";

}  // namespace vusk
