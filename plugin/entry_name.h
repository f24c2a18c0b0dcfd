// Entry names as reported to the host: never able to leave the destination.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace vusk {

// Name reported for an entry whose stored name has no usable component.
constexpr char kUnnamedEntry[] = "unnamed";

// The hosts' FileName field, terminating zero included.
constexpr size_t kReportedNameSize = 260;

// Longest name component that Linux file systems take.
constexpr size_t kMaxComponentBytes = 255;

// Splits `stored` on '\' and '/', drops a drive prefix ("C:"), empty, "." and
// ".." components, and joins the rest with '\'. Ordinary names come back
// unchanged. `out` has room for `size` bytes, at least as many as `stored`.
void MakeSafeEntryName(const char* stored, char* out, size_t size);

// An open's CodePage setting, with the system's converter for it opened at
// the first name that needs one and kept for the rest of the package.
class NameConverter {
 public:
  explicit NameConverter(int32_t codePage = 0) : codePage_(codePage) {}
  ~NameConverter() { platform::CloseCodePageConverter(converter_); }
  NameConverter(const NameConverter&) = delete;
  NameConverter& operator=(const NameConverter&) = delete;

  int32_t CodePage() const { return codePage_; }
  // platform::CodePageToUtf8 from this code page; -1 when the system has no
  // conversion for it.
  ptrdiff_t ToUtf8(const char* in, size_t len, char* out, size_t size,
                   char replacement);

 private:
  int32_t codePage_;
  platform::CodePageConverter* converter_ = nullptr;
  bool opened_ = false;
};

// The name for a host that takes UTF-8 names, '/' separated. A stored name
// that is valid UTF-8, or any name when the code page is 0, keeps its bytes;
// any other is converted from the Windows code page of `names`, and a byte that
// cannot be converted (or any byte outside valid UTF-8, for a code page the
// system does not know) becomes '_'. Each component is then cut to
// kMaxComponentBytes and the whole name to `size` - 1 bytes, always after a
// whole UTF-8 character; a component cut down to nothing, "." or ".." is
// left out, and so is everything after a component cut for lack of room.
void MakeUtf8EntryName(const char* stored, NameConverter& names, char* out,
                       size_t size);

// True when a name component is a Windows device name: CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0-COM9 or LPT0-LPT9 (also with a superscript digit,
// as `isSuperscriptDigit` finds one in the ANSI code page), in any case,
// alone or before a '.' or ':', blanks before it ignored.
bool IsWindowsDeviceName(const char* component, size_t len,
                         bool (*isSuperscriptDigit)(const char*, size_t) =
                             platform::IsAnsiSuperscriptDigit);

// True for a byte that Windows refuses in a file name: 0x01-0x1F and
// : < > " | ? *. A host joining DestPath and a name with ':' would write an
// alternate data stream.
bool IsForbiddenInWindowsName(unsigned char c);

// The name for the Windows host, '\\' separated: the safe name with '_'
// before every component that is a device name, then '_' for each byte
// Windows refuses and for a dot or blank that ends a component (Windows
// would drop it silently). A double-byte character (its lead byte known to
// `isLeadByte`, the ANSI code page's by default; as in every code page, no
// byte below 0x80 is one) stays whole. A component
// that no longer fits `size` - 1 bytes is left out with all that follows.
void MakeDeviceSafeEntryName(
    const char* stored, char* out, size_t size,
    bool (*isLeadByte)(unsigned char) = platform::IsAnsiLeadByte,
    bool (*isSuperscriptDigit)(const char*,
                               size_t) = platform::IsAnsiSuperscriptDigit);

}  // namespace vusk
