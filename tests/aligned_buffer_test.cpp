// The aligned buffer's promise, whatever the heap did before.
#include "platform/aligned_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace vusk::platform {
namespace {

bool IsAligned(const void* p, size_t alignment) {
  return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

// Sizes around each boundary of the rule, and the buffers the code uses.
const size_t kSizes[] = {1,       2,
                         15,      16,
                         17,      63,
                         64,      65,
                         100,     1000,
                         4095,    4096,
                         4097,    16384,
                         32768,   65536,
                         131071,  131072,
                         131073,  256 * 1024,
                         1 << 20, (1 << 20) + 16,
                         3 << 20};

TEST(AlignedBufferTest, EverySizeHasItsAlignmentAndAllItsBytes) {
  EXPECT_EQ(BufferAlignment(1), kMinBufferAlignment);
  EXPECT_EQ(BufferAlignment(kPageSize - 1), kMinBufferAlignment);
  EXPECT_EQ(BufferAlignment(kPageSize), kPageSize);
  // Ordinary heap blocks between the buffers leave the heap in the state a
  // long run leaves it; plain malloc gives 16-byte alignment at best there.
  std::vector<std::unique_ptr<char[]>> clutter;
  std::vector<AlignedBuffer> held;
  for (int round = 0; round < 8; ++round) {
    for (size_t size : kSizes) {
      clutter.emplace_back(new char[1 + (size * 7 + round * 13) % 300]);
      AlignedBuffer b(size);
      ASSERT_TRUE(b) << size;
      EXPECT_EQ(b.Size(), size);
      EXPECT_TRUE(IsAligned(b.Data(), BufferAlignment(size)))
          << size << " bytes at " << static_cast<void*>(b.Data());
      EXPECT_EQ(static_cast<void*>(b.Chars()), static_cast<void*>(b.Data()));
      // Every byte is the buffer's own (the sanitizer build checks the
      // ends).
      std::memset(b.Data(), 0xA5, size);
      EXPECT_EQ(b.Data()[size - 1], 0xA5);
      // Some stay alive, so later ones come from a fragmented heap.
      if ((size + round) % 3 == 0) held.push_back(std::move(b));
    }
  }
  for (const AlignedBuffer& b : held) {
    EXPECT_TRUE(IsAligned(b.Data(), BufferAlignment(b.Size())));
  }
}

TEST(AlignedBufferTest, EmptyAndMovedBuffersOwnNothing) {
  AlignedBuffer none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Data(), nullptr);
  EXPECT_EQ(none.Size(), 0u);
  AlignedBuffer zero(0);
  EXPECT_FALSE(zero);

  AlignedBuffer a(5000);
  ASSERT_TRUE(a);
  unsigned char* p = a.Data();
  AlignedBuffer b(std::move(a));
  EXPECT_EQ(b.Data(), p);
  EXPECT_EQ(b.Size(), 5000u);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): that is the point
  // Assigning over a buffer frees what it held (the sanitizer build would
  // report the leak) and takes the other's.
  AlignedBuffer c(100);
  c = std::move(b);
  EXPECT_EQ(c.Data(), p);
  EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace vusk::platform
