/*
 * Fills a TrailerFacts in stages (size, optional body checksum, decoded trailer) and returns a
 * Status for the first check that fails. Facts gathered before a failure stay set for the caller.
 */
#include "format/trailer_reader.h"

#include <cerrno>

#include "format/crc32.h"

namespace vusk {

void SetBodyChecksum(TrailerFacts* facts, uint32_t crc, bool complete,
                     int error) {
  facts->BodyCrc = crc;
  facts->HasBodyCrc =
      complete && facts->FileSize <= static_cast<int64_t>(kMaxReachableOffset);
  facts->BodyReadFailed = !complete;
  facts->BodyErrno = complete ? 0 : error;
}

Status ReadTrailer(PackageStream& stream, bool checkBody, TrailerFacts* facts) {
  *facts = TrailerFacts{};
  constexpr auto kTrailerSize =
      static_cast<int64_t>(PackageTrailer::kEncodedLength);
  int64_t size = stream.Size();
  facts->FileSize = size;
  if (size < kTrailerSize) return Status::kTooShort;
  if (checkBody) {
    bool complete = true;
    // Cleared so that a body that merely ends early reports 0, not an error left by an earlier
    // call.
    errno = 0;
    uint32_t crc = ComputeBodyCrc(stream, &complete);
    SetBodyChecksum(facts, crc, complete, errno);
  }
  unsigned char raw[PackageTrailer::kEncodedLength];
  // The offset cannot be negative, because files shorter than a trailer have already returned.
  if (stream.ReadAt(size - kTrailerSize, raw, sizeof(raw)) != sizeof(raw)) {
    return Status::kTrailerUnreadable;
  }
  facts->Trailer = PackageTrailer::DecodeFrom(raw);
  facts->HasTrailer = true;
  if (checkBody && facts->BodyCrc != facts->Trailer.Crc) {
    return Status::kChecksumMismatch;
  }
  if (facts->Trailer.Magic != kPackageMagic) return Status::kUnknownFormat;
  return Status::kOk;
}

}  // namespace vusk
