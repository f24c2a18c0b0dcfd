// One open package, driven through the module's exports in the order a file
// manager uses: OpenArchive, then ReadHeader and ProcessFile alternating
// until ReadHeader returns 10, then CloseArchive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/host_records.h"
#include "tools/host/module_loader.h"

namespace vusk::host {

// Open modes of the host interface.
constexpr int kOpenForList = 0;
constexpr int kOpenForExtract = 1;

// The system's error a module call left behind: errno, and GetLastError()
// on Windows. The module leaves the failing call's one after 18 and 19.
struct ModuleError {
  int Errno = 0;
  unsigned long LastError = 0;
};

class PackageSession {
 public:
  PackageSession(const Module& module, const std::string& path, int openMode);
  ~PackageSession();
  PackageSession(const PackageSession&) = delete;
  PackageSession& operator=(const PackageSession&) = delete;

  bool IsOpen() const { return handle_ != nullptr; }
  // The open's code; a module that fails without one reads as E_EOPEN.
  int OpenResult() const { return openResult_; }
  // OpenResult exactly as the module wrote it.
  int RawOpenResult() const { return rawOpenResult_; }
  void* Handle() const { return handle_; }

  // ReadHeader into a record filled with `fill` first: 0 with the entry
  // available below, 10 at the end.
  int Next(unsigned char fill = 0);
  const HostHeaderData& Header() const { return header_; }
  std::string_view Name() const;
  // The record's sizes are signed 32-bit fields carrying unsigned values.
  uint32_t Size() const { return static_cast<uint32_t>(header_.UnpSize); }
  int32_t FileTime() const { return header_.FileTime; }

  // ProcessFile on the entry Next() reported; `destName` is the full path of
  // the file to write, or null.
  int Process(int operation, char* destName);
  // The same with the DestPath a file manager passes beside it.
  int Process(int operation, char* destPath, char* destName);

  // What the last OpenArchive or ProcessFile left, taken at its return.
  const ModuleError& LastError() const { return lastError_; }

  // CloseArchive now, with its result; the destructor then does nothing.
  int Close();

 private:
  const Module& module_;
  std::string path_;
  void* handle_ = nullptr;
  int openResult_ = 0;
  int rawOpenResult_ = 0;
  HostHeaderData header_{};
  ModuleError lastError_;
};

}  // namespace vusk::host

namespace vusk::cli {
using host::kOpenForExtract;
using host::kOpenForList;
using host::PackageSession;
}  // namespace vusk::cli
