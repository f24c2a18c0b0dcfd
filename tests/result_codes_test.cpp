// Every status below the host interface, and the host's code for it.
#include "plugin/result_codes.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "format/status.h"

namespace vusk {
namespace {

// Several statuses share one host code, as kReadFailed and kDirectoryEnds both give E_EREAD, so
// the code alone does not tell which status occurred.
TEST(HostResultTest, EveryStatus) {
  struct Case {
    Status status;
    ResultCode want;
  } cases[] = {
      {Status::kOk, kOk},
      {Status::kNoMemory, E_NO_MEMORY},
      {Status::kCannotOpen, E_EOPEN},
      {Status::kTooShort, E_BAD_DATA},
      {Status::kTrailerUnreadable, E_EREAD},
      {Status::kChecksumMismatch, E_BAD_ARCHIVE},
      {Status::kUnknownFormat, E_UNKNOWN_FORMAT},
      {Status::kUnreachable, E_BAD_ARCHIVE},
      {Status::kDirectoryEnds, E_EREAD},
      {Status::kBadRecord, E_BAD_ARCHIVE},
      {Status::kReadFailed, E_EREAD},
      {Status::kCannotCreate, E_EWRITE},
      {Status::kWriteFailed, E_EWRITE},
  };
  // Ties the 13 rows to the value of kWriteFailed, 12. A status inserted before it without a row
  // here stops the build.
  static_assert(std::size(cases) ==
                static_cast<size_t>(Status::kWriteFailed) + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(StatusReason(c.status));
    EXPECT_EQ(HostResult(c.status), c.want);
    // Each status needs a reason text of its own kind, not the general one.
    EXPECT_NE(std::string(StatusReason(c.status)), "unknown error");
  }
}

}  // namespace
}  // namespace vusk
