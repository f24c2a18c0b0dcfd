// MakeSafeEntryName on byte strings: what is dropped, and the bounds of out.
#include "plugin/entry_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vusk {
namespace {

std::string Safe(const std::string& stored, size_t size = 260) {
  std::string out(size + 8, '\x7F');
  MakeSafeEntryName(stored.c_str(), out.data(), size);
  // Nothing written past `size` bytes.
  for (size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], '\x7F') << i;
  return std::string(out.c_str());
}

TEST(MakeSafeEntryName, DropsEveryWayOut) {
  struct Case {
    const char* stored;
    const char* want;
  };
  const Case cases[] = {
      {"System\\Core.u", "System\\Core.u"},
      {"a/b\\c", "a\\b\\c"},
      {"..\\..\\x", "x"},
      {"a\\..\\b", "a\\b"},
      {".\\a\\.\\b", "a\\b"},
      {"\\\\server\\share\\x", "server\\share\\x"},
      {"C:\\x", "x"},
      {"C:x", "x"},
      {"1:x", "1:x"},
      {"a\\\\b\\", "a\\b"},
      {"...\\b..c", "...\\b..c"},
      {"..", kUnnamedEntry},
      {"C:", kUnnamedEntry},
      {"", kUnnamedEntry},
  };
  for (const Case& c : cases) EXPECT_EQ(Safe(c.stored), c.want) << c.stored;
}

// Plain ASCII names take a shorter path than the rest; each case sits at one
// of its edges and must come out as the full rules report it.
TEST(MakeUtf8EntryName, PlainNamesAtTheEdgesOfTheShortPath) {
  struct Case {
    std::string stored;
    std::string want;
  };
  const std::string c255(255, 'c');
  const std::string c256(256, 'c');
  const Case cases[] = {
      {"System\\Core.u", "System/Core.u"},
      {"Readme.txt", "Readme.txt"},
      {"a/b\\c", "a/b/c"},
      {"\\a", "a"},
      {"a\\", "a"},
      {"a\\\\b", "a/b"},
      {".\\a", "a"},
      {"a\\..\\b", "a/b"},
      {"..a\\.b\\...", "..a/.b/..."},
      {"C:\\x", "x"},
      {"C:x", "x"},
      {"1:x", "1:x"},
      {"", kUnnamedEntry},
      {"..", kUnnamedEntry},
      {c255, c255},
      {c256, c255},
      // A stored name holds at most 255 bytes.
      {"d\\" + c255, "d/" + std::string(253, 'c')},
      {"Caf\xC3\xA9.txt", "Caf\xC3\xA9.txt"},
      {"Caf\xE9\\x", "Caf\xC3\xA9/x"},
  };
  NameConverter names(1252);
  for (const Case& c : cases) {
    char out[kReportedNameSize];
    MakeUtf8EntryName(c.stored.c_str(), names, out, sizeof(out));
    EXPECT_EQ(std::string(out), c.want) << c.stored;
  }
  // A name that fills the reported field: cut after the last whole
  // component that fits, as every other name is.
  std::string twoLong = std::string(200, 'a') + "\\" + std::string(100, 'b');
  char out[kReportedNameSize];
  MakeUtf8EntryName(twoLong.c_str(), names, out, sizeof(out));
  EXPECT_EQ(std::string(out).substr(0, 201), std::string(200, 'a') + "/");
  char small[8];
  MakeUtf8EntryName("abc\\defgh", names, small, sizeof(small));
  EXPECT_EQ(std::string(small), "abc/def");
}

TEST(MakeSafeEntryName, StopsAtAWholeComponentThatDoesNotFit) {
  EXPECT_EQ(Safe("abc\\defgh", 8), "abc");
  EXPECT_EQ(Safe("abc\\defg", 9), "abc\\defg");
  // Nothing fits: the stand-in name, cut to the room there is.
  EXPECT_EQ(Safe("abcdefgh", 4), "unn");
  MakeSafeEntryName("abc", nullptr, 0);  // no room: nothing written
}

// The Windows form: what Windows refuses or would strip becomes '_'; lengths
// stay; a double-byte character stays whole whatever its second byte.
TEST(MakeDeviceSafeEntryName, ReplacesWhatWindowsRefusesOrStrips) {
  auto cp932 = [](unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  };
  struct Case {
    const char* stored;
    const char* want;
    bool cp932 = false;
  };
  const Case cases[] = {
      {"ab:c.txt", "ab_c.txt"},
      {"d\\:s", "d\\_s"},
      {":25", "_25"},
      {"q\\c:\\w.txt", "q\\c_\\w.txt"},
      {"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g"},
      {"\x01tab\there\x1F.txt", "_tab_here_.txt"},
      {"notes.", "notes_"},
      {"a \\b", "a_\\b"},
      {"x. .", "x. _"},
      {"...", ".._"},
      {"nul:x", "_nul_x"},
      {"CON.", "_CON_"},
      {"plain name.txt", "plain name.txt"},
      {"\x7F\x80\xFF.bin", "\x7F\x80\xFF.bin"},
      // Without lead bytes 0x95 is one character and '|' refused...
      {"\x95|.txt", "\x95_.txt"},
      // ...in code page 932 they are one character together.
      {"\x95|.txt", "\x95|.txt", true},
      // ':' is no trail byte: it stays a character of its own.
      {"\x95:.txt", "\x95_.txt", true},
      {"\x95\x95:", "\x95\x95_", true},
      {"a\x95", "a\x95", true},
  };
  for (const Case& c : cases) {
    char out[kReportedNameSize];
    if (c.cp932) {
      MakeDeviceSafeEntryName(c.stored, out, sizeof(out), cp932);
    } else {
      MakeDeviceSafeEntryName(c.stored, out, sizeof(out),
                              [](unsigned char) { return false; });
    }
    EXPECT_EQ(std::string(out), c.want) << c.stored;
  }
}

