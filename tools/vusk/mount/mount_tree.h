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

  // Room for this many entries and name bytes, so that the tree of a large
  // package is built without moving. Room not used costs address space, not
  // memory.
  void Reserve(size_t entries, size_t nameBytes);

  // Adds a listed entry under its '/'-separated name (empty, "." and ".."
  // components are skipped, as the module drops them); a name whose last
  // component is none of its own is left out.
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

 private:
  uint32_t Child(uint32_t parent, std::string_view name, Kind kind);
  void Link(uint32_t parent, uint32_t child);
  struct Bucket {
    uint32_t Id;   // kNone: empty
    uint32_t Tag;  // high bits of the hash, checked before the node is read
  };
  size_t Slot(uint32_t parent, std::string_view name, uint64_t hash) const;
  void Grow(size_t buckets);

  std::vector<Node> nodes_;
  std::string names_;
  // Open addressing over (parent, name); a power of two, at most half full.
  std::vector<Bucket> table_;
  size_t files_ = 0;
  // The folder of the entry added last, by its path.
  std::string lastFolderPath_;
  uint32_t lastFolder_ = kRoot;
};

}  // namespace vusk::cli
