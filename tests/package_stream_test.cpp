// The package stream on byte strings: the cursor and reads by position.
#include "format/package_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/test_support.h"

namespace vusk {
namespace {

class PackageStreamTest : public ::testing::Test {
 protected:
  std::unique_ptr<PackageStream> OpenBytes(const std::string& bytes) {
    std::string path = dir_.file("s.bin");
    EXPECT_TRUE(writer::WriteBytes(path, bytes));
    std::unique_ptr<PackageStream> s;
    EXPECT_EQ(PackageStream::Open(path.c_str(), &s), Status::kOk);
    return s;
  }

  test::ScratchDir dir_;
};

constexpr size_t kBuffer = PackageStream::kBufferSize;

TEST_F(PackageStreamTest, MissingFileCannotBeOpened) {
  std::unique_ptr<PackageStream> s;
  EXPECT_EQ(PackageStream::Open(dir_.file("none").c_str(), &s),
            Status::kCannotOpen);
  EXPECT_EQ(s, nullptr);
}

// The cursor across buffer refills: every byte once, in order, then -1.
TEST_F(PackageStreamTest, CursorReadsEveryByteOnceAcrossRefills) {
  const std::string bytes = test::RandomBytes(2 * kBuffer + 7, 1);
  auto s = OpenBytes(bytes);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Size(), static_cast<int64_t>(bytes.size()));
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(s->ReadByte(), static_cast<unsigned char>(bytes[i])) << i;
  }
  EXPECT_EQ(s->ReadByte(), -1);
  EXPECT_EQ(s->Tell(), static_cast<int64_t>(bytes.size()));
  // A block read by the cursor: short at the end.
  ASSERT_TRUE(s->Seek(kBuffer - 3));
  std::string got(10, '\0');
  EXPECT_EQ(s->Read(got.data(), 10), 10u);
  EXPECT_EQ(got, bytes.substr(kBuffer - 3, 10));
  ASSERT_TRUE(s->Seek(bytes.size() - 4));
  EXPECT_EQ(s->Read(got.data(), 10), 4u);
  EXPECT_FALSE(s->Seek(-1));
}

// Reads by position leave the cursor where it was, wherever they land.
TEST_F(PackageStreamTest, ReadsByPositionDoNotMoveTheCursor) {
  const std::string bytes = test::RandomBytes(3 * kBuffer + 100, 2);
  auto s = OpenBytes(bytes);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Seek(kBuffer + 5));
  ASSERT_EQ(s->ReadByte(), static_cast<unsigned char>(bytes[kBuffer + 5]));
  struct Case {
    int64_t offset;
    size_t n;
  };
  const Case cases[] = {{0, 20},
                        {static_cast<int64_t>(kBuffer) - 10, 20},
                        {static_cast<int64_t>(kBuffer) + 6, 1},
                        {100, kBuffer + 1},  // straight to the caller
                        {7, 3 * kBuffer},    // a block of its own
                        {static_cast<int64_t>(kBuffer), 4 * kBuffer},
                        {static_cast<int64_t>(bytes.size()) - 20, 20},
                        {static_cast<int64_t>(bytes.size()) - 5, 20},
                        {static_cast<int64_t>(bytes.size()) + 10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string got(c.n, '\0');
    size_t want =
        c.offset >= static_cast<int64_t>(bytes.size())
            ? 0
            : std::min(c.n, bytes.size() - static_cast<size_t>(c.offset));
    ASSERT_EQ(s->ReadAt(c.offset, got.data(), c.n), want);
    if (want == 0) continue;
    EXPECT_EQ(got.substr(0, want), bytes.substr(c.offset, want));
    size_t viewed = 0;
    const unsigned char* p = s->ViewAt(c.offset, c.n, &viewed);
    EXPECT_EQ(viewed, std::min(want, kBuffer));
    if (viewed != 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), viewed),
                bytes.substr(c.offset, viewed));
    }
    // A block view takes what fits a block, from the buffer or its own.
    size_t block = s->BlockSize();
    ASSERT_EQ(block, PackageStream::kBlockSize);
    const unsigned char* b =
        s->BlockAt(c.offset, std::min(c.n, block), &viewed);
    EXPECT_EQ(viewed, std::min(want, block));
    if (viewed != 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), viewed),
                bytes.substr(c.offset, viewed));
    }
    // The cursor goes on where it stood.
    EXPECT_EQ(s->Tell(), static_cast<int64_t>(kBuffer) + 6);
  }
  EXPECT_EQ(s->ReadByte(), static_cast<unsigned char>(bytes[kBuffer + 6]));
  std::string none(4, '\0');
  EXPECT_EQ(s->ReadAt(-1, none.data(), 4), 0u);
}

}  // namespace
}  // namespace vusk
