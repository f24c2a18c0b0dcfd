/**
 * A file system for the package and the extraction stream: a file's reads
 * are served by a reader's read(position, length), which the worker backs
 * with Blob slices or HTTP ranges, so a package is never loaded whole; a
 * sink's writes go to a writer function as they come. Compiled into the
 * runtime as a library (its errno names are the runtime's own).
 */
mergeInto(LibraryManager.library, {
  // Called by the binding's init: the folder of vusk.cfg, and the range
  // file system where the binding reads packages and writes entries.
  vusk_web_mount_io__deps: ['$RANGEFS', '$FS'],
  vusk_web_mount_io: function() {
    FS.mkdir('/vusk');
    FS.mkdir('/vusk-io');
    FS.mount(RANGEFS, {}, '/vusk-io');
  },

  $RANGEFS__deps: ['$FS'],
  $RANGEFS__postset: "Module['RANGEFS'] = RANGEFS; Module['FS'] = FS;",
  $RANGEFS: {
    DIR_MODE: {{{ cDefine('S_IFDIR') }}} | 365 /* 0555 */,
    FILE_MODE: {{{ cDefine('S_IFREG') }}} | 420 /* 0644 */,
    root: null,

    mount: function(mount) {
      RANGEFS.root = RANGEFS.createNode(null, '/', RANGEFS.DIR_MODE, 0, {});
      return RANGEFS.root;
    },

    createNode: function(parent, name, mode, timestamp, contents) {
      var node = FS.createNode(parent, name, mode);
      node.mode = mode;
      node.node_ops = RANGEFS.node_ops;
      node.stream_ops = RANGEFS.stream_ops;
      node.timestamp = timestamp || Date.now();
      node.contents = contents;
      if (parent) parent.contents[name] = node;
      return node;
    },

    // A file of `reader.size` bytes with the time `reader.mtime` (ms);
    // `onRead(position, address, length)`, when given, is told of each read
    // once its bytes are in the runtime's memory.
    addFile: function(name, reader, onRead) {
      return RANGEFS.createNode(RANGEFS.root, name, RANGEFS.FILE_MODE,
                                reader.mtime, {reader: reader, onRead: onRead});
    },

    // A file whose writes go to `writer(bytes)`: a view valid only for the
    // call.
    addSink: function(name, writer) {
      return RANGEFS.createNode(RANGEFS.root, name, RANGEFS.FILE_MODE, 0,
                                {writer: writer});
    },

    remove: function(name) {
      var node = RANGEFS.root.contents[name];
      if (!node) return;
      delete RANGEFS.root.contents[name];
      FS.destroyNode(node);
    },

    size: function(node) {
      if (FS.isDir(node.mode)) return 4096;
      return node.contents.reader ? node.contents.reader.size : 0;
    },

    node_ops: {
      getattr: function(node) {
        var size = RANGEFS.size(node);
        var time = new Date(node.timestamp);
        return {
          dev: 1, ino: node.id, mode: node.mode, nlink: 1, uid: 0, gid: 0,
          rdev: undefined, size: size, atime: time, mtime: time, ctime: time,
          blksize: 4096, blocks: Math.ceil(size / 4096),
        };
      },
      setattr: function(node, attr) {
        if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
      },
      lookup: function(parent, name) {
        throw new FS.ErrnoError({{{ cDefine('ENOENT') }}});
      },
      mknod: function(parent, name, mode, dev) {
        throw new FS.ErrnoError({{{ cDefine('EPERM') }}});
      },
      rename: function(oldNode, newDir, newName) {
        throw new FS.ErrnoError({{{ cDefine('EPERM') }}});
      },
      unlink: function(parent, name) {
        throw new FS.ErrnoError({{{ cDefine('EPERM') }}});
      },
      rmdir: function(parent, name) {
        throw new FS.ErrnoError({{{ cDefine('EPERM') }}});
      },
      readdir: function(node) {
        return ['.', '..'].concat(Object.keys(node.contents));
      },
    },

    stream_ops: {
      read: function(stream, buffer, offset, length, position) {
        var reader = stream.node.contents.reader;
        if (!reader) throw new FS.ErrnoError({{{ cDefine('EBADF') }}});
        // The C library's reads come as pairs of pieces, some of them empty.
        var want = Math.min(length, reader.size - position);
        if (want <= 0) return 0;
        var bytes;
        try {
          bytes = reader.read(position, want);
        } catch (e) {
          // What the reader met (a file removed or changed on disk, a
          // network failure) reaches the core as a read error.
          throw new FS.ErrnoError({{{ cDefine('EIO') }}});
        }
        buffer.set(bytes, offset);
        // The bytes where the core got them, for whoever watches the file
        // (the check's pass over the body).
        if (stream.node.contents.onRead) {
          stream.node.contents.onRead(position, buffer.byteOffset + offset,
                                      bytes.length);
        }
        return bytes.length;
      },
      write: function(stream, buffer, offset, length, position) {
        var writer = stream.node.contents.writer;
        if (!writer) throw new FS.ErrnoError({{{ cDefine('EBADF') }}});
        try {
          writer(new Uint8Array(buffer.buffer, buffer.byteOffset + offset,
                                length));
        } catch (e) {
          throw new FS.ErrnoError({{{ cDefine('EIO') }}});
        }
        return length;
      },
      llseek: function(stream, offset, whence) {
        var position = offset;
        if (whence === {{{ cDefine('SEEK_CUR') }}}) {
          position += stream.position;
        } else if (whence === {{{ cDefine('SEEK_END') }}}) {
          position += RANGEFS.size(stream.node);
        }
        if (position < 0) throw new FS.ErrnoError({{{ cDefine('EINVAL') }}});
        return position;
      },
    },
  },
});
