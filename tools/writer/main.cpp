// vusk-pack: builds a package from a folder, or a synthetic one for
// benchmarks.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/writer/package_writer.h"

namespace {

#ifndef VUSK_VERSION
#error "the build defines VUSK_VERSION from the project's version"
#endif

constexpr char kUsage[] =
    "usage: vusk-pack OUT.vusk DIR\n"
    "       vusk-pack --synthetic COUNT SIZE NAMELEN OUT.vusk\n";

constexpr char kHelp[] =
    "\n"
    "Builds the package OUT.vusk from every file below DIR, each under its\n"
    "path relative to DIR with '\\' between folders. The folder is read in\n"
    "full first, so a folder it cannot read leaves no package behind.\n"
    "--synthetic writes COUNT entries of SIZE bytes with names NAMELEN\n"
    "bytes long, for benchmarks.\n"
    "  -h, --help     this help\n"
    "  --version      the tool's version\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 usage error\n";

int Usage() {
  std::fputs(kUsage, stderr);
  std::fputs("try 'vusk-pack --help'\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using vusk::writer::FileWriter;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vusk-pack %s\n", VUSK_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 6 && std::strcmp(argv[1], "--synthetic") == 0) {
    long count = std::strtol(argv[2], nullptr, 10);
    long size = std::strtol(argv[3], nullptr, 10);
    long nameLen = std::strtol(argv[4], nullptr, 10);
    if (count < 0 || size < 0 || nameLen < 12 || nameLen > 255) return Usage();
    FileWriter w(argv[5]);
    std::vector<char> data(static_cast<size_t>(size));
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<char>((i * 131u + 7u) & 0xFF);
    }
    char digits[32];
    for (long i = 0; i < count; ++i) {
      std::snprintf(digits, sizeof(digits), "%010ld.bin", i);
      std::string name = "Data\\";
      name.append(static_cast<size_t>(nameLen) - 5 - std::strlen(digits), 'f');
      name += digits;
      if (!data.empty()) data[0] = static_cast<char>(i);
      w.Add(name, data.data(), data.size());
    }
    if (!w.Finish()) {
      std::fprintf(stderr, "vusk-pack: %s: cannot write\n", argv[5]);
      return 1;
    }
    return 0;
  }
  if (argc != 3 || argv[1][0] == '-') return Usage();
  // The folder is read in full before the package is created, so a bad
  // folder leaves no package behind.
  std::vector<std::pair<std::string, std::string>> files;
  std::string error;
  if (!vusk::writer::ListFolder(argv[2], &files, &error)) {
    std::fprintf(stderr, "vusk-pack: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  size_t tooLarge = vusk::writer::FirstFileThatDoesNotFit(files, &error);
  if (tooLarge != files.size()) {
    std::fprintf(stderr, "vusk-pack: %s: %s\n", files[tooLarge].second.c_str(),
                 error.empty() ? "does not fit: the package would reach 2 GiB, "
                                 "beyond which entries and the directory "
                                 "cannot be read"
                               : error.c_str());
    return 1;
  }
  FileWriter w(argv[1]);
  for (const auto& [name, path] : files) {
    if (!w.AddFile(name, path)) {
      std::fprintf(stderr, "vusk-pack: %s: cannot read: %s\n", path.c_str(),
                   std::strerror(errno));
      w.Finish();
      std::remove(argv[1]);
      return 1;
    }
  }
  if (!w.Finish()) {
    std::fprintf(stderr, "vusk-pack: %s: cannot write\n", argv[1]);
    return 1;
  }
  return 0;
}
