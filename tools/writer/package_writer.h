// Writes packages for tests, benchmarks, fuzz seeds and the sample; with
// knobs to damage each part. Not part of the module.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/aligned_buffer.h"
#include "tools/writer/folder_scan.h"

namespace vusk::writer {

struct Entry {
  std::string Name;  // stored with a terminating zero unless dropped
  std::string Data;
  uint32_t Flags = 0;
  // Damage: override the record's fields.
  std::optional<int32_t> NameLen;
  bool DropTerminator = false;
  std::optional<uint32_t> Offset;
  std::optional<uint32_t> Size;
};

struct Options {
  std::optional<int32_t> Count;
  std::optional<uint32_t> Magic;
  std::optional<uint32_t> DirOffset;
  std::optional<uint32_t> Crc;  // default: the true body checksum
  // Keep only this many bytes of the encoded directory.
  std::optional<size_t> DirectoryBytes;
};

// Appends the PackedInt encoding of `value`.
void AppendPackedInt(std::string* out, int32_t value);

// One directory record as stored.
std::string EncodeRecord(const Entry& e, uint32_t offset);

// Directory and trailer for `records` (EncodeRecord output) of `count`
// entries behind `bodySize` bytes of contents with checksum `bodyCrc`; the
// one place both writers below take them from.
std::string EncodeTail(const std::string& records, int32_t count,
                       uint32_t bodySize, uint32_t bodyCrc,
                       const Options& options);

// The whole package in memory: contents from offset 0 in order, then the
// directory, then the trailer.
std::string BuildPackage(const std::vector<Entry>& entries,
                         const Options& options = {});

// Streams a package to a file, for packages too large to hold in memory. The
// file is created as platform::OpenDestination does, never through a link.
class FileWriter {
 public:
  explicit FileWriter(const std::string& path);
  // Writes to a stream the caller owns: Finish flushes it, and leaves it
  // open.
  explicit FileWriter(std::FILE* borrowed);
  ~FileWriter();
  bool ok() const { return file_ != nullptr && ok_; }
  // Adds an entry whose bytes are `size` bytes at `data`.
  void Add(const std::string& name, const void* data, size_t size,
           uint32_t flags = 0);
  // Adds an entry with the contents of the file at `sourcePath`, streamed in
  // chunks. False with the reason when it cannot be read or changes while
  // it is read.
  bool AddFile(const std::string& name, const std::string& sourcePath,
               std::string* reason = nullptr);
  // The same for a file as the scan found it: it must still be that file,
  // of that size.
  bool AddFile(const SourceEntry& entry, std::string* reason);
  // Writes directory and trailer; false if anything failed.
  bool Finish(const Options& options = {});
  // The system's reason for the first write or open that failed.
  const std::string& WriteError() const { return writeError_; }

 private:
  void Write(const void* p, size_t n);
  bool AddStream(const std::string& name, SourceFile& file,
                 const NodeInfo& opened, std::string* reason);
  std::FILE* file_;
  bool owned_ = true;
  bool ok_ = true;
  std::string writeError_;
  uint64_t offset_ = 0;
  uint32_t crc_ = 0;
  std::string directory_;
  int32_t count_ = 0;
  platform::AlignedBuffer buffer_;
};

bool WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);

}  // namespace vusk::writer
