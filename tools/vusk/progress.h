// The progress bar of a long extraction.
#pragma once

#include <cstdint>

namespace vusk::cli {

// A bar by bytes on stderr, drawn only when `enabled` (a terminal, neither
// -q nor -v). Redrawn only when the shown percentage changes.
class Progress {
 public:
  Progress(bool enabled, uint64_t total) : enabled_(enabled), total_(total) {}

  void Add(uint64_t bytes);
  void Finish();
  // Ends the bar's line so an error line starts on its own.
  void Abort();

 private:
  void Show();

  bool enabled_;
  uint64_t total_;
  uint64_t done_ = 0;
  int shown_ = -1;
};

}  // namespace vusk::cli
