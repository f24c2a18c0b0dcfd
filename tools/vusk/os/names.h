// Paths and names between the user, the module and Unicode. Text the user
// types is UTF-8 on Windows (taken from the wide command line) and plain
// bytes on Linux. The module's exports take 8-bit strings in the ANSI code
// page on Windows, so paths and names are converted here, nowhere else.
// One implementation per OS (os_posix.cpp, os_win32.cpp), above the core's
// platform layer and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace vusk::cli {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
// Windows path rules: both separators, drive and stream colons.
constexpr bool kWindowsNames = true;
#else
constexpr char kSeparator = '/';
constexpr bool kWindowsNames = false;
#endif

// The form of a user path to hand the module: unchanged on Linux; on Windows
// its ANSI form, or its short (8.3) form when it does not fit the ANSI code
// page. False when there is neither (`reason` says why).
bool ToModulePath(const std::string& userPath, std::string* out,
                  std::string* reason);
// A NAME pattern in the module's encoding; false when it cannot be written
// in it (it then matches nothing).
bool ToModuleText(const std::string& userText, std::string* out);
// A user path for an error line, in the encoding of the module's names.
std::string ForDisplay(const std::string& userText);

// Unicode of a name as the module reports it. Linux: valid UTF-8 as it is,
// anything else read in Windows code page `codePage` (0: each byte as its
// Latin-1 code point). Windows: read in the ANSI code page.
std::u16string NameToUtf16(std::string_view name, int codePage);
// Unicode of a user's text (a package path).
std::u16string UserTextToUtf16(std::string_view text, int codePage);
// The ANSI code page on Windows; 0 elsewhere, where the system has none.
int SystemCodePage();

}  // namespace vusk::cli
