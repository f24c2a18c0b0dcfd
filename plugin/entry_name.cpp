#include "plugin/entry_name.h"

#include <cstdint>
#include <cstring>

#include "format/layout.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace vusk {

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Ends a joined name of `n` bytes; a name with nothing left is reported as
// "unnamed".
void FinishName(char* out, size_t n, size_t size) {
  if (n == 0) {
    std::strncpy(out, kUnnamedEntry, size - 1);
    out[size - 1] = '\0';
    return;
  }
  out[n] = '\0';
}

// Copies `len` bytes, each byte outside a valid UTF-8 sequence replaced.
size_t ReplaceInvalidUtf8(const char* in, size_t len, char replacement,
                          char* out) {
  auto* p = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0, n = 0;
  while (i < len) {
    size_t seq = text::Utf8SequenceLength(p + i, len - i);
    if (seq == 0) {
      out[n++] = replacement;
      ++i;
    } else {
      std::memcpy(out + n, in + i, seq);
      n += seq;
      i += seq;
    }
  }
  return n;
}

// The '\'-separated component at *p, its length in *len; moves *p past it
// and its separator.
const char* NextComponent(const char** p, size_t* len) {
  const char* start = *p;
  const char* end = start;
  while (*end != '\0' && *end != '\\') ++end;
  *len = static_cast<size_t>(end - start);
  *p = *end == '\\' ? end + 1 : end;
  return start;
}

// Joins the components of a safe '\'-separated UTF-8 name with '/', each cut
// to kMaxComponentBytes and the whole to `size` - 1 bytes, on character
// boundaries.
void FitUtf8Components(const char* safe, char* out, size_t size) {
  size_t n = 0;
  const char* p = safe;
  while (*p != '\0') {
    size_t len = 0;
    const char* start = NextComponent(&p, &len);
    size_t sep = n != 0 ? 1 : 0;
    if (n + sep >= size - 1) break;
    size_t room = size - 1 - n - sep;
    size_t take = len;
    if (take > kMaxComponentBytes) take = kMaxComponentBytes;
    bool outOfRoom = take > room;
    if (outOfRoom) take = room;
    // Back to the start of a character that is cut.
    while (take > 0 && take < len &&
           (static_cast<unsigned char>(start[take]) & 0xC0) == 0x80) {
      --take;
    }
    if (take == 0 || (take == 1 && start[0] == '.') ||
        (take == 2 && start[0] == '.' && start[1] == '.')) {
      break;
    }
    if (sep != 0) out[n++] = '/';
    std::memcpy(out + n, start, take);
    n += take;
    if (outOfRoom) break;
  }
  FinishName(out, n, size);
}

bool EqualsUpper(const char* s, const char* upper, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (Upper(s[i]) != upper[i]) return false;
  }
  return true;
}

}  // namespace

