// Text for every reader: strict UTF-8, UTF-16, the system names of Windows
// code pages, and text made safe for a terminal. OS-free; the conversions
// between code pages themselves are the OS layer's (platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vusk::text {

// Length of the UTF-8 sequence at `p` (1 to 4), or 0 when the `left` bytes
// there start none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceLength(const unsigned char* p, size_t left);

// Strict UTF-8 as above, all of it.
bool IsValidUtf8(const char* s, size_t len);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF).
void AppendUtf8(uint32_t cp, std::string* out);

// Appends the code points of valid UTF-8 `s` as UTF-16; false (with `out`
// unspecified) at the first sequence that is not strict UTF-8.
bool Utf8ToUtf16(std::string_view s, std::u16string* out);

// Each byte as its Latin-1 code point.
std::u16string Latin1ToUtf16(std::string_view s);

// UTF-16 bytes (after a byte order mark) as UTF-8; a lone surrogate becomes
// '?' and an odd last byte is dropped.
std::string Utf16BytesToUtf8(std::string_view raw, bool bigEndian);

// The name the C library's iconv knows Windows code page `codePage` by:
// "CP" and the number for the Windows, OEM and DBCS code pages, and the few
// whose name differs (28591-28606, 20866, 21866, 54936, 65001). False when
// it does not fit `size` or the number names no code page (<= 0).
bool IconvCodePageName(int codePage, char* out, size_t size);

// True for a byte a terminal would act on: C0 controls and DEL.
inline bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// `s` for a terminal or a text file: control bytes become '?', so a hostile
// name cannot drive the terminal; other bytes pass as they are.
std::string ForTerminal(std::string_view s);

}  // namespace vusk::text
