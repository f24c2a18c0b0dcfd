// INI reader for POSIX with the answers of the Windows profile API
// (GetPrivateProfileIntA / GetPrivateProfileStringA), quirks included, so that
// a file reads the same in both builds. tests/ini_test.cpp holds the table
// both builds must pass.
//
// Reading rules, as the Windows calls apply them:
// - Lines end at CR or LF; blanks (space, TAB..CR, ^Z) around lines, keys,
//   values and section names are dropped. Nothing else is a comment: a line
//   such as "; note" is a key nobody asks for.
// - "[name]" runs to the last ']' of the line. Keys before any header belong
//   to a section named "". Only the first section with the asked name is
//   searched; a repeat of it later in the file is ignored.
// - Names compare without regard to ASCII letter case; a NUL ends a name or
//   a value. The first key with the asked name wins, and if it has no '=' the
//   fallback is used.
// - A leading UTF-8 byte order mark is skipped; UTF-16 files with a byte order
//   mark are read as text (as UTF-8, this platform's narrow encoding).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/aligned_buffer.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vusk::platform {

namespace {

// Configuration and manifest files are small; anything larger is not one of
// ours and reads as missing rather than costing memory.
constexpr size_t kMaxFileBytes = size_t{8} << 20;
// The Windows integer read goes through a 30-character string buffer, so only
// the first 29 characters of a value count.
constexpr size_t kIntBufferSize = 30;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool IsBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1a';
}

std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string_view UpToNul(std::string_view s) {
  size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Whole stream as narrow text. False when it cannot be read or is too large.
bool LoadText(std::FILE* f, std::string* text) {
  std::string raw;
  AlignedBuffer chunk(16384);
  if (!chunk) return false;
  for (;;) {
    size_t got = std::fread(chunk.Data(), 1, chunk.Size(), f);
    raw.append(chunk.Chars(), got);
    if (raw.size() > kMaxFileBytes) return false;
    if (got < chunk.Size()) break;
  }
  if (std::ferror(f)) return false;

  std::string_view view(raw);
  if (view.substr(0, 3) == "\xEF\xBB\xBF") {
    raw.erase(0, 3);
  } else if (view.substr(0, 2) == "\xFF\xFE") {
    raw = text::Utf16BytesToUtf8(view.substr(2), false);
  } else if (view.substr(0, 2) == "\xFE\xFF") {
    raw = text::Utf16BytesToUtf8(view.substr(2), true);
  }
  *text = std::move(raw);
  return true;
}

// Value of the first `key` in the first `section` (both already trimmed).
// False when there is none, or when that key line has no '='.
bool FindValue(std::string_view text, std::string_view section,
               std::string_view key, std::string_view* value) {
  bool inSection = section.empty();  // the unnamed section at the top
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end;
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) {
      ++pos;
    }
    if (line.empty()) continue;

    if (line[0] == '[') {
      size_t close = line.rfind(']');
      if (close != std::string_view::npos && close != 0) {
        // Past the first matching section: a later one is not searched.
        if (inSection) return false;
        std::string_view name = UpToNul(Trim(line.substr(1, close - 1)));
        inSection = EqualNoCase(name, section);
        continue;
      }
      // A '[' without a closing ']' is an ordinary line.
    }
    if (!inSection) continue;

    size_t eq = line.find('=');
    std::string_view name =
        eq == std::string_view::npos ? line : TrimRight(line.substr(0, eq));
    if (!EqualNoCase(UpToNul(name), key)) continue;
    if (eq == std::string_view::npos) return false;
    *value = UpToNul(TrimLeft(line.substr(eq + 1)));
    return true;
  }
  return false;
}

// Copies `value` into `out` (size > 0) as the Windows call does: a pair of
// matching enclosing quotes is dropped, and when the closing quote does not
// fit, the text is cut one character shorter than the buffer allows.
size_t CopyValue(std::string_view value, char* out, size_t size) {
  bool quoted = value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
                value.back() == value[0];
  if (quoted) value.remove_prefix(1);  // the closing quote is still there
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  if (quoted && size >= value.size() && n > 0) --n;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return n;
}

// Windows drops trailing spaces (only spaces) of the fallback, but never its
// first character.
std::string_view TrimFallback(const char* fallback) {
  std::string_view s = fallback != nullptr ? fallback : "";
  while (s.size() > 1 && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Integer text as the Windows call reads it: leading characters up to and
// including space skipped, an optional sign, a "0x", "0o" or "0b" prefix
// (lower case only) choosing the base, then digits up to the first other
// character, wrapping modulo 2^32.
int ParseProfileInt(const char* s) {
  while (*s != '\0' && static_cast<unsigned char>(*s) <= ' ') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  uint32_t base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s += 2;
  }
  uint32_t total = 0;
  for (;; ++s) {
    char c = *s;
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    if (digit >= base) break;
    total = total * base + digit;
  }
  if (negative) total = 0u - total;
  return static_cast<int32_t>(total);
}

}  // namespace

int ReadProfileInt(const char* section, const char* key, int fallback,
                   const char* file) {
  char text[kIntBufferSize];
  if (ReadProfileString(section, key, "", text, sizeof text, file) == 0) {
    return fallback;  // missing, or present with nothing to read
  }
  return ParseProfileInt(text);
}

namespace {

size_t ReadFrom(std::FILE* f, const char* section, const char* key,
                const char* fallback, char* out, size_t size) {
  // Same limits as the Windows wrapper, whose size argument is 32 bits.
  if (out == nullptr || size == 0 || size > 0x7fffffff) return 0;
  std::string text;
  std::string_view value;
  if (section != nullptr && key != nullptr && f != nullptr &&
      LoadText(f, &text) && FindValue(text, Trim(section), Trim(key), &value)) {
    return CopyValue(value, out, size);
  }
  return CopyValue(TrimFallback(fallback), out, size);
}

}  // namespace

size_t ReadProfileString(const char* section, const char* key,
                         const char* fallback, char* out, size_t size,
                         const char* file) {
  std::unique_ptr<std::FILE, FileCloser> f(
      file != nullptr ? std::fopen(file, "rb") : nullptr);
  return ReadFrom(f.get(), section, key, fallback, out, size);
}

size_t ReadProfileStringFromStream(const char* section, const char* key,
                                   const char* fallback, char* out, size_t size,
                                   std::FILE* stream) {
  if (stream != nullptr &&
      (std::fflush(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0)) {
    stream = nullptr;
  }
  return ReadFrom(stream, section, key, fallback, out, size);
}

}  // namespace vusk::platform
