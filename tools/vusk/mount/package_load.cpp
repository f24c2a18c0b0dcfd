#include "tools/vusk/mount/package_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/module_config.h"
#include "format/entry_copy.h"
#include "manifest/rebuild_script.h"
#include "plugin/archive.h"
#include "plugin/result_codes.h"
#include "tools/host/result_text.h"
#include "tools/vusk/cli/command.h"
#include "tools/vusk/os/files.h"
#include "tools/vusk/os/system_error.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

namespace {

int Refuse(const std::string& subject, const std::string& what) {
  return Fail(subject, {}, what);
}

std::string Reason(int error) { return ErrnoReason(error); }

// Makes the tree from the listing of the core's handle: the names and the
// generated script exactly as the module reports them.
void ReadTree(ArchiveHandle* h, MountSource* source) {
  size_t entries = 0;
  size_t nameBytes = 0;
  for (const DirEntry* e = h->Head; e != nullptr; e = e->Next) {
    ++entries;
    nameBytes += std::strlen(e->Name);
  }
  source->Tree.Reserve(entries, nameBytes);
  ListEntries(h, [&](const HeaderInfo& info, const DirEntry* entry) {
    if (entry->Generated) {
      char script[kScriptCapacity];
      size_t n = BuildScript(h->Product, script, sizeof(script));
      source->Script = platform::AlignedBuffer(n);
      if (n != 0 && !source->Script) throw std::bad_alloc();
      if (n != 0) std::memcpy(source->Script.Data(), script, n);
      source->ScriptSize = n;
      source->Tree.AddFile(info.FileName, static_cast<uint32_t>(n), 0,
                           MountTree::Kind::kScript);
    } else if (!IsReachable(entry->Offset) ||
               static_cast<uint64_t>(entry->Offset) + entry->Size >
                   static_cast<uint64_t>(source->Opened.st_size)) {
      // Extraction writes nothing for an entry whose bytes are not all
      // there, but makes its folders.
      source->Tree.AddFolders(info.FileName);
    } else {
      source->Tree.AddFile(info.FileName, entry->Size, entry->Offset,
                           MountTree::Kind::kFile);
    }
  });
}

}  // namespace

// The descriptor stays open for the reads; the core's own handle goes once
// the tree is made.
int LoadPackage(const std::string& package, const std::string& moduleFile,
                MountSource* source) {
  if (package == "-") {
    // The copy lives as long as the daemon that inherits it.
    std::string reason;
    if (!StdinAsPackage(&source->Path, &reason)) {
      return Refuse("standard input", reason);
    }
  } else {
    char resolved[PATH_MAX];
    if (::realpath(package.c_str(), resolved) == nullptr) {
      return Refuse(package, Reason(errno));
    }
    source->Path = resolved;
  }
  const char* resolved = source->Path.c_str();
  const std::string subject = package == "-" ? "standard input" : package;
  // Non-blocking, so that a FIFO cannot hang the open; a regular file
  // ignores the flag for reads.
  source->Fd = ::open(resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (source->Fd < 0) return Refuse(subject, Reason(errno));
  if (::fstat(source->Fd, &source->Opened) != 0) {
    return Refuse(subject, Reason(errno));
  }
  if (S_ISDIR(source->Opened.st_mode)) return Refuse(subject, Reason(EISDIR));
  if (!S_ISREG(source->Opened.st_mode)) {
    return Refuse(subject, "not a regular file");
  }
  ::fcntl(source->Fd, F_SETFL, 0);

  ComputeModulePathsFor(moduleFile.c_str());
  // The core reads the very file the descriptor holds, whatever happens to
  // the path meanwhile.
  std::string self = "/proc/self/fd/" + std::to_string(source->Fd);
  int rc = kOk;
  ArchiveHandle* h = OpenPackage(self.c_str(), &rc);
  if (h == nullptr) return Refuse(subject, CodeText(rc, {}));
  ReadTree(h, source);
  ClosePackage(h);
  source->Owner = ::getuid();
  source->Group = ::getgid();
  return kExitOk;
}

}  // namespace vusk::cli
