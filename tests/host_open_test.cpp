// Opening and listing through the module's exports.
#include <gtest/gtest.h>

#include <cstring>

#include "format/layout.h"
#include "manifest/rebuild_script.h"
#include "plugin/file_time.h"
#include "tests/test_support.h"

namespace vusk::test {
namespace {

using writer::BuildPackage;
using writer::Entry;
using writer::Options;

// A trailer alone: magic, directory offset, two unused words, checksum.
std::string Trailer(uint32_t magic, uint32_t dirOffset) {
  // Five 32-bit words make 20 bytes, the smallest size at which the table below gets past
  // E_BAD_DATA. The checksum is plain zero, and the trailer-only case still opens, so a wrong sum
  // does not stop an open.
  return Le32(magic) + Le32(dirOffset) + Le32(0) + Le32(0) + Le32(0);
}

// One whole file image and the open code it must give; 0 means the package opens.
struct OpenCase {
  const char* name;
  std::string bytes;
  int want;
};

class OpenResults : public ::testing::TestWithParam<OpenCase> {};

// Besides the code, this ties the handle to it: null exactly when the code is nonzero. A failed
// open that still handed out a handle would fail here, and so would a successful one without a
// handle.
TEST_P(OpenResults, ReportsCode) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, GetParam().bytes));
  HostArchive a(pkg);
  EXPECT_EQ(a.rawOpenResult(), GetParam().want);
  EXPECT_EQ(a.handle() == nullptr, GetParam().want != 0);
}

Entry Named(const std::string& name) { return Entry{name, "x"}; }

// Only the length field is overridden; Name stays "a.txt", so the record can claim a length its
// own bytes do not have.
Entry WithNameLen(int32_t len) {
  Entry e = Named("a.txt");
  e.NameLen = len;
  return e;
}

// The name's closing zero is left out, which must be refused even though the length itself is in
// range.
Entry WithoutTerminator() {
  Entry e = Named("a.txt");
  e.DropTerminator = true;
  return e;
}

// 255 characters and the closing zero make 256 stored bytes, the longest name the table accepts.
Entry NameOf256() { return Named(std::string(255, 'n')); }

// One character more than the limit allows: 256 and the zero make 257, and the whole package is
// refused rather than the name cut.
Entry NameOf257() { return Named(std::string(256, 'n')); }

// This helper and the two after it each override one value and leave the other options at their
// defaults, so a failing case points at that value alone.
Options WithMagic(uint32_t magic) {
  Options o;
  o.Magic = magic;
  return o;
}

Options WithDirOffset(uint32_t offset) {
  Options o;
  o.DirOffset = offset;
  return o;
}

// The count is set apart from the records passed to BuildPackage, so a directory can promise more
// entries than it holds, or a negative number of them.
Options WithCount(int32_t count) {
  Options o;
  o.Count = count;
  return o;
}

