// The packer's source tree on Windows. Names are read wide and written in
// the ANSI code page, as the Windows host reads them; a name that does not
// convert exactly is flagged rather than packed under a '?' it never had.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/wide_win32.h"
#include "tools/writer/source_tree.h"

namespace vusk::writer {

namespace {

// Reads the thread's last error, so it must run right after the call that failed; another API call
// in between could replace the code.
bool Fail(std::string* reason) {
  *reason = platform::SystemMessage(GetLastError());
  return false;
}

std::wstring Wide(const std::string& s) { return platform::Widen(s, CP_ACP); }

// The pointer counts only null as empty, while CreateFileW fails with INVALID_HANDLE_VALUE.
// Callers therefore release that value before returning, or the deleter would close it.
struct CloseHandleFn {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, CloseHandleFn>;

HANDLE OpenForInfo(const std::string& path, bool follow, DWORD access) {
  // Without this flag CreateFileW refuses to open a folder.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(Wide(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

// Reparse points also mark files that merely have special storage. Only a tag that stands for
// another name counts as a link; the rest stay files or folders.
bool IsNameSurrogate(HANDLE h, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag,
                                    sizeof(tag))) {
    return true;  // a reparse point of unknown kind is not followed
  }
  return IsReparseTagNameSurrogate(tag.ReparseTag);
}

bool InfoOf(HANDLE h, bool follow, NodeInfo* out, std::string* reason) {
  // Pipes and consoles have no file information to query, so they succeed here as kDevice with the
  // other fields at their defaults.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    *out = NodeInfo{};
    out->Type = NodeType::kDevice;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(h, &fi)) return Fail(reason);
  NodeInfo info;
  // Tested before the folder bit, because a junction or a link to a folder carries both attributes
  // and would otherwise pass as a folder.
  if (!follow && IsNameSurrogate(h, fi.dwFileAttributes)) {
    info.Type = NodeType::kLink;
  } else if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.Type = NodeType::kFolder;
  } else {
    info.Type = NodeType::kFile;
  }
  // The halves are widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  info.Id = NodeId{
      fi.dwVolumeSerialNumber,
      (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow};
  info.Size = (static_cast<uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  // Stays in FILETIME units, 100 ns steps since 1601, not Unix time.
  info.WriteTime = static_cast<int64_t>(
      (static_cast<uint64_t>(fi.ftLastWriteTime.dwHighDateTime) << 32) |
      fi.ftLastWriteTime.dwLowDateTime);
  FILE_BASIC_INFO basic;
  // A failure here is tolerated: ChangeTime keeps its initial value and the rest is still
  // reported.
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic))) {
    info.ChangeTime = basic.ChangeTime.QuadPart;
  }
  info.Links = fi.nNumberOfLinks;
  *out = info;
  return true;
}

}  // namespace

bool InspectPath(const std::string& path, bool follow, NodeInfo* out,
                 std::string* reason) {
  // Asking for attributes alone also works on a file that another process holds open without
  // sharing reads.
  Handle h(OpenForInfo(path, follow, FILE_READ_ATTRIBUTES));
  if (h.get() == INVALID_HANDLE_VALUE) {
    h.release();
    return Fail(reason);
  }
  return InfoOf(h.get(), follow, out, reason);
}

// Items come in the order the file system gives them, unsorted. After a failure midway, `items`
// still holds those read so far.
bool ReadFolder(const std::string& path, std::vector<FolderItem>* items,
                std::string* reason) {
  items->clear();
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(Wide(JoinPath(path, "*")).c_str(), FindExInfoBasic,
                       &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return Fail(reason);
  DWORD error = ERROR_SUCCESS;
  do {
    const wchar_t* n = data.cFileName;
    // Skips exactly "." and ".."; names such as ".git" or "..." are kept. The `continue` still
    // runs FindNextFileW in the loop's condition.
    if (n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'))) {
      continue;
    }
    FolderItem item;
    item.Exact = platform::NarrowExactly(n, &item.Name);
    items->push_back(std::move(item));
  } while (FindNextFileW(find, &data));
  // Saved before FindClose, which may overwrite it. The loop ends on errors too, and only
  // ERROR_NO_MORE_FILES means the folder was read through.
  error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    *reason = platform::SystemMessage(error);
    return false;
  }
  return true;
}

bool ResolvePath(const std::string& path, std::string* out,
                 std::string* reason) {
  Handle h(OpenForInfo(path, true, FILE_READ_ATTRIBUTES));
  if (h.get() == INVALID_HANDLE_VALUE) {
    h.release();
    return Fail(reason);
  }
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h.get(), buffer.data(),
                                        static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED);
    if (n == 0) return Fail(reason);
    // On success n excludes the terminating zero; when the buffer is too short it includes it. A
    // 300-character path first returns 301, the buffer grows to 302, and the next call returns
    // 300.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.assign(n + 1, L'\0');
  }
  // "\\?\C:\x" is C:\x; "\\?\UNC\server\share" is \\server\share.
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    // Index 7 is the backslash after UNC, so one more in front restores the pair. This prefix is
    // tested first because it also begins with the shorter one.
    buffer = L"\\" + buffer.substr(7);
  } else if (buffer.rfind(L"\\\\?\\", 0) == 0) {
    buffer = buffer.substr(4);
  }
  platform::NarrowExactly(std::wstring_view(buffer.data(), buffer.size()), out);
  return true;
}

