// The tool's helpers on strings, without starting the tool: the glob, path
// containment and the JSON string form.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#endif

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "tools/vusk/commands/name_filter.h"
#include "tools/vusk/commands/paths.h"
#include "tools/vusk/os/command_line.h"
#include "tools/vusk/os/console.h"
#include "tools/vusk/os/names.h"
#include "tools/vusk/output/output.h"

namespace vusk::cli {
namespace {

TEST(GlobMatchTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  // The rows pair near misses, so a matcher that is too loose or too strict fails one of them:
  // "*.u" takes "Core.u" but not "Core.uc", since a pattern must use up the whole name. In the row
  // of twenty 'a's each star can stop at many places, yet the answer must be false because no 'b'
  // ends the name.
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "System\\Core.u", true},  // '*' crosses separators
      {"*.u", "System\\Core.u", true},
      {"*.u", "System\\Core.uc", false},
      {"?", "a", true},
      {"?", "", false},
      {"??", "a", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*a*a*a*", "aaa", true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},  // ']' first is a member
      {"[a-]", "-", true},
      {"[ab", "[ab", true},  // no ']': the '[' stands for itself
      {"[ab", "a", false},
      {"Readme.txt", "readme.txt", false},  // case-sensitive
      {"Readme.txt", "Readme.txt", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.name), c.want)
        << c.pattern << " ~ " << c.name;
  }
}

TEST(IsContainedNameTest, Table) {
  struct Case {
    const char* name;
    bool want;
    bool wantOnWindows;
  };
  // Both separators count on every platform, so "a\\..\\b" is refused in both columns. The columns
  // differ where only Windows gives the name a special meaning, such as a colon.
  const Case cases[] = {
      {"a.txt", true, true},
      {"System/Core.u", true, true},
      {"System\\Core.u", true, true},
      {"", false, false},
      {"/etc/passwd", false, false},
      {"\\x", false, false},
      {"a//b", false, false},
      {"a/", false, false},
      {".", false, false},
      {"..", false, false},
      {"a/../b", false, false},
      {"a\\..\\b", false, false},
      {"...", true, false},  // Windows drops the dots: ".." again
      {". .", true, false},
      {"C:x", true, false},  // a drive
      {"a:stream", true, false},
      {"..a", true, true},
  };
  for (const Case& c : cases) {
    // kWindowsNames picks the column, so a run checks only the expectations of the platform it was
    // built for.
    EXPECT_EQ(IsContainedName(c.name), kWindowsNames ? c.wantOnWindows : c.want)
        << c.name;
  }
}

// AppendJsonString writes to an OutBuffer over a FILE*, so the text goes through a temporary file
// and is read back to be compared as a string.
std::string Json(std::u16string_view text) {
  std::FILE* f = std::tmpfile();
  // Every expected value starts with a quote, so this text matches none of them and shows up as
  // the reason in the failed comparison.
  if (f == nullptr) return "(no tmpfile)";
  {
    OutBuffer out(f);
    AppendJsonString(&out, text);
    out.Flush();
  }
  // The position stands after the written bytes, and C requires a reposition between writing and
  // reading the same stream.
  std::rewind(f);
  std::string got;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
    got.append(buffer, n);
  std::fclose(f);
  return got;
}

