/*
 * Folds the core's statuses into fewer host codes, so a checksum mismatch and a bad record look
 * alike to the host.
 */
#include "plugin/result_codes.h"

namespace vusk {

ResultCode HostResult(Status status) {
  switch (status) {
    case Status::kOk:
      return kOk;
    case Status::kNoMemory:
      return E_NO_MEMORY;
    case Status::kCannotOpen:
      return E_EOPEN;
    case Status::kTooShort:
      return E_BAD_DATA;
    case Status::kChecksumMismatch:
    case Status::kUnreachable:
    case Status::kBadRecord:
      return E_BAD_ARCHIVE;
    case Status::kUnknownFormat:
      return E_UNKNOWN_FORMAT;
    case Status::kTrailerUnreadable:
    case Status::kDirectoryEnds:
    case Status::kReadFailed:
      return E_EREAD;
    case Status::kCannotCreate:
    case Status::kWriteFailed:
      return E_EWRITE;
  }
  // Reached only by a value that no case names, which thus counts as failure, never as kOk.
  return E_BAD_ARCHIVE;
}

}  // namespace vusk
