// The packer's view of the folder it packs: what a path is, what a folder
// holds, and reading a file. One implementation per OS (source_posix.cpp,
// source_win32.cpp); reasons are the system's own text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
  // When the file last changed in any way, its time set included; no user
  // can set it back. POSIX st_ctime; Windows ChangeTime (0 where unknown).
  int64_t ChangeTime = 0;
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

// The package on its way to its name: a temporary of the packer's pattern
// (.vusk-pack-XXXXXXXX.tmp) in the output's folder, held while it is
// written (POSIX: a lock; Windows: a handle that shares no deletion) and
// renamed over the output only once complete and flushed, so the output is
// the old package or the new one, never a part. A failure, SIGINT, SIGTERM
// or SIGHUP removes it. A FIFO or a device at the output is written as a
// stream, as it is.
class PendingPackage {
 public:
  PendingPackage() = default;
  ~PendingPackage() { Discard(); }
  PendingPackage(const PendingPackage&) = delete;
  PendingPackage& operator=(const PendingPackage&) = delete;

  // Creates the temporary for `out`; false with the reason, also when `out`
  // is a folder.
  bool Create(const std::string& out, std::string* reason);
  std::FILE* Stream() const { return file_; }
  // Flushes the written bytes to the disk and renames them over the output.
  bool Commit(std::string* reason);
  // Removes the temporary, when not committed.
  void Discard();

 private:
  std::string out_;
  std::string temp_;
  std::FILE* file_ = nullptr;
};

// The pattern of PendingPackage's temporaries, and a fresh name of it.
bool IsPendingPackageName(const std::string& name);
std::string FreshPendingPackageName();

// Removes the temporaries that killed runs left in the folder of `out` and
// that no running packer holds; how many it removed.
size_t RemoveStalePackages(const std::string& out);

}  // namespace vusk::writer
