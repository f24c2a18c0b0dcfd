#include "tools/host/result_text.h"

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
  if (cause == SystemCause::kOverflow && code == E_EREAD) {
    return "entry offset at or beyond 2 GiB";
  }
  if (cause != SystemCause::kNone) return std::string(systemText);
  return code == E_EREAD ? "the package ends inside the entry" : "";
}

std::string LargePackageRefusal(uint64_t fileSize, uint32_t dirOffset,
                                bool directoryReadable) {
  if (fileSize <= kMaxReachableOffset) return {};
  if (dirOffset > kMaxReachableOffset) {
    return "directory offset at or beyond 2 GiB";
  }
  if (!directoryReadable) return {};
  return "with CRC=1 the module refuses packages of 2 GiB or more";
}

}  // namespace vusk
