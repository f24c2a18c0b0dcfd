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

// Goes to stdout for --help and to stderr from Usage(), so a script reading stdout never receives
// the usage text after a mistake.
constexpr char kUsage[] =
    "usage: vusk-pack [-h] OUT.vusk DIR\n"
    "       vusk-pack --synthetic COUNT SIZE NAMELEN OUT.vusk\n";

constexpr char kHelp[] =
    "\n"
    "Builds the package OUT.vusk from every file below DIR, each under its\n"
    "path relative to DIR with '\\' between folders. Symbolic links, FIFOs,\n"
    "sockets, devices and folders with no file in them are skipped, one\n"
    "line each. The folder is read in full first, so a folder it cannot\n"
    "read or a name a package cannot hold leaves no package behind. The\n"
    "package is written under a temporary name beside OUT.vusk and renamed\n"
    "over it once complete: a failure or an interrupt leaves an earlier\n"
    "OUT.vusk as it was.\n"
    "--synthetic writes COUNT entries of SIZE bytes with names NAMELEN\n"
    "bytes long, for benchmarks.\n"
    "  -h, --dereference  store what each symbolic link leads to under the\n"
    "                     link's name; twice, also outside DIR\n"
    "  --help             this help\n"
    "  --version          the tool's version\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 usage error\n";

// Returns the usage-error status 2, so callers can end with return Usage(...). An empty problem,
// as when the number of operands is wrong, leaves out the first line and prints only the usage
// text and the hint.
int Usage(const std::string& problem = {}) {
  if (!problem.empty())
    std::fprintf(stderr, "vusk-pack: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  std::fputs("try 'vusk-pack --help'\n", stderr);
  return 2;
}

// Writes through the same PendingPackage and FileWriter steps as Pack, but with generated contents
// in place of a scan. Its arguments are read by position, so main calls it only when argc is 6.
int Synthetic(char** argv) {
  using vusk::writer::FileWriter;
  long count = std::strtol(argv[2], nullptr, 10);
  long size = std::strtol(argv[3], nullptr, 10);
  long nameLen = std::strtol(argv[4], nullptr, 10);
  if (count < 0 || size < 0 || nameLen < 12 || nameLen > 255) return Usage();
  vusk::writer::RemoveStalePackages(argv[5]);
  vusk::writer::PendingPackage pending;
  std::string reason;
  if (!pending.Create(argv[5], &reason)) {
    std::fprintf(stderr, "vusk-pack: %s: cannot write: %s\n", argv[5],
                 reason.c_str());
    return 1;
  }
  FileWriter w(pending.Stream());
  std::vector<char> data(static_cast<size_t>(size));
  for (size_t i = 0; i < data.size(); ++i) {
    // A fixed pattern makes two runs with the same arguments store the same bytes. It starts 7,
    // 138, 13 (2 * 131 + 7 = 269, low byte 13) and repeats after 256 bytes.
    data[i] = static_cast<char>((i * 131u + 7u) & 0xFF);
  }
  char digits[32];
  for (long i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof(digits), "%010ld.bin", i);
    std::string name = "Data\\";
    name.append(static_cast<size_t>(nameLen) - 5 - std::strlen(digits), 'f');
    name += digits;
    // One buffer serves all entries, and only its first byte changes with the index, so neighbours
    // differ. Entry 256 has the contents of entry 0 again. With SIZE 0 there is no byte to set.
    if (!data.empty()) data[0] = static_cast<char>(i);
    w.Add(name, data.data(), data.size());
  }
  // Finish comes before Commit: it writes the directory and trailer and flushes the borrowed
  // stream, which Commit then closes and renames. On an early return, the destructor of pending
  // removes the temporary.
  if (!w.Finish()) {
    std::fprintf(stderr, "vusk-pack: %s: cannot write: %s\n", argv[5],
                 w.WriteError().c_str());
    return 1;
  }
  if (!pending.Commit(&reason)) {
    std::fprintf(stderr, "vusk-pack: %s: cannot write: %s\n", argv[5],
                 reason.c_str());
    return 1;
  }
  return 0;
}

