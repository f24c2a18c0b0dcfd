// One table of INI files and the answers of the Windows profile calls. The
// Windows build runs it against the real API (under wine), the Linux build
// against platform/ini_posix.cpp, so both builds read a file the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/test_support.h"

namespace vusk::test {
namespace {

using namespace std::string_literals;

// Chooses what the path handed to both reads points at. kMissing names a file the test doesn't
// create, and kDirectory passes the scratch folder itself; for these two the row's bytes are not
// used. An empty file is still kBytes, because it exists on disk.
enum class Source { kBytes, kMissing, kDirectory };

// One row drives two reads of the same key, one as an integer and one as a string. The table fills
// the fields by position, so changing their order shifts the values in the rows. The two fields
// with defaults come last; a row that needs another source must spell out the size too, as in 64,
// Source::kMissing.
struct IniCase {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // A std::string rather than a char pointer, since some rows hold NUL bytes in the middle of the
  // file.
  std::string bytes;
  // Section and key go to the reads exactly as written here, blanks and letter case included;
  // asked_names_trimmed depends on that.
  const char* section;
  const char* key;
  // Rows mostly use -99, which is wanted only where the fallback must come back. That separates
  // "no number to read" (-99) from "text that is not a number" (0): k=abc gives 0, while an empty
  // k= gives -99.
  int intFallback;
  int wantInt;
  const char* stringFallback;
  // What the string read must leave in the buffer, after quotes are dropped and the text is cut to
  // size. Its length is also the return value wanted.
  std::string wantString;
  // Counts the terminator, so at most size - 1 characters come back: hello with size 3 gives he.
  // Zero is allowed and means that the buffer stays untouched.
  size_t size = 64;  // buffer size given to the string read
  Source source = Source::kBytes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of IniCase.
// Without it a failure would print the struct as raw bytes instead of the row's name.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

// Deterministic noise: every byte value, line breaks and brackets included.
std::string Garbage(uint32_t seed, size_t length) {
  std::string out(length, '\0');
  for (char& c : out) {
    // A linear congruential step; the unsigned 32-bit arithmetic wraps modulo 2^32, which is well
    // defined, so a seed gives the same bytes on each platform.
    seed = seed * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short periods. From
    // seed 1 the first state is 1015568748, whose top byte is 60, the character '<'.
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// Works on its own copy and removes each occurrence of the byte. The table takes '[' out of noise
// placed inside [S], so no noise line can look like a header and end the section before k=5 is
// reached.
std::string WithoutByte(std::string s, char drop) {
  std::erase(s, drop);
  return s;
}

// ASCII text as UTF-16 with its byte order mark.
std::string Utf16(const std::string& ascii, bool bigEndian) {
  // The byte order mark comes first: FE FF for big endian, FF FE for little endian. A caller that
  // appends this text to a file which already has a mark must cut these two bytes off, as
  // utf16_garbage_then_section does with substr(2).
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    // The zero high byte goes before the character in big endian and after it in little endian:
    // 'k' becomes 00 6B or 6B 00. A fixed zero is correct only for ASCII input.
    if (bigEndian) out.push_back('\0');
    out.push_back(c);
    if (!bigEndian) out.push_back('\0');
  }
  return out;
}

// Longer than a 16-bit length can count. Read with the default size of 64 it must come back as 63
// characters; reading it whole takes a size of 100001, one more for the terminator.
const std::string kLongValue(100000, 'a');

std::vector<IniCase> Cases() {
  // Being a std::string, it lets rows append literals with +. Literals with an embedded NUL also
  // need the s suffix, or the text would end at that NUL and the row would test a shorter file.
  const std::string kS = "[S]\r\n";
  // Wanted integers past 32 bits are the value modulo 2^32, read as signed: 3000000000 -
  // 4294967296 = -1294967296. The integer read looks at 29 characters, an opening quote included.
  // So 28 zeros and 57 give 5, because the 7 is the 30th character, and a quote with 27 zeros and
  // 57 gives 5 as well.
  return {
      // name, file bytes, section, key,
      //   int fallback, int wanted, string fallback, string wanted[, size]

      // Line ends and layout.
      {"crlf", "[Settings]\r\nCRC=1\r\n", "Settings", "CRC", -99, 1, "FB", "1"},
      {"lf", "[S]\nk=12\n", "S", "k", -99, 12, "FB", "12"},
      {"cr", "[S]\rk=12\r", "S", "k", -99, 12, "FB", "12"},
      {"lf_cr", "[S]\n\rk=12\n\r", "S", "k", -99, 12, "FB", "12"},
      {"no_final_newline", "[S]\r\nk=12", "S", "k", -99, 12, "FB", "12"},
      {"ctrl_z_at_end", "[S]\r\nk=12\x1a", "S", "k", -99, 12, "FB", "12"},
      {"blank_lines", "\r\n\r\n[S]\r\n   \r\n\t\r\n\nk=12\r\n\r\n", "S", "k",
       -99, 12, "FB", "12"},
      {"empty_file", "", "S", "k", -99, -99, "FB", "FB"},
      {"missing_file", "", "S", "k", 42, 42, "FB", "FB", 64, Source::kMissing},
      {"directory_as_file", "", "S", "k", 42, 42, "FB", "FB", 64,
       Source::kDirectory},

      // Sections and keys.
      {"missing_section", "[T]\r\nk=1\r\n", "S", "k", -99, -99, "FB", "FB"},
      {"missing_key", kS + "j=1\r\n", "S", "k", -99, -99, "FB", "FB"},
      {"key_only_in_other_sections", "[T]\r\nk=1\r\n[S]\r\nj=2\r\n[U]\r\nk=3",
       "S", "k", -99, -99, "FB", "FB"},
      {"section_name_case", "[sEtTiNgS]\r\nchangename=0\r\n", "Settings",
       "ChangeName", -99, 0, "FB", "0"},
      {"key_name_case", "[Setup]\r\nPRODUCT=MyPack\r\n", "SETUP", "Product",
       -99, 0, "FB", "MyPack"},
      {"blanks_around_key_and_value", kS + " \t k \t = \t 12 \t \r\n", "S", "k",
       -99, 12, "FB", "12"},
      {"blanks_inside_brackets", "  [ \tS\t ]  \r\nk=12\r\n", "S", "k", -99, 12,
       "FB", "12"},
      {"asked_names_trimmed", kS + "k=12\r\n", " S ", "\tk ", -99, 12, "FB",
       "12"},
      {"inner_blanks_kept", kS + "k=a  b\r\n", "S", "k", -99, 0, "FB", "a  b"},
      {"blank_inside_key", kS + "my key=1\r\n", "S", "my key", -99, 1, "FB",
       "1"},
      {"blank_inside_key_exact", kS + "my key=1\r\n", "S", "my  key", -99, -99,
       "FB", "FB"},
      {"text_after_header", "[S] ; note\r\nk=12\r\n", "S", "k", -99, 12, "FB",
       "12"},
      {"header_ends_at_last_bracket", "[a]b]\r\nk=1\r\n", "a]b", "k", -99, 1,
       "FB", "1"},
      {"header_prefix_is_not_name", "[a]b]\r\nk=1\r\n", "a", "k", -99, -99,
       "FB", "FB"},
      {"unclosed_header_is_plain_line", kS + "k=1\r\n[T\r\nj=2\r\n", "S", "j",
       -99, 2, "FB", "2"},
      {"lone_bracket_line", kS + "[\r\nk=1\r\n", "S", "k", -99, 1, "FB", "1"},
      {"header_not_at_line_start", "x[S]\r\nk=1\r\n", "S", "k", -99, -99, "FB",
       "FB"},
      {"keys_before_any_header", "k=1\r\n[S]\r\nk=2\r\n", "S", "k", -99, 2,
       "FB", "2"},

      // Comments.
      {"comment_line", kS + "; k=1\r\nk=2\r\n", "S", "k", -99, 2, "FB", "2"},
      {"commented_out_key", kS + ";k=1\r\n", "S", "k", -99, -99, "FB", "FB"},
      {"commented_out_header", ";[S]\r\nk=1\r\n", "S", "k", -99, -99, "FB",
       "FB"},
      {"semicolon_inside_value_kept", kS + "k=12 ; note\r\n", "S", "k", -99, 12,
       "FB", "12 ; note"},

      // First match wins.
      {"first_key_wins", kS + "k=1\r\nK=2\r\n", "S", "k", -99, 1, "FB", "1"},
      {"key_without_equals", kS + "k\r\n", "S", "k", -99, -99, "FB", "FB"},
      {"key_without_equals_hides_later", kS + "k\r\nk=5\r\n", "S", "k", -99,
       -99, "FB", "FB"},
      {"repeated_section_not_searched", kS + "j=1\r\n[T]\r\n[S]\r\nk=2\r\n",
       "S", "k", -99, -99, "FB", "FB"},
      {"repeated_section_first_wins", kS + "k=1\r\n[T]\r\nk=3\r\n[s]\r\nk=2",
       "S", "k", -99, 1, "FB", "1"},

      // Values.
      {"empty_value", kS + "k=\r\n", "S", "k", -99, -99, "FB", ""},
      {"blank_value", kS + "k=  \t \r\n", "S", "k", -99, -99, "FB", ""},
      {"value_starting_with_equals", kS + "k==5\r\n", "S", "k", -99, 0, "FB",
       "=5"},
      {"equals_inside_value", kS + "k=a=b\r\n", "S", "k", -99, 0, "FB", "a=b"},
      {"double_quotes", kS + "k=\"12\"\r\n", "S", "k", -99, 12, "FB", "12"},
      {"single_quotes", kS + "k='12'\r\n", "S", "k", -99, 12, "FB", "12"},
      {"quotes_keep_inner_blanks", kS + "k =  \"  7 \"  \r\n", "S", "k", -99, 7,
       "FB", "  7 "},
      {"mismatched_quotes", kS + "k=\"12'\r\n", "S", "k", -99, 0, "FB",
       "\"12'"},
      {"opening_quote_only", kS + "k=\"12\r\n", "S", "k", -99, 0, "FB", "\"12"},
      {"closing_quote_only", kS + "k=12\"\r\n", "S", "k", -99, 12, "FB",
       "12\""},
      {"inner_quote_kept", kS + "k=\"a\"b\"\r\n", "S", "k", -99, 0, "FB",
       "a\"b"},
      {"lone_quote", kS + "k=\"\r\n", "S", "k", -99, 0, "FB", "\""},
      {"empty_quotes", kS + "k=\"\"\r\n", "S", "k", -99, -99, "FB", ""},
      {"quoted_other_quote", kS + "k=\"'\"\r\n", "S", "k", -99, 0, "FB", "'"},
      {"control_bytes_in_value", kS + "k=\x01\x7f|\x1b\r\n", "S", "k", -99, 0,
       "FB", "\x01\x7f|\x1b"},
      {"nul_ends_value", kS + "k=ab\0cd\r\n"s, "S", "k", -99, 0, "FB", "ab"},
      {"nul_inside_quotes", kS + "k=\"ab\0cd\"\r\n"s, "S", "k", -99, 0, "FB",
       "\"ab"},
      {"nul_ends_key", kS + "k\0zz=5\r\n"s, "S", "k", -99, 5, "FB", "5"},
      {"nul_starts_key", kS + "\0k=5\r\n"s, "S", "k", -99, -99, "FB", "FB"},
      {"nul_ends_section_name", "[S\0x]\r\nk=5\r\n"s, "S", "k", -99, 5, "FB",
       "5"},

      // Integers.
      {"int_plus_sign", kS + "k=+7\r\n", "S", "k", -99, 7, "FB", "+7"},
      {"int_minus_then_letters", kS + "k=  -12x\r\n", "S", "k", -99, -12, "FB",
       "-12x"},
      {"int_sign_then_blank", kS + "k=- 7\r\n", "S", "k", -99, 0, "FB", "- 7"},
      {"int_letters", kS + "k=abc\r\n", "S", "k", -99, 0, "FB", "abc"},
      {"int_stops_at_blank", kS + "k=1 2\r\n", "S", "k", -99, 1, "FB", "1 2"},
      {"int_stops_at_exponent", kS + "k=1e5\r\n", "S", "k", -99, 1, "FB",
       "1e5"},
      {"int_leading_zero_is_decimal", kS + "k=010\r\n", "S", "k", -99, 10, "FB",
       "010"},
      {"int_leading_zero_eight", kS + "k=08\r\n", "S", "k", -99, 8, "FB", "08"},
      {"int_hex", kS + "k=0x10\r\n", "S", "k", -99, 16, "FB", "0x10"},
      {"int_hex_mixed_case_digits", kS + "k=0xfF\r\n", "S", "k", -99, 255, "FB",
       "0xfF"},
      {"int_negative_hex", kS + "k=-0x10\r\n", "S", "k", -99, -16, "FB",
       "-0x10"},
      {"int_upper_x_not_hex", kS + "k=0X10\r\n", "S", "k", -99, 0, "FB",
       "0X10"},
      {"int_hex_without_digits", kS + "k=0xg\r\n", "S", "k", -99, 0, "FB",
       "0xg"},
      {"int_octal_prefix", kS + "k=0o17\r\n", "S", "k", -99, 15, "FB", "0o17"},
      {"int_binary_prefix", kS + "k=0b101\r\n", "S", "k", -99, 5, "FB",
       "0b101"},
      {"int_past_max_wraps", kS + "k=2147483648\r\n", "S", "k", -99, INT32_MIN,
       "FB", "2147483648"},
      {"int_past_min_wraps", kS + "k=-2147483649\r\n", "S", "k", -99, INT32_MAX,
       "FB", "-2147483649"},
      {"int_three_billion", kS + "k=3000000000\r\n", "S", "k", -99, -1294967296,
       "FB", "3000000000"},
      {"int_negative_three_billion", kS + "k=-3000000000\r\n", "S", "k", -99,
       1294967296, "FB", "-3000000000"},
      {"int_two_to_32_plus_one", kS + "k=4294967297\r\n", "S", "k", -99, 1,
       "FB", "4294967297"},
      {"int_twenty_digits", kS + "k=99999999999999999999\r\n", "S", "k", -99,
       1661992959, "FB", "99999999999999999999"},
      {"int_control_bytes_skipped", kS + "k=\x01\x02 5\r\n", "S", "k", -99, 5,
       "FB", "\x01\x02 5"},
      {"int_reads_29_chars", kS + "k=" + std::string(27, '0') + "57\r\n", "S",
       "k", -99, 57, "FB", std::string(27, '0') + "57"},
      {"int_ignores_30th_char", kS + "k=" + std::string(28, '0') + "57\r\n",
       "S", "k", -99, 5, "FB", std::string(28, '0') + "57"},
      {"int_quoted_28_chars", kS + "k=\"" + std::string(26, '0') + "57\"\r\n",
       "S", "k", -99, 57, "FB", std::string(26, '0') + "57"},
      {"int_quoted_29_chars", kS + "k=\"" + std::string(27, '0') + "57\"\r\n",
       "S", "k", -99, 5, "FB", std::string(27, '0') + "57"},

      // Fallbacks.
      {"fallback_trailing_spaces_dropped", kS, "S", "k", 7, 7, "fb  ", "fb"},
      {"fallback_first_space_kept", kS, "S", "k", 7, 7, "  ", " "},
      {"fallback_trailing_tab_kept", kS, "S", "k", 7, 7, "fb\t", "fb\t"},
      {"fallback_leading_spaces_kept", kS, "S", "k", 7, 7, "  fb", "  fb"},
      {"fallback_quotes_dropped", kS, "S", "k", 7, 7, "\"fb\"  ", "fb"},
      {"fallback_quotes_dropped_no_file", "", "S", "k", 7, 7, "'fb'", "fb", 64,
       Source::kMissing},
      {"fallback_empty", kS, "S", "k", 0, 0, "", ""},

      // Buffer size: the return value counts the characters copied.
      {"cut_to_size", kS + "k=hello\r\n", "S", "k", -99, 0, "FB", "he", 3},
      {"cut_by_one", kS + "k=hello\r\n", "S", "k", -99, 0, "FB", "hell", 5},
      {"exact_fit", kS + "k=hello\r\n", "S", "k", -99, 0, "FB", "hello", 6},
      {"size_one", kS + "k=hello\r\n", "S", "k", -99, 0, "FB", "", 1},
      {"size_zero_writes_nothing", kS + "k=hello\r\n", "S", "k", -99, 0, "FB",
       "", 0},
      {"quoted_cut_by_two", kS + "k=\"hello\"\r\n", "S", "k", -99, 0, "FB",
       "hell", 5},
      // Room for the text but not its closing quote: one character less.
      {"quoted_cut_at_closing_quote", kS + "k=\"hello\"\r\n", "S", "k", -99, 0,
       "FB", "hell", 6},
      {"quoted_exact_fit", kS + "k=\"hello\"\r\n", "S", "k", -99, 0, "FB",
       "hello", 7},
      {"fallback_cut", kS, "S", "k", -99, -99, "fallback", "fa", 3},
      {"quoted_fallback_cut", kS, "S", "k", -99, -99, "\"fb\"", "f", 3},

      // Encodings.
      {"utf8_bom_skipped", "\xEF\xBB\xBF[S]\r\nk=12\r\n", "S", "k", -99, 12,
       "FB", "12"},
      {"second_bom_is_text", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\r\nk=12\r\n", "S",
       "k", -99, -99, "FB", "FB"},
      {"partial_bom_is_text", "\xEF\xBB[S]\r\nk=12\r\n", "S", "k", -99, -99,
       "FB", "FB"},
      {"utf16_little_endian", Utf16("[S]\r\nk=12\r\n", false), "S", "k", -99,
       12, "FB", "12"},
      {"utf16_big_endian", Utf16("[S]\r\nk = \"hi\"\r\n", true), "S", "k", -99,
       0, "FB", "hi"},

      // Long lines.
      {"long_value_cut", kS + "k=" + kLongValue + "\r\nj=5\r\n", "S", "k", -99,
       0, "FB", std::string(63, 'a')},
      {"long_value_whole", kS + "k=" + kLongValue + "\r\nj=5\r\n", "S", "k",
       -99, 0, "FB", kLongValue, kLongValue.size() + 1},
      {"key_after_long_value", kS + "k=" + kLongValue + "\r\nj=5\r\n", "S", "j",
       -99, 5, "FB", "5"},
      {"key_after_long_name", kS + std::string(100000, 'x') + "=1\r\nk=2", "S",
       "k", -99, 2, "FB", "2"},

      // Damaged files.
      {"garbage_then_section", Garbage(1, 4096) + "\r\n[S]\r\nk=5\r\n", "S",
       "k", -99, 5, "FB", "5"},
      {"garbage_lines_in_section",
       kS + WithoutByte(Garbage(2, 4096), '[') + "\r\nk=5\r\n", "S", "k", -99,
       5, "FB", "5"},
      {"garbage_only", Garbage(3, 65536), "S", "k", -99, -99, "FB", "FB"},
      {"utf16_garbage_then_section",
       "\xFF\xFE"s + Garbage(4, 4096) +
           Utf16("\r\n[S]\r\nk=5\r\n", false).substr(2),
       "S", "k", -99, 5, "FB", "5"},
  };
}

// Holds no state of its own; each row runs as a separate test, so one failing row does not stop
// the others.
class IniTest : public ::testing::TestWithParam<IniCase> {};

// Puts the row's file in place, then asks for the same key twice, first as an integer and then as
// a string, and checks the value, the returned length, the terminator and the bytes behind the
// buffer.
TEST_P(IniTest, ReadsLikeWindows) {
  const IniCase& c = GetParam();
  ScratchDir dir;
  std::string path;
  switch (c.source) {
    case Source::kBytes: {
      path = dir.file("case.ini");
      // The temporary stream closes at the end of this statement, so the bytes are in the file
      // before the reads start. Binary mode keeps Windows from turning \n into \r\n, which would
      // spoil the lf and cr rows, and write() with a length carries NUL bytes through.
      std::ofstream(path, std::ios::binary)
          .write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
      break;
    }
    case Source::kMissing:
      path = dir.file("missing.ini");
      break;
    // Opening a folder as an INI file must act like a missing file: both fallbacks come back.
    case Source::kDirectory:
      path = dir.path().string();
      break;
  }

  // EXPECT rather than ASSERT, so a wrong integer does not hide the result of the string read.
  EXPECT_EQ(
      platform::ReadProfileInt(c.section, c.key, c.intFallback, path.c_str()),
      c.wantInt);

  // Guard bytes after the buffer show that nothing is written past `size`.
  constexpr size_t kGuard = 16;
  // The filler is neither NUL nor a character of a wanted string, so a stray terminator shows up
  // too. The extra bytes also give the size zero row a real buffer to point at.
  std::vector<char> buffer(c.size + kGuard, '#');
  // Passes the row's size, not buffer.size(); the callee must not learn of the guard bytes.
  size_t got = platform::ReadProfileString(c.section, c.key, c.stringFallback,
                                           buffer.data(), c.size, path.c_str());
  // Must stop the test on a mismatch, because got is used below as a length and an index into the
  // buffer, and a count that is too large would read past its end.
  ASSERT_EQ(got, c.wantString.size());
  EXPECT_EQ(std::string(buffer.data(), got), c.wantString);
  // With size zero there is no room for a terminator, and buffer[0] is already a guard byte.
  // Otherwise it follows the text directly: he in a buffer of 3 has its NUL at index 2.
  if (c.size > 0) {
    EXPECT_EQ(buffer[got], '\0');
  }
  EXPECT_EQ(std::string(buffer.end() - kGuard, buffer.end()),
            std::string(kGuard, '#'));
}

// Rows become tests named like Table/IniTest.ReadsLikeWindows/crlf, so a single row can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Table, IniTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<IniCase>& info) {
                           // Replaces the default numeric suffix, which would change for later
                           // rows whenever a row is inserted.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vusk::test
