// The packer's view of the folder it packs: what a path is, what a folder
// holds, and reading a file. One implementation per OS (source_posix.cpp,
// source_win32.cpp); reasons are the system's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vusk::writer {

enum class NodeType { kFile, kFolder, kLink, kFifo, kSocket, kDevice, kOther };

// Which file a path leads to: device and inode, or volume serial number and
// file index on Windows.
struct NodeId {
  uint64_t Device = 0;
  uint64_t Index = 0;
  bool operator==(const NodeId&) const = default;
};

struct NodeInfo {
  NodeType Type = NodeType::kOther;
  NodeId Id;
  uint64_t Size = 0;
  int64_t WriteTime = 0;  // in the system's own units
  uint64_t Links = 1;
};

// What is at `path`: a link itself, or with `follow` what it leads to. On
// Windows a reparse point that stands for another name (a symbolic link, a
// junction) counts as a link.
bool InspectPath(const std::string& path, bool follow, NodeInfo* out,
                 std::string* reason);

struct FolderItem {
  std::string Name;
  // False when the system's name cannot be written exactly in the narrow
  // form package names take (Windows: the ANSI code page); Name is then
  // only fit for messages.
  bool Exact = true;
};

// The names in folder `path`, without "." and "..", in no set order.
bool ReadFolder(const std::string& path, std::vector<FolderItem>* items,
                std::string* reason);

// The absolute form of `path` with every link on the way resolved.
bool ResolvePath(const std::string& path, std::string* out,
                 std::string* reason);

// True when resolved path `path` is `root` or lies below it.
bool IsWithin(const std::string& root, const std::string& path);

std::string JoinPath(const std::string& folder, const std::string& name);

// A regular file open for reading, closed at destruction.
class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Opens `path` only when it is a regular file, through a link only with
  // `follow`; a FIFO or device is refused without waiting for a writer.
  bool Open(const std::string& path, bool follow, std::string* reason);
  // What the open file is now.
  bool Inspect(NodeInfo* out, std::string* reason) const;
  // Up to `n` bytes; 0 at the end, -1 on failure.
  ptrdiff_t Read(void* buffer, size_t n, std::string* reason);

 private:
  intptr_t handle_ = -1;
};

}  // namespace vusk::writer