// A block written to a text stream: each '\n' becomes "\r\n" on Windows,
// every byte stays on Linux; lines of any length, blocks past 1 MiB, none.
TEST(WriteTextBlockTest, LineEndsAsTheStreamWritesThem) {
  std::string big;
  // Line lengths cycle from 0 to 299, so line ends fall at shifting offsets across the 3 MiB
  // instead of lining up with a block size.
  for (int i = 0; big.size() < (3 << 20); ++i) {
    big += std::string(static_cast<size_t>(i % 300), 'x') + "\n";
  }
  const std::string cases[] = {
      "", "a", "\n", "a\nb\n", "\n\n\nc", big, std::string(2 << 20, 'y')};
  // The random suffix keeps test runs at the same time from writing to one another's file.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("vusk-text-block-" + std::to_string(std::random_device{}()));
  for (const std::string& text : cases) {
    std::FILE* f = std::fopen(path.string().c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(WriteTextBlock(f, text));
    // Twice: the stream keeps its mode between blocks.
    EXPECT_TRUE(WriteTextBlock(f, text));
    std::fclose(f);
    std::string want = text + text;
    // On Windows the four bytes "a\nb\n", written twice, must come back as 12 bytes: eight plus
    // one '\r' for each of the four line ends.
    if (kWindowsNames) {
      std::string crlf;
      for (char c : want) {
        if (c == '\n') crlf += '\r';
        crlf += c;
      }
      want = crlf;
    }
    // Binary mode, because a text read on Windows would turn "\r\n" back into '\n' and hide what
    // was written.
    f = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string got;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
      got.append(buffer, n);
    }
    std::fclose(f);
    // EXPECT_TRUE with sizes, as EXPECT_EQ would print both strings, which run to megabytes here.
    EXPECT_TRUE(got == want) << text.size() << " bytes in, " << got.size()
                             << " out, " << want.size() << " wanted";
  }
  std::filesystem::remove(path);
}

#if defined(_WIN32)
std::string Utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) {
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  }
  return s;
}

// The tool splits its command line itself: random lines of blanks, quotes,
// backslashes and letters split as the system's CommandLineToArgvW does.
TEST(CommandLineTest, SplitsAsCommandLineToArgvW) {
  EXPECT_EQ(CommandLineWordsOf(L"vusk list \"a b.vusk\" -C out\\"),
            (std::vector<std::string>{"list", "a b.vusk", "-C", "out\\"}));
  // Two backslashes before a quote make one backslash, and the quote still opens a quoted part, so
  // the blank stays inside the word.
  EXPECT_EQ(CommandLineWordsOf(L"\"C:\\my tools\\vusk.exe\"   x\\\\\"y z\""),
            (std::vector<std::string>{"x\\y z"}));
  EXPECT_EQ(CommandLineWordsOf(L"vusk \"\" caf\u00e9"),
            (std::vector<std::string>{"", "caf\xC3\xA9"}));
  // The fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 rng(34);
  // Quote and backslash stand twice, which makes runs of them, where the splitting rules are
  // hardest, more frequent.
  const wchar_t alphabet[] = L"ab \t\\\"\"\\\u00e9";
  const wchar_t* programs[] = {L"vusk", L"\"C:\\a b\\vusk.exe\"x", L"\"p\\\""};
  for (int n = 0; n < 20000; ++n) {
    std::wstring line = programs[rng() % 3];
    // About one line in four gets no blank here, so the random characters may run straight on from
    // the program name.
    if (rng() % 4 != 0) line += L' ';
    for (int i = static_cast<int>(rng() % 14); i > 0; --i) {
      // The -1 leaves out the literal's terminating NUL, which would cut the line short.
      line += alphabet[rng() % (sizeof(alphabet) / sizeof(wchar_t) - 1)];
    }
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> want;
    // Word 0 is the program, which CommandLineWordsOf leaves out. The words are copied before
    // LocalFree releases the block that holds them.
    for (int i = 1; i < argc; ++i) want.push_back(Utf8(argv[i]));
    LocalFree(argv);
    ASSERT_EQ(CommandLineWordsOf(line.c_str()), want) << Utf8(line.c_str());
  }
}
#endif

TEST(JsonStringTest, Table) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string want;
  };
  const Case cases[] = {
      {"empty", u"", "\"\""},
      {"plain", u"System/Core.u", "\"System/Core.u\""},
      {"quote and backslash", u"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named controls", u"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other controls", std::u16string(u"\x01\x1f\x7f", 3),
       "\"\\u0001\\u001f\\u007f\""},
      {"nul", std::u16string(1, u'\0'), "\"\\u0000\""},
      {"Latin-1", u"caf\u00e9", "\"caf\\u00e9\""},
      {"pair", u"\U0001F600", "\"\\ud83d\\ude00\""},
      {"lone surrogate", std::u16string(1, char16_t{0xDC00}), "\"\\udc00\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.text), c.want) << c.name;
}

}  // namespace
}  // namespace vusk::cli
