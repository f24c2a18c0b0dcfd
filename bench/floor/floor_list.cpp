// Floor of a listing: parse the directory, print size and name per entry,
// the lines gathered in one buffer and written 64 KiB at a time.
#include "bench/floor/floor.h"

using namespace bench;

int main(int argc, char** argv) {
  if (argc != 2) Die("usage: floor_list PACKAGE");
  Package pkg;
  OpenPackage(argv[1], &pkg);
  BinaryStdout();
  AlignedBuffer out = Buffer(1 << 16);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  size_t used = 0;
  auto flush = [&] {
    if (std::fwrite(out.Data(), 1, used, stdout) != used) Die("write failed");
    used = 0;
  };
  // A line: ten digits, two blanks, a name of at most 259 bytes, the end.
  constexpr size_t kLongestLine = 10 + 2 + 259 + 2;
  for (const Entry& e : pkg.entries) {
    if (out.Size() - used <= kLongestLine) flush();
    char* line = out.Chars() + used;
    size_t n = static_cast<size_t>(
        std::snprintf(line, kLongestLine + 1, "%10u  ", e.size));
    for (const char* p = e.name; *p && n < 12 + 259; ++p) {
      line[n++] = *p == '\\' ? '/' : *p;
    }
    for (const char* p = kLineEnd; *p; ++p) line[n++] = *p;
    used += n;
  }
  flush();
  return 0;
}
