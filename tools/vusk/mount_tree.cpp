/*
 * Turns '/'-separated paths into a tree whose nodes sit in one vector and refer to each other by
 * index, with their names packed into one string. AddFile walks a path down from the root, and
 * Child finds or makes each component through a hash table keyed by parent and name. Nodes are not
 * removed, so an index stays good, while a reference into the vector may not outlive the next
 * added node.
 */
#include "tools/vusk/mount_tree.h"

namespace vusk::cli {

namespace {

uint64_t HashOf(uint32_t parent, std::string_view name) {
  uint64_t h = 1469598103934665603ull ^ parent;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

}  // namespace

MountTree::MountTree() {
  nodes_.push_back(Node{kNone, kNone, kNone, kNone, 0, 0, 0, 0, 0,
                        Kind::kFolder});
  table_.assign(1024, kNone);
}

// Linear probing that ends at the matching node or at the empty slot where it would go. The mask
// needs a power-of-two table, which 1024 and doubling give, and Grow keeps empty slots so that the
// loop ends.
size_t MountTree::Slot(uint32_t parent, std::string_view name) const {
  size_t mask = table_.size() - 1;
  size_t i = HashOf(parent, name) & mask;
  while (table_[i] != kNone) {
    const Node& n = nodes_[table_[i]];
    if (n.Parent == parent && Name(table_[i]) == name) break;
    i = (i + 1) & mask;
  }
  return i;
}

uint32_t MountTree::Find(uint32_t parent, std::string_view name) const {
  return table_[Slot(parent, name)];
}

void MountTree::Grow() {
  std::vector<uint32_t> old;
  old.swap(table_);
  table_.assign(old.size() * 2, kNone);
  for (uint32_t id : old) {
    if (id != kNone) table_[Slot(nodes_[id].Parent, Name(id))] = id;
  }
}

void MountTree::Link(uint32_t parent, uint32_t child) {
  Node& p = nodes_[parent];
  if (p.LastChild == kNone) {
    p.FirstChild = child;
  } else {
    nodes_[p.LastChild].NextSibling = child;
  }
  p.LastChild = child;
}

// The child of that name, made when missing. A folder asked for where a
// file stands takes the file's place; a file asked for where a folder
// stands gets kNone.
uint32_t MountTree::Child(uint32_t parent, std::string_view name, Kind kind) {
  size_t slot = Slot(parent, name);
  uint32_t id = table_[slot];
  if (id != kNone) {
    Node& n = nodes_[id];
    bool folder = n.Type == Kind::kFolder;
    if (kind == Kind::kFolder && !folder) {
      // The node keeps its index and its place among its siblings; only the counts and the file's
      // own fields change.
      --files_;
      n.Type = Kind::kFolder;
      n.Size = n.Offset = 0;
      ++nodes_[parent].Subfolders;
    } else if (kind != Kind::kFolder && folder) {
      return kNone;
    }
    return id;
  }
  id = static_cast<uint32_t>(nodes_.size());
  auto nameOffset = static_cast<uint32_t>(names_.size());
  names_.append(name);
  nodes_.push_back(Node{parent, kNone, kNone, kNone, nameOffset, 0, 0, 0,
                        static_cast<uint16_t>(name.size()), kind});
  table_[slot] = id;
  Link(parent, id);
  if (kind == Kind::kFolder) {
    ++nodes_[parent].Subfolders;
  } else {
    ++files_;
  }
  // With 1024 slots the 513th node triggers growth. This comes after the store, since Grow makes
  // `slot` stale.
  if (nodes_.size() * 2 > table_.size()) Grow();
  return id;
}

void MountTree::AddFile(std::string_view path, uint32_t size, uint32_t offset,
                        Kind kind) {
  uint32_t folder = kRoot;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t cut = rest.find('/');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view()
                                         : rest.substr(cut + 1);
    if (part.empty()) continue;
    // Only slashes left means this is the last component: "a/b//" adds file "b" in "a".
    if (rest.find_first_not_of('/') == std::string_view::npos) {
      uint32_t id = Child(folder, part, kind);
      if (id == kNone) return;
      // The later of two entries of one name is the one shown.
      nodes_[id].Size = size;
      nodes_[id].Offset = offset;
      nodes_[id].Type = kind;
      return;
    }
    folder = Child(folder, part, Kind::kFolder);
  }
}

void MountTree::Shrink() {
  nodes_.shrink_to_fit();
  names_.shrink_to_fit();
}

}  // namespace vusk::cli
