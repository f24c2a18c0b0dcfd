// The tools' bridge to the wide Windows calls: UTF-16 to and from a code
// page, and the system's words for an error. Header-only, so the module,
// which uses none of it, carries none of it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vusk::platform {

// `s` in code page `codePage` as UTF-16; bytes the code page lacks become
// U+FFFD.
inline std::wstring Widen(std::string_view s, UINT codePage) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()),
                              nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()),
                        w.data(), n);
  }
  return w;
}

// `w` in code page `codePage`; a character it lacks becomes its default.
inline std::string Narrow(std::wstring_view w, UINT codePage) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()),
                              nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()),
                        s.data(), n, nullptr, nullptr);
  }
  return s;
}

// `w` in the ANSI code page, with no best-fit look-alikes; false when a
// character has none, as "?" or a similar letter would name another file
// (`out` then holds the text with the default character). Where the ANSI
// code page is UTF-8 every character has one, and the system takes
// neither the flag nor the question.
inline bool NarrowExactly(std::wstring_view w, std::string* out) {
  out->clear();
  if (w.empty()) return true;
  BOOL usedDefault = FALSE;
  bool utf8 = GetACP() == CP_UTF8;
  DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  int n =
      WideCharToMultiByte(CP_ACP, flags, w.data(), static_cast<int>(w.size()),
                          nullptr, 0, nullptr, used);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, flags, w.data(), static_cast<int>(w.size()),
                      out->data(), n, nullptr, used);
  return !usedDefault;
}

// The system's sentence for `error`, without its closing stop and line
// break; "system error N" when it has none.
inline std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text != nullptr ? std::string(text, n) : "";
  if (text != nullptr) LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' ||
          message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(error);
  return message;
}

}  // namespace vusk::platform
