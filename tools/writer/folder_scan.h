// What vusk-pack makes of a folder: the files to store and their entry
// names, what it leaves out and why, or the first thing it refuses. The
// whole folder is looked at before the package is created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/writer/source_tree.h"

namespace vusk::writer {

// Longest entry name a package holds (its record keeps a terminating zero
// in the module's 256-byte name field).
constexpr size_t kMaxEntryName = 255;

struct SourceEntry {
  std::string Name;  // '\'-separated, relative to the folder
  std::string Path;  // to open
  NodeInfo Info;     // as the scan found it
  bool Follow;       // reached as a link, so opened through one
};

struct Skipped {
  std::string Path;
  std::string Reason;
  bool Folder = false;
};

struct ScanOptions {
  // 0: links are left out; 1: followed within the folder; 2: followed
  // anywhere.
  int Dereference = 0;
  // The package being written, when it already exists: never packed into
  // itself.
  std::optional<NodeId> Package;
};

struct ScanResult {
  std::vector<SourceEntry> Files;  // sorted by Name
  std::vector<Skipped> Skips;      // in the order met
  // Set when the folder is refused: the path and why.
  std::string ErrorPath;
  std::string Error;
};

// Walks `root`. False when something is refused: a folder that cannot be
// read, a name a package cannot hold, a loop, a link leading outside the
// folder without Dereference 2. A folder that yields nothing is left out
// once, at its topmost level.
bool ScanFolder(const std::string& root, const ScanOptions& options,
                ScanResult* out);

// Why a package cannot hold the entry name `name`, or empty when it can.
std::string EntryNameProblem(const std::string& name);

// Entries and the directory must start below 2 GiB, where the module's
// signed 32-bit seek reaches: the index of the first of `files` whose end
// reaches it, or files.size() when all fit.
size_t FirstFileThatDoesNotFit(const std::vector<SourceEntry>& files);

}  // namespace vusk::writer
