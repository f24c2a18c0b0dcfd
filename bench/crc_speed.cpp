// Throughput of each body-checksum path over one in-memory buffer, and of
// ComputeBodyCrc over a file when one is named (page cache as it is).
//   crc_speed [--mib N] [--runs R] [FILE]
// --mib 0 skips the in-memory paths (for timing the file read alone).
// Prints one row per path: median, min and max in GB/s (10^9 bytes) of wall
// time, and the median over process CPU time (std::clock; on Windows that is
// wall time too), which holds up better on a busy machine. Exits non-zero
// when the paths disagree.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "format/crc32.h"
#include "format/package_stream.h"

namespace {

using Clock = std::chrono::steady_clock;
using UpdateFn = uint32_t (*)(const void*, size_t, uint32_t);

struct Path {
  const char* name;
  UpdateFn update;
  bool (*available)();
};

struct Stats {
  double median, min, max, cpuMedian;
};

// Rates of one run each: wall and CPU.
struct Timer {
  Clock::time_point wall0 = Clock::now();
  std::clock_t cpu0 = std::clock();
  void Stop(double bytes, std::vector<double>* wall, std::vector<double>* cpu) {
    std::chrono::duration<double> dt = Clock::now() - wall0;
    double cpuSeconds =
        static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    wall->push_back(bytes / dt.count() / 1e9);
    cpu->push_back(cpuSeconds > 0 ? bytes / cpuSeconds / 1e9 : 0);
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Stats Summarise(const std::vector<double>& wall,
                const std::vector<double>& cpu) {
  auto [lo, hi] = std::minmax_element(wall.begin(), wall.end());
  return {Median(wall), *lo, *hi, Median(cpu)};
}

void PrintRow(const char* name, const Stats& s, uint32_t crc) {
  std::printf("%-22s %8.2f %8.2f %8.2f %8.2f   %08X\n", name, s.median, s.min,
              s.max, s.cpuMedian, crc);
}

int Usage() {
  std::fprintf(stderr, "usage: crc_speed [--mib N] [--runs R] [FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 1024;
  int runs = 3;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) {
      mib = std::strtoul(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (argv[i][0] != '-' && file == nullptr) {
      file = argv[i];
    } else {
      return Usage();
    }
  }
  if (runs < 1 || (mib == 0 && file == nullptr)) return Usage();

  const size_t size = mib << 20;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  // Incompressible bytes, every page touched before timing.
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&buffer[i], &x, std::min<size_t>(8, size - i));
  }

  const Path paths[] = {
      {"table", vusk::Crc32UpdateTable, nullptr},
      {"slicing-16", vusk::Crc32UpdateSlicing, nullptr},
      {"slicing-16x2", vusk::Crc32UpdateSlicingTwoLanes, nullptr},
      {"pclmul", vusk::Crc32UpdateClmul, vusk::Crc32ClmulAvailable},
      {"vpclmul-256", vusk::Crc32UpdateVpclmul256,
       vusk::Crc32Vpclmul256Available},
      {"vpclmul-512", vusk::Crc32UpdateVpclmul512,
       vusk::Crc32Vpclmul512Available},
      {"dispatched", vusk::Crc32Update, nullptr},
  };

  std::printf("buffer %zu MiB, %d runs, Crc32Update runs %s\n", mib, runs,
              vusk::Crc32PathName());
  std::printf("%-22s %8s %8s %8s %8s   %s\n", "path", "GB/s", "min", "max",
              "cpu GB/s", "crc");
  bool agree = true;
  uint32_t first = 0;
  bool haveFirst = false;
  for (const Path& p : paths) {
    if (size == 0) break;
    if (p.available != nullptr && !p.available()) {
      std::printf("%-22s (not on this CPU)\n", p.name);
      continue;
    }
    std::vector<double> wall, cpu;
    uint32_t crc = 0;
    for (int r = 0; r < runs; ++r) {
      Timer t;
      crc = p.update(buffer.get(), size, 0);
      t.Stop(static_cast<double>(size), &wall, &cpu);
    }
    PrintRow(p.name, Summarise(wall, cpu), crc);
    if (!haveFirst) {
      first = crc;
      haveFirst = true;
    }
    agree = agree && crc == first;
  }

  if (file != nullptr) {
    std::vector<double> wall, cpu;
    uint32_t crc = 0;
    int64_t fileSize = 0;
    for (int r = 0; r < runs; ++r) {
      std::unique_ptr<vusk::PackageStream> stream;
      Timer t;
      if (vusk::PackageStream::Open(file, &stream) != vusk::Status::kOk) {
        std::fprintf(stderr, "crc_speed: cannot open %s\n", file);
        return 1;
      }
      fileSize = stream->Size();
      crc = vusk::ComputeBodyCrc(*stream);
      stream.reset();
      t.Stop(static_cast<double>(fileSize), &wall, &cpu);
    }
    PrintRow("ComputeBodyCrc(file)", Summarise(wall, cpu), crc);
  }

  if (!agree) {
    std::fprintf(stderr, "crc_speed: the paths disagree\n");
    return 1;
  }
  return 0;
}
