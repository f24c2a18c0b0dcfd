#include "format/read_ahead.h"

#if !defined(__EMSCRIPTEN__)
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "platform/aligned_buffer.h"
#include "platform/platform.h"

namespace vusk {

#if !defined(__EMSCRIPTEN__)

// How far short of a range's start the thread may be for a caller to wait.
constexpr int64_t kMaxLag = 8 * 1024 * 1024;

struct ReadAhead::Worker {
  platform::PositionalReader* reader = nullptr;
  platform::AlignedBuffer buffer;
  int64_t from = 0;
  int64_t to = 0;
  std::mutex lock;
  std::condition_variable progress;
  // Under `lock`: bytes from `from` read whole; the thread is done (all
  // read, a read came short, or stopped); a caller waits for progress.
  int64_t done = 0;
  bool ended = false;
  bool waiting = false;
  bool stop = false;
  std::thread thread;

  ~Worker() {
    if (thread.joinable()) {
      {
        std::lock_guard<std::mutex> held(lock);
        stop = true;
      }
      thread.join();
    }
    platform::ClosePositionalReader(reader);
  }

  void Run() {
    int64_t at = from;
    for (;;) {
      {
        std::lock_guard<std::mutex> held(lock);
        if (stop || at >= to) break;
      }
      int64_t left = to - at;
      size_t want = left < static_cast<int64_t>(buffer.Size())
                        ? static_cast<size_t>(left)
                        : buffer.Size();
      size_t got = platform::ReadAtPosition(reader, at, buffer.Data(), want);
      at += static_cast<int64_t>(got);
      bool wake;
      {
        std::lock_guard<std::mutex> held(lock);
        done = at - from;
        if (got != want) ended = true;
        wake = waiting;
      }
      if (wake) progress.notify_all();
      if (got != want) return;
    }
    {
      std::lock_guard<std::mutex> held(lock);
      ended = true;
    }
    progress.notify_all();
  }
};

std::unique_ptr<ReadAhead> ReadAhead::Start(PackageStream& stream, int64_t from,
                                            int64_t to) {
  if (from < 0 || to <= from) return nullptr;
  if (std::thread::hardware_concurrency() == 1) return nullptr;
  std::unique_ptr<Worker> worker(new (std::nothrow) Worker);
  if (!worker) return nullptr;
  worker->buffer = platform::AlignedBuffer(PackageStream::kBlockSize);
  if (!worker->buffer) return nullptr;
  worker->reader = stream.OpenPositionalReader();
  if (worker->reader == nullptr) return nullptr;
  worker->from = from;
  worker->to = to;
  std::unique_ptr<ReadAhead> ahead(new (std::nothrow)
                                       ReadAhead(std::move(worker)));
  if (!ahead) return nullptr;
  Worker* w = ahead->worker_.get();
  try {
    w->thread = std::thread([w] { w->Run(); });
  } catch (...) {
    return nullptr;
  }
  return ahead;
}

bool ReadAhead::ReadWhole(int64_t offset, uint64_t n) {
  Worker& w = *worker_;
  if (offset < w.from || offset > w.to ||
      n > static_cast<uint64_t>(w.to - offset)) {
    return false;
  }
  int64_t need = offset - w.from + static_cast<int64_t>(n);
  std::unique_lock<std::mutex> held(w.lock);
  // Far short of the range (bytes that no entry holds lie between, or the
  // thread is slow): the caller reads it sooner itself.
  if (w.done < offset - w.from - kMaxLag && !w.ended) return false;
  while (w.done < need && !w.ended) {
    w.waiting = true;
    w.progress.wait(held);
  }
  w.waiting = false;
  return w.done >= need;
}

#else

// No threads in this build.
struct ReadAhead::Worker {};

std::unique_ptr<ReadAhead> ReadAhead::Start(PackageStream&, int64_t, int64_t) {
  return nullptr;
}

bool ReadAhead::ReadWhole(int64_t, uint64_t) { return false; }

#endif

ReadAhead::ReadAhead(std::unique_ptr<Worker> worker)
    : worker_(std::move(worker)) {}

ReadAhead::~ReadAhead() = default;

}  // namespace vusk
