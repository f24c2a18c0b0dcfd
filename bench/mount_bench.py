#!/usr/bin/env python3
"""Times vusk mount beside the archive mounters Debian has, in one run.

Called by bench/run.sh. The same files are offered to every mounter in its
best uncompressed form: a VUSK package to vusk mount, a stored zip to
fuse-zip, an uncompressed image to squashfuse, a tar to archivemount (listing
rows only), and the files themselves to libfuse's passthrough_ll example with
splice turned on, the floor of any FUSE reader. Every mount is unmounted
again, also when a row fails. Exits non-zero only when a vusk row cannot run.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import RowFailed, check_output, fmt_seconds  # noqa: E402

PASSTHROUGH_SRC = "/usr/share/doc/libfuse3-dev/examples/passthrough_ll.c"
SPLICE_INIT = ("\tif(conn->capable & FUSE_CAP_EXPORT_SUPPORT)\n")
SPLICE_WANT = ("\tconn->want |= conn->capable & "
               "(FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);\n")


def fuse_usable():
    """Empty when FUSE mounts can be made here, else the reason."""
    try:
        fd = os.open("/dev/fuse", os.O_RDWR)
        os.close(fd)
    except OSError as e:
        if os.geteuid() == 0 or not shutil.which("fusermount3"):
            return "/dev/fuse cannot be opened: %s" % e.strerror
    return ""


def mounted(path):
    want = " %s " % os.path.realpath(path)
    with open("/proc/self/mountinfo") as f:
        return any(want in line for line in f)


def unmount(path):
    if mounted(path):
        subprocess.run(["fusermount3", "-u", "-z", path],
                       stderr=subprocess.DEVNULL)


def wait_for(cond, seconds=30.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.002)
    return cond()


def daemon_of(mnt):
    """Pid of the process whose command line names the mount point."""
    want = os.path.realpath(mnt).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if any(os.path.realpath(w) == want for w in words if w.startswith(b"/")):
            return int(pid)
    return None


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


# A peer that stops answering must not hold the whole run.
TIMED_LIMIT = 900.0


def timed(argv, cwd=None):
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        try:
            res = subprocess.run(argv, cwd=cwd, stdout=null,
                                 stderr=subprocess.PIPE, timeout=TIMED_LIMIT)
        except subprocess.TimeoutExpired:
            raise RowFailed("%s took more than %d s" % (" ".join(argv),
                                                        TIMED_LIMIT))
    wall = time.perf_counter() - start
    if res.returncode != 0:
        raise RowFailed("%s exited with %d: %s" % (
            " ".join(argv), res.returncode,
            res.stderr.decode(errors="replace").strip()))
    return wall


class Mounter:
    """One way of mounting the inputs: its name and its command lines."""

    def __init__(self, name, argv_for, debug_argv_for=None):
        self.name = name
        self.argv_for = argv_for  # (input kind, mount point) -> argv
        self.debug_argv_for = debug_argv_for


class MountBench:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.scratch = os.path.abspath(args.scratch)
        self.quick = args.quick
        if self.quick:
            global TIMED_LIMIT
            TIMED_LIMIT = 120.0
        self.runs = args.runs if args.runs else (1 if args.quick else 5)
        self.big_size = (64 if args.quick else 1024) << 20
        self.folders = 50 if args.quick else 500
        self.per_folder = 400
        self.rows = []
        self.notes = []
        self.failures = []
        self.mounts = []

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)

    # Inputs -------------------------------------------------------------

    def prepare(self):
        pack = os.path.join(self.bin, "vusk-pack")
        self.vusk = os.path.join(self.bin, "vusk")
        big = self.path("big")
        os.makedirs(big)
        block = os.urandom(1 << 20)
        with open(os.path.join(big, "big.bin"), "wb") as f:
            for _ in range(self.big_size >> 20):
                f.write(block)
        many = self.path("many")
        for d in range(self.folders):
            folder = os.path.join(many, "d%03d" % d)
            os.makedirs(folder)
            for i in range(self.per_folder):
                open(os.path.join(folder, "entry-%05d.dat" % i), "wb").close()
        self.inputs = {}
        for kind, tree in (("big", big), ("many", many)):
            pkg = self.path(kind + ".vusk")
            check_output([pack, pkg, tree])
            entry = {"tree": tree, "vusk": pkg}
            if shutil.which("zip"):
                entry["zip"] = self.path(kind + ".zip")
                check_output(["zip", "-0", "-r", "-q", entry["zip"], "."],
                             cwd=tree)
            if shutil.which("mksquashfs"):
                entry["sqfs"] = self.path(kind + ".sqfs")
                check_output(["mksquashfs", tree, entry["sqfs"], "-noI",
                              "-noD", "-noF", "-noX", "-no-progress",
                              "-quiet"])
            if kind == "many" and shutil.which("tar"):
                entry["tar"] = self.path(kind + ".tar")
                check_output(["tar", "-cf", entry["tar"], "-C", tree, "."])
            self.inputs[kind] = entry
        # The package's names as the tree shows them: the script entry and
        # no others, so the extracted tree is the reference of the listing.
        self.extracted = self.path("many-extracted")
        check_output([self.vusk, "extract", "-q", "-C", self.extracted,
                      self.inputs["many"]["vusk"]])
        self.passthrough = self.build_passthrough()
        # Several GiB of inputs were just written: their writeback must not
        # run during the first rows only.
        os.sync()

    def build_passthrough(self):
        if not os.path.exists(PASSTHROUGH_SRC) or not shutil.which("cc"):
            self.notes.append("no splice floor: %s or cc is missing" %
                              PASSTHROUGH_SRC)
            return None
        with open(PASSTHROUGH_SRC) as f:
            src = f.read()
        if SPLICE_INIT not in src:
            self.notes.append("no splice floor: passthrough_ll.c has changed")
            return None
        src = src.replace(SPLICE_INIT, SPLICE_WANT + SPLICE_INIT, 1)
        c = self.path("passthrough_ll.c")
        with open(c, "w") as f:
            f.write(src)
        exe = self.path("passthrough_ll")
        flags = check_output(["pkg-config", "--cflags", "--libs", "fuse3"])
        try:
            check_output(["cc", "-O2", "-I", os.path.dirname(PASSTHROUGH_SRC),
                          "-o", exe, c] + flags.decode().split())
        except RowFailed as e:
            self.notes.append("no splice floor: %s" % e)
            return None
        return exe

    def mounters(self, kind):
        """Mounters that take this input, in table order."""
        inp = self.inputs[kind]
        out = [Mounter("vusk mount",
                       lambda m: [self.vusk, "mount", inp["vusk"], m],
                       lambda m: [self.vusk, "mount", "-d", inp["vusk"], m])]
        if kind == "big" and self.passthrough:
            out.append(Mounter(
                "passthrough_ll, splice (floor)",
                lambda m: [self.passthrough, "-o",
                           "source=%s,cache=always,timeout=86400" %
                           inp["tree"], m]))
        if "zip" in inp and shutil.which("fuse-zip"):
            out.append(Mounter("fuse-zip (stored zip)",
                               lambda m: ["fuse-zip", "-r", inp["zip"], m],
                               lambda m: ["fuse-zip", "-d", "-r", inp["zip"],
                                          m]))
        sq = shutil.which("squashfuse_ll") or shutil.which("squashfuse")
        if "sqfs" in inp and sq:
            out.append(Mounter("%s (uncompressed image)" %
                               os.path.basename(sq),
                               lambda m: [sq, inp["sqfs"], m],
                               lambda m: [sq, "-d", inp["sqfs"], m]))
        if kind == "many" and "tar" in inp and shutil.which("archivemount"):
            out.append(Mounter("archivemount (tar)",
                               lambda m: ["archivemount", "-o", "readonly",
                                          inp["tar"], m],
                               lambda m: ["archivemount", "-d", "-o", "readonly",
                                          inp["tar"], m]))
        return out

    # Mounting -----------------------------------------------------------

    def mount(self, mounter, probe):
        """Mounts at a fresh point; the wall time until `probe` exists."""
        mnt = self.path("mnt-%d" % len(self.mounts))
        os.makedirs(mnt)
        self.mounts.append(mnt)
        start = time.perf_counter()
        timed(mounter.argv_for(mnt))
        if not wait_for(lambda: os.path.exists(os.path.join(mnt, probe))):
            raise RowFailed("%s: %s does not appear" % (mounter.name, probe))
        return mnt, time.perf_counter() - start

    def release(self, mnt):
        unmount(mnt)
        wait_for(lambda: daemon_of(mnt) is None, 10)

    def cleanup(self):
        for mnt in self.mounts:
            unmount(mnt)

    # Rows ---------------------------------------------------------------

    def row(self, what, name, values, ref, goal=None, extra=""):
        med = statistics.median(values)
        ratio = med / ref if ref else 0.0
        met = ""
        if goal is not None and name.startswith("vusk"):
            met = "yes" if ratio <= goal else "NO"
        self.rows.append([what, name, fmt_seconds(values),
                          "%.2f ×" % ratio if ref else "",
                          ("≤ %.1f ×" % goal) if goal and
                          name.startswith("vusk") else "", met, extra])

    def read_rows(self):
        inp = self.inputs["big"]
        cat = [timed(["cat", inp["vusk"]]) for _ in range(self.runs + 1)][1:]
        ref = statistics.median(cat)
        label = "read %d MiB" % (self.big_size >> 20)
        self.rows.append([label, "cat of the package (reference)",
                          fmt_seconds(cat), "1.00 ×", "", "", ""])
        for m in self.mounters("big"):
            first, again = [], []
            # As for cat, the first run is not counted: the first 1 GiB that
            # any mount caches costs the kernel more than later ones, and
            # would fall on whichever mounter comes first.
            for run in range(self.runs + 1):
                try:
                    mnt, _ = self.mount(m, "big.bin")
                    f = os.path.join(mnt, "big.bin")
                    took = timed(["cat", f])
                    took_again = timed(["cat", f])
                    if run > 0:
                        first.append(took)
                        again.append(took_again)
                finally:
                    self.release(mnt)
            self.row(label, m.name, first, ref, 3.3)
            self.row(label + " again (cached)", m.name, again, ref, 2.0)

    def many_rows(self):
        count = self.folders * self.per_folder
        label = "%d entries" % count
        ls = [timed(["ls", "-lR", self.extracted])
              for _ in range(self.runs + 1)][1:]
        ref = statistics.median(ls)
        self.rows.append([label + ": ls -lR", "extracted tree (reference)",
                          fmt_seconds(ls), "1.00 ×", "", "", ""])
        for m in self.mounters("many"):
            starts, lists, rss = [], [], []
            for _ in range(self.runs):
                mnt = None
                try:
                    mnt, took = self.mount(m, "d000")
                    starts.append(took)
                    lists.append(timed(["ls", "-lR", mnt]))
                    pid = daemon_of(mnt)
                    if pid:
                        rss.append(peak_rss_mib(pid))
                finally:
                    if mnt:
                        self.release(mnt)
            mem = "%.1f MiB" % statistics.median(rss) if rss else "?"
            self.row(label + ": ls -lR", m.name, lists, ref, 1.5)
            start_med = statistics.median(starts)
            met = ""
            if m.name.startswith("vusk"):
                met = "yes" if start_med <= 0.2 and rss and \
                    statistics.median(rss) <= 32 else "NO"
            self.rows.append([label + ": mount / peak memory", m.name,
                              fmt_seconds(starts), "",
                              "≤ 0.2 s, ≤ 32 MiB" if m.name.startswith("vusk")
                              else "", met, mem])

    def request_rows(self):
        label = "ls -l of a %d-entry folder: requests" % self.per_folder
        for m in self.mounters("many"):
            if m.debug_argv_for is None:
                continue
            mnt = self.path("mnt-%d" % len(self.mounts))
            os.makedirs(mnt)
            self.mounts.append(mnt)
            log = self.path("debug-%d.log" % len(self.mounts))
            with open(log, "wb") as err:
                proc = subprocess.Popen(m.debug_argv_for(mnt),
                                        stdout=subprocess.DEVNULL, stderr=err)
            try:
                probe = os.path.join(mnt, "d001")
                if not wait_for(lambda: mounted(mnt) and
                                os.path.exists(probe)):
                    raise RowFailed("%s -d does not mount" % m.name)
                time.sleep(0.2)
                before = self.count_requests(log)
                timed(["ls", "-l", os.path.join(mnt, "d000")])
                time.sleep(0.2)
                n = self.count_requests(log) - before
            finally:
                unmount(mnt)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            met = ("yes" if n <= 10 else "NO") if m.name.startswith("vusk") \
                else ""
            self.rows.append([label, m.name, "%d" % n, "", "≤ 10"
                              if m.name.startswith("vusk") else "", met, ""])

    @staticmethod
    def count_requests(log):
        with open(log, "rb") as f:
            return sum(1 for line in f if b"opcode:" in line)

    def run(self):
        steps = [("inputs", self.prepare), ("reads", self.read_rows),
                 ("entries", self.many_rows), ("requests", self.request_rows)]
        try:
            for name, step in steps:
                try:
                    step()
                except (RowFailed, OSError, subprocess.SubprocessError) as e:
                    self.failures.append("%s: %s" % (name, e))
                    print("bench: mount %s cannot run: %s" % (name, e),
                          file=sys.stderr)
                    if name == "inputs":
                        break
        finally:
            self.cleanup()

    def print_table(self):
        load = os.getloadavg()
        print("vusk mount beside the archive mounters, %d run%s per row "
              "(median, min-max wall time); load average %.2f %.2f %.2f" %
              (self.runs, "" if self.runs == 1 else "s", *load))
        print()
        header = ["row", "mounter", "time", "÷ reference", "goal", "met",
                  "peak memory"]
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join("---" for _ in header) + "|")
        for r in self.rows:
            print("| " + " | ".join(r) + " |")
        print()
        if self.quick:
            print("quick form: small inputs, a smoke test; the goals apply to "
                  "the full run.")
        print("read rows: each run mounts afresh, so the first cat goes "
              "through the file system and the second is served from the "
              "kernel's cache of the mount; mount time: until the command "
              "has returned and the first folder is there; requests: lines "
              "of the mounter's -d trace during one ls -l.")
        for n in self.notes:
            print("note: %s" % n)
        for f in self.failures:
            print("FAILED %s" % f)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--runs", type=int, default=0)
    args = parser.parse_args()
    why = fuse_usable()
    if why:
        print("bench: mount rows skipped: %s" % why)
        return 0
    bench = MountBench(args)
    bench.run()
    bench.print_table()
    return 1 if bench.failures else 0


if __name__ == "__main__":
    sys.exit(main())
