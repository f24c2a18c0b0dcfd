#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace vusk::test {
namespace {

TEST(HostOpen, ListsStoredEntries) {
  ScratchDir dir;
  std::string pkg = dir.file("a.vusk");
  ASSERT_TRUE(writer::WriteBytes(
      pkg, writer::BuildPackage({{"Help\\readme.txt", "hello"}})));
  HostArchive a(pkg);
  ASSERT_EQ(a.openResult(), 0);
  auto rows = a.ListAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Name, HostName("Help\\readme.txt"));
}

}  // namespace
}  // namespace vusk::test
