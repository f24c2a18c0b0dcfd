// The folder tree a mount shows, built from listings as the module gives
// them, without the kernel: what wins where names clash, and the names that
// make no node.
#include "tools/vusk/mount/mount_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vusk::cli {
namespace {

using Kind = MountTree::Kind;

struct Added {
  const char* Path;
  uint32_t Size;
  Kind Type = Kind::kFile;
};

// Every node below the root, depth first in listing order:
// "path/" for a folder, "path=size" for a file, "path*" for the script.
void Walk(const MountTree& t, uint32_t folder, const std::string& prefix,
          std::string* out) {
  for (uint32_t i = t.At(folder).FirstChild; i != MountTree::kNone;
       i = t.At(i).NextSibling) {
    const MountTree::Node& n = t.At(i);
    std::string path = prefix + std::string(t.Name(i));
    EXPECT_EQ(n.Parent, folder) << path;
    EXPECT_EQ(t.Find(folder, t.Name(i)), i) << path;
    if (n.Type == Kind::kFolder) {
      *out += path + "/ ";
      Walk(t, i, path + "/", out);
    } else {
      *out += path + (n.Type == Kind::kScript ? "*" : "=") +
              std::to_string(n.Size) + " ";
    }
  }
}

std::string Shape(const std::vector<Added>& listing) {
  MountTree t;
  for (const Added& a : listing) t.AddFile(a.Path, a.Size, a.Size, a.Type);
  std::string out;
  Walk(t, MountTree::kRoot, "", &out);
  // Files() counts the files shown, whatever was listed.
  size_t files = 0;
  for (uint32_t i = 1; i < t.Count(); ++i) {
    files +=
        t.At(i).Type != Kind::kFolder && t.At(i).Parent != MountTree::kNone;
  }
  EXPECT_EQ(t.Files(), files);
  return out + "files=" + std::to_string(t.Files());
}

TEST(MountTreeTest, Table) {
  struct Case {
    const char* what;
    std::vector<Added> listing;
    const char* shape;
  };
  const Case cases[] = {
      {"empty listing", {}, "files=0"},
      {"folders made on the way, in listing order",
       {{"b/x", 1}, {"a", 2}, {"b/c/y", 3}},
       "b/ b/x=1 b/c/ b/c/y=3 a=2 files=3"},
      {"a later duplicate wins",
       {{"a", 1}, {"d/b", 2}, {"a", 3}, {"d/b", 4}},
       "a=3 d/ d/b=4 files=2"},
      {"the script entry keeps its kind",
       {{"s.bat", 5, Kind::kScript}, {"s.bat", 6}},
       "s.bat=6 files=1"},
      {"a folder beats a file listed before it",
       {{"a", 1}, {"a/b", 2}},
       "a/ a/b=2 files=1"},
      {"a folder beats a file listed after it",
       {{"a/b", 2}, {"a", 1}},
       "a/ a/b=2 files=1"},
      {"a deeper folder beats a file too",
       {{"a/b", 1}, {"a/b/c/d", 2}, {"a/b", 3}},
       "a/ a/b/ a/b/c/ a/b/c/d=2 files=1"},
      {"empty, \".\" and \"..\" components are skipped",
       {{"/a//b/", 1}, {"./c", 2}, {"a/./../d", 3}},
       "a/ a/b=1 a/d=3 c=2 files=3"},
      {"names with no component of their own are left out",
       {{"", 1}, {"/", 2}, {"a/.", 3}, {"..", 4}, {"b/..", 5}},
       "files=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Shape(c.listing), c.shape);
  }
}

// A deep path is a chain of folders, each found under its parent; many
// entries in one folder grow the table without losing one.
TEST(MountTreeTest, DepthAndWidth) {
  MountTree t;
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "d" + std::to_string(i) + "/";
  t.AddFile(deep + "leaf", 7, 0, Kind::kFile);
  for (int i = 0; i < 5000; ++i) {
    t.AddFile("wide/f" + std::to_string(i), static_cast<uint32_t>(i), 0,
              Kind::kFile);
  }
  uint32_t node = MountTree::kRoot;
  for (int i = 0; i < 300; ++i) {
    node = t.Find(node, "d" + std::to_string(i));
    ASSERT_NE(node, MountTree::kNone) << i;
    if (i > 0) {
      EXPECT_EQ(t.At(t.At(node).Parent).Subfolders, 1u);
    }
  }
  uint32_t leaf = t.Find(node, "leaf");
  ASSERT_NE(leaf, MountTree::kNone);
  EXPECT_EQ(t.At(leaf).Size, 7u);
  uint32_t wide = t.Find(MountTree::kRoot, "wide");
  ASSERT_NE(wide, MountTree::kNone);
  for (int i = 0; i < 5000; ++i) {
    uint32_t f = t.Find(wide, "f" + std::to_string(i));
    ASSERT_NE(f, MountTree::kNone) << i;
    EXPECT_EQ(t.At(f).Size, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(t.Find(wide, "f5000"), MountTree::kNone);
  EXPECT_EQ(t.Files(), 5001u);
}

}  // namespace
}  // namespace vusk::cli
