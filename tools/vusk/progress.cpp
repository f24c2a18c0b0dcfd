/*
 * Draws a byte-count bar on stderr from the caller's own thread: Add raises the count, and Show
 * redraws when the whole percentage has changed. Finish and Abort end the line and turn the bar
 * off, so later calls print nothing.
 */
#include "tools/vusk/progress.h"

#include <cstdio>

#include "tools/vusk/os.h"

namespace vusk::cli {

void Progress::Add(uint64_t bytes) {
  if (!enabled_) return;
  done_ += bytes;
  Show();
}

void Progress::Finish() {
  if (!enabled_) return;
  Show();
  std::fputc('\n', stderr);
  std::fflush(stderr);
  SetProgressLineOpen(false);
  enabled_ = false;
}

void Progress::Abort() {
  // shown_ is still -1 when nothing was drawn, and then there is no line to end.
  if (enabled_ && shown_ >= 0) std::fputc('\n', stderr);
  SetProgressLineOpen(false);
  enabled_ = false;
}

void Progress::Show() {
  int percent = total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_);
  if (percent > 100) percent = 100;
  if (percent == shown_) return;
  constexpr int kWidth = 30;
  int filled = percent * kWidth / 100;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %3d%%  %.1f of %.1f MiB", bar, percent,
               static_cast<double>(done_) / (1 << 20),
               static_cast<double>(total_) / (1 << 20));
  std::fflush(stderr);
  // An interruption now ends the line before its own exit.
  SetProgressLineOpen(true);
  shown_ = percent;
}

}  // namespace vusk::cli
