#define FUSE_USE_VERSION 312

#include "tools/vusk/mount/mount_fs.h"

#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/vusk/mount/daemon.h"

namespace vusk::cli {

namespace {

using Kind = MountTree::Kind;

// Nothing in a mount changes while it is up, except by the package changing,
// which open and read notice themselves: the kernel may keep every answer.
constexpr double kForever = 365.0 * 24 * 3600;

MountSource& SourceOf(fuse_req_t req) {
  return *static_cast<MountSource*>(fuse_req_userdata(req));
}

bool ToIndex(const MountSource& s, fuse_ino_t ino, uint32_t* index) {
  if (ino == 0 || ino > s.Tree.Count()) return false;
  *index = static_cast<uint32_t>(ino - 1);
  return true;
}

// The package stores no modes. The mount shows those `vusk extract` gives
// (0644 files, 0755 folders, the mounting user's), so that a copy out of it
// can be edited and removed like an extracted one; the read-only mount
// itself still refuses every write with EROFS.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

void FillAttr(const MountSource& s, uint32_t index, struct stat* st) {
  const MountTree::Node& n = s.Tree.At(index);
  std::memset(st, 0, sizeof(*st));
  st->st_ino = index + 1;
  if (n.Type == Kind::kFolder) {
    st->st_mode = S_IFDIR | kFolderMode;
    st->st_nlink = 2 + n.Subfolders;
  } else {
    st->st_mode = S_IFREG | kFileMode;
    st->st_nlink = 1;
    st->st_size = n.Size;
    st->st_blocks = (static_cast<off_t>(n.Size) + 511) / 512;
  }
  st->st_blksize = 128 * 1024;
  st->st_uid = s.Owner;
  st->st_gid = s.Group;
  st->st_atim = st->st_mtim = st->st_ctim = s.Opened.st_mtim;
}

void FillEntry(const MountSource& s, uint32_t index, fuse_entry_param* e) {
  std::memset(e, 0, sizeof(*e));
  e->ino = index + 1;
  e->attr_timeout = kForever;
  e->entry_timeout = kForever;
  FillAttr(s, index, &e->attr);
}

// The package as it was at mount: same size, time and change time through
// the open descriptor. The change time catches a rewrite whose mtime was
// put back, which no user can set back; a package removed or renamed over
// has no name left, and its change time moved with its link count alone.
bool Unchanged(const MountSource& s) {
  struct stat now;
  return ::fstat(s.Fd, &now) == 0 && now.st_size == s.Opened.st_size &&
         now.st_mtim.tv_sec == s.Opened.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == s.Opened.st_mtim.tv_nsec &&
         ((now.st_ctim.tv_sec == s.Opened.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == s.Opened.st_ctim.tv_nsec) ||
          now.st_nlink == 0);
}

// ... and still the file its path names: a package replaced or removed is
// gone for the mount too.
bool StillThere(const MountSource& s) {
  struct stat now;
  return ::stat(s.Path.c_str(), &now) == 0 && now.st_dev == s.Opened.st_dev &&
         now.st_ino == s.Opened.st_ino && Unchanged(s);
}

void Init(void* userdata, fuse_conn_info* conn) {
  (void)userdata;
  // Stored bytes go from the package's pages to the kernel without a copy.
  unsigned want = FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE |
                  FUSE_CAP_READDIRPLUS | FUSE_CAP_ASYNC_READ;
  conn->want |= conn->capable & want;
  // Every listing comes with its attributes, not only the first one.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  MountSource& s = SourceOf(req);
  uint32_t folder;
  if (!ToIndex(s, parent, &folder) || s.Tree.At(folder).Type != Kind::kFolder) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  uint32_t found = s.Tree.Find(folder, name);
  fuse_entry_param e;
  if (found == MountTree::kNone) {
    // Inode 0 with a timeout: the kernel remembers that the name is missing.
    std::memset(&e, 0, sizeof(e));
    e.entry_timeout = kForever;
    fuse_reply_entry(req, &e);
    return;
  }
  FillEntry(s, found, &e);
  fuse_reply_entry(req, &e);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  MountSource& s = SourceOf(req);
  uint32_t index;
  if (!ToIndex(s, ino, &index)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st;
  FillAttr(s, index, &st);
  fuse_reply_attr(req, &st, kForever);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  MountSource& s = SourceOf(req);
  uint32_t index;
  if (!ToIndex(s, ino, &index)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if (s.Tree.At(index).Type == Kind::kFolder) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) {
    fuse_reply_err(req, EROFS);
    return;
  }
  const MountTree::Node& n = s.Tree.At(index);
  // An entry whose bytes lie past the package's end cannot be read whole.
  if (n.Type == Kind::kFile && (static_cast<uint64_t>(n.Offset) + n.Size >
                                    static_cast<uint64_t>(s.Opened.st_size) ||
                                !StillThere(s))) {
    fuse_reply_err(req, EIO);
    return;
  }
  fi->keep_cache = 1;
  if (fuse_reply_open(req, fi) == 0) ++s.OpenHandles;
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  --SourceOf(req).OpenHandles;
  fuse_reply_err(req, 0);
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off,
          fuse_file_info*) {
  MountSource& s = SourceOf(req);
  uint32_t index;
  if (!ToIndex(s, ino, &index) || off < 0) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  const MountTree::Node& n = s.Tree.At(index);
  if (n.Type == Kind::kFolder) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  uint64_t length = n.Type == Kind::kScript ? s.ScriptSize : n.Size;
  if (static_cast<uint64_t>(off) >= length) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  size_t count = static_cast<size_t>(
      std::min<uint64_t>(size, length - static_cast<uint64_t>(off)));
  if (n.Type == Kind::kScript) {
    fuse_reply_buf(req, s.Script.Chars() + off, count);
    return;
  }
  if (!Unchanged(s)) {
    fuse_reply_err(req, EIO);
    return;
  }
  // The reply names the package descriptor and a position; libfuse splices
  // the pages from there.
  fuse_bufvec data = FUSE_BUFVEC_INIT(count);
  data.buf[0].flags =
      static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  data.buf[0].fd = s.Fd;
  data.buf[0].pos = static_cast<off_t>(n.Offset) + off;
  fuse_reply_data(req, &data, FUSE_BUF_SPLICE_MOVE);
}

void OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  MountSource& s = SourceOf(req);
  uint32_t index;
  if (!ToIndex(s, ino, &index)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if (s.Tree.At(index).Type != Kind::kFolder) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  fi->keep_cache = 1;
  fi->cache_readdir = 1;
  if (fuse_reply_open(req, fi) == 0) ++s.OpenHandles;
}

// Directory offsets: 1 and 2 after "." and "..", then the node number + 3
// of the next child to list, so that a listing resumes without a walk.
void ReadDirAny(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off,
                bool plus) {
  MountSource& s = SourceOf(req);
  uint32_t index;
  if (!ToIndex(s, ino, &index) || s.Tree.At(index).Type != Kind::kFolder) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  // Grown to the largest reply the kernel asked for, kept for the next.
  static platform::AlignedBuffer buffer;
  if (buffer.Size() < size) buffer = platform::AlignedBuffer(size);
  if (size != 0 && !buffer) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  size_t used = 0;
  const MountTree::Node& folder = s.Tree.At(index);
  auto add = [&](const char* name, uint32_t node, off_t next) {
    size_t left = size - used;
    size_t n;
    if (plus) {
      fuse_entry_param e;
      FillEntry(s, node, &e);
      n = fuse_add_direntry_plus(req, buffer.Chars() + used, left, name, &e,
                                 next);
    } else {
      struct stat st;
      FillAttr(s, node, &st);
      n = fuse_add_direntry(req, buffer.Chars() + used, left, name, &st, next);
    }
    if (n > left) return false;
    used += n;
    return true;
  };
  uint32_t parent = folder.Parent == MountTree::kNone ? index : folder.Parent;
  if (off < 1 && !add(".", index, 1)) off = -1;
  if (off >= 0 && off < 2 && !add("..", parent, 2)) off = -1;
  if (off >= 0) {
    uint32_t child =
        off <= 2 ? folder.FirstChild : static_cast<uint32_t>(off - 3);
    std::string name;
    while (child != MountTree::kNone && child < s.Tree.Count()) {
      const MountTree::Node& c = s.Tree.At(child);
      off_t next = c.NextSibling == MountTree::kNone
                       ? static_cast<off_t>(UINT32_MAX) + 3
                       : static_cast<off_t>(c.NextSibling) + 3;
      name.assign(s.Tree.Name(child));
      if (!add(name.c_str(), child, next)) break;
      child = c.NextSibling;
    }
  }
  fuse_reply_buf(req, buffer.Chars(), used);
}

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off,
             fuse_file_info*) {
  ReadDirAny(req, ino, size, off, false);
}

void ReadDirPlus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off,
                 fuse_file_info*) {
  ReadDirAny(req, ino, size, off, true);
}

void StatFs(fuse_req_t req, fuse_ino_t) {
  MountSource& s = SourceOf(req);
  struct statvfs st {};
  st.f_bsize = st.f_frsize = 4096;
  st.f_blocks = static_cast<fsblkcnt_t>((s.Opened.st_size + 4095) / 4096);
  st.f_files = s.Tree.Count();
  st.f_namemax = 255;
  fuse_reply_statfs(req, &st);
}

// ENOSYS once, and the kernel asks no more for any file of the mount.
void GetXattr(fuse_req_t req, fuse_ino_t, const char*, size_t) {
  fuse_reply_err(req, ENOSYS);
}

void ListXattr(fuse_req_t req, fuse_ino_t, size_t) {
  fuse_reply_err(req, ENOSYS);
}

// The last thing libfuse said, for the one error line.
std::string g_lastMessage;
bool g_debug = false;

void KeepMessage(fuse_log_level, const char* format, va_list args) {
  if (g_debug) {
    std::vfprintf(stderr, format, args);
    return;
  }
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
  g_lastMessage = text;
  while (!g_lastMessage.empty() &&
         (g_lastMessage.back() == '\n' || g_lastMessage.back() == ' ')) {
    g_lastMessage.pop_back();
  }
  if (g_lastMessage.compare(0, 6, "fuse: ") == 0) g_lastMessage.erase(0, 6);
}

struct ReadySignal {
  MountSource* Source;
  int Fd;
};

ReadySignal g_ready{nullptr, -1};

void InitAndSignal(void* userdata, fuse_conn_info* conn) {
  Init(userdata, conn);
  if (g_ready.Fd >= 0) {
    char ok = 0;
    ssize_t w = ::write(g_ready.Fd, &ok, 1);
    (void)w;
    ::close(g_ready.Fd);
    g_ready.Fd = -1;
  }
}

// The folder at `path` is still the one `was` describes.
bool SameFolder(const std::string& path, const struct stat& was) {
  struct stat now;
  return ::stat(path.c_str(), &now) == 0 && now.st_dev == was.st_dev &&
         now.st_ino == was.st_ino;
}

// fuse_session_loop, with a clock for a mount that ends itself (see
// MountRequest): it looks once a second whether the session's runtime
// folder and the package are still there.
void Serve(fuse_session* se, const MountRequest& request,
           const MountSource& source) {
  if (!request.WatchPackage && request.SessionFolder.empty()) {
    fuse_session_loop(se);
    return;
  }
  struct stat session {};
  bool watch = !request.SessionFolder.empty() &&
               ::stat(request.SessionFolder.c_str(), &session) == 0;
  constexpr int kTickMillis = 1000;
  fuse_buf buf{};
  pollfd p{fuse_session_fd(se), POLLIN, 0};
  while (!fuse_session_exited(se)) {
    int n = ::poll(&p, 1, kTickMillis);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) {
      // The end of the mount shows here too: the read then ends the loop.
      int got = fuse_session_receive_buf(se, &buf);
      if (got == -EINTR) continue;
      if (got <= 0) break;
      fuse_session_process_buf(se, &buf);
      continue;
    }
    if (n < 0) continue;  // a signal; an exit shows in the loop's test
    if (watch && !SameFolder(request.SessionFolder, session)) break;
    // A package deleted, replaced or changed shows nothing any more; the
    // next open mounts what is there now.
    if (request.WatchPackage && !StillThere(source)) break;
  }
  std::free(buf.mem);
}

