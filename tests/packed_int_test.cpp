/*
 * Checks the packed integer decoder against fixed byte strings, then the encoder and decoder
 * against each other. The byte table pins the format itself, which the round trip alone could not:
 * the same mistake in both directions would still give the value back. Both tests read through
 * Decode.
 */
#include "format/packed_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace vusk {
namespace {

int32_t Decode(const std::vector<int>& bytes) {
  size_t i = 0;
  // Once the bytes run out the lambda keeps returning -1, so a number cut short still decodes.
  return DecodePackedInt([&] { return i < bytes.size() ? bytes[i++] : -1; });
}

TEST(PackedInt, FormatExamples) {
  struct Case {
    std::vector<int> bytes;
    int32_t want;
  };
  const Case cases[] = {
      {{0x05}, 5},
      {{0x45, 0x01}, 69},
      {{0x85}, -5},
      {{0x7F, 0x7F}, 8191},
      {{0x40, 0x80, 0x01}, 8192},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0x0F}, 2147483647},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, -2147483647},
      // Of the fifth byte only the low 5 bits count.
      {{0x40, 0x80, 0x80, 0x80, 0xE1}, 1 << 27},
      // Bytes past the end read as 0xFF: wholly past the end gives 1.
      {{}, 1},
      {{0x40}, -64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.bytes), c.want) << ::testing::PrintToString(c.bytes);
  }
}

TEST(PackedInt, RoundTrip) {
  // Values on both sides of each length step: the first byte holds six value bits and the next
  // three seven each, so 63 fits one byte and 64 needs two. The minimum has a magnitude of 2^31,
  // one more than the maximum.
  std::vector<int32_t> values = {0,
                                 1,
                                 -1,
                                 63,
                                 64,
                                 -64,
                                 8191,
                                 8192,
                                 (1 << 20) - 1,
                                 1 << 20,
                                 (1 << 27) - 1,
                                 1 << 27,
                                 std::numeric_limits<int32_t>::max(),
                                 std::numeric_limits<int32_t>::min() + 1,
                                 std::numeric_limits<int32_t>::min()};
  for (int32_t v = -70000; v <= 70000; v += 7) values.push_back(v);
  for (int32_t v : values) {
    unsigned char buf[5];
    int n = EncodePackedInt(v, buf);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 5);
    std::vector<int> bytes(buf, buf + n);
    EXPECT_EQ(Decode(bytes), v) << v;
  }
}

}  // namespace
}  // namespace vusk
