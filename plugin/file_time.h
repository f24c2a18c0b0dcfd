// Date and time packing of the Windows host's FileTime field.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vusk {

// Bits 25-31 year-1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute,
// 0-4 second/2. A time that cannot be read, or a year outside 1980..2107,
// reports the nearest representable date.
inline uint32_t PackDosTime(const platform::FileStamp& t) {
  if (!t.valid || t.year < 1980) return (1u << 21) | (1u << 16);
  uint32_t year = t.year > 2107 ? 127u : t.year - 1980u;
  return (year << 25) | (static_cast<uint32_t>(t.month & 0x0F) << 21) |
         (static_cast<uint32_t>(t.day & 0x1F) << 16) |
         (static_cast<uint32_t>(t.hour & 0x1F) << 11) |
         (static_cast<uint32_t>(t.minute & 0x3F) << 5) |
         static_cast<uint32_t>((t.second / 2) & 0x1F);
}

}  // namespace vusk