// Compares text only, ignoring case, and expects backslashes; neither path is resolved here.
bool IsWithin(const std::string& root, const std::string& path) {
  std::wstring r = Wide(root);
  std::wstring p = Wide(path);
  while (!r.empty() && r.back() == L'\\') r.pop_back();
  if (p.size() < r.size() ||
      CompareStringOrdinal(r.data(), static_cast<int>(r.size()), p.data(),
                           static_cast<int>(r.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  // The match must end at a separator: with root C:\a, C:\a\b is within but C:\ab is not.
  return p.size() == r.size() || p[r.size()] == L'\\';
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') {
    return folder + name;
  }
  return folder + "\\" + name;
}

SourceFile::~SourceFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool SourceFile::Open(const std::string& path, bool follow,
                      std::string* reason) {
  // Backup semantics are left out, so opening a folder fails in CreateFileW itself.
  DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Delete sharing is withheld, so the file cannot be deleted or renamed while it is open; writing
  // to it stays possible.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(reason);
  // Stored before the type checks, so that the destructor closes the handle when one of them
  // fails.
  handle_ = reinterpret_cast<intptr_t>(h);
  NodeInfo info;
  if (!InfoOf(h, follow, &info, reason)) return false;
  if (info.Type == NodeType::kLink) {
    *reason = "it became a symbolic link";
    return false;
  }
  if (info.Type != NodeType::kFile) {
    *reason = "it is no longer a regular file";
    return false;
  }
  return true;
}

bool SourceFile::Inspect(NodeInfo* out, std::string* reason) const {
  // Asks the open handle, not the path, so the answer describes the file being read even if the
  // path now leads elsewhere.
  return InfoOf(reinterpret_cast<HANDLE>(handle_), true, out, reason);
}

ptrdiff_t SourceFile::Read(void* buffer, size_t n, std::string* reason) {
  // ReadFile takes a 32-bit count, so one call reads at most 1 GiB. Callers must expect fewer
  // bytes than asked; 0 means the end of the file.
  DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got,
                nullptr)) {
    Fail(reason);
    return -1;
  }
  return static_cast<ptrdiff_t>(got);
}

namespace {

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  // Keeps the separator: C:\x gives C:\, whereas C: alone would mean the drive's current folder.
  return path.substr(0, cut + 1);
}

}  // namespace

// Writes under a temporary name in the target's own folder, so that Commit can rename within one
// volume; MoveFileExW is not allowed to copy there.
bool PendingPackage::Create(const std::string& out, std::string* reason) {
  Discard();
  DWORD attributes = GetFileAttributesW(Wide(out).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *reason = platform::SystemMessage(ERROR_ACCESS_DENIED);
    return false;
  }
  std::string folder = FolderOf(out);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = JoinPath(folder, FreshPendingPackageName());
    // No delete sharing: another run's clean-up cannot remove it.
    HANDLE h = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already taken earns another attempt; other errors end the search at once.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
      continue;
    }
    if (h == INVALID_HANDLE_VALUE) return Fail(reason);
    int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    file_ = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (file_ == nullptr) {
      *reason = platform::SystemMessage(ERROR_NOT_ENOUGH_MEMORY);
      // Once _open_osfhandle succeeds the descriptor owns the handle, so exactly one of the two is
      // closed. Deletion follows, as the open handle would block it.
      if (fd >= 0) {
        _close(fd);
      } else {
        CloseHandle(h);
      }
      DeleteFileW(Wide(temp).c_str());
      return false;
    }
    // Set only on success, so Discard deletes nothing but a file created here.
    out_ = out;
    temp_ = temp;
    return true;
  }
  *reason = platform::SystemMessage(ERROR_FILE_EXISTS);
  return false;
}

bool PendingPackage::Commit(std::string* reason) {
  if (file_ == nullptr) {
    *reason = platform::SystemMessage(ERROR_INVALID_HANDLE);
    return false;
  }
  // Fetched while the stream is open. Data goes from the C buffer to the system, then to disk,
  // before the rename exposes it under the final name.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_)));
  bool ok = std::fflush(file_) == 0 && FlushFileBuffers(h);
  DWORD error = GetLastError();
  // The stream is closed even after a failed flush, whose error is then kept. It must be closed
  // before the rename, which the missing delete sharing would block.
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    error = ERROR_WRITE_FAULT;
  }
  file_ = nullptr;
  if (ok && !MoveFileExW(Wide(temp_).c_str(), Wide(out_).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) {
    *reason = platform::SystemMessage(error);
    Discard();
    return false;
  }
  // The temporary name no longer exists, so a later Discard has nothing to delete.
  temp_.clear();
  return true;
}

// Closes before deleting, and may be called repeatedly or with nothing pending.
void PendingPackage::Discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) {
    DeleteFileW(Wide(temp_).c_str());
    temp_.clear();
  }
}

size_t RemoveStalePackages(const std::string& out) {
  std::string folder = FolderOf(out);
  std::vector<FolderItem> items;
  std::string reason;
  // Clean-up is best effort: an unreadable folder counts as nothing removed, and a file that
  // cannot be deleted is passed over.
  if (!ReadFolder(folder, &items, &reason)) return 0;
  size_t removed = 0;
  for (const FolderItem& item : items) {
    // A running packer's handle shares no deletion, so only a killed run's
    // goes.
    if (item.Exact && IsPendingPackageName(item.Name) &&
        DeleteFileW(Wide(JoinPath(folder, item.Name)).c_str())) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace vusk::writer