// The codes follow the kind of damage: too few bytes for a trailer is E_BAD_DATA, a foreign magic
// E_UNKNOWN_FORMAT, an impossible value E_BAD_ARCHIVE, and a directory that runs out of file
// E_EREAD. Both huge offsets are negative as signed 32-bit values, unlike 1000000, which is merely
// past the end. In TrailerOnlyCountZero the single zero byte before the trailer is the directory
// at offset 0, with a count of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenResults,
    ::testing::Values(
        OpenCase{"Empty", "", E_BAD_DATA},
        OpenCase{"Bytes19", std::string(19, 'x'), E_BAD_DATA},
        OpenCase{"Bytes20NotPackage", std::string(20, 'x'), E_UNKNOWN_FORMAT},
        OpenCase{"WrongMagic",
                 BuildPackage({Named("a")}, WithMagic(0x12345678)),
                 E_UNKNOWN_FORMAT},
        OpenCase{"TrailerOnlyCountZero",
                 std::string(1, '\0') + Trailer(kPackageMagic, 0), 0},
        OpenCase{"DirOffset2Pow31",
                 BuildPackage({Named("a")}, WithDirOffset(0x80000000u)),
                 E_BAD_ARCHIVE},
        OpenCase{"DirOffsetMax",
                 BuildPackage({Named("a")}, WithDirOffset(0xFFFFFFFFu)),
                 E_BAD_ARCHIVE},
        // Past the end, Count reads as 1 and the record cannot be read.
        OpenCase{"DirOffsetPastEnd",
                 BuildPackage({Named("a")}, WithDirOffset(1000000)), E_EREAD},
        OpenCase{"NameLenZero", BuildPackage({WithNameLen(0)}), E_EREAD},
        OpenCase{"NameLenNegative", BuildPackage({WithNameLen(-3)}),
                 E_BAD_ARCHIVE},
        OpenCase{"NameLen257", BuildPackage({WithNameLen(257)}), E_BAD_ARCHIVE},
        OpenCase{"Name256Fits", BuildPackage({NameOf256()}), 0},
        OpenCase{"Name257TooLong", BuildPackage({NameOf257()}), E_BAD_ARCHIVE},
        OpenCase{"NameWithoutZero", BuildPackage({WithoutTerminator()}),
                 E_BAD_ARCHIVE},
        // The trailer is always last, so a directory that runs out of file
        // runs through the trailer: a 10-byte name takes 'a' and 9 trailer
        // bytes (the ninth is zero), leaving 3 bytes for the flags.
        OpenCase{"EndsBeforeFlags",
                 std::string("\x01\x0A"
                             "a",
                             3) +
                     Trailer(kPackageMagic, 0),
                 E_EREAD},
        OpenCase{"EndsInsideName",
                 std::string("\x01\x20"
                             "a",
                             3) +
                     Trailer(kPackageMagic, 0),
                 E_EREAD},
        // The trailer's magic read as a name length is negative.
        OpenCase{"CountTooLargeReadsTrailer",
                 BuildPackage({Named("a")}, WithCount(5)), E_BAD_ARCHIVE},
        // One real record, then a name that swallows the trailer; no memory is
        // taken for the records that are not there.
        OpenCase{"CountMax",
                 [] {
                   // The directory starts at offset 0 with the count, here five bytes long,
                   // followed by one complete record and the start of a second.
                   std::string dir = "\x7F\xFF\xFF\xFF\x0F";
                   dir += writer::EncodeRecord(Named("a"), 0);
                   // The length 0x15 is 21: the 'x' and all 20 trailer bytes. The name thus ends
                   // exactly at the end of the file, on a zero byte of the checksum, so it counts
                   // as terminated and the failure comes from reading the field after it. That is
                   // why E_EREAD is wanted and not E_BAD_ARCHIVE.
                   dir += std::string(
                       "\x15"
                       "x",
                       2);
                   return dir + Trailer(kPackageMagic, 0);
                 }(),
                 E_EREAD},
        OpenCase{"CountNegative", BuildPackage({Named("a")}, WithCount(-1)),
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostOpen, MissingFileIsOpenError) {
  ScratchDir dir;
  HostArchive a(dir.file("missing.vusk"));
  EXPECT_EQ(a.rawOpenResult(), E_EOPEN);
  EXPECT_EQ(a.handle(), nullptr);
}

TEST(HostOpen, FolderIsNotAPackage) {
  ScratchDir dir;
  HostArchive a(dir.path().string());
  // Only failure is required, not a particular code: Linux lets a folder be opened for reading and
  // fails at the read, while Windows already refuses the plain open.
  EXPECT_NE(a.rawOpenResult(), 0);
  EXPECT_EQ(a.handle(), nullptr);
}

TEST(HostOpen, NegativeCountListsNothingNotEvenTheScript) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(
      writer::WriteBytes(pkg, BuildPackage({Named("a")}, WithCount(-1))));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  // The very first read ends the listing, so no row is expected and no place for one is passed.
  EXPECT_EQ(a.ReadHeader(nullptr), E_END_ARCHIVE);
}

// The same name is stored twice with different sizes, 5 and 0 bytes. Both must be listed in their
// places, so entries may not be merged or looked up by name.
TEST(HostOpen, ListsEveryEntryInDirectoryOrderWithSizes) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(
      pkg, BuildPackage({{"Help\\readme.txt", "hello"},
                         {"Textures\\a.utx", std::string(70000, 't')},
                         {"Help\\readme.txt", ""},
                         {"empty.bin", ""}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  auto rows = a.ListAll();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].Name, HostName(kScript));
  // The script is generated, so its expected size is computed from the number of stored entries,
  // 4, and not from the listing's 5 rows.
  EXPECT_EQ(static_cast<uint32_t>(rows[0].PackSize), ScriptSize(4));
  const std::pair<const char*, int> want[] = {{"Help\\readme.txt", 5},
                                              {"Textures\\a.utx", 70000},
                                              {"Help\\readme.txt", 0},
                                              {"empty.bin", 0}};
  // Row 0 is the script, so stored entry i is row i + 1.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i + 1].Name, HostName(want[i].first)) << i;
    EXPECT_EQ(rows[i + 1].PackSize, want[i].second) << i;
    EXPECT_EQ(rows[i + 1].UnpSize, want[i].second) << i;
  }
}

