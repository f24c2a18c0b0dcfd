/*
 * Buffers output for a stdio stream and prepares names, numbers, times and strings for terminals,
 * markup and JSON. OutBuffer fills a fixed block and hands it to WriteTextBlock; a failure sticks
 * in the buffer and, for stdout, also in the error shared by the functions at the top.
 * FinishStdout turns that error into exit status 1, so buffers on stdout must be flushed or
 * destroyed before it is called.
 */
#include "tools/vusk/output/output.h"

#include <cerrno>
#include <new>

#include "platform/text.h"
#include "tools/vusk/os/console.h"
#include "tools/vusk/os/file_time.h"
#include "tools/vusk/os/system_error.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

namespace {

int g_stdoutError = 0;
// Keeps FinishStdout from reporting again what a caller has already reported for its package.
bool g_stdoutReported = false;

}  // namespace

void NoteStdoutError(int error) {
  // Zero marks "no error", so a failure without a number is stored as EIO; once set, the value is
  // not replaced.
  if (g_stdoutError == 0) g_stdoutError = error != 0 ? error : EIO;
}

void ReportStdoutFailure(std::string_view package) {
  g_stdoutReported = true;
  ReportError(package, {}, "cannot write to standard output",
              ErrnoReason(g_stdoutError));
}

int FinishStdout(int status) {
  int error = 0;
  if (std::fflush(stdout) != 0) error = errno;
  if (error != 0 || std::ferror(stdout)) NoteStdoutError(error);
  if (g_stdoutError == 0) return status;
  if (!g_stdoutReported) ReportStdoutFailure({});
  return 1;
}

OutBuffer::OutBuffer(std::FILE* file) : file_(file), buffer_(kCapacity) {
  // As a failed new would: the tool cannot go on without it.
  if (!buffer_) throw std::bad_alloc();
}

OutBuffer::~OutBuffer() { Flush(); }

// Flushes first so that the output keeps its order. A piece above kCapacity is written directly,
// and one that fits starts the emptied buffer, which is why used_ is set and not added to.
void OutBuffer::AppendLarge(std::string_view s) {
  Flush();
  if (s.size() > kCapacity) {
    if (!WriteTextBlock(file_, s)) Failed();
    return;
  }
  std::memcpy(buffer_.Chars(), s.data(), s.size());
  used_ = s.size();
}

void OutBuffer::AppendNumber(uint64_t value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[48];
  int len = 0;
  // At most 24 spaces and 20 digits go into the 48 bytes, whatever `width` asks for.
  for (int pad = width - n; pad > 0 && len < 24; --pad) text[len++] = ' ';
  while (n > 0) text[len++] = digits[--n];
  Append(std::string_view(text, static_cast<size_t>(len)));
}

bool OutBuffer::Flush() {
  if (used_ != 0) {
    if (!WriteTextBlock(file_, std::string_view(buffer_.Chars(), used_))) {
      Failed();
    }
    used_ = 0;
  }
  if (std::fflush(file_) != 0) Failed();
  return ok_;
}

void OutBuffer::Failed() {
  if (ok_ && file_ == stdout) NoteStdoutError(errno);
  ok_ = false;
}

// Works byte by byte in one pass, so the ampersands it adds are not escaped again: a<b becomes
// a&lt;b.
std::string MarkupEscaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string FormatDateTime(const DateTime& t, char between) {
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d%c%02d:%02d:%02d", t.Year,
                t.Month, t.Day, between, t.Hour, t.Minute, t.Second);
  return text;
}

namespace {

// True when one of the eight bytes of `x` is below 0x20 or is 0x7F.
inline bool HasControlByte(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Subtracting 0x20 sets the top bit of a smaller byte (0x1F gives 0xFF), and ~x drops bytes that
  // had it set already. A borrow can mark a neighbour wrongly, but only when a lower byte really
  // is below 0x20, so the answer for the whole word holds.
  uint64_t below = (x - kOnes * 0x20) & ~x & kHigh;
  // The XOR turns 0x7F into zero, and the same trick then looks for a zero byte.
  uint64_t del = x ^ (kOnes * 0x7F);
  return (below | ((del - kOnes) & ~del & kHigh)) != 0;
}

}  // namespace

// `dest` needs room for name.size() bytes; no terminator is written, and the result points just
// past the copy.
char* CopyDisplayName(char* dest, std::string_view name) {
  std::memcpy(dest, name.data(), name.size());
  size_t i = 0;
  bool clean = true;
  for (; i + 8 <= name.size() && clean; i += 8) {
    uint64_t x;
    std::memcpy(&x, name.data() + i, 8);
    clean = !HasControlByte(x);
  }
  // The loop has already stepped past the block that failed the test. With a control byte at index
  // 10, i stands at 16 and goes back to 8, and the rest is checked byte by byte.
  if (!clean) i -= 8;
  for (; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) dest[i] = '?';
  }
  return dest + name.size();
}

void AppendDisplayName(OutBuffer* out, std::string_view name) {
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (text::IsControlByte(c)) {
      out->Append(name.substr(start, i - start));
      out->Append('?');
      // Runs between control bytes are appended whole: a, tab, b goes out as "a", "?", "b".
      start = i + 1;
    }
  }
  out->Append(name.substr(start));
}

void AppendJsonString(OutBuffer* out, std::u16string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->Append('"');
  for (char16_t u : text) {
    switch (u) {
      case u'"':
        out->Append("\\\"");
        break;
      case u'\\':
        out->Append("\\\\");
        break;
      case u'\b':
        out->Append("\\b");
        break;
      case u'\f':
        out->Append("\\f");
        break;
      case u'\n':
        out->Append("\\n");
        break;
      case u'\r':
        out->Append("\\r");
        break;
      case u'\t':
        out->Append("\\t");
        break;
      default:
        if (u >= 0x20 && u < 0x7F) {
          out->Append(static_cast<char>(u));
        } else {
          char esc[6] = {'\\',
                         'u',
                         kHex[u >> 12],
                         kHex[(u >> 8) & 0xF],
                         kHex[(u >> 4) & 0xF],
                         kHex[u & 0xF]};
          out->Append(std::string_view(esc, sizeof(esc)));
        }
    }
  }
  out->Append('"');
}

}  // namespace vusk::cli
