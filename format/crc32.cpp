#include "format/crc32.h"

#include <array>
#if !defined(__EMSCRIPTEN__)
#include <thread>
#endif

#include "platform/aligned_buffer.h"
#include "platform/platform.h"

namespace vusk {

namespace {

// Reads of the body checksum past the stream's buffer: what a plain reader
// of the file would take.
constexpr size_t kCrcBlock = 1024 * 1024;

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

// kSlices[k][b]: the register after byte b followed by k zero bytes, from a
// zero register. Sixteen bytes then cost sixteen independent lookups.
constexpr int kSliceCount = 16;
using SliceTables = std::array<std::array<uint32_t, 256>, kSliceCount>;

constexpr SliceTables MakeSlices() {
  SliceTables s{};
  s[0] = kTable;
  for (int k = 1; k < kSliceCount; ++k) {
    for (int b = 0; b < 256; ++b) {
      uint32_t prev = s[k - 1][b];
      s[k][b] = (prev << 8) ^ kTable[prev >> 24];
    }
  }
  return s;
}

constexpr SliceTables kSlices = MakeSlices();

inline uint32_t LoadBe32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The register after the 16 bytes at `p`.
inline uint32_t SliceBlock(uint32_t r, const unsigned char* p) {
  // The register lines up with the first four bytes of the block.
  uint32_t w = r ^ LoadBe32(p);
  return kSlices[15][w >> 24] ^ kSlices[14][(w >> 16) & 0xFF] ^
         kSlices[13][(w >> 8) & 0xFF] ^ kSlices[12][w & 0xFF] ^
         kSlices[11][p[4]] ^ kSlices[10][p[5]] ^ kSlices[9][p[6]] ^
         kSlices[8][p[7]] ^ kSlices[7][p[8]] ^ kSlices[6][p[9]] ^
         kSlices[5][p[10]] ^ kSlices[4][p[11]] ^ kSlices[3][p[12]] ^
         kSlices[2][p[13]] ^ kSlices[1][p[14]] ^ kSlices[0][p[15]];
}

// a * b mod P, both of degree below 32, the highest bit the highest power.
constexpr uint32_t MulMod(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (int i = 31; i >= 0; --i) {
    r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : (r << 1);
    if ((b >> i) & 1) r ^= a;
  }
  return r;
}

// x^n mod P.
constexpr uint32_t XPowMod(uint64_t n) {
  uint32_t r = 1;
  uint32_t square = 2;  // x
  for (; n != 0; n >>= 1) {
    if (n & 1) r = MulMod(r, square);
    square = MulMod(square, square);
  }
  return r;
}
static_assert(XPowMod(32) == kPolynomial);

// The two lanes' width: the register of the first moves past the second by
// a multiplication with x^(8 * kLane).
constexpr size_t kLane = 16 * 1024;
constexpr uint32_t kLaneShift = XPowMod(8 * kLane);

using UpdateFn = uint32_t (*)(const void*, size_t, uint32_t);

UpdateFn SelectPath(const char** name) {
  if (Crc32Vpclmul512Available()) {
    *name = "vpclmul-512";
    return Crc32UpdateVpclmul512;
  }
  if (Crc32Vpclmul256Available()) {
    *name = "vpclmul-256";
    return Crc32UpdateVpclmul256;
  }
  if (Crc32ClmulAvailable()) {
    *name = "pclmul";
    return Crc32UpdateClmul;
  }
#if defined(__wasm__)
  // No carry-less multiplication there; two chains of lookups beat one.
  *name = "slicing-16x2";
  return Crc32UpdateSlicingTwoLanes;
#else
  *name = "slicing-16";
  return Crc32UpdateSlicing;
#endif
}

struct Selected {
  const char* name = nullptr;
  UpdateFn fn = SelectPath(&name);
};

const Selected& Best() {
  static const Selected selected;
  return selected;
}

}  // namespace

uint32_t Crc32UpdateTable(const void* data, size_t length, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t r = ~crc;
  for (size_t i = 0; i < length; ++i) {
    r = kTable[(r >> 24) ^ p[i]] ^ (r << 8);
  }
  return ~r;
}

uint32_t Crc32UpdateSlicing(const void* data, size_t length, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t r = ~crc;
  while (length >= 16) {
    r = SliceBlock(r, p);
    p += 16;
    length -= 16;
  }
  for (size_t i = 0; i < length; ++i) {
    r = kTable[(r >> 24) ^ p[i]] ^ (r << 8);
  }
  return ~r;
}

uint32_t Crc32UpdateSlicingTwoLanes(const void* data, size_t length,
                                    uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t r = ~crc;
  for (; length >= 2 * kLane; length -= 2 * kLane, p += 2 * kLane) {
    // The second half runs from a zero register; by linearity the whole
    // is the first half's register moved past it, plus that.
    const unsigned char* q = p + kLane;
    uint32_t b = 0;
    for (size_t i = 0; i < kLane; i += 16) {
      r = SliceBlock(r, p + i);
      b = SliceBlock(b, q + i);
    }
    r = MulMod(r, kLaneShift) ^ b;
  }
  return Crc32UpdateSlicing(p, length, ~r);
}

uint32_t Crc32Update(const void* data, size_t length, uint32_t crc) {
  return Best().fn(data, length, crc);
}

const char* Crc32PathName() { return Best().name; }

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength) {
  // The first's register moved past the second's bytes, plus the second's.
  return MulMod(first, XPowMod(8 * secondLength)) ^ second;
}

