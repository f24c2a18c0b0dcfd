#include "tools/vusk/mount/mount_tree.h"

namespace vusk::cli {

namespace {

uint64_t HashOf(uint32_t parent, std::string_view name) {
  uint64_t h = 1469598103934665603ull ^ parent;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // FNV's low bits are weak for names that differ in their last bytes.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

// A component that names no folder or file of its own.
bool IsNoName(std::string_view part) {
  return part.empty() || part == "." || part == "..";
}

}  // namespace

MountTree::MountTree() {
  nodes_.push_back(
      Node{kNone, kNone, kNone, kNone, 0, 0, 0, 0, 0, Kind::kFolder});
  table_.assign(1024, Bucket{kNone, 0});
}

void MountTree::Reserve(size_t entries, size_t nameBytes) {
  // Folders come on top of the entries; a few per entry at most in any
  // package that is not made to be deep.
  nodes_.reserve(2 * entries + 64);
  names_.reserve(nameBytes);
  size_t buckets = table_.size();
  while (buckets < 2 * (entries + 1)) buckets *= 2;
  if (buckets != table_.size()) Grow(buckets);
}

size_t MountTree::Slot(uint32_t parent, std::string_view name,
                       uint64_t hash) const {
  size_t mask = table_.size() - 1;
  size_t i = hash & mask;
  uint32_t tag = TagOf(hash);
  while (table_[i].Id != kNone) {
    const Bucket& b = table_[i];
    if (b.Tag == tag && nodes_[b.Id].Parent == parent && Name(b.Id) == name) {
      break;
    }
    i = (i + 1) & mask;
  }
  return i;
}

uint32_t MountTree::Find(uint32_t parent, std::string_view name) const {
  return table_[Slot(parent, name, HashOf(parent, name))].Id;
}

void MountTree::Grow(size_t buckets) {
  std::vector<Bucket> old;
  old.swap(table_);
  table_.assign(buckets, Bucket{kNone, 0});
  size_t mask = buckets - 1;
  for (const Bucket& b : old) {
    if (b.Id == kNone) continue;
    // Names are distinct within a folder: the first free bucket is its own.
    size_t i = HashOf(nodes_[b.Id].Parent, Name(b.Id)) & mask;
    while (table_[i].Id != kNone) i = (i + 1) & mask;
    table_[i] = b;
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
  uint64_t hash = HashOf(parent, name);
  size_t slot = Slot(parent, name, hash);
  uint32_t id = table_[slot].Id;
  if (id != kNone) {
    Node& n = nodes_[id];
    bool folder = n.Type == Kind::kFolder;
    if (kind == Kind::kFolder && !folder) {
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
  table_[slot] = Bucket{id, TagOf(hash)};
  Link(parent, id);
  if (kind == Kind::kFolder) {
    ++nodes_[parent].Subfolders;
  } else {
    ++files_;
  }
  if (nodes_.size() * 2 > table_.size()) Grow(table_.size() * 2);
  return id;
}

void MountTree::AddFile(std::string_view path, uint32_t size, uint32_t offset,
                        Kind kind) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view leaf =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view folderPath = slash == std::string_view::npos
                                    ? std::string_view()
                                    : path.substr(0, slash);
  if (IsNoName(leaf)) return;
  // Listings keep a folder's entries together: its path is looked up once
  // for all of them, not once for each.
  if (folderPath != lastFolderPath_) {
    uint32_t folder = kRoot;
    std::string_view rest = folderPath;
    while (!rest.empty()) {
      size_t cut = rest.find('/');
      std::string_view part = rest.substr(0, cut);
      rest = cut == std::string_view::npos ? std::string_view()
                                           : rest.substr(cut + 1);
      if (!IsNoName(part)) folder = Child(folder, part, Kind::kFolder);
    }
    lastFolderPath_.assign(folderPath);
    lastFolder_ = folder;
  }
  uint32_t id = Child(lastFolder_, leaf, kind);
  if (id == kNone) return;
  // The later of two entries of one name is the one shown.
  nodes_[id].Size = size;
  nodes_[id].Offset = offset;
  nodes_[id].Type = kind;
}

}  // namespace vusk::cli
