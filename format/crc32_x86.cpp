// Carry-less multiplication folding for the body checksum, chosen at run time.
// Each function carries its own target attribute, so the rest of the build
// needs no instruction-set flags and runs on any x86-64.
//
// The message is read as one polynomial, first byte highest. A 16-byte block
// loaded and byte-reversed is that block's 128-bit polynomial. Moving a block
// X = Xh*x^64 + Xl forward by D bits costs two multiplications by constants,
// Xh*(x^(D+64) mod P) + Xl*(x^D mod P), each under 96 bits, so the register
// stays 128 bits wide. The register after all folded bytes equals the CRC
// register after running the final 128 bits from a zero register, which the
// slicing path does, together with the last 0..15 bytes.
#include "format/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <immintrin.h>

// GCC 12's own AVX-512 intrinsics fill unused operands from an uninitialised
// value, which its flow analysis then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace vusk {

namespace {

#define VUSK_TARGET_CLMUL __attribute__((target("pclmul,ssse3,sse4.1")))
#define VUSK_TARGET_V256 \
  __attribute__((target("vpclmulqdq,avx2,avx,pclmul,ssse3,sse4.1")))
#define VUSK_TARGET_V512                                                   \
  __attribute__((                                                          \
      target("vpclmulqdq,avx512f,avx512bw,avx512vl,avx2,avx,pclmul,ssse3," \
             "sse4.1")))
#define VUSK_INLINE inline __attribute__((always_inline))

constexpr uint64_t kPolynomial = 0x04C11DB7u;

// x^n mod P, as a polynomial of degree below 32.
constexpr uint64_t XPowMod(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x100000000u) r ^= 0x100000000u | kPolynomial;
  }
  return r;
}

// Fold constants for moving a 128-bit block forward by D bits:
// low = x^D mod P, high = x^(D+64) mod P.
struct FoldPair {
  int64_t low;
  int64_t high;
};
constexpr FoldPair Fold(unsigned d) {
  return {static_cast<int64_t>(XPowMod(d)),
          static_cast<int64_t>(XPowMod(d + 64))};
}
constexpr FoldPair kFold128 = Fold(128);
constexpr FoldPair kFold256 = Fold(256);
constexpr FoldPair kFold384 = Fold(384);
constexpr FoldPair kFold512 = Fold(512);
constexpr FoldPair kFold1024 = Fold(1024);
constexpr FoldPair kFold2048 = Fold(2048);

struct Features {
  bool clmul = false;
  bool v256 = false;
  bool v512 = false;
};

uint64_t ReadXcr0() {
  uint32_t lo = 0;
  uint32_t hi = 0;
  // xgetbv without the xsave target flag.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

Features Detect() {
  Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  f.clmul = (c & bit_PCLMUL) && (c & bit_SSSE3) && (c & bit_SSE4_1);
  // Wider registers need the system to save their state too.
  if (!f.clmul || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return f;
  uint64_t xcr0 = ReadXcr0();
  constexpr uint64_t kYmmState = 0x6;   // SSE and AVX state
  constexpr uint64_t kZmmState = 0xE0;  // opmask, ZMM0-15 high, ZMM16-31
  if ((xcr0 & kYmmState) != kYmmState) return f;
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.v256 = (b & bit_AVX2) && (c & bit_VPCLMULQDQ);
  f.v512 = f.v256 && (b & bit_AVX512F) && (b & bit_AVX512BW) &&
           (b & bit_AVX512VL) && (xcr0 & kZmmState) == kZmmState;
  return f;
}

const Features& Cpu() {
  static const Features features = Detect();
  return features;
}

// ---- 128-bit folding ----

VUSK_TARGET_CLMUL VUSK_INLINE __m128i ReverseMask128() {
  return _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

VUSK_TARGET_CLMUL VUSK_INLINE __m128i LoadBlock(const unsigned char* p,
                                                __m128i mask) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          mask);
}

VUSK_TARGET_CLMUL VUSK_INLINE __m128i Constants128(FoldPair k) {
  return _mm_set_epi64x(k.high, k.low);
}

// x moved forward by the distance of k, plus next.
VUSK_TARGET_CLMUL VUSK_INLINE __m128i Fold128(__m128i x, __m128i k,
                                              __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds the remaining whole blocks into x, then finishes with the slicing
// path over x itself and the last 0..15 bytes.
VUSK_TARGET_CLMUL VUSK_INLINE uint32_t Finish128(__m128i x,
                                                 const unsigned char* p,
                                                 size_t n, __m128i mask) {
  const __m128i k128 = Constants128(kFold128);
  while (n >= 16) {
    x = Fold128(x, k128, LoadBlock(p, mask));
    p += 16;
    n -= 16;
  }
  alignas(16) unsigned char folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded),
                  _mm_shuffle_epi8(x, mask));
  // 0xFFFFFFFF is a zero register on entry.
  uint32_t crc = Crc32UpdateSlicing(folded, 16, 0xFFFFFFFFu);
  return Crc32UpdateSlicing(p, n, crc);
}

