// Reading and checking the trailer: the one place that decides whether a
// file is a package, for the module and the tools alike.
#pragma once

#include <cstdint>

#include "format/layout.h"
#include "format/package_stream.h"
#include "format/status.h"

namespace vusk {

// What ReadTrailer found, filled as far as it got, also on failure.
struct TrailerFacts {
  int64_t FileSize = -1;  // -1 when the system cannot tell
  bool HasTrailer = false;
  PackageTrailer Trailer{};
  // Computed when asked for. Only a file of up to 2^31 - 1 bytes, the
  // positions a package can use, has its body checksummed: for a larger one
  // BodyCrc is 0xFFFFFFFF, as the module compares it, and HasBodyCrc false.
  bool HasBodyCrc = false;
  uint32_t BodyCrc = 0;
  // A read of the body failed or came back short: BodyCrc covers only what
  // came, HasBodyCrc is false, and BodyErrno is the system's error (0 for a
  // file that ended early).
  bool BodyReadFailed = false;
  int BodyErrno = 0;

  bool IsPackage() const {
    return HasTrailer && Trailer.Magic == kPackageMagic;
  }
  bool ChecksumMatches() const {
    return HasBodyCrc && HasTrailer && BodyCrc == Trailer.Crc;
  }
};

// Reads the trailer at the end of `stream` and checks, in the order that
// decides the outcome for a file failing several checks: the size
// (kTooShort), the trailer's read (kTrailerUnreadable), the body checksum
// when `checkBody` (kChecksumMismatch), then the magic (kUnknownFormat). So
// a wrong checksum outranks a wrong magic. The stream's cursor does not move.
Status ReadTrailer(PackageStream& stream, bool checkBody, TrailerFacts* facts);

// Sets the body checksum's facts, as ReadTrailer with `checkBody` does,
// from `crc` over the body (complete, or cut short by system error `error`),
// for a reader that made its own pass over the body (the web viewer's
// check, which shares it with the entries' reads).
void SetBodyChecksum(TrailerFacts* facts, uint32_t crc, bool complete,
                     int error);

}  // namespace vusk
