// The text unit on byte strings, and the code-page conversion that the
// module's names and the tool's JSON share.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tools/vusk/os/names.h"

namespace vusk {
namespace {

// Each row goes through both the validator and the converter, so the two cannot drift apart on
// what counts as valid UTF-8.
TEST(TextTest, StrictUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // The rows sit on the edges of the encoding. F4 8F BF BF is U+10FFFF, the last code point, and
  // F4 90 80 80 would be U+110000. C0 AF carries the bits of 2F, a slash, in two bytes, and must
  // be refused so that a separator has one spelling only.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "System\\Manifest.ini", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"largest", "\xF4\x8F\xBF\xBF", true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three", "\xE0\x80\xAF", false},
      {"overlong four", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"lone trail", "\x80", false},
      {"cut short", "\xE2\x82", false},
      {"Latin-1 byte", "caf\xE9", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::IsValidUtf8(c.bytes.data(), c.bytes.size()), c.valid)
        << c.name;
    std::u16string wide;
    EXPECT_EQ(text::Utf8ToUtf16(c.bytes, &wide), c.valid) << c.name;
  }
  // One character of each encoded length, one to four bytes. The last lies above U+FFFF and takes
  // a surrogate pair, so the ten bytes become five UTF-16 units.
  std::u16string wide;
  ASSERT_TRUE(
      text::Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", &wide));
  EXPECT_EQ(wide, u"a\u00E9\u20AC\U0001F600");
}

TEST(TextTest, Utf16BytesRoundTripAndLoneSurrogates) {
  struct Case {
    const char* name;
    std::string raw;
    bool bigEndian;
    std::string want;
  };
  // The lengths are passed explicitly because a string built from a plain literal would end at the
  // first zero byte. In "pair", 3D D8 00 DE reads little-endian as D83D DE00, which is U+1F600. A
  // lone surrogate costs one question mark and the unit after it survives, hence "?a"; an odd last
  // byte is dropped.
  const Case cases[] = {
      {"ascii LE", std::string("a\0b\0", 4), false, "ab"},
      {"ascii BE", std::string("\0a\0b", 4), true, "ab"},
      {"e acute", std::string("\xE9\0", 2), false, "\xC3\xA9"},
      {"pair", std::string("\x3D\xD8\x00\xDE", 4), false, "\xF0\x9F\x98\x80"},
      {"lone high",
       std::string("\x3D\xD8"
                   "a\0",
                   4),
       false, "?a"},
      {"lone low", std::string("\x00\xDE", 2), false, "?"},
      {"odd byte", std::string("a\0b", 3), false, "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::Utf16BytesToUtf8(c.raw, c.bigEndian), c.want) << c.name;
  }
}

TEST(TextTest, ControlBytesForTheTerminal) {
  // Escape, delete and newline each turn into one question mark, while the bytes of a multi-byte
  // character pass unchanged. Without the escape byte, "[2J" is plain text and no longer clears
  // the screen.
  EXPECT_EQ(text::ForTerminal(std::string("a\x1b[2Jb\x7f\n\xC3\xA9", 10)),
            "a?[2Jb??\xC3\xA9");
}

// One table for every reader of names in a code page: the module's
// converter and the tool's Unicode of a name agree on each.
TEST(TextTest, CodePagesTheModuleAndTheToolShare) {
  struct Case {
    int codePage;
    const char* iconvName;
    std::string bytes;
    std::string utf8;
  };
  // Byte 80 is the euro sign in 1252, which tells that page from Latin-1. The GB18030 row turns
  // two bytes into one character, so a converter working byte by byte would fail it.
  const Case cases[] = {
      {1252, "CP1252", "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
      {28591, "ISO-8859-1", "\xE9\xFF", "\xC3\xA9\xC3\xBF"},
      {20866, "KOI8-R", "\xC1\xC2", "\xD0\xB0\xD0\xB1"},
      {65001, "UTF-8", "\xC3\xA9", "\xC3\xA9"},
      {54936, "GB18030", "\xB0\xA1", "\xE5\x95\x8A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    char name[32];
    ASSERT_TRUE(text::IconvCodePageName(c.codePage, name, sizeof(name)));
    EXPECT_STREQ(name, c.iconvName);
    platform::CodePageConverter* converter =
        platform::OpenCodePageConverter(c.codePage);
#if defined(_WIN32)
    // wine lacks some code pages (54936) that Windows has.
    if (converter == nullptr) {
      std::printf("no converter for code page %d here: row skipped\n",
                  c.codePage);
      continue;
    }
#endif
    ASSERT_NE(converter, nullptr);
    char out[64];
    ptrdiff_t n = platform::CodePageToUtf8(
        converter, c.bytes.data(), c.bytes.size(), out, sizeof(out), '_');
    // Closed before the assertion on the result, since a failing ASSERT leaves the test at once
    // and would leak the converter.
    platform::CloseCodePageConverter(converter);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string(out, n), c.utf8);
#if !defined(_WIN32)
    // The tool reads names in the CodePage of vusk.cfg; on Windows it takes
    // the ANSI code page instead.
    std::u16string want;
    ASSERT_TRUE(text::Utf8ToUtf16(c.utf8, &want));
    EXPECT_EQ(cli::NameToUtf16(c.bytes, c.codePage), want);
#endif
  }
  char name[4];
  EXPECT_FALSE(text::IconvCodePageName(0, name, sizeof(name)));
  // "CP1252" needs seven bytes with its terminator; a buffer of four is refused rather than given
  // a shortened name.
  EXPECT_FALSE(text::IconvCodePageName(1252, name, sizeof(name)));
}

#if !defined(_WIN32)
// A byte the code page has no character for: the module's names take the
// replacement, the tool's Unicode its Latin-1 code point.
TEST(TextTest, UndefinedBytesOfACodePage) {
  platform::CodePageConverter* converter =
      platform::OpenCodePageConverter(1252);
  ASSERT_NE(converter, nullptr);
  char out[16];
  // Byte 81 has no character in 1252. The literal is split after it because a hex escape takes in
  // every hex digit that follows, and "b" is one.
  ptrdiff_t n = platform::CodePageToUtf8(converter,
                                         "a\x81"
                                         "b",
                                         3, out, sizeof(out), '_');
  EXPECT_EQ(std::string(out, n), "a_b");
  // A zero replacement selects the Latin-1 reading instead: 81 becomes U+0081, written as C2 81,
  // so three bytes in give four out.
  n = platform::CodePageToUtf8(converter,
                               "a\x81"
                               "b",
                               3, out, sizeof(out), '\0');
  EXPECT_EQ(std::string(out, n),
            "a\xC2\x81"
            "b");
  platform::CloseCodePageConverter(converter);
  EXPECT_EQ(cli::NameToUtf16("a\x81"
                             "b",
                             1252),
            u"a\u0081b");
}
#endif

}  // namespace
}  // namespace vusk