void MakeSafeEntryName(const char* stored, char* out, size_t size) {
  if (size == 0) return;
  const char* p = stored;
  if (IsLetter(p[0]) && p[1] == ':') p += 2;
  size_t n = 0;
  while (*p != '\0') {
    while (IsSep(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !IsSep(*p)) ++p;
    size_t len = static_cast<size_t>(p - start);
    if (len == 0) break;
    if ((len == 1 && start[0] == '.') ||
        (len == 2 && start[0] == '.' && start[1] == '.')) {
      continue;
    }
    size_t need = len + (n != 0 ? 1 : 0);
    if (n + need >= size) break;
    if (n != 0) out[n++] = '\\';
    std::memcpy(out + n, start, len);
    n += len;
  }
  FinishName(out, n, size);
}

ptrdiff_t NameConverter::ToUtf8(const char* in, size_t len, char* out,
                                size_t size, char replacement) {
  if (!opened_) {
    converter_ = platform::OpenCodePageConverter(codePage_);
    opened_ = true;
  }
  return platform::CodePageToUtf8(converter_, in, len, out, size, replacement);
}

namespace {

// The common case in one pass, for both hosts' forms: a name of ASCII bytes
// with '\\' between nonempty components, no drive prefix, no '/' and room
// for all of it, whose every byte and component `Rules` takes as it is. Such
// a name is reported with Rules::kSeparator for '\\' and is otherwise
// unchanged, exactly as the host's full rules would report it. False for
// any other name, with `out` unspecified.
constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// True when one of the eight bytes of `x` is `byte`.
inline bool HasByte(uint64_t x, unsigned char byte) {
  uint64_t y = x ^ (kEachByte * byte);
  return ((y - kEachByte) & ~y & kHighBits) != 0;
}

// True when one of the eight bytes of `x`, all below 0x80, is below `n`.
inline bool HasByteBelow(uint64_t x, unsigned char n) {
  return ((x - kEachByte * n) & ~x & kHighBits) != 0;
}

template <typename Rules>
bool MakePlainEntryName(const char* stored, char* out, size_t size) {
  size_t len = ::strnlen(stored, kEntryNameSize - 1);
  if (len == 0 || len >= size || (IsLetter(stored[0]) && stored[1] == ':')) {
    return false;
  }
  std::memcpy(out, stored, len);
  out[len] = '\0';
  size_t start = 0;
  size_t i = 0;
  while (i < len) {
    size_t stop = i + 1;
    if (i + 8 <= len) {
      // Eight bytes at a time; a word with a separator or a byte the rules
      // refuse in it is looked at byte by byte.
      uint64_t x;
      std::memcpy(&x, stored + i, sizeof(x));
      if ((x & kHighBits) != 0) return false;
      if (!HasByte(x, '\\') && !HasByte(x, '/') && Rules::OrdinaryWord(x)) {
        i += 8;
        continue;
      }
      stop = i + 8;
    }
    for (; i < stop; ++i) {
      unsigned char c = static_cast<unsigned char>(stored[i]);
      if (c >= 0x80 || c == '/' || Rules::Refused(c)) return false;
      if (c != '\\') continue;
      if (!Rules::PlainComponent(stored + start, i - start)) return false;
      out[i] = Rules::kSeparator;
      start = i + 1;
    }
  }
  return Rules::PlainComponent(stored + start, len - start);
}

// The Linux host's form: '/' between components, each one cut to
// kMaxComponentBytes, "." and ".." left out.
struct Utf8Rules {
  static constexpr char kSeparator = '/';
  static bool OrdinaryWord(uint64_t) { return true; }
  static bool Refused(unsigned char) { return false; }
  static bool PlainComponent(const char* start, size_t n) {
    return n != 0 && n <= kMaxComponentBytes &&
           !(start[0] == '.' && (n == 1 || (n == 2 && start[1] == '.')));
  }
};

// The Windows host's form: '\\' between components; what Windows refuses,
// a device name and a component ending in a dot or a blank ("." and ".."
// among them) are changed. No ASCII byte is a lead byte in any code page.
struct WindowsRules {
  static constexpr char kSeparator = '\\';
  static bool OrdinaryWord(uint64_t x) {
    return !HasByteBelow(x, 0x20) && !HasByte(x, ':') && !HasByte(x, '<') &&
           !HasByte(x, '>') && !HasByte(x, '"') && !HasByte(x, '|') &&
           !HasByte(x, '?') && !HasByte(x, '*');
  }
  static bool Refused(unsigned char c) { return IsForbiddenInWindowsName(c); }
  static bool PlainComponent(const char* start, size_t n) {
    return n != 0 && start[n - 1] != '.' && start[n - 1] != ' ' &&
           !IsWindowsDeviceName(start, n);
  }
};

}  // namespace

void MakeUtf8EntryName(const char* stored, NameConverter& names, char* out,
                       size_t size) {
  if (size == 0) return;
  if (MakePlainEntryName<Utf8Rules>(stored, out, size)) return;
  // A stored byte becomes at most three bytes of UTF-8.
  char converted[kEntryNameSize * 4];
  size_t len = ::strnlen(stored, kEntryNameSize - 1);
  std::memcpy(converted, stored, len);
  converted[len] = '\0';
  if (names.CodePage() != 0 && !text::IsValidUtf8(stored, len)) {
    ptrdiff_t n =
        names.ToUtf8(stored, len, converted, sizeof(converted) - 1, '_');
    if (n < 0) {
      n = static_cast<ptrdiff_t>(
          ReplaceInvalidUtf8(stored, len, '_', converted));
    }
    converted[n] = '\0';
  }
  // Made safe after the conversion: a trail byte of a double-byte code page
  // may be 0x5C without being a separator.
  char safe[sizeof(converted)];
  MakeSafeEntryName(converted, safe, sizeof(safe));
  FitUtf8Components(safe, out, size);
}

bool IsWindowsDeviceName(const char* component, size_t len,
                         bool (*isSuperscriptDigit)(const char*, size_t)) {
  size_t end = 0;
  while (end < len && component[end] != '.' && component[end] != ':') ++end;
  while (end > 0 && component[end - 1] == ' ') --end;
  if (end == 3) {
    return EqualsUpper(component, "CON", 3) ||
           EqualsUpper(component, "PRN", 3) ||
           EqualsUpper(component, "AUX", 3) || EqualsUpper(component, "NUL", 3);
  }
  // The console's own names, which CreateFile opens in any folder.
  if (end == 6) return EqualsUpper(component, "CONIN$", 6);
  if (end == 7) return EqualsUpper(component, "CONOUT$", 7);
  if (end >= 4 &&
      (EqualsUpper(component, "COM", 3) || EqualsUpper(component, "LPT", 3))) {
    // The naming rules reserve the digits 0-9 and the superscripts one, two
    // and three, the last as the ANSI code page spells them.
    auto digit = static_cast<unsigned char>(component[3]);
    if (end == 4 && digit >= '0' && digit <= '9') return true;
    return digit >= 0x80 && isSuperscriptDigit(component + 3, end - 3);
  }
  return false;
}

bool IsForbiddenInWindowsName(unsigned char c) {
  return (c >= 0x01 && c <= 0x1F) || c == ':' || c == '<' || c == '>' ||
         c == '"' || c == '|' || c == '?' || c == '*';
}

namespace {

// Replaces, within one component of `len` bytes, what Windows would refuse
// or drop; lengths stay, so the fitting above is unchanged.
void ReplaceForWindows(char* part, size_t len,
                       bool (*isLeadByte)(unsigned char)) {
  size_t last = len;  // start of the last character
  size_t i = 0;
  while (i < len) {
    auto c = static_cast<unsigned char>(part[i]);
    last = i;
    // A trail byte may be '|' and is then no character of its own. Every
    // double-byte code page's trail bytes start at 0x40: a byte below
    // after a lead byte is a character, and may be ':'.
    if (i + 1 < len && isLeadByte(c) &&
        static_cast<unsigned char>(part[i + 1]) >= 0x40) {
      i += 2;
      continue;
    }
    if (IsForbiddenInWindowsName(c)) part[i] = '_';
    ++i;
  }
  if (last < len && (part[last] == '.' || part[last] == ' ')) part[last] = '_';
}

}  // namespace

void MakeDeviceSafeEntryName(const char* stored, char* out, size_t size,
                             bool (*isLeadByte)(unsigned char),
                             bool (*isSuperscriptDigit)(const char*, size_t)) {
  if (size == 0) return;
  if (MakePlainEntryName<WindowsRules>(stored, out, size)) return;
  char safe[kEntryNameSize];
  MakeSafeEntryName(stored, safe, sizeof(safe));
  size_t n = 0;
  const char* p = safe;
  while (*p != '\0') {
    size_t len = 0;
    const char* start = NextComponent(&p, &len);
    bool device = IsWindowsDeviceName(start, len, isSuperscriptDigit);
    size_t need = len + (device ? 1 : 0) + (n != 0 ? 1 : 0);
    if (n + need >= size) break;
    if (n != 0) out[n++] = '\\';
    size_t begin = n;
    if (device) out[n++] = '_';
    std::memcpy(out + n, start, len);
    n += len;
    ReplaceForWindows(out + begin, n - begin, isLeadByte);
  }
  FinishName(out, n, size);
}

}  // namespace vusk
