// Variable-length signed 32-bit integer of the package directory (1 to 5
// bytes). A byte past the end of the file counts as 0xFF.
#pragma once

#include <cstdint>

#include "format/package_stream.h"

namespace vusk {

// `next` yields the next byte or -1 past the end.
template <typename NextByte>
int32_t DecodePackedInt(NextByte&& next) {
  auto byte = [&]() -> uint32_t {
    int b = next();
    return b < 0 ? 0xFFu : static_cast<uint32_t>(b);
  };
  uint32_t b0 = byte();
  uint32_t magnitude = b0 & 0x3Fu;
  if (b0 & 0x40u) {
    uint32_t b1 = byte();
    magnitude |= (b1 & 0x7Fu) << 6;
    if (b1 & 0x80u) {
      uint32_t b2 = byte();
      magnitude |= (b2 & 0x7Fu) << 13;
      if (b2 & 0x80u) {
        uint32_t b3 = byte();
        magnitude |= (b3 & 0x7Fu) << 20;
        // Only the low 5 bits of the last byte survive the 32-bit shift.
        if (b3 & 0x80u) magnitude |= byte() << 27;
      }
    }
  }
  // Two's-complement negation in unsigned arithmetic, so the most negative
  // magnitude cannot overflow.
  uint32_t result = (b0 & 0x80u) ? 0u - magnitude : magnitude;
  return static_cast<int32_t>(result);
}

inline int32_t ReadPackedInt(PackageStream& stream) {
  return DecodePackedInt([&] { return stream.ReadByte(); });
}

// Encoder for tools and tests: the shortest form of `value`.
inline int EncodePackedInt(int32_t value, unsigned char out[5]) {
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                 : static_cast<uint32_t>(value);
  unsigned char b0 = static_cast<unsigned char>(magnitude & 0x3Fu);
  if (value < 0) b0 |= 0x80u;
  magnitude >>= 6;
  int n = 0;
  if (magnitude == 0) {
    out[n++] = b0;
    return n;
  }
  out[n++] = static_cast<unsigned char>(b0 | 0x40u);
  for (int i = 1; i < 4; ++i) {
    unsigned char b = static_cast<unsigned char>(magnitude & 0x7Fu);
    magnitude >>= 7;
    if (magnitude == 0) {
      out[n++] = b;
      return n;
    }
    out[n++] = static_cast<unsigned char>(b | 0x80u);
  }
  out[n++] = static_cast<unsigned char>(magnitude);
  return n;
}

}  // namespace vusk
