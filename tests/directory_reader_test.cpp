// ReadDirectory on byte strings: the entry list, and each refusal by name.
#include "format/directory_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace vusk {
namespace {

using test::Le32;

// One record: NameLen as one PackedInt byte (below 64), name, fields.
std::string Record(const std::string& nameWithZero, uint32_t offset,
                   uint32_t size, uint32_t flags = 0) {
  // The length byte counts the terminating zero, so callers pass it as part of the name:
  // std::string("x", 2) gives 02 'x' 00 and then twelve bytes of fields, 15 bytes in all.
  return std::string(1, static_cast<char>(nameWithZero.size())) + nameWithZero +
         Le32(offset) + Le32(size) + Le32(flags);
}

// Movable but not copyable because of the arena pointer, so a returned Read hands over the entries
// and the arena behind their names together.
struct Read {
  Status status;
  std::vector<DirEntry> entries;
  // Holds the entries' names as long as the copies are read.
  std::unique_ptr<EntryArena> arena = std::make_unique<EntryArena>();
};

class DirectoryTest : public ::testing::Test {
 protected:
  // Reads the directory at `dirOffset` of `bytes`.
  Read ReadBytes(const std::string& bytes, uint32_t dirOffset,
                 const char* leading = nullptr) {
    std::string path = dir_.file("d.bin");
    EXPECT_TRUE(writer::WriteBytes(path, bytes));
    std::unique_ptr<PackageStream> s;
    // EXPECT, not ASSERT: a failing ASSERT returns without a value, which a function returning
    // Read cannot do.
    EXPECT_EQ(PackageStream::Open(path.c_str(), &s), Status::kOk);
    DirectoryOptions options;
    options.LeadingEntryName = leading;
    // A non-null junk pointer, so the checks below can tell a head set to null from one never
    // written. The loop runs before the status is looked at, so it too relies on a refusal setting
    // null.
    DirEntry* head = reinterpret_cast<DirEntry*>(1);
    Read r;
    r.status = ReadDirectory(*s, dirOffset, options, r.arena.get(), &head);
    for (DirEntry* e = head; e != nullptr; e = e->Next) r.entries.push_back(*e);
    if (r.status != Status::kOk) {
      EXPECT_EQ(head, nullptr);
    }
    return r;
  }

  test::ScratchDir dir_;
};

TEST_F(DirectoryTest, RecordsInDirectoryOrder) {
  std::string bytes = "body";
  // The count byte sits at offset 4, behind "body", hence the dirOffset below. Both equal names
  // must come out, and the last record's Offset and Size, far past this small file, are reported
  // as stored.
  bytes += std::string(1, '\x03') +
           Record(std::string("a\\b.txt", 8), 1, 2, 7) +
           Record(std::string("a\\b.txt", 8), 0, 4) +
           Record(std::string(1, '\0'), 0xFFFFFFFFu, 0x80000000u);
  Read r = ReadBytes(bytes, 4);
  ASSERT_EQ(r.status, Status::kOk);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_STREQ(r.entries[0].Name, "a\\b.txt");
  EXPECT_EQ(r.entries[0].Offset, 1u);
  EXPECT_EQ(r.entries[0].Size, 2u);
  EXPECT_EQ(r.entries[0].Flags, 7u);
  EXPECT_STREQ(r.entries[1].Name, "a\\b.txt");
  EXPECT_STREQ(r.entries[2].Name, "");
  EXPECT_EQ(r.entries[2].Offset, 0xFFFFFFFFu);
  EXPECT_EQ(r.entries[2].Size, 0x80000000u);
  for (const DirEntry& e : r.entries) EXPECT_FALSE(e.Generated);
}

TEST_F(DirectoryTest, LeadingEntryIsGeneratedAndReadsNothing) {
  std::string dir = std::string(1, '\x01') + Record(std::string("x", 2), 0, 1);
  Read r = ReadBytes(dir, 0, "lead");
  ASSERT_EQ(r.status, Status::kOk);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_STREQ(r.entries[0].Name, "lead");
  EXPECT_TRUE(r.entries[0].Generated);
  EXPECT_STREQ(r.entries[1].Name, "x");
  // Count 0: the leading entry alone; a negative count: nothing at all.
  EXPECT_EQ(ReadBytes(std::string(1, '\0'), 0, "lead").entries.size(), 1u);
  // 0x81 is the sign bit with magnitude 1, a count of -1.
  EXPECT_EQ(ReadBytes(std::string(1, '\x81'), 0, "lead").entries.size(), 0u);
}

TEST_F(DirectoryTest, RefusalsNameTheirCause) {
  const std::string oneRecord = Record(std::string("x", 2), 0, 1);
  struct Case {
    const char* label;
    std::string bytes;
    uint32_t dirOffset;
    Status want;
  };
  // In a PackedInt's first byte 0x80 is the sign and 0x40 says another byte follows: 0x83 is -3,
  // and 0x41 0x04 is 1 + (4 << 6) = 257. Length 0 reports kDirectoryEnds, unlike the other bad
  // lengths. Bytes holding a zero need an explicit length, since a plain literal converts only up
  // to its first zero.
  const Case cases[] = {
      {"offset 2^31", "\x01" + oneRecord, 0x80000000u, Status::kUnreachable},
      {"name length 0",
       std::string("\x01\x00", 2) + Le32(0) + Le32(0) + Le32(0), 0,
       Status::kDirectoryEnds},
      {"negative name length", "\x01\x83xyz" + Le32(0) + Le32(0) + Le32(0), 0,
       Status::kBadRecord},
      {"name length 257",
       std::string("\x01\x41\x04", 3) + std::string(257, 'n'), 0,
       Status::kBadRecord},
      {"name without its zero", "\x01\x02xy" + Le32(0) + Le32(0) + Le32(0), 0,
       Status::kBadRecord},
      {"ends inside the name", "\x01\x05xy", 0, Status::kDirectoryEnds},
      {"ends before the flags",
       "\x01\x02x" + std::string(1, '\0') + Le32(0) + Le32(0) + "ab", 0,
       Status::kDirectoryEnds},
      {"count past the records", "\x02" + oneRecord, 0, Status::kDirectoryEnds},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadBytes(c.bytes, c.dirOffset).status, c.want) << c.label;
  }
}

}  // namespace
}  // namespace vusk
