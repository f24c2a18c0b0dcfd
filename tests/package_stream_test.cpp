// The package stream on byte strings: the cursor and reads by position.
#include "format/package_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "format/read_ahead.h"
#include "platform/platform.h"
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

// A second reader, by position in any order, beside the stream's own reads;
// the end is a short read and no error.
TEST_F(PackageStreamTest, PositionalReaderReadsAnyOrderBesideTheStream) {
  const std::string bytes = test::RandomBytes(3 * kBuffer + 100, 4);
  auto s = OpenBytes(bytes);
  ASSERT_TRUE(s);
  platform::PositionalReader* reader = s->OpenPositionalReader();
  ASSERT_NE(reader, nullptr);
  std::string got(kBuffer, '\0');
  struct Read {
    int64_t offset;
    size_t n;
  };
  for (Read r : {Read{2 * static_cast<int64_t>(kBuffer), 1000}, Read{5, 77},
                 Read{82, 4096}, Read{0, kBuffer}}) {
    ASSERT_EQ(platform::ReadAtPosition(reader, r.offset, got.data(), r.n), r.n);
    EXPECT_EQ(got.substr(0, r.n), bytes.substr(r.offset, r.n)) << r.offset;
    // The stream's reads neither move nor meet the reader's.
    ASSERT_EQ(s->ReadAt(1, got.data(), 3), 3u);
  }
  platform::ClearSystemError();
  EXPECT_EQ(platform::ReadAtPosition(reader, bytes.size() - 10, got.data(), 40),
            10u);
  EXPECT_EQ(got.substr(0, 10), bytes.substr(bytes.size() - 10));
  platform::SystemError after = platform::SaveSystemError();
  EXPECT_EQ(after.error, 0);
  EXPECT_EQ(after.lastError, 0u);
  EXPECT_EQ(platform::ReadAtPosition(reader, bytes.size() + 5, got.data(), 4),
            0u);
  platform::ClosePositionalReader(reader);
}

// The read-ahead answers for its span only, and only for what it read:
// nothing past the file's end, nothing before or after the span.
TEST_F(PackageStreamTest, ReadAheadAnswersForWhatItReadOfItsSpan) {
  const size_t size = 5 * PackageStream::kBlockSize + 123;
  auto s = OpenBytes(test::RandomBytes(size, 5));
  ASSERT_TRUE(s);
  const int64_t from = PackageStream::kBlockSize + 7;
  const int64_t to = static_cast<int64_t>(size) + 4096;  // past the end
  std::unique_ptr<ReadAhead> ahead = ReadAhead::Start(*s, from, to);
  ASSERT_NE(ahead, nullptr);
  const int64_t end = static_cast<int64_t>(size);
  struct Range {
    int64_t offset;
    uint64_t n;
    bool whole;
  };
  for (Range r :
       {Range{end - 10, 10, true}, Range{from, 10, true},
        Range{from, static_cast<uint64_t>(end - from), true},
        Range{from + 3 * 1048576 + 5, 999, true}, Range{from - 1, 10, false},
        Range{0, 100, false}, Range{end - 10, 11, false}, Range{end, 1, false},
        Range{to - 1, 2, false}, Range{to + 1, 0, false},
        Range{INT64_MAX - 4, 8, false}}) {
    EXPECT_EQ(ahead->ReadWhole(r.offset, r.n), r.whole)
        << r.offset << " +" << r.n;
  }
}

// Gone before it got far: stopped at its next block, nothing left behind.
TEST_F(PackageStreamTest, ReadAheadStopsWhenGone) {
  std::string path = dir_.file("sparse.bin");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, 1500 * 1024 * 1024, SEEK_SET), 0);
    ASSERT_EQ(std::fputc('x', f), 'x');
    ASSERT_EQ(std::fclose(f), 0);
  }
  std::unique_ptr<PackageStream> s;
  ASSERT_EQ(PackageStream::Open(path.c_str(), &s), Status::kOk);
  for (int i = 0; i < 20; ++i) {
    std::unique_ptr<ReadAhead> ahead = ReadAhead::Start(*s, 0, s->Size());
  }
  // The stream is still whole for its own reads.
  char c = 0;
  EXPECT_EQ(s->ReadAt(s->Size() - 1, &c, 1), 1u);
  EXPECT_EQ(c, 'x');
}

}  // namespace
}  // namespace vusk
