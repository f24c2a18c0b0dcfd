// The folder tree a mounted package shows, built once from the listing and
// then only read. Node i answers to inode number i + 1, so the root is inode
// 1, as the kernel expects.
//
// What the tree shows where the listing does not make a tree by itself:
// - two entries of one name: the later one, as extraction leaves it;
// - a file and a folder of one name: the folder, with everything in it, and
//   the file is not shown (whichever of them comes first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vusk::cli {

class MountTree {
 public:
  enum class Kind : uint8_t { kFolder, kFile, kScript };

  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kRoot = 0;

  struct Node {
    uint32_t Parent;
    uint32_t NextSibling;  // in listing order; kNone after the last
    uint32_t FirstChild;   // folders only
    uint32_t LastChild;
    uint32_t NameOffset;  // into the tree's name store
    uint32_t Size;
    uint32_t Offset;      // of the bytes in the package, for kFile
    uint32_t Subfolders;  // folders only
    uint16_t NameLength;
    Kind Type;
  };

  MountTree();

  // Adds a listed entry under its '/'-separated name (empty components are
  // skipped); a name with no component at all is left out.
  void AddFile(std::string_view path, uint32_t size, uint32_t offset,
               Kind kind);

  // Child `name` of folder `parent`, or kNone.
  uint32_t Find(uint32_t parent, std::string_view name) const;

  const Node& At(uint32_t i) const { return nodes_[i]; }
  size_t Count() const { return nodes_.size(); }
  std::string_view Name(uint32_t i) const {
    const Node& n = nodes_[i];
    return std::string_view(names_).substr(n.NameOffset, n.NameLength);
  }
  size_t Files() const { return files_; }

  // Memory not needed once the tree is complete.
  void Shrink();

 private:
  uint32_t Child(uint32_t parent, std::string_view name, Kind kind);
  void Link(uint32_t parent, uint32_t child);
  size_t Slot(uint32_t parent, std::string_view name) const;
  void Grow();

  std::vector<Node> nodes_;
  std::string names_;
  // Open addressing over (parent, name): node numbers, kNone for empty.
  std::vector<uint32_t> table_;
  size_t files_ = 0;
};

}  // namespace vusk::cli