VUSK_TARGET_CLMUL uint32_t Clmul128(const unsigned char* p, size_t n,
                                    uint32_t crc) {
  if (n < 16) return Crc32UpdateSlicing(p, n, crc);
  const __m128i mask = ReverseMask128();
  // The incoming register lines up with the first 32 message bits.
  __m128i x0 = _mm_xor_si128(LoadBlock(p, mask),
                             _mm_set_epi32(static_cast<int>(~crc), 0, 0, 0));
  p += 16;
  n -= 16;
  if (n >= 112) {
    // Eight independent lanes hide the multiplier's latency.
    __m128i x1 = LoadBlock(p, mask);
    __m128i x2 = LoadBlock(p + 16, mask);
    __m128i x3 = LoadBlock(p + 32, mask);
    __m128i x4 = LoadBlock(p + 48, mask);
    __m128i x5 = LoadBlock(p + 64, mask);
    __m128i x6 = LoadBlock(p + 80, mask);
    __m128i x7 = LoadBlock(p + 96, mask);
    p += 112;
    n -= 112;
    const __m128i k1024 = Constants128(kFold1024);
    while (n >= 128) {
      x0 = Fold128(x0, k1024, LoadBlock(p, mask));
      x1 = Fold128(x1, k1024, LoadBlock(p + 16, mask));
      x2 = Fold128(x2, k1024, LoadBlock(p + 32, mask));
      x3 = Fold128(x3, k1024, LoadBlock(p + 48, mask));
      x4 = Fold128(x4, k1024, LoadBlock(p + 64, mask));
      x5 = Fold128(x5, k1024, LoadBlock(p + 80, mask));
      x6 = Fold128(x6, k1024, LoadBlock(p + 96, mask));
      x7 = Fold128(x7, k1024, LoadBlock(p + 112, mask));
      p += 128;
      n -= 128;
    }
    const __m128i k128 = Constants128(kFold128);
    x0 = Fold128(x0, k128, x1);
    x0 = Fold128(x0, k128, x2);
    x0 = Fold128(x0, k128, x3);
    x0 = Fold128(x0, k128, x4);
    x0 = Fold128(x0, k128, x5);
    x0 = Fold128(x0, k128, x6);
    x0 = Fold128(x0, k128, x7);
  }
  return Finish128(x0, p, n, mask);
}

// ---- 256-bit folding: two blocks per register ----

VUSK_TARGET_V256 VUSK_INLINE __m256i LoadBlocks256(const unsigned char* p,
                                                   __m256i mask) {
  return _mm256_shuffle_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), mask);
}

VUSK_TARGET_V256 VUSK_INLINE __m256i Fold256(__m256i x, __m256i k,
                                             __m256i next) {
  __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
  __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

VUSK_TARGET_V256 uint32_t Clmul256(const unsigned char* p, size_t n,
                                   uint32_t crc) {
  if (n < 256) return Clmul128(p, n, crc);
  const __m128i mask128 = ReverseMask128();
  const __m256i mask = _mm256_broadcastsi128_si256(mask128);
  __m256i y0 = _mm256_xor_si256(
      LoadBlocks256(p, mask),
      _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(~crc), 0, 0, 0));
  __m256i y1 = LoadBlocks256(p + 32, mask);
  __m256i y2 = LoadBlocks256(p + 64, mask);
  __m256i y3 = LoadBlocks256(p + 96, mask);
  p += 128;
  n -= 128;
  const __m256i k1024 = _mm256_broadcastsi128_si256(Constants128(kFold1024));
  while (n >= 128) {
    y0 = Fold256(y0, k1024, LoadBlocks256(p, mask));
    y1 = Fold256(y1, k1024, LoadBlocks256(p + 32, mask));
    y2 = Fold256(y2, k1024, LoadBlocks256(p + 64, mask));
    y3 = Fold256(y3, k1024, LoadBlocks256(p + 96, mask));
    p += 128;
    n -= 128;
  }
  const __m256i k256 = _mm256_broadcastsi128_si256(Constants128(kFold256));
  y0 = Fold256(y0, k256, y1);
  y0 = Fold256(y0, k256, y2);
  y0 = Fold256(y0, k256, y3);
  while (n >= 32) {
    y0 = Fold256(y0, k256, LoadBlocks256(p, mask));
    p += 32;
    n -= 32;
  }
  __m128i x = Fold128(_mm256_castsi256_si128(y0), Constants128(kFold128),
                      _mm256_extracti128_si256(y0, 1));
  return Finish128(x, p, n, mask128);
}

// ---- 512-bit folding: four blocks per register ----

