// Mounting needs FUSE, which only the Linux build has.
#include <cstdio>

#include "tools/vusk/commands.h"
#include "tools/vusk/mount.h"

namespace vusk::cli {

namespace {
int LinuxOnly(const std::vector<std::string>& words) {
  std::fprintf(stderr, "vusk: %s: mounting is Linux-only\n", words[0].c_str());
  return kExitFailure;
}
}  // namespace

int RunMount(const std::vector<std::string>& words, const std::string&) {
  return LinuxOnly(words);
}

int RunUmount(const std::vector<std::string>& words) {
  return LinuxOnly(words);
}

}  // namespace vusk::cli
