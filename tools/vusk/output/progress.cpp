/*
 * Draws a byte-count bar on stderr from a ticker thread while the caller's thread works through
 * the entries. Begin and End record which file is being written and how much is finished; the
 * ticker adds that file's present size and redraws. Both threads and ErrorLineGuard share this
 * state and the line on screen through DrawLock. Finish and Abort stop the ticker before they end
 * the line; the destructor runs Abort, which does nothing after Finish.
 */
#include "tools/vusk/output/progress.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "tools/vusk/os/console.h"
#include "tools/vusk/os/files.h"

namespace vusk::cli {

// The unit comes from the scale alone: 512 KiB against a scale of 3 MiB gives "0.5 MiB". A scale
// under 1 KiB gives whole bytes.
std::string FormatAmount(uint64_t bytes, uint64_t scale) {
  static constexpr struct {
    uint64_t Size;
    const char* Name;
  } kUnits[] = {{1ull << 30, "GiB"}, {1ull << 20, "MiB"}, {1ull << 10, "KiB"}};
  for (const auto& u : kUnits) {
    if (scale < u.Size) continue;
    char text[48];
    std::snprintf(text, sizeof(text), "%.1f %s",
                  static_cast<double>(bytes) / static_cast<double>(u.Size),
                  u.Name);
    return text;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

// One bar at a time; its state and stderr's bar line share one lock.
std::recursive_mutex& DrawLock() {
  static std::recursive_mutex lock;
  return lock;
}
Progress* active = nullptr;

}  // namespace

// The lock stays held until the destructor. Clearing shown_ makes the next draw differ from it, so
// the bar comes back even when its figures have not moved.
ErrorLineGuard::ErrorLineGuard() {
  DrawLock().lock();
  if (active != nullptr && !active->shown_.empty()) {
    std::fputc('\n', stderr);
    active->shown_.clear();
  }
}

ErrorLineGuard::~ErrorLineGuard() { DrawLock().unlock(); }

Progress::Progress(bool enabled, uint64_t total)
    : enabled_(enabled), total_(total) {
  if (!enabled_) return;
  active = this;
  SetInterruptLineEnd(true);
  ticker_ = std::thread([this] { Tick(); });
}

Progress::~Progress() { Abort(); }

void Progress::Begin(const std::string& path, uint64_t size) {
  if (!enabled_) return;
  std::lock_guard<std::recursive_mutex> lock(DrawLock());
  entryPath_ = path;
  entrySize_ = size;
}

void Progress::End() {
  if (!enabled_) return;
  std::lock_guard<std::recursive_mutex> lock(DrawLock());
  // The full size counts even for a skipped or failed entry, so the bar can still reach the total.
  done_ += entrySize_;
  entrySize_ = 0;
}

void Progress::Tick() {
  std::unique_lock<std::recursive_mutex> lock(DrawLock());
  while (!stopping_) {
    // The wait gives up the lock, which lets Begin, End and error lines in between draws.
    wake_.wait_for(lock, std::chrono::milliseconds(100));
    if (stopping_) break;
    uint64_t written = 0;
    if (entrySize_ != 0) {
      written = FileSizeOf(entryPath_);
      if (written > entrySize_) written = entrySize_;
    }
    DrawLocked(done_ + written);
  }
}

// The caller holds DrawLock. With 50 of 200 bytes done, percent is 25 and filled is 25 * 30 / 100
// = 7.
void Progress::DrawLocked(uint64_t done) {
  if (done > total_) done = total_;
  int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
  constexpr int kWidth = 30;
  int filled = percent * kWidth / 100;
  std::string text = "\r[";
  text.append(static_cast<size_t>(filled), '#');
  text.append(static_cast<size_t>(kWidth - filled), '.');
  text += "] " + std::to_string(percent) + "%  " + FormatAmount(done, total_) +
          " of " + FormatAmount(total_, total_);
  if (text == shown_) return;
  // Blanks over the tail of a longer line drawn before.
  size_t blanks = shown_.size() > text.size() ? shown_.size() - text.size() : 0;
  size_t n = text.size() + blanks;
  if (line_.Size() < n) line_ = platform::AlignedBuffer(n < 256 ? 256 : n);
  // Without memory for the line the bar is not drawn: it is a courtesy.
  if (!line_) return;
  std::memcpy(line_.Chars(), text.data(), text.size());
  std::memset(line_.Chars() + text.size(), ' ', blanks);
  std::fwrite(line_.Data(), 1, n, stderr);
  std::fflush(stderr);
  shown_ = text;
}

void Progress::Stop() {
  {
    std::lock_guard<std::recursive_mutex> lock(DrawLock());
    // Set under the lock so the ticker cannot miss it between its test and its wait. The join
    // comes after the unlock because the ticker needs the lock to leave.
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void Progress::Finish() {
  if (!enabled_) return;
  Stop();
  std::lock_guard<std::recursive_mutex> lock(DrawLock());
  DrawLocked(done_);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  SetInterruptLineEnd(false);
  active = nullptr;
  enabled_ = false;
}

void Progress::Abort() {
  if (!enabled_) return;
  Stop();
  std::lock_guard<std::recursive_mutex> lock(DrawLock());
  if (!shown_.empty()) std::fputc('\n', stderr);
  std::fflush(stderr);
  SetInterruptLineEnd(false);
  active = nullptr;
  enabled_ = false;
}

}  // namespace vusk::cli
