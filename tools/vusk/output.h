// Buffered output and the text forms of names, sizes and times.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/vusk/os.h"

namespace vusk::cli {

// Collects output in a large buffer and writes it in big blocks: listings of
// hundreds of thousands of rows must not cost a write per row.
class OutBuffer {
 public:
  explicit OutBuffer(std::FILE* file);
  ~OutBuffer();
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  void Append(std::string_view s);
  void Append(char c);
  // `value` in decimal, right-aligned in `width` columns.
  void AppendNumber(uint64_t value, int width = 0);
  // False if any write failed.
  bool Flush();

 private:
  static constexpr size_t kCapacity = 1 << 20;
  std::FILE* file_;
  std::string buffer_;
  bool ok_ = true;
};

// "2011-11-11 21:40:22", or with 'T' between date and time.
std::string FormatDateTime(const DateTime& t, char between = ' ');

// Appends a name for a terminal or a text file: control characters become
// '?' so a hostile name cannot drive the terminal; other bytes pass as they
// are.
void AppendDisplayName(OutBuffer* out, std::string_view name);

// Appends `bytes` as a JSON string with its quotes. Names are arbitrary
// bytes in the ANSI code page, not UTF-8, so every byte maps to one code
// point: printable ASCII as itself (with \" and \\), control characters as
// \n, \t, ... or \u00XX, and each byte from 0x7F up as \u00XX, its Latin-1
// reading. A reader recovers the exact bytes by taking each code point as
// one byte.
void AppendJsonString(OutBuffer* out, std::string_view bytes);

}  // namespace vusk::cli
