// Many open/list/close cycles in one process: memory must stay flat.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#endif

#include "tests/test_support.h"

namespace vusk::test {
namespace {

// Resident memory of this process in bytes, or -1 when it cannot be read.
int64_t ResidentBytes() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters,
                               sizeof(counters))) {
    return -1;
  }
  return static_cast<int64_t>(counters.WorkingSetSize);
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
#endif
}

// AddressSanitizer and valgrind hold freed memory back for a while and keep
// their own books in the same process; their leak checks replace this
// measurement there.
bool MemoryIsMeasurable() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
    return false;
  }
  return ResidentBytes() > 0;
}

// One cycle: open, list every entry (the manifest copied through the scratch
// file on the way), close.
void Cycle(const std::string& pkg, size_t wantRows) {
  HostArchive a(pkg);
  ASSERT_EQ(a.rawOpenResult(), 0);
  ASSERT_EQ(a.ListAll().size(), wantRows);
}

TEST(Stress, TenThousandOpenListCloseCyclesKeepMemoryFlat) {
  constexpr int kCycles = 10000;
  // Growth allowed over the second half: less than 100 bytes per cycle, so a
  // leaked entry (over 256 bytes) or buffer in every cycle shows.
  constexpr int64_t kSlack = 512 * 1024;
  ScratchDir dir;
  std::string pkg = dir.file("p.vusk");
  ASSERT_TRUE(writer::WriteBytes(
      pkg, writer::BuildPackage(
               {{"System\\Manifest.ini", "[Setup]\r\nProduct=Stress\r\n"},
                {"System\\Manifest.int", "int"},
                {"Maps\\a.unr", std::string(5000, 'm')},
                {"Help\\b.txt", "b"}})));
  int64_t half = -1;
  for (int i = 0; i < kCycles; ++i) {
    if (i == kCycles / 2) half = ResidentBytes();
    Cycle(pkg, 5);
    if (::testing::Test::HasFatalFailure()) return;
  }
  int64_t end = ResidentBytes();
  EXPECT_TRUE(fs::is_empty(ModuleTempDir()));
  if (!MemoryIsMeasurable()) {
    GTEST_SKIP() << "resident memory is not meaningful in this build; "
                 << kCycles << " cycles ran";
  }
  EXPECT_LT(end - half, kSlack)
      << "resident memory grew from " << half << " to " << end << " bytes";
  std::printf("resident memory: %lld bytes at cycle %d, %lld at cycle %d\n",
              static_cast<long long>(half), kCycles / 2,
              static_cast<long long>(end), kCycles);
}

}  // namespace
}  // namespace vusk::test
