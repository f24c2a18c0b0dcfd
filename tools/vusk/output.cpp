/*
 * Gathers text in a buffer, writes it to a stdio stream in blocks, and turns a failure on standard
 * output into the exit status. OutBuffer keeps a failed write in its own flag and, when its stream
 * is stdout, also in the shared error through NoteStdoutError. FinishStdout reads that error last,
 * so a buffer on stdout has to be flushed or destroyed before it runs.
 */
#include "tools/vusk/output.h"

#include <cerrno>

#include "tools/vusk/report.h"

namespace vusk::cli {

namespace {

int g_stdoutError = 0;
bool g_stdoutReported = false;

}  // namespace

void NoteStdoutError(int error) {
  // The first error stays, as later ones may only follow from it. Zero means "no failure" here, so
  // an unknown error is kept as EIO.
  if (g_stdoutError == 0) g_stdoutError = error != 0 ? error : EIO;
}

void ReportStdoutFailure(std::string_view package) {
  g_stdoutReported = true;
  std::string what =
      "cannot write to standard output: " + ErrnoReason(g_stdoutError);
  if (package.empty()) {
    std::fprintf(stderr, "vusk: %s\n", what.c_str());
  } else {
    ReportFailure(package, {}, what);
  }
}

int FinishStdout(int status) {
  int error = 0;
  if (std::fflush(stdout) != 0) error = errno;
  // ferror also catches a write that failed earlier, whose errno is gone; error is then 0 and EIO
  // stands in unless a cause is already held.
  if (error != 0 || std::ferror(stdout)) NoteStdoutError(error);
  if (g_stdoutError == 0) return status;
  if (!g_stdoutReported) ReportStdoutFailure({});
  return 1;
}

OutBuffer::OutBuffer(std::FILE* file) : file_(file) {
  buffer_.reserve(kCapacity);
}

OutBuffer::~OutBuffer() { Flush(); }

void OutBuffer::Append(std::string_view s) {
  if (buffer_.size() + s.size() > kCapacity) Flush();
  // Text larger than the whole buffer goes straight out; the flush above has emptied the buffer,
  // so the order holds.
  if (s.size() > kCapacity) {
    if (!WriteTextBlock(file_, s)) Failed();
    return;
  }
  buffer_.append(s);
}

void OutBuffer::Append(char c) {
  if (buffer_.size() >= kCapacity) Flush();
  buffer_.push_back(c);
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
  // Padding stops at 24 columns: with the 20 digits a uint64_t can have, that is 44 of the 48
  // bytes. 305 in width 5 gets two spaces.
  for (int pad = width - n; pad > 0 && len < 24; --pad) text[len++] = ' ';
  while (n > 0) text[len++] = digits[--n];
  Append(std::string_view(text, static_cast<size_t>(len)));
}

bool OutBuffer::Flush() {
  if (!buffer_.empty()) {
    if (!WriteTextBlock(file_, buffer_)) Failed();
    buffer_.clear();
  }
  if (std::fflush(file_) != 0) Failed();
  return ok_;
}

void OutBuffer::Failed() {
  // Only the first failure passes errno on.
  if (ok_ && file_ == stdout) NoteStdoutError(errno);
  ok_ = false;
}

std::string FormatDateTime(const DateTime& t, char between) {
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d%c%02d:%02d:%02d", t.Year,
                t.Month, t.Day, between, t.Hour, t.Minute, t.Second);
  return text;
}

void AppendDisplayName(OutBuffer* out, std::string_view name) {
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      out->Append(name.substr(start, i - start));
      out->Append('?');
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
