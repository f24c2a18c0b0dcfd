// The generated rebuild script entry listed at the head of every package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "manifest/product_name.h"

namespace vusk {

constexpr char kScriptName[] = "System\\! make VUSK.bat";

// The script as written: line ends spelled out so that every platform gives
// the same bytes, the product name in each "%s", and "%%" for one '%'.
constexpr char kScriptTemplate[] =
    "@echo off\r\n"
    "copy Manifest.ini bla.bak > nul\r\n"
    "ucc master \"!%s\"\r\n"
    "del Manifest.*\r\n"
    "move bla.bak Manifest.ini > nul\r\n"
    "del \"!%s.ini\"\r\n"
    "del \"!%s.int\"\r\n"
    "cls\r\n"
    "del %%0";

// Placeholders for the product name in the template.
constexpr size_t kScriptNamePlaces = 3;

// Length of the written script for a product name of `productLength`.
constexpr uint32_t ScriptSize(size_t productLength) {
  // Each "%s" and the "%%" shrink by their placeholder characters.
  return static_cast<uint32_t>(sizeof(kScriptTemplate) - 1 -
                               2 * kScriptNamePlaces - 1 +
                               kScriptNamePlaces * productLength);
}

// 138 template characters plus a carriage return for each of 8 line feeds.
static_assert(ScriptSize(0) == 146);
static_assert(ScriptSize(4) == 158);

// Room for the script with the longest usable product name.
constexpr size_t kScriptCapacity = ScriptSize(kMaxProductLength) + 1;

// Writes the script text (CRLF line ends, none after the last line) into
// `out`; returns its length.
size_t BuildScript(const ProductName& product, char* out, size_t size);

// Writes the script to `dest`, an open binary stream; false when the write
// did not complete (the caller's close may still fail).
bool WriteScript(std::FILE* dest, const ProductName& product);

// The pass over the whole list once the directory is read, in directory
// order: an entry stored under the script's name is marked generated (it is
// extracted as the script too), and with `rename` the manifest pair takes
// the product names. False only when a new name finds no memory.
bool AdaptEntries(ManifestContext& ctx, DirEntry* head, bool rename);

}  // namespace vusk
