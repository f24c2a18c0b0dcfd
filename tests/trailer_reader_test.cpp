// ReadTrailer on packages built in code: the outcome of each damage, the
// order between them, and the facts left for a caller on failure.
#include "format/trailer_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/test_support.h"

namespace vusk {
namespace {

TEST(TrailerReaderTest, OutcomeOfEachDamageInOrder) {
  const std::string good = writer::BuildPackage({{"a.txt", "hello"}});
  writer::Options badMagic;
  badMagic.Magic = 0x12345678u;
  writer::Options badCrc;
  badCrc.Crc = 0xDEADBEEFu;
  writer::Options both = badMagic;
  both.Crc = 0xDEADBEEFu;
  struct Case {
    const char* name;
    std::string bytes;
    bool checkBody;
    Status want;
    bool hasTrailer;
    bool isPackage;
  };
  const Case cases[] = {
      {"good, checked", good, true, Status::kOk, true, true},
      {"good, unchecked", good, false, Status::kOk, true, true},
      {"empty", "", true, Status::kTooShort, false, false},
      {"19 bytes", std::string(19, '\x9F'), true, Status::kTooShort, false,
       false},
      {"20 zero bytes", std::string(20, '\0'), false, Status::kUnknownFormat,
       true, false},
      {"wrong magic", writer::BuildPackage({{"a", "x"}}, badMagic), true,
       Status::kUnknownFormat, true, false},
      {"wrong checksum, checked", writer::BuildPackage({{"a", "x"}}, badCrc),
       true, Status::kChecksumMismatch, true, true},
      {"wrong checksum, unchecked", writer::BuildPackage({{"a", "x"}}, badCrc),
       false, Status::kOk, true, true},
      // The checksum outranks the magic.
      {"both wrong, checked", writer::BuildPackage({{"a", "x"}}, both), true,
       Status::kChecksumMismatch, true, false},
      {"both wrong, unchecked", writer::BuildPackage({{"a", "x"}}, both), false,
       Status::kUnknownFormat, true, false},
  };
  test::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("p.vusk");
    ASSERT_TRUE(writer::WriteBytes(path, c.bytes));
    std::unique_ptr<PackageStream> stream;
    ASSERT_EQ(PackageStream::Open(path.c_str(), &stream), Status::kOk);
    TrailerFacts facts;
    facts.BodyCrc = 1;  // must be reset
    EXPECT_EQ(ReadTrailer(*stream, c.checkBody, &facts), c.want);
    EXPECT_EQ(facts.FileSize, static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(facts.HasTrailer, c.hasTrailer);
    EXPECT_EQ(facts.HasBodyCrc, c.checkBody && c.hasTrailer);
    if (!c.checkBody) {
      EXPECT_EQ(facts.BodyCrc, 0u);
    }
    EXPECT_EQ(facts.IsPackage(), c.isPackage);
  }
}

// The facts of a damaged package are what a tool shows: the stored and the
// computed checksum side by side, the trailer's fields as stored.
TEST(TrailerReaderTest, FactsOfAMismatchNameBothChecksums) {
  const std::string body = "0123456789";
  writer::Options options;
  options.Crc = 0xDEADBEEFu;
  options.DirOffset = 7;
  const std::string bytes = writer::BuildPackage({{"n", body}}, options);
  test::ScratchDir dir;
  std::string path = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(path, bytes));
  std::unique_ptr<PackageStream> stream;
  ASSERT_EQ(PackageStream::Open(path.c_str(), &stream), Status::kOk);
  TrailerFacts facts;
  ASSERT_EQ(ReadTrailer(*stream, true, &facts), Status::kChecksumMismatch);
  EXPECT_EQ(facts.Trailer.Crc, 0xDEADBEEFu);
  EXPECT_EQ(facts.Trailer.DirOffset, 7u);
  EXPECT_EQ(facts.Trailer.Magic, kPackageMagic);
  const std::string good = writer::BuildPackage({{"n", body}});
  EXPECT_EQ(facts.BodyCrc, LoadLe32(reinterpret_cast<const unsigned char*>(
                               good.data() + good.size() - 4)));
  EXPECT_FALSE(facts.ChecksumMatches());
  // The cursor stays where it was.
  EXPECT_EQ(stream->Tell(), 0);
}

}  // namespace
}  // namespace vusk
