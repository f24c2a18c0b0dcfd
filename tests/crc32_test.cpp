#include "format/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format/package_stream.h"
#include "test_support.h"

namespace vusk {
namespace {

// One bit at a time, straight from the polynomial: shares nothing with the
// code under test.
uint32_t BitwiseCrc(const void* data, size_t length, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t r = ~crc;
  for (size_t i = 0; i < length; ++i) {
    r ^= static_cast<uint32_t>(p[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    }
  }
  return ~r;
}

std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
  std::string s = test::RandomBytes(n, seed);
  return std::vector<unsigned char>(s.begin(), s.end());
}

using UpdateFn = uint32_t (*)(const void*, size_t, uint32_t);

struct Path {
  const char* name;
  UpdateFn update;
  bool (*available)();  // null: runs everywhere
  const char* needs;
};

const Path kPaths[] = {
    {"Table", Crc32UpdateTable, nullptr, ""},
    {"Slicing", Crc32UpdateSlicing, nullptr, ""},
    {"SlicingTwoLanes", Crc32UpdateSlicingTwoLanes, nullptr, ""},
    {"Pclmul", Crc32UpdateClmul, Crc32ClmulAvailable,
     "PCLMULQDQ, SSSE3 and SSE4.1"},
    {"Vpclmul256", Crc32UpdateVpclmul256, Crc32Vpclmul256Available,
     "VPCLMULQDQ and AVX2"},
    {"Vpclmul512", Crc32UpdateVpclmul512, Crc32Vpclmul512Available,
     "VPCLMULQDQ and AVX-512F/BW/VL"},
    {"Dispatched", Crc32Update, nullptr, ""},
};

void PrintTo(const Path& path, std::ostream* os) { *os << path.name; }

class Crc32Path : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    const Path& p = GetParam();
    if (p.available != nullptr && !p.available()) {
      GTEST_SKIP() << "this CPU lacks " << p.needs << "; the " << p.name
                   << " path is not tested here";
    }
  }
  uint32_t Update(const void* data, size_t length, uint32_t crc) const {
    return GetParam().update(data, length, crc);
  }
};

TEST_P(Crc32Path, CheckValues) {
  EXPECT_EQ(Update("123456789", 9, 0), 0xFC891918u);
  EXPECT_EQ(Update("abc", 3, 0), 0x648CBB73u);
  EXPECT_EQ(Update("", 0, 0), 0u);
  // Nothing to add leaves any running value as it is.
  EXPECT_EQ(Update("", 0, 0x12345678u), 0x12345678u);
}

constexpr size_t kMaxLength = 2048;
constexpr size_t kAlignments = 16;
constexpr uint32_t kSeeds[] = {0, 0x9E3779B9u};

// The bytes under test, 64-byte aligned, and the reference checksum of every
// (start, length, seed) over them.
struct Corpus {
  alignas(64) std::array<unsigned char, kMaxLength + kAlignments + 64> bytes;
  std::vector<uint32_t> want[std::size(kSeeds)][kAlignments];

  Corpus() {
    std::vector<unsigned char> r = RandomBytes(bytes.size(), 1);
    std::memcpy(bytes.data(), r.data(), r.size());
    for (size_t s = 0; s < std::size(kSeeds); ++s) {
      for (size_t a = 0; a < kAlignments; ++a) {
        // Byte by byte through the reference: entry n is its checksum of
        // the first n bytes.
        std::vector<uint32_t>& w = want[s][a];
        w.push_back(kSeeds[s]);
        for (size_t n = 1; n <= kMaxLength; ++n) {
          w.push_back(BitwiseCrc(&bytes[a + n - 1], 1, w.back()));
        }
      }
    }
  }
};

const Corpus& TheCorpus() {
  static const Corpus corpus;
  return corpus;
}

TEST_P(Crc32Path, EveryLengthAtEveryAlignment) {
  const Corpus& c = TheCorpus();
  int failures = 0;
  for (size_t s = 0; s < std::size(kSeeds); ++s) {
    for (size_t a = 0; a < kAlignments; ++a) {
      for (size_t n = 0; n <= kMaxLength; ++n) {
        uint32_t got = Update(&c.bytes[a], n, kSeeds[s]);
        if (got == c.want[s][a][n]) continue;
        ADD_FAILURE() << "start " << a << " length " << n << " seed "
                      << kSeeds[s] << ": got " << std::hex << got << " want "
                      << c.want[s][a][n];
        if (++failures == 10) return;
      }
    }
  }
}

TEST_P(Crc32Path, ChainedRandomPieces) {
  const std::vector<unsigned char> data = RandomBytes(192 * 1024 + 3, 2);
  const uint32_t want = BitwiseCrc(data.data(), data.size(), 0);
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    // Small pieces on odd rounds, up to a few folding strides on even ones.
    std::uniform_int_distribution<size_t> size(0, round % 2 ? 40 : 3000);
    uint32_t crc = 0;
    size_t at = 0;
    while (at < data.size()) {
      size_t n = std::min(size(rng), data.size() - at);
      crc = Update(data.data() + at, n, crc);
      at += n;
    }
    EXPECT_EQ(crc, want) << "round " << round;
  }
}

