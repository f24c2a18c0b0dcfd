// The packer's source tree on Windows. Names are read wide and written in
// the ANSI code page, as the Windows host reads them; a name that does not
// convert exactly is flagged rather than packed under a '?' it never had.
#include <windows.h>

#include <memory>

#include "platform/wide_win32.h"
#include "tools/writer/source_tree.h"

namespace vusk::writer {

namespace {

bool Fail(std::string* reason) {
  *reason = platform::SystemMessage(GetLastError());
  return false;
}

std::wstring Wide(const std::string& s) { return platform::Widen(s, CP_ACP); }

struct CloseHandleFn {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, CloseHandleFn>;

HANDLE OpenForInfo(const std::string& path, bool follow, DWORD access) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(Wide(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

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
  if (GetFileType(h) != FILE_TYPE_DISK) {
    *out = NodeInfo{};
    out->Type = NodeType::kDevice;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(h, &fi)) return Fail(reason);
  NodeInfo info;
  if (!follow && IsNameSurrogate(h, fi.dwFileAttributes)) {
    info.Type = NodeType::kLink;
  } else if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.Type = NodeType::kFolder;
  } else {
    info.Type = NodeType::kFile;
  }
  info.Id = NodeId{
      fi.dwVolumeSerialNumber,
      (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow};
  info.Size = (static_cast<uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  info.WriteTime = static_cast<int64_t>(
      (static_cast<uint64_t>(fi.ftLastWriteTime.dwHighDateTime) << 32) |
      fi.ftLastWriteTime.dwLowDateTime);
  info.Links = fi.nNumberOfLinks;
  *out = info;
  return true;
}

}  // namespace

bool InspectPath(const std::string& path, bool follow, NodeInfo* out,
                 std::string* reason) {
  Handle h(OpenForInfo(path, follow, FILE_READ_ATTRIBUTES));
  if (h.get() == INVALID_HANDLE_VALUE) {
    h.release();
    return Fail(reason);
  }
  return InfoOf(h.get(), follow, out, reason);
}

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
    if (n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'))) {
      continue;
    }
    FolderItem item;
    item.Exact = platform::NarrowExactly(n, &item.Name);
    items->push_back(std::move(item));
  } while (FindNextFileW(find, &data));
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
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.assign(n + 1, L'\0');
  }
  // "\\?\C:\x" is C:\x; "\\?\UNC\server\share" is \\server\share.
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buffer = L"\\" + buffer.substr(7);
  } else if (buffer.rfind(L"\\\\?\\", 0) == 0) {
    buffer = buffer.substr(4);
  }
  platform::NarrowExactly(std::wstring_view(buffer.data(), buffer.size()), out);
  return true;
}

bool IsWithin(const std::string& root, const std::string& path) {
  std::wstring r = Wide(root);
  std::wstring p = Wide(path);
  while (!r.empty() && r.back() == L'\\') r.pop_back();
  if (p.size() < r.size() ||
      CompareStringOrdinal(r.data(), static_cast<int>(r.size()), p.data(),
                           static_cast<int>(r.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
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
  DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(reason);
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
  return InfoOf(reinterpret_cast<HANDLE>(handle_), true, out, reason);
}

ptrdiff_t SourceFile::Read(void* buffer, size_t n, std::string* reason) {
  DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got,
                nullptr)) {
    Fail(reason);
    return -1;
  }
  return static_cast<ptrdiff_t>(got);
}

}  // namespace vusk::writer
