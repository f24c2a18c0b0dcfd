// A file system of failing disks, for the tests: every file lives in memory,
// reads that touch a chosen byte range of a file fail (EIO) or come back
// short, and writes fail once a budget of bytes is spent (ENOSPC or EIO).
//
//   vusk-fault-fs MOUNTPOINT
//
// Files are created and written like on any disk. The file "control" takes
// one command per write:
//   clear                       no faults, no budget
//   eio NAME START END          reads of NAME touching [START, END) fail
//   short NAME START END        such reads end at START
//   budget BYTES ERRNO          writes fail after BYTES more bytes (ERRNO
//                               is a number, e.g. 28 for ENOSPC)
// Every file is opened for direct I/O, so each read the tested program makes
// reaches this process with its own offset and size, not the kernel's
// read-ahead.
#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Fault {
  std::string name;
  int64_t start;
  int64_t end;
  bool shortRead;  // else EIO
};

struct Node {
  std::string data;
  bool dir = false;
  timespec mtime{};
};

struct State {
  std::mutex lock;
  std::map<std::string, Node> nodes;  // by path, "/" included
  std::vector<Fault> faults;
  bool budgeted = false;
  int64_t budget = 0;
  int budgetErrno = ENOSPC;
};

State& S() {
  static State s;
  return s;
}

timespec Now() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

void RunControl(const std::string& text) {
  std::istringstream in(text);
  std::string op;
  in >> op;
  State& s = S();
  if (op == "clear") {
    s.faults.clear();
    s.budgeted = false;
  } else if (op == "eio" || op == "short") {
    Fault f;
    in >> f.name >> f.start >> f.end;
    f.shortRead = op == "short";
    s.faults.push_back(f);
  } else if (op == "budget") {
    in >> s.budget >> s.budgetErrno;
    s.budgeted = true;
  }
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::lock_guard<std::mutex> g(S().lock);
  std::memset(st, 0, sizeof(*st));
  if (std::strcmp(path, "/control") == 0) {
    st->st_mode = S_IFREG | 0666;
    return 0;
  }
  auto it = S().nodes.find(path);
  if (it == S().nodes.end()) return -ENOENT;
  st->st_mode = it->second.dir ? (S_IFDIR | 0777) : (S_IFREG | 0666);
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(it->second.data.size());
  st->st_mtim = it->second.mtime;
  st->st_ctim = it->second.mtime;
  st->st_atim = it->second.mtime;
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t,
            fuse_file_info*, fuse_readdir_flags) {
  std::lock_guard<std::mutex> g(S().lock);
  std::string prefix = path;
  if (prefix.back() != '/') prefix += '/';
  fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
  for (const auto& [p, n] : S().nodes) {
    if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 &&
        p.find('/', prefix.size()) == std::string::npos) {
      fill(buf, p.c_str() + prefix.size(), nullptr, 0, fuse_fill_dir_flags{});
    }
  }
  return 0;
}

int MkDir(const char* path, mode_t) {
  std::lock_guard<std::mutex> g(S().lock);
  if (S().nodes.count(path)) return -EEXIST;
  Node n;
  n.dir = true;
  n.mtime = Now();
  S().nodes[path] = n;
  return 0;
}

int Remove(const char* path) {
  std::lock_guard<std::mutex> g(S().lock);
  return S().nodes.erase(path) ? 0 : -ENOENT;
}

int Create(const char* path, mode_t, fuse_file_info* fi) {
  std::lock_guard<std::mutex> g(S().lock);
  Node& n = S().nodes[path];
  n.data.clear();
  n.mtime = Now();
  fi->direct_io = 1;
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  std::lock_guard<std::mutex> g(S().lock);
  fi->direct_io = 1;
  if (std::strcmp(path, "/control") == 0) return 0;
  auto it = S().nodes.find(path);
  if (it == S().nodes.end()) return -ENOENT;
  if (it->second.dir) return -EISDIR;
  if ((fi->flags & O_TRUNC) != 0) {
    it->second.data.clear();
    it->second.mtime = Now();
  }
  return 0;
}

int Truncate(const char* path, off_t size, fuse_file_info*) {
  std::lock_guard<std::mutex> g(S().lock);
  if (std::strcmp(path, "/control") == 0) return 0;
  auto it = S().nodes.find(path);
  if (it == S().nodes.end()) return -ENOENT;
  it->second.data.resize(static_cast<size_t>(size));
  it->second.mtime = Now();
  return 0;
}

int Read(const char* path, char* buf, size_t size, off_t offset,
         fuse_file_info*) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().nodes.find(path);
  if (it == S().nodes.end()) return -ENOENT;
  const std::string& data = it->second.data;
  if (offset >= static_cast<off_t>(data.size())) return 0;
  size_t n = data.size() - static_cast<size_t>(offset);
  if (n > size) n = size;
  int64_t end = offset + static_cast<int64_t>(n);
  for (const Fault& f : S().faults) {
    if (f.name != path + 1 || f.end <= offset || f.start >= end) continue;
    if (!f.shortRead || f.start <= offset) return f.shortRead ? 0 : -EIO;
    n = static_cast<size_t>(f.start - offset);
    end = f.start;
  }
  std::memcpy(buf, data.data() + offset, n);
  return static_cast<int>(n);
}

int Write(const char* path, const char* buf, size_t size, off_t offset,
          fuse_file_info*) {
  std::lock_guard<std::mutex> g(S().lock);
  State& s = S();
  if (std::strcmp(path, "/control") == 0) {
    RunControl(std::string(buf, size));
    return static_cast<int>(size);
  }
  auto it = s.nodes.find(path);
  if (it == s.nodes.end()) return -ENOENT;
  if (s.budgeted) {
    if (s.budget <= 0) return -s.budgetErrno;
    if (static_cast<int64_t>(size) > s.budget) {
      size = static_cast<size_t>(s.budget);
    }
    s.budget -= static_cast<int64_t>(size);
  }
  std::string& data = it->second.data;
  if (data.size() < static_cast<size_t>(offset) + size) {
    data.resize(static_cast<size_t>(offset) + size);
  }
  std::memcpy(data.data() + offset, buf, size);
  it->second.mtime = Now();
  return static_cast<int>(size);
}

int Utimens(const char* path, const timespec tv[2], fuse_file_info*) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().nodes.find(path);
  if (it == S().nodes.end()) return std::strcmp(path, "/control") ? -ENOENT : 0;
  it->second.mtime = tv[1].tv_nsec == UTIME_NOW ? Now() : tv[1];
  return 0;
}

int Chmod(const char*, mode_t, fuse_file_info*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  Node root;
  root.dir = true;
  root.mtime = Now();
  S().nodes["/"] = root;
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.mkdir = MkDir;
  ops.unlink = Remove;
  ops.rmdir = Remove;
  ops.create = Create;
  ops.open = Open;
  ops.truncate = Truncate;
  ops.read = Read;
  ops.write = Write;
  ops.utimens = Utimens;
  ops.chmod = Chmod;
  return fuse_main(argc, argv, &ops, nullptr);
}
