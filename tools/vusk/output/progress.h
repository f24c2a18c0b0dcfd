// The progress bar of a long extraction.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/aligned_buffer.h"

namespace vusk::cli {

// "512 bytes", "12.5 KiB", "3.0 MiB", "1.2 GiB": `bytes` in the unit that
// fits `scale` (the total), so every figure of one bar uses one unit.
std::string FormatAmount(uint64_t bytes, uint64_t scale);

// A bar by bytes on stderr, drawn only when `enabled` (a terminal, neither
// -q nor -v). The module reports no progress of its own, so while an entry
// is written a ticker reads the growing file's size; the bar is redrawn at
// most ten times a second, and only when it changes.
class Progress {
 public:
  Progress(bool enabled, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The entry of `size` bytes now being written to `path` (a module path).
  void Begin(const std::string& path, uint64_t size);
  // The current entry is done (written, skipped or failed).
  void End();
  // Draws the last state and ends the line.
  void Finish();
  // Ends the bar's line so an error line starts on its own.
  void Abort();

 private:
  friend class ErrorLineGuard;
  void Tick();
  void DrawLocked(uint64_t done);
  void Stop();

  bool enabled_;
  uint64_t total_;
  std::condition_variable_any wake_;
  bool stopping_ = false;
  uint64_t done_ = 0;       // bytes of the entries finished
  uint64_t entrySize_ = 0;  // 0: no entry being written
  std::string entryPath_;
  std::string shown_;  // the text last drawn
  // What one draw writes: the text and blanks over the rest of the last.
  platform::AlignedBuffer line_;
  std::thread ticker_;
};

// Held while an error line is written: ends the line of a bar that is
// drawn, and keeps the bar from drawing into the error line; the bar goes
// on below it.
class ErrorLineGuard {
 public:
  ErrorLineGuard();
  ~ErrorLineGuard();
  ErrorLineGuard(const ErrorLineGuard&) = delete;
  ErrorLineGuard& operator=(const ErrorLineGuard&) = delete;
};

}  // namespace vusk::cli
