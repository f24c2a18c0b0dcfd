#include "tools/writer/package_writer.h"

#include <algorithm>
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
  AppendPackedInt(&r, e.NameLen ? *e.NameLen : static_cast<int32_t>(name.size()));
  r += name;
  AppendLe32(&r, e.Offset ? *e.Offset : offset);
  AppendLe32(&r, e.Size ? *e.Size : static_cast<uint32_t>(e.Data.size()));
  AppendLe32(&r, e.Flags);
  return r;
}

std::string BuildPackage(const std::vector<Entry>& entries,
                         const Options& options) {
  std::string body;
  std::string dir;
  AppendPackedInt(&dir, options.Count ? *options.Count
                                      : static_cast<int32_t>(entries.size()));
  for (const Entry& e : entries) {
    dir += EncodeRecord(e, static_cast<uint32_t>(body.size()));
    body += e.Data;
  }
  if (options.DirectoryBytes && *options.DirectoryBytes < dir.size()) {
    dir.resize(*options.DirectoryBytes);
  }
  uint32_t dirOffset = options.DirOffset ? *options.DirOffset
                                         : static_cast<uint32_t>(body.size());
  std::string out = body + dir;
  uint32_t crc = options.Crc ? *options.Crc
                             : Crc32UpdateTable(out.data(), out.size(), 0);
  out += EncodeTrailer(options.Magic ? *options.Magic : kPackageMagic,
                       dirOffset, crc);
  return out;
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

void FileWriter::AddFile(const std::string& name, const std::string& sourcePath) {
  std::string bytes = ReadBytes(sourcePath);
  Add(name, bytes.data(), bytes.size());
}

bool FileWriter::Finish(const Options& options) {
  if (file_ == nullptr) return false;
  std::string dir;
  AppendPackedInt(&dir, options.Count ? *options.Count : count_);
  dir += directory_;
  if (options.DirectoryBytes && *options.DirectoryBytes < dir.size()) {
    dir.resize(*options.DirectoryBytes);
  }
  uint32_t dirOffset = options.DirOffset ? *options.DirOffset
                                         : static_cast<uint32_t>(offset_);
  Write(dir.data(), dir.size());
  std::string trailer =
      EncodeTrailer(options.Magic ? *options.Magic : kPackageMagic, dirOffset,
                    options.Crc ? *options.Crc : crc_);
  if (std::fwrite(trailer.data(), 1, trailer.size(), file_) != trailer.size()) {
    ok_ = false;
  }
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

std::vector<std::pair<std::string, std::string>> ListFolder(
    const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = fs::relative(it->path(), dir, ec).generic_string();
    std::replace(rel.begin(), rel.end(), '/', '\\');
    files.emplace_back(rel, it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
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
