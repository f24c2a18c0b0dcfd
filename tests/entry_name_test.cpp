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

TEST(MakeSafeEntryName, StopsAtAWholeComponentThatDoesNotFit) {
  EXPECT_EQ(Safe("abc\\defgh", 8), "abc");
  EXPECT_EQ(Safe("abc\\defg", 9), "abc\\defg");
  // Nothing fits: the stand-in name, cut to the room there is.
  EXPECT_EQ(Safe("abcdefgh", 4), "unn");
  MakeSafeEntryName("abc", nullptr, 0);  // no room: nothing written
}

}  // namespace
}  // namespace vusk
