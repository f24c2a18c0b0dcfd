/*
 * Checks UTF-8 and converts between it, UTF-16 and Latin-1, names code pages for iconv and masks
 * control bytes for display. Utf8SequenceLength is the one judge of well-formed UTF-8: IsValidUtf8
 * and Utf8ToUtf16 both step through text by the length it returns and stop at 0. In the other
 * direction, Utf16BytesToUtf8 joins surrogate pairs and leaves the encoding to AppendUtf8. The
 * functions share no state.
 */
#include "platform/text.h"

#include <cstdio>

namespace vusk::text {

// Returns 0 both for no input and for a malformed or cut-off sequence. Lead bytes 0x80 to 0xC1 and
// above 0xF4 start nothing valid. For E2 82 AC, `tail` is 2 and the result 3.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  if (left == 0) return 0;
  unsigned c = p[0];
  if (c < 0x80) return 1;
  size_t tail;
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    tail = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    tail = 2;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    tail = 3;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // The length is tested before p[1] is read, and it also keeps the loop below inside the input.
  if (left <= tail || p[1] < lo || p[1] > hi) return 0;
  for (size_t k = 2; k <= tail; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return tail + 1;
}

bool IsValidUtf8(const char* s, size_t len) {
  auto* p = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < len) {
    size_t seq = Utf8SequenceLength(p + i, len - i);
    if (seq == 0) return false;
    i += seq;
  }
  return true;
}

// Does not check `cp`: a surrogate would be encoded as it stands, so callers must keep those out.
// 0x20AC gives E2 82 AC.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Appends to `out`, and on malformed input returns false with the units converted so far still
// there.
bool Utf8ToUtf16(std::string_view s, std::u16string* out) {
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = Utf8SequenceLength(p + i, s.size() - i);
    if (n == 0) return false;
    // Indexed by sequence length, this keeps the lead byte's payload bits. Entry 0 is never used,
    // as n == 0 has already returned.
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t cp = p[i] & kLeadBits[n];
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper and lower ten bits give D83D and DE00.
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return true;
}

std::u16string Latin1ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  // Without the cast, a signed char such as 0xE9 would be sign-extended to 0xFFE9.
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::string Utf16BytesToUtf8(std::string_view raw, bool bigEndian) {
  auto unit = [&](size_t i) -> uint32_t {
    uint32_t b0 = static_cast<uint8_t>(raw[i]);
    uint32_t b1 = static_cast<uint8_t>(raw[i + 1]);
    return bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0;
  };
  std::string out;
  out.reserve(raw.size());
  // An odd byte at the end is ignored.
  size_t count = raw.size() / 2;
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = unit(2 * i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < count) {
      uint32_t low = unit(2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    // Reached only by a surrogate without its partner, which becomes a single '?'. The unit after
    // it is still read on its own.
    if (u >= 0xD800 && u < 0xE000) {
      out.push_back('?');
    } else {
      AppendUtf8(u, &out);
    }
  }
  return out;
}

// 28591 becomes "ISO-8859-1" and 1252 "CP1252". A name that does not fit with its terminator gives
// false, since snprintf returns the full length it needed.
bool IconvCodePageName(int codePage, char* out, size_t size) {
  if (codePage <= 0) return false;
  int n;
  if (codePage >= 28591 && codePage <= 28606) {
    n = std::snprintf(out, size, "ISO-8859-%d", codePage - 28590);
  } else if (codePage == 20866) {
    n = std::snprintf(out, size, "KOI8-R");
  } else if (codePage == 21866) {
    n = std::snprintf(out, size, "KOI8-U");
  } else if (codePage == 54936) {
    n = std::snprintf(out, size, "GB18030");
  } else if (codePage == 65001) {
    n = std::snprintf(out, size, "UTF-8");
  } else {
    n = std::snprintf(out, size, "CP%d", codePage);
  }
  return n > 0 && static_cast<size_t>(n) < size;
}

std::string ForTerminal(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (IsControlByte(static_cast<unsigned char>(c))) c = '?';
  }
  return out;
}

}  // namespace vusk::text
