// The outcome of every step below the host interface, with a distinct value
// for each reason a step fails. The plug-in maps it to the host's codes in
// one place; the tools print its reason.
#pragma once

#include <cstdint>

namespace vusk {

enum class Status : uint8_t {
  kOk,
  kNoMemory,
  kCannotOpen,         // not a regular file that can be opened for reading
  kTooShort,           // fewer bytes than a trailer
  kTrailerUnreadable,  // the trailer's bytes could not be read
  kChecksumMismatch,   // the body does not have the trailer's checksum
  kUnknownFormat,      // the trailer's magic is not the package magic
  kUnreachable,        // the directory offset cannot be reached
  kDirectoryEnds,      // the directory ends inside a record, or a name is empty
  kBadRecord,          // a name that does not fit an entry, or lacks its zero
  kReadFailed,         // an entry's bytes could not all be read
  kCannotCreate,       // a destination file could not be created
  kWriteFailed,        // a destination file could not be fully written
};

// One line saying what went wrong, for a person.
const char* StatusReason(Status status);

}  // namespace vusk