struct ArgsOwner {
  fuse_args Args = FUSE_ARGS_INIT(0, nullptr);
  ~ArgsOwner() { fuse_opt_free_args(&Args); }
};

}  // namespace

bool ServeMount(MountSource& source, const MountRequest& request,
                std::string* error) {
  fuse_lowlevel_ops ops{};
  ops.init = InitAndSignal;
  ops.lookup = Lookup;
  ops.getattr = GetAttr;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.opendir = OpenDir;
  ops.releasedir = Release;
  ops.readdir = ReadDir;
  ops.readdirplus = ReadDirPlus;
  ops.statfs = StatFs;
  ops.getxattr = GetXattr;
  ops.listxattr = ListXattr;

  ArgsOwner args;
  fuse_opt_add_arg(&args.Args, "vusk");
  g_debug = request.Debug;
  if (request.Debug) fuse_opt_add_arg(&args.Args, "-d");
  for (const std::string& o : request.Options) {
    fuse_opt_add_arg(&args.Args, "-o");
    fuse_opt_add_arg(&args.Args, o.c_str());
  }
  fuse_set_log_func(KeepMessage);
  g_lastMessage.clear();
  g_ready = {&source, request.ReadyFd};

  fuse_session* se = fuse_session_new(&args.Args, &ops, sizeof(ops), &source);
  if (se == nullptr) {
    *error = g_lastMessage.empty() ? "the options were refused" : g_lastMessage;
    return false;
  }
  if (fuse_session_mount(se, request.Dir.c_str()) != 0) {
    *error = g_lastMessage.empty() ? "the mount was refused" : g_lastMessage;
    fuse_session_destroy(se);
    return false;
  }
  // The mount's device, to find it again wherever its folder has gone.
  std::string device;
  for (const FuseMount& m : FuseMounts()) {
    if (m.Point == request.Dir) device = m.Device;
  }
  fuse_set_signal_handlers(se);
  Serve(se, request, source);
  fuse_remove_signal_handlers(se);
  for (const FuseMount& m : FuseMounts()) {
    if (!device.empty() && m.Device == device && m.Point != request.Dir) {
      DetachMount(m.Point);
    }
  }
  fuse_session_unmount(se);
  fuse_session_destroy(se);
  if (request.AtEnd) request.AtEnd(request);
  return true;
}

}  // namespace vusk::cli
