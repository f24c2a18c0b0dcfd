/*
 * Maps each Status to a fixed English phrase through one switch. The phrases are string literals,
 * so the pointer stays valid for the life of the program and the caller must not free it.
 */
#include "format/status.h"

namespace vusk {

const char* StatusReason(Status status) {
  switch (status) {
    case Status::kOk:
      return "success";
    case Status::kNoMemory:
      return "out of memory";
    case Status::kCannotOpen:
      return "cannot open the package";
    case Status::kTooShort:
      return "too short to be a VUSK package";
    case Status::kTrailerUnreadable:
      return "cannot read the trailer";
    case Status::kChecksumMismatch:
      return "body checksum mismatch";
    case Status::kUnknownFormat:
      return "not a VUSK package";
    case Status::kUnreachable:
      return "directory offset at or beyond 2 GiB";
    case Status::kDirectoryEnds:
      return "the directory ends early or holds an empty name";
    case Status::kBadRecord:
      return "a directory record holds a name that does not fit";
    case Status::kReadFailed:
      return "cannot read the package data";
    case Status::kCannotCreate:
      return "cannot create the destination file";
    case Status::kWriteFailed:
      return "cannot write the destination file";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn about an enumerator without a case.
  return "unknown error";
}

}  // namespace vusk
