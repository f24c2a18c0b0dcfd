#include "tools/writer/package_writer.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/crc32.h"
#include "format/layout.h"
#include "format/packed_int.h"

namespace vusk::writer {

namespace {

void AppendLe32(std::string* out, uint32_t v) {
  unsigned char b[4];
  StoreLe32(b, v);
  out->append(reinterpret_cast<const char*>(b), 4);
}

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

std::string EncodeRecord(const Entry& e, uint32_t offset) {
  std::string name = e.Name;
  if (!e.DropTerminator) name.push_back('\0');
  std::string r;
  AppendPackedInt(&r,
                  e.NameLen ? *e.NameLen : static_cast<int32_t>(name.size()));
  r += name;
  AppendLe32(&r, e.Offset ? *e.Offset : offset);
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
  if (options.DirectoryBytes && *options.DirectoryBytes < tail.size()) {
    tail.resize(*options.DirectoryBytes);
  }
  uint32_t dirOffset = options.DirOffset ? *options.DirOffset : bodySize;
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
    records += EncodeRecord(e, static_cast<uint32_t>(body.size()));
    body += e.Data;
  }
  uint32_t crc = Crc32Update(body.data(), body.size(), 0);
  return body + EncodeTail(records, static_cast<int32_t>(entries.size()),
                           static_cast<uint32_t>(body.size()), crc, options);
}

FileWriter::FileWriter(const std::string& path)
    : file_(std::fopen(path.c_str(), "wb")) {}

FileWriter::~FileWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileWriter::Write(const void* p, size_t n) {
  if (file_ == nullptr || n == 0) return;
  if (std::fwrite(p, 1, n, file_) != n) ok_ = false;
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

bool FileWriter::AddFile(const std::string& name,
                         const std::string& sourcePath) {
  std::ifstream f(sourcePath, std::ios::binary);
  if (!f) return false;
  std::string bytes((std::istreambuf_iterator<char>(f)),
                    std::istreambuf_iterator<char>());
  if (f.bad()) return false;
  // A file that grew since it was measured must not push the package past
  // what the module reads.
  if (offset_ + bytes.size() >= (uint64_t{1} << 31)) {
    errno = EFBIG;
    return false;
  }
  Add(name, bytes.data(), bytes.size());
  return true;
}

bool FileWriter::Finish(const Options& options) {
  if (file_ == nullptr) return false;
  std::string tail = EncodeTail(directory_, count_,
                                static_cast<uint32_t>(offset_), crc_, options);
  if (std::fwrite(tail.data(), 1, tail.size(), file_) != tail.size()) {
    ok_ = false;
  }
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

std::vector<std::pair<std::string, std::string>> ListFolder(
    const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  std::string ignored;
  ListFolder(dir, &files, &ignored);
  return files;
}

bool ListFolder(const std::string& dir,
                std::vector<std::pair<std::string, std::string>>* files,
                std::string* error) {
  namespace fs = std::filesystem;
  files->clear();
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  if (ec || !fs::is_directory(st)) {
    *error = ec ? ec.message()
                : std::make_error_code(std::errc::not_a_directory).message();
    return false;
  }
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = fs::relative(it->path(), dir, ec).generic_string();
    std::replace(rel.begin(), rel.end(), '/', '\\');
    files->emplace_back(rel, it->path().string());
  }
  if (ec) {
    *error = ec.message();
    return false;
  }
  std::sort(files->begin(), files->end());
  return true;
}

size_t FirstFileThatDoesNotFit(
    const std::vector<std::pair<std::string, std::string>>& files,
    std::string* error) {
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t end = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(files[i].second, ec);
    if (ec) {
      *error = ec.message();
      return i;
    }
    end += size;
    if (end >= kLimit) {
      error->clear();
      return i;
    }
  }
  return files.size();
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f),
                     std::istreambuf_iterator<char>());
}

}  // namespace vusk::writer
