#include "tools/host/result_text.h"

#include "plugin/result_codes.h"

namespace vusk {

const char* DescribeResult(int code) {
  switch (code) {
    case kOk:
      return "success";
    case E_END_ARCHIVE:
      return "no more entries";
    case E_NO_MEMORY:
      return "out of memory";
    case E_BAD_DATA:
      return "too short to be a VUSK package";
    case E_BAD_ARCHIVE:
      return "damaged package (directory or checksum)";
    case E_UNKNOWN_FORMAT:
      return "not a VUSK package";
    case E_EOPEN:
      return "cannot open the package";
    case E_EREAD:
      return "cannot read the package data";
    case E_EWRITE:
      return "cannot write the destination file";
    default:
      return "unknown error";
  }
}

}  // namespace vusk
