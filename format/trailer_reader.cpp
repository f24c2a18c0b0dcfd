#include "format/trailer_reader.h"

#include <cerrno>

#include "format/crc32.h"

namespace vusk {

Status ReadTrailer(PackageStream& stream, bool checkBody, TrailerFacts* facts) {
  *facts = TrailerFacts{};
  constexpr auto kTrailerSize =
      static_cast<int64_t>(PackageTrailer::kEncodedLength);
  int64_t size = stream.Size();
  facts->FileSize = size;
  if (size < kTrailerSize) return Status::kTooShort;
  if (checkBody) {
    bool complete = true;
    errno = 0;
    facts->BodyCrc = ComputeBodyCrc(stream, &complete);
    facts->HasBodyCrc =
        complete && size <= static_cast<int64_t>(kMaxReachableOffset);
    if (!complete) {
      facts->BodyReadFailed = true;
      facts->BodyErrno = errno;
    }
  }
  unsigned char raw[PackageTrailer::kEncodedLength];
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