TEST(HostOpen, HeaderFieldsAndTime) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a.txt", "abc"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  HostHeaderData h;
  // A nonzero fill makes a field that ReadHeader forgets show up as 0xCC bytes instead of passing
  // as zero.
  std::memset(&h, 0xCC, sizeof(h));
  ASSERT_EQ(TheModule().ReadHeader(a.handle(), &h), 0);
  EXPECT_EQ(std::string(h.ArcName), pkg);
  EXPECT_EQ(h.Flags, 0);
  EXPECT_EQ(h.HostOS, 0);
  EXPECT_EQ(h.FileCRC, 0);
  EXPECT_EQ(h.UnpVer, 0);
  EXPECT_EQ(h.Method, 0);
  // Copied out: the Linux record is packed and this pointer unaligned.
  char* cmt = h.CmtBuf;
  EXPECT_EQ(cmt, nullptr);
  EXPECT_EQ(h.CmtBufSize, 0);
  EXPECT_EQ(h.CmtSize, 0);
  EXPECT_EQ(h.CmtState, 0);
  // Entries carry the package file's own modification time, so the expected value is taken from
  // the file on disk.
  platform::FileStamp stamp = platform::GetFileStamp(pkg.c_str());
  ASSERT_TRUE(stamp.valid);
#if defined(_WIN32)
  EXPECT_EQ(h.FileAttr, 0);
  // Compared as unsigned because a DOS time keeps the year since 1980 in its top seven bits: from
  // 2044 on (2044 - 1980 = 64) the top bit is set and the signed field is negative.
  EXPECT_EQ(static_cast<uint32_t>(h.FileTime), PackDosTime(stamp));
#else
  // Octal for a regular file (0100000) with permissions rw-r--r-- (0644).
  EXPECT_EQ(h.FileAttr, 0100644);
  EXPECT_EQ(h.FileTime, static_cast<int32_t>(stamp.unixTime));
  auto mtime = fs::last_write_time(pkg);
  // A second reading of the time that does not go through GetFileStamp, so an error there cannot
  // hide on both sides. The file clock may have its own epoch, hence to_sys before counting
  // seconds.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(mtime).time_since_epoch());
  EXPECT_EQ(h.FileTime, static_cast<int32_t>(secs.count()));
#endif
}

// The host's buffer ends where its record ends: nothing may be written past.
TEST(HostOpen, HeaderWritesNothingPastTheRecord) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a.txt", "abc"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  // The 64 extra bytes are a guard zone behind the record; the loop below checks only those, since
  // the record itself is meant to change.
  unsigned char buf[sizeof(HostHeaderData) + 64];
  std::memset(buf, 0xA5, sizeof(buf));
  ASSERT_EQ(TheModule().ReadHeader(a.handle(),
                                   reinterpret_cast<HostHeaderData*>(buf)),
            0);
  for (size_t i = sizeof(HostHeaderData); i < sizeof(buf); ++i) {
    ASSERT_EQ(buf[i], 0xA5) << "byte " << i;
  }
}

TEST(HostOpen, OpenRecordCommentFieldsCleared) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a.txt", "abc"}})));
  tOpenArchiveData d;
  // Everything but ArcName stays filled with junk, so the open must succeed without relying on the
  // other fields and must clear the comment fields itself.
  std::memset(&d, 0x5A, sizeof(d));
  d.ArcName = pkg.data();
  void* h = TheModule().OpenArchive(&d);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(d.OpenResult, 0);
  EXPECT_EQ(d.CmtBuf, nullptr);
  EXPECT_EQ(d.CmtBufSize, 0);
  EXPECT_EQ(d.CmtSize, 0);
  EXPECT_EQ(d.CmtState, 0);
  // The handle comes straight from the export with no HostArchive to own it, so the test has to
  // close it.
  EXPECT_EQ(TheModule().CloseArchive(h), 0);
}

TEST(HostOpen, TrivialExports) {
  EXPECT_EQ(TheModule().GetPackerCaps(), 256);
  // Both callback setters accept anything and keep nothing.
  TheModule().SetChangeVolProc(nullptr, nullptr);
  int dummy = 0;
  // The address of an int is neither an archive nor a function, so a setter that tried to use its
  // arguments would go wrong here.
  TheModule().SetProcessDataProc(&dummy, &dummy);
}

