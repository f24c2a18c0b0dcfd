// Buffered output and the text forms of names, sizes and times.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/aligned_buffer.h"
#include "tools/vusk/os/file_time.h"

namespace vusk::cli {

// Collects output in a large buffer and writes it in big blocks: listings of
// hundreds of thousands of rows must not cost a write per row.
class OutBuffer {
 public:
  explicit OutBuffer(std::FILE* file);
  ~OutBuffer();
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  void Append(std::string_view s) {
    if (s.size() <= kCapacity - used_) {
      std::memcpy(buffer_.Chars() + used_, s.data(), s.size());
      used_ += s.size();
    } else {
      AppendLarge(s);
    }
  }
  void Append(char c) {
    if (used_ == kCapacity) Flush();
    buffer_.Chars()[used_++] = c;
  }
  // `value` in decimal, right-aligned in `width` columns (at most 24).
  void AppendNumber(uint64_t value, int width = 0);
  // Room for `n` bytes (n <= kCapacity) at the returned pointer; Commit
  // takes what was written up to `end`. A row's pieces go straight into
  // the buffer this way.
  char* Reserve(size_t n) {
    if (n > kCapacity - used_) Flush();
    return buffer_.Chars() + used_;
  }
  void Commit(const char* end) {
    used_ = static_cast<size_t>(end - buffer_.Chars());
  }
  // False if any write failed.
  bool Flush();

  static constexpr size_t kCapacity = 1 << 20;

 private:
  void AppendLarge(std::string_view s);
  // The first failure of a write to stdout is kept for FinishStdout.
  void Failed();

  std::FILE* file_;
  // Written out whole: the system copies from an aligned block.
  platform::AlignedBuffer buffer_;
  size_t used_ = 0;
  bool ok_ = true;
};

// Standard output's first failed write, kept with its reason until the
// command ends: every command then reports it in one line and exits 1.
void NoteStdoutError(int error);
// Reports the failure now, naming the package; the end of the command then
// adds nothing.
void ReportStdoutFailure(std::string_view package);
// The end of every command: flushes standard output; when a write to it
// failed and no line said so yet, says so. Returns 1 then, else `status`.
int FinishStdout(int status);

// `s` as text of XML or of markup that follows it (a notification's body):
// '&', '<' and '>' as entities.
std::string MarkupEscaped(std::string_view s);

// "2011-11-11 21:40:22", or with 'T' between date and time.
std::string FormatDateTime(const DateTime& t, char between = ' ');

// Appends a name for a terminal or a text file: control characters become
// '?' so a hostile name cannot drive the terminal; other bytes pass as they
// are.
void AppendDisplayName(OutBuffer* out, std::string_view name);
// The same into `dest`, which has room for name.size() bytes; returns the
// end. The listing's path: the name is copied whole, then looked over eight
// bytes at a time.
char* CopyDisplayName(char* dest, std::string_view name);

// Appends `text` as a JSON string with its quotes, in ASCII: printable
// ASCII as itself (with \" and \\), control characters as \n, \t, ... and
// everything else as \uXXXX escapes of its UTF-16 code units, so the output
// reads the same on any console.
void AppendJsonString(OutBuffer* out, std::u16string_view text);

}  // namespace vusk::cli
