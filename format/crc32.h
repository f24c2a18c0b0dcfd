// CRC-32 with polynomial 0x04C11DB7, most significant bit first, initial
// value 0xFFFFFFFF and final complement ("123456789" -> 0xFC891918).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/package_stream.h"

namespace vusk {

// Checksum of `data` continued from `crc` (0 to start); chaining calls over
// consecutive pieces equals one call over their concatenation. Runs the
// fastest path this CPU supports; every path gives the same result.
uint32_t Crc32Update(const void* data, size_t length, uint32_t crc);

// The 256-entry table method: the reference and portable path.
uint32_t Crc32UpdateTable(const void* data, size_t length, uint32_t crc);

// Portable slicing-by-16: sixteen table lookups per 16 bytes.
uint32_t Crc32UpdateSlicing(const void* data, size_t length, uint32_t crc);

// Slicing-by-16 over two halves of each 32 KiB at once, joined by one
// multiplication mod P: two independent chains of lookups, where one
// chain's latency bounds the plain path. The path of targets without
// carry-less multiplication (WebAssembly); portable, and the plain path's
// result everywhere.
uint32_t Crc32UpdateSlicingTwoLanes(const void* data, size_t length,
                                    uint32_t crc);

// Carry-less multiplication folding over 128-bit registers (PCLMULQDQ with
// SSSE3 and SSE4.1). Without them it runs the slicing path.
bool Crc32ClmulAvailable();
uint32_t Crc32UpdateClmul(const void* data, size_t length, uint32_t crc);

// The same folding over 256-bit registers (VPCLMULQDQ with AVX2); slicing
// without them.
bool Crc32Vpclmul256Available();
uint32_t Crc32UpdateVpclmul256(const void* data, size_t length, uint32_t crc);

// The same folding over 512-bit registers (VPCLMULQDQ with AVX-512F/BW/VL);
// slicing without them.
bool Crc32Vpclmul512Available();
uint32_t Crc32UpdateVpclmul512(const void* data, size_t length, uint32_t crc);

// Name of the path Crc32Update runs on this CPU ("table", "slicing-16",
// "slicing-16x2", "pclmul", "vpclmul-256", "vpclmul-512").
const char* Crc32PathName();

// The checksum of A followed by B from the checksums of each (both started
// from 0) and B's length.
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

// Checksum of the first size-20 bytes of the package, read by position in
// blocks of up to 1 MiB (a large body in two halves at once, the second on
// a thread of its own); the stream's cursor does not move. 0xFFFFFFFF when it
// cannot run (unknown size, under 20 bytes or above 2^31 - 1). `*complete`,
// when given, is false when a read stopped early: the result then covers only
// the blocks before it.
uint32_t ComputeBodyCrc(PackageStream& stream, bool* complete = nullptr);

}  // namespace vusk