namespace {

// The checksum of `n` bytes from `offset` through the stream; `*whole`
// false when a read stopped early.
uint32_t CrcThroughStream(PackageStream& stream, int64_t offset, int64_t n,
                          bool* whole) {
  *whole = true;
  int64_t remaining = n;
  uint32_t crc = 0;
  // A range of a buffer or more is read straight into a buffer of its own
  // in large blocks: a quarter of the system calls, and nothing copied out
  // of the stream's buffer. A smaller one is checked where it lies in that.
  platform::AlignedBuffer own;
  if (remaining >= static_cast<int64_t>(PackageStream::kBufferSize)) {
    own = platform::AlignedBuffer(remaining < static_cast<int64_t>(kCrcBlock)
                                      ? static_cast<size_t>(remaining)
                                      : kCrcBlock);
  }
  size_t ownSize = own.Size();
  while (remaining != 0) {
    size_t chunk = 0;
    size_t got = 0;
    const unsigned char* p = nullptr;
    if (remaining >= static_cast<int64_t>(PackageStream::kBufferSize) &&
        ownSize != 0) {
      chunk = remaining < static_cast<int64_t>(ownSize)
                  ? static_cast<size_t>(remaining)
                  : ownSize;
      got = stream.ReadAt(offset, own.Data(), chunk);
      p = own.Data();
    } else {
      chunk = remaining < static_cast<int64_t>(PackageStream::kBufferSize)
                  ? static_cast<size_t>(remaining)
                  : PackageStream::kBufferSize;
      p = stream.ViewAt(offset, chunk, &got);
    }
    // A read that stops early leaves the checksum of the blocks before it.
    if (got != chunk) {
      *whole = false;
      break;
    }
    crc = Crc32Update(p, chunk, crc);
    offset += static_cast<int64_t>(chunk);
    remaining -= static_cast<int64_t>(chunk);
  }
  return crc;
}

#if !defined(__EMSCRIPTEN__)

struct BodyHalf {
  uint32_t crc = 0;
  int64_t done = 0;
  bool whole = true;
  platform::SystemError error{};
};

// The second half, on a thread of its own, through a reader of its own.
void CrcThroughReader(platform::PositionalReader* reader, int64_t offset,
                      int64_t n, BodyHalf* half) {
  platform::AlignedBuffer buffer(kCrcBlock);
  if (!buffer) {
    half->whole = false;
    half->error = platform::SaveSystemError();
    return;
  }
  while (half->done < n) {
    int64_t left = n - half->done;
    size_t chunk = left < static_cast<int64_t>(kCrcBlock)
                       ? static_cast<size_t>(left)
                       : kCrcBlock;
    size_t got = platform::ReadAtPosition(reader, offset + half->done,
                                          buffer.Data(), chunk);
    if (got != chunk) {
      half->whole = false;
      half->error = platform::SaveSystemError();
      return;
    }
    half->crc = Crc32Update(buffer.Data(), chunk, half->crc);
    half->done += static_cast<int64_t>(chunk);
  }
}

// The body's checksum in two halves at once; false when no second thread
// or reader could be had, and the caller reads alone.
bool CrcInHalves(PackageStream& stream, int64_t body, uint32_t* crc,
                 bool* complete) {
  if (std::thread::hardware_concurrency() == 1) return false;
  platform::PositionalReader* reader = stream.OpenPositionalReader();
  if (reader == nullptr) return false;
  int64_t split = body / 2 / static_cast<int64_t>(kCrcBlock) *
                  static_cast<int64_t>(kCrcBlock);
  BodyHalf second;
  std::thread worker;
  try {
    worker =
        std::thread(CrcThroughReader, reader, split, body - split, &second);
  } catch (...) {
    platform::ClosePositionalReader(reader);
    return false;
  }
  bool firstWhole = true;
  uint32_t first = CrcThroughStream(stream, 0, split, &firstWhole);
  platform::SystemError firstError = platform::SaveSystemError();
  worker.join();
  platform::ClosePositionalReader(reader);
  // As one pass: what a failed read leaves covers the blocks before it,
  // and the error is that read's.
  if (!firstWhole) {
    *crc = first;
    *complete = false;
    platform::RestoreSystemError(firstError);
    return true;
  }
  *crc = Crc32Combine(first, second.crc, static_cast<uint64_t>(second.done));
  if (!second.whole) {
    *complete = false;
    platform::RestoreSystemError(second.error);
  }
  return true;
}

#endif

}  // namespace

uint32_t ComputeBodyCrc(PackageStream& stream, bool* complete) {
  bool whole = true;
  if (complete != nullptr) *complete = true;
  int64_t size = stream.Size();
  // The size is taken as a signed 32-bit number.
  if (size < 20 || size > 0x7FFFFFFF) return 0xFFFFFFFFu;
  int64_t body = size - 20;
  uint32_t crc = 0;
#if !defined(__EMSCRIPTEN__)
  if (body >= PackageStream::kTwoReadersFrom &&
      CrcInHalves(stream, body, &crc, &whole)) {
    if (complete != nullptr) *complete = whole;
    return crc;
  }
#else
  // The page's workers may have read the body at once, as no thread here
  // can.
  if (platform::TakeBodyCrcAhead(size, &crc)) return crc;
#endif
  crc = CrcThroughStream(stream, 0, body, &whole);
  if (complete != nullptr) *complete = whole;
  return crc;
}

}  // namespace vusk
