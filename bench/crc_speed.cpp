// Throughput of each body-checksum path over one in-memory buffer, and of
// ComputeBodyCrc over a file when one is named (page cache as it is).
//   crc_speed [--mib N] [--runs R] [FILE]
// Prints one row per path: median, min and max in GB/s (10^9 bytes). Exits
// non-zero when the paths disagree.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  double median, min, max;
};

Stats Summarise(std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  return {rates[rates.size() / 2], rates.front(), rates.back()};
}

void PrintRow(const char* name, const Stats& s, uint32_t crc) {
  std::printf("%-22s %8.2f %8.2f %8.2f   %08X\n", name, s.median, s.min, s.max,
              crc);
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
  if (mib == 0 || runs < 1) return Usage();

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
      {"pclmul", vusk::Crc32UpdateClmul, vusk::Crc32ClmulAvailable},
      {"vpclmul-256", vusk::Crc32UpdateVpclmul256,
       vusk::Crc32Vpclmul256Available},
      {"vpclmul-512", vusk::Crc32UpdateVpclmul512,
       vusk::Crc32Vpclmul512Available},
      {"dispatched", vusk::Crc32Update, nullptr},
  };

  std::printf("buffer %zu MiB, %d runs, Crc32Update runs %s\n", mib, runs,
              vusk::Crc32PathName());
  std::printf("%-22s %8s %8s %8s   %s\n", "path", "GB/s", "min", "max",
              "crc");
  bool agree = true;
  uint32_t first = 0;
  bool haveFirst = false;
  for (const Path& p : paths) {
    if (p.available != nullptr && !p.available()) {
      std::printf("%-22s (not on this CPU)\n", p.name);
      continue;
    }
    std::vector<double> rates;
    uint32_t crc = 0;
    for (int r = 0; r < runs; ++r) {
      auto t0 = Clock::now();
      crc = p.update(buffer.get(), size, 0);
      std::chrono::duration<double> dt = Clock::now() - t0;
      rates.push_back(static_cast<double>(size) / dt.count() / 1e9);
    }
    PrintRow(p.name, Summarise(rates), crc);
    if (!haveFirst) {
      first = crc;
      haveFirst = true;
    }
    agree = agree && crc == first;
  }

  if (file != nullptr) {
    std::vector<double> rates;
    uint32_t crc = 0;
    int64_t fileSize = 0;
    for (int r = 0; r < runs; ++r) {
      std::unique_ptr<vusk::PackageStream> stream;
      auto t0 = Clock::now();
      if (vusk::PackageStream::Open(file, &stream) !=
          vusk::PackageStream::OpenStatus::kOk) {
        std::fprintf(stderr, "crc_speed: cannot open %s\n", file);
        return 1;
      }
      fileSize = stream->Size();
      crc = vusk::ComputeBodyCrc(*stream);
      stream.reset();
      std::chrono::duration<double> dt = Clock::now() - t0;
      rates.push_back(static_cast<double>(fileSize) / dt.count() / 1e9);
    }
    PrintRow("ComputeBodyCrc(file)", Summarise(rates), crc);
  }

  if (!agree) {
    std::fprintf(stderr, "crc_speed: the paths disagree\n");
    return 1;
  }
  return 0;
}