// About the 32 KiB the two-lane path takes at a time: one byte short, whole,
// one over, several with a tail, and pieces split inside a lane.
TEST_P(Crc32Path, LengthsAboutTheLanes) {
  constexpr size_t k32 = 32 * 1024;
  const std::vector<unsigned char> data = RandomBytes(4 * k32 + 64, 5);
  const unsigned char* p = data.data() + 3;
  for (size_t n :
       {k32 - 1, k32, k32 + 1, 2 * k32 + 15, 3 * k32 + 17, 4 * k32}) {
    EXPECT_EQ(Update(p, n, kSeeds[1]), BitwiseCrc(p, n, kSeeds[1])) << n;
  }
  const size_t n = 4 * k32 + 61;
  const uint32_t want = BitwiseCrc(p, n, 0);
  for (size_t cut : {size_t{1}, k32 / 2 + 7, k32, 2 * k32 + 1, n - 1}) {
    EXPECT_EQ(Update(p + cut, n - cut, Update(p, cut, 0)), want) << cut;
  }
}

TEST_P(Crc32Path, LargeBufferAtOddStart) {
  const std::vector<unsigned char> data = RandomBytes(1024 * 1024 + 64, 4);
  const size_t n = data.size() - 64 + 13;
  EXPECT_EQ(Update(data.data() + 5, n, 0), BitwiseCrc(data.data() + 5, n, 0));
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32Path, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return std::string(info.param.name);
                         });

// The body checksum through the package stream.
class BodyCrc : public ::testing::Test {
 protected:
  uint32_t ComputeFor(const std::string& bytes, int64_t* positionAfter) {
    std::string path = dir_.file("body.bin");
    EXPECT_TRUE(writer::WriteBytes(path, bytes));
    std::unique_ptr<PackageStream> stream;
    EXPECT_EQ(PackageStream::Open(path.c_str(), &stream), Status::kOk);
    if (!stream) return 0xDEADBEEFu;
    uint32_t crc = ComputeBodyCrc(*stream);
    *positionAfter = stream->Tell();
    // A cursor that did not move: the next read sees the first byte.
    if (!bytes.empty()) {
      EXPECT_EQ(stream->ReadByte(), static_cast<unsigned char>(bytes[0]));
    }
    return crc;
  }

  test::ScratchDir dir_;
};

TEST_F(BodyCrc, CoversAllButTheLastTwentyBytes) {
  struct Case {
    const char* name;
    size_t size;
  };
  // Around 16 KiB pieces, the stream's buffer and the 1 MiB blocks a body
  // of a buffer or more is read in, whose tail under a buffer goes through
  // the stream: no switch may drop or repeat a byte.
  constexpr size_t kBuffer = PackageStream::kBufferSize;
  constexpr size_t kBlock = 1024 * 1024;
  const Case cases[] = {
      {"exactly a trailer", 20},
      {"one body byte", 21},
      {"16 KiB", 20 + 16384},
      {"16 KiB and a byte", 20 + 16385},
      {"five times 16 KiB, odd tail", 20 + 5 * 16384 + 777},
      {"one buffer", 20 + kBuffer},
      {"across a refill, odd tail", 20 + 2 * kBuffer + 16384 + 5},
      {"between a buffer and a block", 20 + kBlock - 3},
      {"blocks, tail under a buffer", 20 + 3 * kBlock + kBuffer - 1},
      {"blocks, tail over a buffer", 20 + 2 * kBlock + kBuffer + 7},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> r = RandomBytes(c.size, 5);
    std::string bytes(r.begin(), r.end());
    int64_t after = -1;
    uint32_t got = ComputeFor(bytes, &after);
    EXPECT_EQ(got, BitwiseCrc(bytes.data(), c.size - 20, 0)) << c.name;
    EXPECT_EQ(after, 0) << c.name;
  }
}

// A body of 64 MiB or more is checked in two halves at once, joined by
// Crc32Combine: at the threshold, and with halves that are not whole blocks.
TEST_F(BodyCrc, LargeBodiesInTwoHalves) {
  constexpr size_t kMiB = 1024 * 1024;
  for (size_t body : {64 * kMiB, 65 * kMiB + 777}) {
    std::string bytes(body + 20, '\0');
    uint32_t x = 0x9E3779B9u;
    for (char& c : bytes) {
      x = x * 1664525u + 1013904223u;  // no period a block length could hide
      c = static_cast<char>(x >> 24);
    }
    int64_t after = -1;
    EXPECT_EQ(ComputeFor(bytes, &after),
              Crc32UpdateSlicing(bytes.data(), body, 0))
        << body;
    EXPECT_EQ(after, 0) << body;
  }
}

TEST(Crc32Combine, EqualsOnePassAtEveryCut) {
  const char* digits = "123456789";
  for (size_t cut = 0; cut <= 9; ++cut) {
    uint32_t first = Crc32UpdateTable(digits, cut, 0);
    uint32_t second = Crc32UpdateTable(digits + cut, 9 - cut, 0);
    EXPECT_EQ(Crc32Combine(first, second, 9 - cut), 0xFC891918u) << cut;
  }
  const std::vector<unsigned char> data = RandomBytes(3 * 1024 * 1024 + 5, 6);
  const size_t cut = 1024 * 1024 + 3;
  EXPECT_EQ(Crc32Combine(Crc32Update(data.data(), cut, 0),
                         Crc32Update(data.data() + cut, data.size() - cut, 0),
                         data.size() - cut),
            Crc32Update(data.data(), data.size(), 0));
}

TEST_F(BodyCrc, RefusesFilesShorterThanATrailer) {
  for (size_t size : {0, 1, 19}) {
    int64_t after = -1;
    EXPECT_EQ(ComputeFor(std::string(size, 'x'), &after), 0xFFFFFFFFu) << size;
    EXPECT_EQ(after, 0) << size;
  }
}

}  // namespace
}  // namespace vusk
