// What a host tells a person about a result code of the module.
#pragma once

namespace vusk {

// Short meaning of a code, for the command-line host.
const char* DescribeResult(int code);

}  // namespace vusk