int Pack(const char* out, const char* dir, int dereference) {
  namespace w = vusk::writer;
  w::ScanOptions options;
  options.Dereference = dereference;
  // Before the scan, which would otherwise pack them when DIR holds OUT.
  w::RemoveStalePackages(out);
  // An earlier package inside DIR is not packed into the new one.
  w::NodeInfo existing;
  std::string reason;
  // A failure here is ignored, as there may be no earlier package. A file with several hard links
  // is not excluded, because its Id is the same under each of its names and would match those
  // other names too.
  if (w::InspectPath(out, false, &existing, &reason) &&
      existing.Type == w::NodeType::kFile && existing.Links == 1) {
    options.Package = existing.Id;
  }
  w::ScanResult scan;
  if (!w::ScanFolder(dir, options, &scan)) {
    std::fprintf(stderr, "vusk-pack: %s: %s\n", scan.ErrorPath.c_str(),
                 scan.Error.c_str());
    return 1;
  }
  for (const w::Skipped& s : scan.Skips) {
    std::fprintf(stderr, "vusk-pack: %s: skipped: %s\n", s.Path.c_str(),
                 s.Reason.c_str());
  }
  // An index equal to the number of files means that all of them fit. Checking before Create
  // avoids writing a large temporary only to give it up.
  size_t tooLarge = w::FirstFileThatDoesNotFit(scan.Files);
  if (tooLarge != scan.Files.size()) {
    std::fprintf(stderr,
                 "vusk-pack: %s: does not fit: the package would reach 2 GiB, "
                 "beyond which entries and the directory cannot be read\n",
                 scan.Files[tooLarge].Path.c_str());
    return 1;
  }
  // Written under a temporary name and renamed over OUT once complete: a
  // failure or an interrupt leaves an earlier package as it was.
  w::PendingPackage pending;
  if (!pending.Create(out, &reason)) {
    std::fprintf(stderr, "vusk-pack: %s: cannot write: %s\n", out,
                 reason.c_str());
    return 1;
  }
  // Declared after pending, so it is destroyed first. It only borrows the stream, and pending
  // remains the one that closes it.
  w::FileWriter writer(pending.Stream());
  for (const w::SourceEntry& file : scan.Files) {
    // A false return concerns the source file, so the message names that file and not the output.
    // Returning without Finish and Commit discards the partly written temporary.
    if (!writer.AddFile(file, &reason)) {
      std::fprintf(stderr, "vusk-pack: %s: %s\n", file.Path.c_str(),
                   reason.c_str());
      return 1;
    }
    // AddFile can return true although a write to the output failed, since Write only records the
    // failure. Stopping here spares reading the remaining files, and Finish below then returns
    // false and the reason is printed once.
    if (!writer.ok()) break;
  }
  if (!writer.Finish()) {
    std::fprintf(stderr, "vusk-pack: %s: cannot write: %s\n", out,
                 writer.WriteError().c_str());
    return 1;
  }
  if (!pending.Commit(&reason)) {
    std::fprintf(stderr, "vusk-pack: %s: cannot write: %s\n", out,
                 reason.c_str());
    return 1;
  }
  // Skipped items do not change the exit status: the package is already in place by now.
  if (!scan.Skips.empty()) {
    std::fprintf(stderr, "vusk-pack: %zu skipped, %zu stored\n",
                 scan.Skips.size(), scan.Files.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    // The text may still sit in the stdio buffer, so only the flush shows whether it reached its
    // destination, such as a full disk.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vusk-pack %s\n", VUSK_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 6 && std::strcmp(argv[1], "--synthetic") == 0) {
    return Synthetic(argv);
  }
  int dereference = 0;
  std::vector<const char*> operands;
  // Turns false at "--", after which names that begin with '-' are taken as operands.
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // A lone "-" is an operand, not an option.
    if (!options || a[0] != '-' || a[1] == '\0') {
      operands.push_back(a);
    } else if (std::strcmp(a, "--") == 0) {
      options = false;
    } else if (std::strcmp(a, "--dereference") == 0) {
      ++dereference;
    } else if (a[1] != '-' && a[std::strspn(a + 1, "h") + 1] == '\0') {
      dereference += static_cast<int>(std::strlen(a + 1));
    } else {
      return Usage(std::string("unknown option '") + a + "'");
    }
  }
  if (operands.size() != 2) return Usage();
  // More than two requests mean the same as two, so "-hhh" is passed on as 2.
  return Pack(operands[0], operands[1], dereference > 2 ? 2 : dereference);
}