// A superscript digit is one as the ANSI code page spells it: one byte in
// Windows-1252, two in UTF-8, none in a code page without it (1251: 0xB9 is
// the numero sign there).
TEST(MakeDeviceSafeEntryName, SuperscriptDigitsAsTheCodePageSpellsThem) {
  auto noLead = [](unsigned char) { return false; };
  auto cp1252 = [](const char* p, size_t n) {
    auto c = static_cast<unsigned char>(p[0]);
    return n == 1 && (c == 0xB9 || c == 0xB2 || c == 0xB3);
  };
  auto utf8 = [](const char* p, size_t n) {
    return n == 2 && p[0] == '\xC2' &&
           (p[1] == '\xB9' || p[1] == '\xB2' || p[1] == '\xB3');
  };
  auto cp1251 = [](const char*, size_t) { return false; };
  struct Case {
    const char* stored;
    bool (*superscript)(const char*, size_t);
    const char* want;
  };
  const Case cases[] = {
      {"COM\xB9.txt", cp1252, "_COM\xB9.txt"},
      {"COM\xC2\xB9.txt", cp1252, "COM\xC2\xB9.txt"},
      {"COM\xC2\xB9.txt", utf8, "_COM\xC2\xB9.txt"},
      {"lpt\xC2\xB3 .x", utf8, "_lpt\xC2\xB3 .x"},
      {"COM\xB9.txt", utf8, "COM\xB9.txt"},
      {"COM\xB9", cp1251, "COM\xB9"},
      {"COM1", cp1251, "_COM1"},
  };
  for (const Case& c : cases) {
    char out[kReportedNameSize];
    MakeDeviceSafeEntryName(c.stored, out, sizeof(out), noLead, c.superscript);
    EXPECT_EQ(std::string(out), c.want) << c.stored;
  }
}

// The Windows form's shorter path for plain ASCII names: each case sits at
// one of its edges and must come out as the full rules report it.
TEST(MakeDeviceSafeEntryName, PlainNamesAtTheEdgesOfTheShortPath) {
  struct Case {
    std::string stored;
    std::string want;
  };
  const std::string c255(255, 'c');
  const Case cases[] = {
      {"System\\Core.u", "System\\Core.u"},
      {"Readme.txt", "Readme.txt"},
      {"a/b\\c", "a\\b\\c"},
      {"\\a", "a"},
      {"a\\", "a"},
      {"a\\\\b", "a\\b"},
      {".\\a", "a"},
      {"a\\..\\b", "a\\b"},
      {"C:\\x", "x"},
      {"", kUnnamedEntry},
      {"..", kUnnamedEntry},
      // Components are not cut on Windows.
      {c255, c255},
      {"d\\" + std::string(253, 'c'), "d\\" + std::string(253, 'c')},
      // Refused bytes inside an eight-byte word and in the tail after it.
      {"abcdefgh:ijk", "abcdefgh_ijk"},
      {"abcdefghij?", "abcdefghij_"},
      {"Data\\abc<def>ghi", "Data\\abc_def_ghi"},
      {"abcdefg\x1F", "abcdefg_"},
      {"abcdefgh\tijklmno", "abcdefgh_ijklmno"},
      {"a\"b|c*d", "a_b_c_d"},
      {"\x7F.txt", "\x7F.txt"},
      // Endings Windows would drop, and device names, in every position.
      {"notes.", "notes_"},
      {"a \\b", "a_\\b"},
      {"folder.\\x", "folder_\\x"},
      {"con", "_con"},
      {"Data\\AUX.txt", "Data\\_AUX.txt"},
      {"LPT1\\x", "_LPT1\\x"},
      {"COM0\\conx\\nul2", "_COM0\\conx\\nul2"},
      {"CONOUT$\\conout$$", "_CONOUT$\\conout$$"},
      {"Caf\xE9.txt", "Caf\xE9.txt"},
  };
  for (const Case& c : cases) {
    char out[kReportedNameSize];
    MakeDeviceSafeEntryName(c.stored.c_str(), out, sizeof(out),
                            [](unsigned char) { return false; });
    EXPECT_EQ(std::string(out), c.want) << c.stored;
  }
  // A name that does not fit the room given: cut after the last whole
  // component that does.
  char small[8];
  MakeDeviceSafeEntryName("abc\\defgh", small, sizeof(small));
  EXPECT_EQ(std::string(small), "abc");
  MakeDeviceSafeEntryName("abc\\def", small, sizeof(small));
  EXPECT_EQ(std::string(small), "abc\\def");
}

}  // namespace
}  // namespace vusk
