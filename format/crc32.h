// CRC-32 with polynomial 0x04C11DB7, most significant bit first, initial
// value 0xFFFFFFFF and final complement ("123456789" -> 0xFC891918).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/package_stream.h"

namespace vusk {

// Checksum of `data` continued from `crc` (0 to start); chaining calls over
// consecutive pieces equals one call over their concatenation.
uint32_t Crc32Update(const void* data, size_t length, uint32_t crc);

// The 256-entry table method: the reference and portable path.
uint32_t Crc32UpdateTable(const void* data, size_t length, uint32_t crc);

// Checksum of the first size-20 bytes of the package, read in 16 KiB chunks
// from the start; the stream is back at its start afterwards. 0xFFFFFFFF when
// it cannot run (unknown size, under 20 bytes, no memory).
uint32_t ComputeBodyCrc(PackageStream& stream);

}  // namespace vusk
