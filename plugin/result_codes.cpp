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
  return E_BAD_ARCHIVE;
}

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

}  // namespace vusk
