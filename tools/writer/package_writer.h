// Writes packages for tests, benchmarks, fuzz seeds and the sample; with
// knobs to damage each part. Not part of the module.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

// Streams a package to a file, for packages too large to hold in memory.
class FileWriter {
 public:
  explicit FileWriter(const std::string& path);
  ~FileWriter();
  bool ok() const { return file_ != nullptr && ok_; }
  // Adds an entry whose bytes are `size` bytes at `data`.
  void Add(const std::string& name, const void* data, size_t size,
           uint32_t flags = 0);
  // Adds an entry with the contents of a file on disk; false when the file
  // cannot be read.
  bool AddFile(const std::string& name, const std::string& sourcePath);
  // Writes directory and trailer; false if anything failed.
  bool Finish(const Options& options = {});

 private:
  void Write(const void* p, size_t n);
  std::FILE* file_;
  bool ok_ = true;
  uint64_t offset_ = 0;
  uint32_t crc_ = 0;
  std::string directory_;
  int32_t count_ = 0;
};

// Entries for every regular file under `dir`, named by their relative path
// with '\' separators, in sorted order.
std::vector<std::pair<std::string, std::string>> ListFolder(
    const std::string& dir);
// The same, false with the system's reason when `dir` is missing, not a
// folder or cannot be read in full.
bool ListFolder(const std::string& dir,
                std::vector<std::pair<std::string, std::string>>* files,
                std::string* error);

// Entries and the directory must start below 2 GiB, where the module's
// signed 32-bit seek reaches. The index of the first of `files` (as
// ListFolder gives them) whose end reaches 2 GiB, so that what follows it
// could not be read; files.size() when all fit. `error` names a size that
// cannot be read.
size_t FirstFileThatDoesNotFit(
    const std::vector<std::pair<std::string, std::string>>& files,
    std::string* error);

bool WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);

}  // namespace vusk::writer
