/*
 * Encodes packages, either whole in memory with BuildPackage or streamed to a file with
 * FileWriter. Contents come first, then a directory of a count and one record per entry, then a
 * trailer. Both ways take records from EncodeRecord and the end from EncodeTail, so their layouts
 * agree. FileWriter carries the running offset, checksum, count and directory from one added entry
 * to the next, and Finish turns them into the directory and trailer, so it has to come last. The
 * rest makes and recognizes the names of temporary packages and reads or writes whole files.
 */
#include "tools/writer/package_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "format/crc32.h"
#include "format/layout.h"
#include "format/packed_int.h"
#include "platform/platform.h"

namespace vusk::writer {

namespace {

void AppendLe32(std::string* out, uint32_t v) {
  unsigned char b[4];
  StoreLe32(b, v);
  out->append(reinterpret_cast<const char*>(b), 4);
}

// Five little-endian 32-bit fields, 20 bytes in all, with the third and fourth zero.
std::string EncodeTrailer(uint32_t magic, uint32_t dirOffset, uint32_t crc) {
  std::string t;
  AppendLe32(&t, magic);
  AppendLe32(&t, dirOffset);
  AppendLe32(&t, 0);
  AppendLe32(&t, 0);
  AppendLe32(&t, crc);
  return t;
}

}  // namespace

void AppendPackedInt(std::string* out, int32_t value) {
  unsigned char b[5];
  int n = EncodePackedInt(value, b);
  out->append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
}

// Stores the packed name length, the name, then offset, size and flags in 4 bytes each. The length
// counts the terminating zero when there is one: "a.txt" is stored with length 6.
std::string EncodeRecord(const Entry& e, uint32_t offset) {
  std::string name = e.Name;
  if (!e.DropTerminator) name.push_back('\0');
  std::string r;
  AppendPackedInt(&r,
                  e.NameLen ? *e.NameLen : static_cast<int32_t>(name.size()));
  r += name;
  AppendLe32(&r, e.Offset ? *e.Offset : offset);
  // FileWriter sets Size on ordinary entries too, because it leaves Data empty and streams the
  // bytes separately.
  AppendLe32(&r, e.Size ? *e.Size : static_cast<uint32_t>(e.Data.size()));
  AppendLe32(&r, e.Flags);
  return r;
}

std::string EncodeTail(const std::string& records, int32_t count,
                       uint32_t bodySize, uint32_t bodyCrc,
                       const Options& options) {
  std::string tail;
  AppendPackedInt(&tail, options.Count ? *options.Count : count);
  tail += records;
  // The cut comes before the checksum is taken, so a shortened directory still has a matching
  // checksum. A limit at or above the real length changes nothing.
  if (options.DirectoryBytes && *options.DirectoryBytes < tail.size()) {
    tail.resize(*options.DirectoryBytes);
  }
  uint32_t dirOffset = options.DirOffset ? *options.DirOffset : bodySize;
  // Continues from the checksum of the contents, so the result covers contents and directory but
  // not the trailer, which is appended afterwards.
  uint32_t crc = options.Crc ? *options.Crc
                             : Crc32Update(tail.data(), tail.size(), bodyCrc);
  tail += EncodeTrailer(options.Magic ? *options.Magic : kPackageMagic,
                        dirOffset, crc);
  return tail;
}

std::string BuildPackage(const std::vector<Entry>& entries,
                         const Options& options) {
  std::string body;
  std::string records;
  for (const Entry& e : entries) {
    // The record is made before the data is appended, while body.size() is still the entry's
    // offset. Entries of 3 and 5 bytes get offsets 0 and 3, and the directory starts at 8.
    records += EncodeRecord(e, static_cast<uint32_t>(body.size()));
    body += e.Data;
  }
  uint32_t crc = Crc32Update(body.data(), body.size(), 0);
  return body + EncodeTail(records, static_cast<int32_t>(entries.size()),
                           static_cast<uint32_t>(body.size()), crc, options);
}

namespace {

// What the packer reads a file in: large enough that a read costs little
// beside its bytes, small enough that any file takes the same memory.
constexpr size_t kFileChunk = 1 << 20;

constexpr char kChanged[] = "file changed as we read it";

}  // namespace

FileWriter::FileWriter(const std::string& path)
    : file_(platform::OpenDestination(path.c_str())) {
  if (file_ == nullptr) writeError_ = std::strerror(errno);
}

FileWriter::FileWriter(std::FILE* borrowed) : file_(borrowed), owned_(false) {
  // No system call has failed here to set errno, so the reason is given as a bad descriptor.
  if (file_ == nullptr) writeError_ = std::strerror(EBADF);
}

FileWriter::~FileWriter() {
  // Finish sets file_ to null, so this closes only an owned file that was never finished.
  if (file_ != nullptr && owned_) std::fclose(file_);
}

// Contents and tail pass through here, which keeps offset_ and crc_ in step with the bytes. Only
// the first failure sets writeError_, and ok_ stays false from then on. The early return for n ==
// 0 also covers a null pointer from an empty vector.
void FileWriter::Write(const void* p, size_t n) {
  if (file_ == nullptr || n == 0) return;
  if (std::fwrite(p, 1, n, file_) != n && ok_) {
    ok_ = false;
    writeError_ = std::strerror(errno);
  }
  crc_ = Crc32Update(p, n, crc_);
  offset_ += n;
}

void FileWriter::Add(const std::string& name, const void* data, size_t size,
                     uint32_t flags) {
  Entry e;
  e.Name = name;
  e.Flags = flags;
  e.Size = static_cast<uint32_t>(size);
  directory_ += EncodeRecord(e, static_cast<uint32_t>(offset_));
  ++count_;
  Write(data, size);
}

// Follows a link at sourcePath and has no earlier scan to compare with, unlike the overload below.
bool FileWriter::AddFile(const std::string& name, const std::string& sourcePath,
                         std::string* reason) {
  std::string ignored;
  if (reason == nullptr) reason = &ignored;
  SourceFile file;
  NodeInfo opened;
  if (!file.Open(sourcePath, true, reason) || !file.Inspect(&opened, reason)) {
    return false;
  }
  return AddStream(name, file, opened, reason);
}

bool FileWriter::AddFile(const SourceEntry& entry, std::string* reason) {
  SourceFile file;
  NodeInfo opened;
  if (!file.Open(entry.Path, entry.Follow, reason) ||
      !file.Inspect(&opened, reason)) {
    return false;
  }
  if (!(opened.Id == entry.Info.Id)) {
    *reason = "it was replaced by another file since the folder was read";
    return false;
  }
  // The total was checked with the size from the scan, so a file of another size is refused before
  // anything is stored.
  if (opened.Size != entry.Info.Size) {
    *reason = kChanged;
    return false;
  }
  return AddStream(entry.Name, file, opened, reason);
}

bool FileWriter::AddStream(const std::string& name, SourceFile& file,
                           const NodeInfo& opened, std::string* reason) {
  // A size the module cannot reach is never written: the caller checked
  // the sizes, and the file did not grow since.
  if (offset_ + opened.Size >= (uint64_t{1} << 31)) {
    *reason = "does not fit: the package would reach 2 GiB";
    return false;
  }
  // Allocated with the first file and reused for the later ones.
  if (!buffer_) buffer_ = platform::AlignedBuffer(kFileChunk);
  if (!buffer_) {
    *reason = std::strerror(ENOMEM);
    return false;
  }
  Entry e;
  e.Name = name;
  e.Size = static_cast<uint32_t>(opened.Size);
  // The record is added before the bytes are read. After a failure further down, it and perhaps
  // part of the contents remain, so the caller must abandon the package, as Pack does.
  directory_ += EncodeRecord(e, static_cast<uint32_t>(offset_));
  ++count_;
  uint64_t left = opened.Size;
  while (left > 0) {
    // Never asks for more than the recorded size, so a growing file cannot push later entries off
    // their offsets. Short reads are fine, since the loop subtracts what arrived.
    size_t want = left < kFileChunk ? static_cast<size_t>(left) : kFileChunk;
    ptrdiff_t got = file.Read(buffer_.Data(), want, reason);
    if (got < 0) {
      *reason = "cannot read: " + *reason;
      return false;
    }
    if (got == 0) {
      *reason = kChanged;  // it shrank
      return false;
    }
    Write(buffer_.Data(), static_cast<size_t>(got));
    left -= static_cast<uint64_t>(got);
  }
  // Grown, or rewritten in place: what was stored is not one version of it.
  // The change time tells even when the mtime was put back.
  NodeInfo after;
  unsigned char probe;
  // The recorded size has been read in full, so a byte found here means that the file grew.
  ptrdiff_t more = file.Read(&probe, 1, reason);
  if (more < 0) {
    *reason = "cannot read: " + *reason;
    return false;
  }
  if (!file.Inspect(&after, reason)) return false;
  if (more != 0 || after.Size != opened.Size ||
      after.WriteTime != opened.WriteTime ||
      after.ChangeTime != opened.ChangeTime) {
    *reason = kChanged;
    return false;
  }
  return true;
}

bool FileWriter::Finish(const Options& options) {
  if (file_ == nullptr) return false;
  // The tail is encoded before Write moves offset_ and crc_ on, as it needs their values for the
  // contents alone.
  std::string tail = EncodeTail(directory_, count_,
                                static_cast<uint32_t>(offset_), crc_, options);
  Write(tail.data(), tail.size());
  if ((owned_ ? std::fclose(file_) : std::fflush(file_)) != 0 && ok_) {
    ok_ = false;
    writeError_ = std::strerror(errno);
  }
  file_ = nullptr;
  return ok_;
}

namespace {

constexpr char kPendingPrefix[] = ".vusk-pack-";
constexpr char kPendingSuffix[] = ".tmp";

}  // namespace

// Matches 11 characters of prefix, exactly eight lowercase hex digits and 4 of suffix, such as
// ".vusk-pack-0012abcd.tmp". RemoveStalePackages deletes by this test, so it must stay as strict
// as the names made below.
bool IsPendingPackageName(const std::string& name) {
  size_t prefix = sizeof(kPendingPrefix) - 1;
  size_t suffix = sizeof(kPendingSuffix) - 1;
  return name.size() == prefix + 8 + suffix &&
         name.compare(0, prefix, kPendingPrefix) == 0 &&
         name.find_first_not_of("0123456789abcdef", prefix) == prefix + 8 &&
         name.compare(prefix + 8, suffix, kPendingSuffix) == 0;
}

std::string FreshPendingPackageName() {
  // Random enough to make a clash rare; a clash only costs another name.
  static std::random_device random;
  char name[32];
  // %08x pads with zeros to the eight digits that IsPendingPackageName demands.
  std::snprintf(name, sizeof(name), "%s%08x%s", kPendingPrefix,
                static_cast<unsigned>(random()), kPendingSuffix);
  return name;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f),
                     std::istreambuf_iterator<char>());
}

}  // namespace vusk::writer