VUSK_TARGET_V512 VUSK_INLINE __m512i LoadBlocks512(const unsigned char* p,
                                                   __m512i mask) {
  return _mm512_shuffle_epi8(_mm512_loadu_si512(p), mask);
}

VUSK_TARGET_V512 VUSK_INLINE __m512i Fold512(__m512i x, __m512i k,
                                             __m512i next) {
  __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // three-way xor
}

VUSK_TARGET_V512 uint32_t Clmul512(const unsigned char* p, size_t n,
                                   uint32_t crc) {
  if (n < 256) return Clmul128(p, n, crc);
  const __m128i mask128 = ReverseMask128();
  const __m512i mask = _mm512_broadcast_i32x4(mask128);
  // Element 3 is the top of the first block.
  __m512i z0 =
      _mm512_xor_si512(LoadBlocks512(p, mask),
                       _mm512_maskz_set1_epi32(0x8, static_cast<int>(~crc)));
  __m512i z1 = LoadBlocks512(p + 64, mask);
  __m512i z2 = LoadBlocks512(p + 128, mask);
  __m512i z3 = LoadBlocks512(p + 192, mask);
  p += 256;
  n -= 256;
  const __m512i k2048 = _mm512_broadcast_i32x4(Constants128(kFold2048));
  while (n >= 256) {
    z0 = Fold512(z0, k2048, LoadBlocks512(p, mask));
    z1 = Fold512(z1, k2048, LoadBlocks512(p + 64, mask));
    z2 = Fold512(z2, k2048, LoadBlocks512(p + 128, mask));
    z3 = Fold512(z3, k2048, LoadBlocks512(p + 192, mask));
    p += 256;
    n -= 256;
  }
  const __m512i k512 = _mm512_broadcast_i32x4(Constants128(kFold512));
  z0 = Fold512(z0, k512, z1);
  z0 = Fold512(z0, k512, z2);
  z0 = Fold512(z0, k512, z3);
  while (n >= 64) {
    z0 = Fold512(z0, k512, LoadBlocks512(p, mask));
    p += 64;
    n -= 64;
  }
  // Blocks 0, 1 and 2 move forward by 384, 256 and 128 bits onto block 3.
  const __m512i lanes =
      _mm512_set_epi64(0, 0, kFold128.high, kFold128.low, kFold256.high,
                       kFold256.low, kFold384.high, kFold384.low);
  __m512i t = _mm512_xor_si512(_mm512_clmulepi64_epi128(z0, lanes, 0x00),
                               _mm512_clmulepi64_epi128(z0, lanes, 0x11));
  __m128i x = _mm_xor_si128(
      _mm_xor_si128(_mm512_castsi512_si128(t), _mm512_extracti32x4_epi32(t, 1)),
      _mm_xor_si128(_mm512_extracti32x4_epi32(t, 2),
                    _mm512_extracti32x4_epi32(z0, 3)));
  return Finish128(x, p, n, mask128);
}

}  // namespace

bool Crc32ClmulAvailable() { return Cpu().clmul; }
bool Crc32Vpclmul256Available() { return Cpu().v256; }
bool Crc32Vpclmul512Available() { return Cpu().v512; }

// Without the instructions each entry point falls back to slicing.
uint32_t Crc32UpdateClmul(const void* data, size_t length, uint32_t crc) {
  if (!Cpu().clmul) return Crc32UpdateSlicing(data, length, crc);
  return Clmul128(static_cast<const unsigned char*>(data), length, crc);
}

uint32_t Crc32UpdateVpclmul256(const void* data, size_t length, uint32_t crc) {
  if (!Cpu().v256) return Crc32UpdateSlicing(data, length, crc);
  return Clmul256(static_cast<const unsigned char*>(data), length, crc);
}

uint32_t Crc32UpdateVpclmul512(const void* data, size_t length, uint32_t crc) {
  if (!Cpu().v512) return Crc32UpdateSlicing(data, length, crc);
  return Clmul512(static_cast<const unsigned char*>(data), length, crc);
}

}  // namespace vusk

#else  // no x86-64: the portable paths only

namespace vusk {

bool Crc32ClmulAvailable() { return false; }
bool Crc32Vpclmul256Available() { return false; }
bool Crc32Vpclmul512Available() { return false; }

uint32_t Crc32UpdateClmul(const void* data, size_t length, uint32_t crc) {
  return Crc32UpdateSlicing(data, length, crc);
}
uint32_t Crc32UpdateVpclmul256(const void* data, size_t length, uint32_t crc) {
  return Crc32UpdateSlicing(data, length, crc);
}
uint32_t Crc32UpdateVpclmul512(const void* data, size_t length, uint32_t crc) {
  return Crc32UpdateSlicing(data, length, crc);
}

}  // namespace vusk

#endif
