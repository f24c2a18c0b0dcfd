#include "format/crc32.h"

#include <array>
#include <memory>
#include <new>

namespace vusk {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) {
      r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : (r << 1);
    }
    t[i] = r;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == kPolynomial);

}  // namespace

uint32_t Crc32UpdateTable(const void* data, size_t length, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t r = ~crc;
  for (size_t i = 0; i < length; ++i) {
    r = kTable[(r >> 24) ^ p[i]] ^ (r << 8);
  }
  return ~r;
}

uint32_t Crc32Update(const void* data, size_t length, uint32_t crc) {
  return Crc32UpdateTable(data, length, crc);
}

uint32_t ComputeBodyCrc(PackageStream& stream) {
  constexpr size_t kChunk = 0x4000;
  int64_t start = stream.Tell();
  int64_t size = stream.Size();
  // The size is taken as a signed 32-bit number.
  if (size < 20 || size > 0x7FFFFFFF) return 0xFFFFFFFFu;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow)
                                              unsigned char[kChunk]);
  if (!buffer) return 0xFFFFFFFFu;
  int64_t remaining = size - 20;
  uint32_t crc = 0;
  while (remaining != 0) {
    size_t chunk = remaining < static_cast<int64_t>(kChunk)
                       ? static_cast<size_t>(remaining)
                       : kChunk;
    if (stream.Read(buffer.get(), chunk) != chunk) break;
    crc = Crc32Update(buffer.get(), chunk, crc);
    remaining -= static_cast<int64_t>(chunk);
  }
  stream.Seek(start);
  return crc;
}

}  // namespace vusk
