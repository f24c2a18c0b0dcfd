// The generated rebuild script entry listed at the head of every package.
#pragma once

#include <cstddef>
#include <cstdint>

#include "manifest/product_name.h"

namespace vusk {

constexpr char kScriptName[] = "System\\! make VUSK.bat";

// 138 template characters plus a carriage return for each of 8 line feeds.
constexpr uint32_t ScriptSize(size_t productLength) {
  return static_cast<uint32_t>(146 + 3 * productLength);
}

// Room for the script with the longest usable product name.
constexpr size_t kScriptCapacity = ScriptSize(kMaxProductLength) + 1;

// Writes the script text (CRLF line ends, none after the last line) into
// `out`; returns its length.
size_t BuildScript(const ProductName& product, char* out, size_t size);

enum class ScriptWrite { kWritten, kCannotCreate, kWriteFailed };

// Writes the script to `destName`; kWriteFailed when the file was created
// but not fully written.
ScriptWrite WriteScript(const char* destName, const ProductName& product);

}  // namespace vusk