// Cursor: ReadHeader reports, ProcessFile moves, the last entry stays current.
TEST(HostCursor, SameEntryTwiceUnlessLast) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(pkg, BuildPackage({{"a", "1"}, {"b", "22"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  Listed r1, r2;
  ASSERT_EQ(a.ReadHeader(&r1), 0);
  ASSERT_EQ(a.ReadHeader(&r2), 0);
  EXPECT_EQ(r1.Name, HostName(kScript));
  EXPECT_EQ(r2.Name, HostName(kScript));
  // Skipping writes nothing but still moves the cursor; the two reads before it both returned the
  // script because nothing had been processed in between.
  ASSERT_EQ(a.Process(PK_SKIP, ""), 0);
  ASSERT_EQ(a.ReadHeader(&r1), 0);
  EXPECT_EQ(r1.Name, "a");
  ASSERT_EQ(a.Process(PK_SKIP, ""), 0);
  ASSERT_EQ(a.ReadHeader(&r1), 0);
  EXPECT_EQ(r1.Name, "b");
  // Last entry: a second ReadHeader without ProcessFile ends the listing.
  EXPECT_EQ(a.ReadHeader(&r2), E_END_ARCHIVE);
  // ProcessFile still acts on the last entry, and the end stays the end.
  ScratchDir out;
  ASSERT_EQ(a.Process(PK_EXTRACT, out.file("b")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("b")), "22");
  EXPECT_EQ(a.ReadHeader(&r2), E_END_ARCHIVE);
  // Processing the last entry does not use it up: a second extraction, after the listing has ended
  // twice, writes the same content to another file.
  EXPECT_EQ(a.Process(PK_EXTRACT, out.file("b2")), 0);
  EXPECT_EQ(writer::ReadBytes(out.file("b2")), "22");
}

struct NameCase {
  const char* label;
  const char* stored;
  const char* reported;  // with '\' separators
};

class SafeNames : public ::testing::TestWithParam<NameCase> {};

// Names decide where the host writes: none may leave the destination.
TEST_P(SafeNames, ReportedInsideDestination) {
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(
      writer::WriteBytes(pkg, BuildPackage({{GetParam().stored, "d"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  auto rows = a.ListAll();
  // The script and the one stored entry: a hostile name is rewritten, and its entry is neither
  // dropped nor a reason to refuse the package.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Name, HostName(GetParam().reported));
}

// Windows would drop a trailing dot: the last becomes '_' there.
#if defined(_WIN32)
constexpr char kDotsReported[] = "a\\.._\\b..c";
#else
// Three dots are an ordinary name on Linux; only "." and ".." are special there, so the component
// stays as stored.
constexpr char kDotsReported[] = "a\\...\\b..c";
#endif

// Both slashes separate, a drive prefix goes, and empty, "." and ".." components are dropped, not
// resolved: "a\..\b" gives "a\b", not "b". Likewise "../x/../../y.txt" loses its three parents and
// keeps "x\y.txt". When no component is left, the name becomes "unnamed", so the host never gets
// an empty one.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeNames,
    ::testing::Values(
        NameCase{"Ordinary", "System\\Core.u", "System\\Core.u"},
        NameCase{"Spaces", "Maps\\My Map!.unr", "Maps\\My Map!.unr"},
        NameCase{"DotsInName", "a\\...\\b..c", kDotsReported},
        NameCase{"ParentsUp", "..\\..\\evil.txt", "evil.txt"},
        NameCase{"ParentInside", "a\\..\\b", "a\\b"},
        NameCase{"CurrentDir", ".\\a\\.\\b", "a\\b"},
        NameCase{"LeadingSeparator", "\\Windows\\evil.dll",
                 "Windows\\evil.dll"},
        NameCase{"DrivePrefix", "C:\\evil.txt", "evil.txt"},
        NameCase{"DriveRelative", "C:evil.txt", "evil.txt"},
        NameCase{"ForwardSlashes", "../x/../../y.txt", "x\\y.txt"},
        NameCase{"MixedSeparators", "a/b\\c", "a\\b\\c"},
        NameCase{"DoubledSeparators", "a\\\\b", "a\\b"},
        NameCase{"TrailingSeparator", "dir\\", "dir"},
        NameCase{"OnlyParents", "..\\..", "unnamed"},
        NameCase{"OnlyDrive", "C:", "unnamed"},
        NameCase{"Empty", "", "unnamed"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vusk::test
