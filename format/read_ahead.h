// The second half of a test of many entries, read on a thread of its own.
//
// Where every read copies into this process (no sink takes the pages), a
// test is bound by one core's copy, as the body checksum is: while the
// host's calls read the entries of a span's first half, this thread reads
// its second, and the host's calls there find their bytes read already.
#pragma once

#include <cstdint>
#include <memory>

#include "format/package_stream.h"

namespace vusk {

class ReadAhead {
 public:
  // Starts reading [from, to) of the stream's file, block by block, through
  // a reader of its own. Null where no second processor, thread, reader or
  // buffer can be had; the caller then reads alone.
  static std::unique_ptr<ReadAhead> Start(PackageStream& stream, int64_t from,
                                          int64_t to);

  // Stops the thread at its next block and waits for it.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // True when [offset, offset + n) lies in the span and the thread read all
  // of it; waits while the thread has yet to get there, unless it is still
  // far from it. False when the range is not in the span, the thread is far
  // behind, or its reads stopped short of it: the caller reads it, and meets
  // any failure with its own system error.
  bool ReadWhole(int64_t offset, uint64_t n);

 private:
  struct Worker;
  explicit ReadAhead(std::unique_ptr<Worker> worker);
  std::unique_ptr<Worker> worker_;
};

}  // namespace vusk
