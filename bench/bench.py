#!/usr/bin/env python3
"""Times vusk against the everyday tool for each job, in the same run.

Called by bench/run.sh, which builds the release binaries and owns the
scratch folder. Each row runs the product and its reference alternately,
after one untimed warm-up of each, and reports medians with min and max.
Exits non-zero only when a row cannot run (a command fails or its output is
wrong), never because of a time.
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zipfile

PACKAGE_MAGIC = 0x9FE3C5A3
MANIFEST_NAME = "System\\Manifest.ini"
# The same records under a name that is not read as a manifest.
ORDINARY_NAME = "System\\Ordinary.ini"
# The memory row's unit: the full in-memory record of 256-byte name field,
# three numbers and two links that each entry once took. The goal is half of
# it, whatever the build's records are now.
ENTRY_RECORD_BYTES = 288


class RowFailed(Exception):
    pass


class Sample:
    def __init__(self, wall, cpu):
        self.wall = wall
        self.cpu = cpu


def run_once(argv, cwd=None):
    """Runs argv with stdout to /dev/null; wall and user+system CPU seconds."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdout=null,
                                stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RowFailed("%s exited with %d: %s" %
                        (" ".join(argv), proc.returncode, err.strip()))
    return Sample(wall, usage.ru_utime + usage.ru_stime)


def check_output(argv, cwd=None):
    res = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    if res.returncode != 0:
        raise RowFailed("%s exited with %d: %s" %
                        (" ".join(argv), res.returncode,
                         res.stderr.decode(errors="replace").strip()))
    return res.stdout


def peak_rss_kib(argv):
    """Peak resident set of argv in KiB, measured by GNU time."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M", "--"] + argv,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if out.returncode != 0:
        raise RowFailed("%s exited with %d" % (" ".join(argv), out.returncode))
    return int(out.stderr.decode().strip().splitlines()[-1])


def sync():
    # Dirty pages of one extraction must not be written back during the next.
    os.sync()


def measure(runs, commands, before=None):
    """Runs each command alternately after one untimed warm-up of each.

    `commands` is a list of callables; returns one list of samples per
    command. `before(side)` (the command's index) runs untimed ahead of each.
    """
    samples = [[] for _ in commands]
    for side, cmd in enumerate(commands):
        if before:
            before(side)
        cmd()
    order = list(enumerate(commands))
    for i in range(runs):
        # Rotate who goes first, so no command always follows another.
        k = i % len(order)
        for side, cmd in order[k:] + order[:k]:
            if before:
                before(side)
            samples[side].append(cmd())
    return samples


def fmt_seconds(values):
    med = statistics.median(values)
    return "%.3f s (%.3f-%.3f)" % (med, min(values), max(values))


def fmt_mib(values):
    med = statistics.median(values)
    return "%.1f MiB (%.1f-%.1f)" % (med / 1024, min(values) / 1024,
                                       max(values) / 1024)


class Bench:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.scratch = os.path.abspath(args.scratch)
        self.quick = args.quick
        self.only = set(filter(None, args.only.split(",")))
        # Under wine every program of a row is a Windows one run by wine, so
        # the ratios compare wine processes only.
        self.wine = [os.path.abspath(args.wine)] if args.wine else []
        self.exe = ".exe" if self.wine else ""
        self.module_name = "vusk.wcx64" if self.wine else "vusk.wcx"
        self.read_label = ("copy /b PKG NUL" if self.wine
                           else "cat > /dev/null")
        self.copy_label = "xcopy /e" if self.wine else "cp -r"
        # What a user runs to check a file's checksum; wine has none.
        self.check_label = self.read_label if self.wine else "cksum"
        self.runs = args.runs if args.runs else (1 if args.quick else 5)
        self.big_entries = 64 if args.quick else 1024
        self.big_entry_size = 1 << 20
        self.many_entries = 20000 if args.quick else 200000
        self.name_len = 40
        self.rows = []
        self.failures = []

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)

    def argv(self, program, *args):
        """A command line; under wine, scratch paths become Z: paths."""
        if not self.wine:
            return [program] + list(args)
        return self.wine + [program] + [
            "Z:" + a.replace("/", "\\") if a.startswith(self.scratch) else a
            for a in args]

    def read_all(self, pkg):
        """The everyday reader of a whole file, output discarded."""
        if self.wine:
            return self.argv("cmd", "/c", "copy", "/b", pkg, "NUL")
        return ["cat", pkg]

    def copy_tree(self, src, dst):
        if self.wine:
            return self.argv("xcopy", "/e", "/i", "/q", "/y", src, dst)
        return ["cp", "-r", src, dst]

    def check_all(self, pkg):
        """The everyday checksum of a whole file (a plain read under wine)."""
        if self.wine:
            return self.read_all(pkg)
        return ["cksum", pkg]

    def floors(self, *commands):
        """The floor programs of a row; the extraction floor is a Linux one
        (copy_file_range), so its wine row has none."""
        return list(commands)

    # Inputs -------------------------------------------------------------

    def host_copy(self, folder, crc):
        """vusk and the module in a folder of their own, with a vusk.cfg."""
        dest = self.path(folder)
        os.makedirs(dest, exist_ok=True)
        for name in ("vusk" + self.exe, self.module_name):
            shutil.copy2(os.path.join(self.bin, name), dest)
        with open(os.path.join(dest, "vusk.cfg"), "w") as cfg:
            cfg.write("[Settings]\nCRC=%d\n" % (1 if crc else 0))
        return os.path.join(dest, "vusk" + self.exe)

    def prepare(self):
        pack = os.path.join(self.bin, "vusk-pack" + self.exe)
        self.vusk = self.host_copy("plain", crc=False)
        self.vusk_crc = self.host_copy("crc", crc=True)
        self.module_test = os.path.join(self.bin, "module_test" + self.exe)

        # The checksum row times nothing unless the copy with CRC=1 really
        # checks: a package with one body byte changed must be refused.
        damaged = self.path("damaged.vusk")
        check_output(self.argv(pack, "--synthetic", "2", "1024",
                               str(self.name_len), damaged))
        with open(damaged, "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 0xFF]))
        check_output(self.argv(self.vusk, "list", damaged))
        refused = subprocess.run(self.argv(self.vusk_crc, "list", damaged),
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        if refused.returncode == 0:
            raise RowFailed("vusk with CRC=1 accepts a package whose body "
                            "checksum is wrong")
        os.remove(damaged)

        self.big = self.path("big.vusk")
        check_output(self.argv(pack, "--synthetic", str(self.big_entries),
                               str(self.big_entry_size), str(self.name_len),
                               self.big))
        self.many = self.path("many.vusk")
        check_output(self.argv(pack, "--synthetic", str(self.many_entries),
                               "0", str(self.name_len), self.many))

        # cp -r copies exactly the files vusk extracts, the generated script
        # included.
        src = self.path("src")
        check_output(self.argv(self.vusk, "extract", self.big, "-C", src))
        self.big_files, self.big_bytes = tree_summary(src)
        self.src = src

        # The zip holds the same names as the listing, as the host shows
        # them; the contents are empty, as in the package.
        self.names = listing_names(check_output(self.argv(self.vusk, "list",
                                                          "-1", self.many)))
        if self.wine:
            self.prepare_names()
            return
        self.zip = self.path("many.zip")
        with zipfile.ZipFile(self.zip, "w", zipfile.ZIP_STORED) as z:
            for name in self.names:
                z.writestr(name, b"")
        self.unzip = ["unzip", "-Z1", self.zip]
        if shutil.which("unzip") is None:
            self.unzip = ["bsdtar", "-tf", self.zip]
        self.list_label = " ".join(self.unzip[:2])
        listed = check_output(self.unzip).decode().splitlines()
        if listed != self.names:
            raise RowFailed("the zip does not list the package's names")

    def prepare_names(self):
        """Under wine no program lists an archive, and `dir /s /b` of a
        folder of 200,000 files takes minutes: the reference prints the
        same names from a text file (`type`), the least a wine process
        spends on the output alone."""
        self.name_file = self.path("many-names.txt")
        with open(self.name_file, "w", newline="\r\n") as f:
            f.write("\n".join(self.names) + "\n")
        self.unzip = self.argv("cmd", "/c", "type", self.name_file)
        self.list_label = "type of the names"
        listed = check_output(self.unzip).decode(errors="replace").splitlines()
        if len(listed) != len(self.names):
            raise RowFailed("type prints %d names, the package has %d"
                            % (len(listed), len(self.names)))

    # Rows ---------------------------------------------------------------

    def add_row(self, name, labels, samples, goal, against, also=(),
                wine=()):
        """One row: vusk, its everyday reference and the floor program.

        `labels` and `samples` are in that order; the goal is a ratio of
        vusk's median over the median of `against` (1 reference, 2 floor),
        and `also` more (goal, against) pairs the row must meet as well.
        Under wine the (goal, against) pairs of `wine` apply instead.
        A row without a floor program has two of each; a goal of None
        leaves the row informative.
        """
        med = [statistics.median(s.wall for s in side) for side in samples]
        cpu = [statistics.median(s.cpu for s in side) for side in samples]
        cells = ["%s: %s" % (label, fmt_seconds([s.wall for s in side]))
                 for label, side in zip(labels, samples)]
        pairs = list(wine) if self.wine else [(goal, against)] + list(also)
        goals = [(g, a) for g, a in pairs if g and a < len(med)]
        met = all(med[0] / med[a] <= g for g, a in goals)
        goal_text = ", ".join("<= %.2f x %s" % (g, ("", "reference",
                                                      "floor")[a])
                              for g, a in goals)
        cpu_ratios = ["%.2f" % (cpu[0] / max(1e-6, c)) for c in cpu[1:]]
        self.rows.append({
            "row": name,
            "product": cells[0],
            "reference": cells[1],
            "floor": cells[2] if len(cells) > 2 else "",
            "ratio": "%.2f" % (med[0] / med[1]),
            "floor_ratio": "%.2f" % (med[0] / med[2]) if len(med) > 2 else "",
            "cpu": " / ".join(cpu_ratios),
            "goal": goal_text,
            "met": (self.verdict(met) if goals else
                    "informative" if self.wine else ""),
        })

    def verdict(self, met):
        # The small inputs of the smoke test are dominated by start-up costs.
        if self.quick:
            return "not judged"
        return "yes" if met else "no"

    def floor(self, name, *args):
        """A floor program's command line (a Windows build's under wine)."""
        return self.argv(os.path.join(self.bin, "floor_" + name + self.exe),
                         *args)

    def row_checksum(self):
        samples = measure(self.runs, [
            lambda: run_once(self.argv(self.vusk_crc, "list", self.big)),
            lambda: run_once(self.check_all(self.big))] + self.floors(
            lambda: run_once(self.floor("crc", self.big))))
        size_mib = os.path.getsize(self.big) / (1 << 20)
        self.add_row("checksum", ["list, CRC=1, %.0f MiB" % size_mib,
                                  self.check_label, "read 1 MiB + CRC"],
                     samples, 1.05, 2, [(0.8, 1)], wine=[(1.1, 2)])
        # What the address of a read's buffer costs on this machine: the
        # checksum floor into a buffer 16 bytes past its aligned start,
        # against the same floor aligned, in one alternation.
        samples = measure(self.runs, [
            lambda: run_once(self.floor("crc", "--offset", "16", self.big)),
            lambda: run_once(self.floor("crc", self.big))])
        self.add_row("checksum-offset-16",
                     ["read 1 MiB + CRC, buffer 16 bytes off",
                      "the same, buffer aligned"], samples, None, 1)

    def row_extraction(self):
        outs = [self.path("out-vusk"), self.path("out-cp"),
                self.path("out-floor")]

        # Each writes a tree that does not exist yet, on the same file
        # system, with the previous run's pages written back.
        def fresh(side):
            shutil.rmtree(outs[side], ignore_errors=True)
            if side == 2:
                os.mkdir(outs[side])
            sync()

        # Writeback of earlier runs spreads these times most: more runs.
        runs = self.runs if self.quick else max(self.runs, 9)
        samples = measure(runs, [
            lambda: run_once(self.argv(self.vusk, "extract", self.big,
                                       "-C", outs[0])),
            lambda: run_once(self.copy_tree(self.src, outs[1]))] + (
            [] if self.wine else [
                lambda: run_once(self.floor("extract", self.big, outs[2]))]),
            before=fresh)
        expected = (self.big_files, self.big_bytes)
        got = [tree_summary(d) for d in outs[:2]]
        if got[0] != expected or got[1] != expected:
            raise RowFailed("extracted trees differ: vusk %s, %s %s, want %s"
                            % (got[0], self.copy_label, got[1], expected))
        for d in outs:
            shutil.rmtree(d, ignore_errors=True)
        self.add_row("extraction", ["extract, %d x 1 MiB" % self.big_entries,
                                    self.copy_label, "copy_file_range"],
                     samples, 1.05, 1)

    def row_test(self):
        # What a file manager's Test command costs: the module's own pass.
        module = os.path.join(os.path.dirname(self.vusk), self.module_name)
        samples = measure(self.runs, [
            lambda: run_once(self.argv(self.module_test, module, self.big)),
            lambda: run_once(self.read_all(self.big))] + self.floors(
            lambda: run_once(self.floor("test", self.big))))
        self.add_row("test", ["module PK_TEST, %d x 1 MiB" % self.big_entries,
                              self.read_label, "read 1 MiB"],
                     samples, 0.6, 1, wine=[(1.1, 2)])
        # `vusk test` checks the body checksum too, so it cannot spend less
        # than a checksum of every byte: its floor is the checksum floor.
        samples = measure(self.runs, [
            lambda: run_once(self.argv(self.vusk, "test", self.big)),
            lambda: run_once(self.check_all(self.big))] + self.floors(
            lambda: run_once(self.floor("crc", self.big))))
        self.add_row("test-command", ["vusk test, %d x 1 MiB" %
                                      self.big_entries,
                                      self.check_label, "read 1 MiB + CRC"],
                     samples, 1.05, 2, wine=[(1.1, 2)])

    def row_listing(self):
        # The three forms of the listing meet the same reference and floor
        # runs: one measurement, three rows.
        forms = [("listing", [], "list"), ("listing-names", ["-1"], "list -1"),
                 ("listing-json", ["--json"], "list --json")]
        mine = [lambda o=options: run_once(self.argv(self.vusk, "list", *o,
                                                     self.many))
                for _, options, _ in forms]
        samples = measure(self.runs, mine + [
            lambda: run_once(self.unzip)] + self.floors(
            lambda: run_once(self.floor("list", self.many))))
        others = samples[len(forms):]
        for k, (row, _, label) in enumerate(forms):
            # JSON escapes every name and writes three times the bytes: no
            # reference prints the same, so its row is informative.
            json = row == "listing-json"
            self.add_row(row, ["%s, %d entries" % (label, self.many_entries),
                               self.list_label, "C parse and print"],
                         [samples[k]] + others, None if json else 0.3, 1,
                         () if json else [(1.5, 2)],
                         wine=() if json else [(1.5, 2)])
        if self.wine:
            # Wine's own resident set would swamp the module's records.
            return
        # Peak resident set against one full entry record per entry. GNU
        # time reports the child alone: a child forked from this script
        # would inherit the script's high-water mark.
        rss = [peak_rss_kib([self.vusk, "list", self.many])
               for _ in range(self.runs)]
        floor_rss = [peak_rss_kib(self.floor("list", self.many))
                     for _ in range(self.runs)]
        record = ENTRY_RECORD_BYTES
        budget_kib = self.many_entries * record / 1024
        ratio = statistics.median(rss) / budget_kib
        self.rows.append({
            "row": "memory",
            "product": "list peak RSS: %s" % fmt_mib(rss),
            "reference": "%d x %d B = %.1f MiB" % (self.many_entries,
                                                   record,
                                                   budget_kib / 1024),
            "floor": "C parse and print: %s" % fmt_mib(floor_rss),
            "ratio": "%.2f" % ratio,
            "floor_ratio": "%.2f" % (statistics.median(rss) /
                                     statistics.median(floor_rss)),
            "cpu": "",
            "goal": "<= 0.50 x reference",
            "met": self.verdict(ratio <= 0.5),
        })

    def row_pack(self):
        """vusk-pack of one file as large as the big package: its peak
        resident set must not grow with the file, which it streams."""
        if self.wine:
            return  # wine's own resident set would swamp the copy buffer
        src = self.path("pack-src")
        os.makedirs(src, exist_ok=True)
        big = os.path.join(src, "big.bin")
        if not os.path.exists(big):
            os.link(self.big, big)
        pack = os.path.join(self.bin, "vusk-pack")
        out = self.path("packed.vusk")
        rss = [peak_rss_kib([pack, out, src]) for _ in range(self.runs)]
        cat_rss = [peak_rss_kib(["sh", "-c", 'exec cat "$0" > "$1"', big, out])
                   for _ in range(self.runs)]
        os.remove(out)
        size_kib = os.path.getsize(big) / 1024
        ratio = statistics.median(rss) / size_kib
        self.rows.append({
            "row": "pack-memory",
            "product": "vusk-pack peak RSS: %s" % fmt_mib(rss),
            "reference": "the file: %.1f MiB" % (size_kib / 1024),
            "floor": "cat FILE > OUT: %s" % fmt_mib(cat_rss),
            "ratio": "%.3f" % ratio,
            "floor_ratio": "%.2f" % (statistics.median(rss) /
                                     statistics.median(cat_rss)),
            "cpu": "",
            "goal": "<= 0.02 x reference",
            "met": self.verdict(ratio <= 0.02),
        })

    def row_manifests(self):
        """Crafted manifest records against the same records under an
        ordinary name: an open must cost what the package costs."""
        q = self.quick
        shapes = [
            ("manifests-one-region",
             "%d manifest records over one %d MB region" %
             ((100, 1) if q else (1000, 10)),
             lambda name: shared_region(name, 100 if q else 1000,
                                        (1 if q else 10) * 1000 * 1000)),
            ("manifests-large-region",
             "%d manifest records over one %d MB region" %
             ((20, 8) if q else (100, 100)),
             lambda name: shared_region(name, 20 if q else 100,
                                        (8 if q else 100) * 1000 * 1000)),
            ("manifests-tiny",
             "%d one-byte manifest records" % (10000 if q else 100000),
             lambda name: tiny_records(name, 10000 if q else 100000)),
        ]
        if not q:
            shapes.append(("manifests-tiny-1m",
                           "1000000 one-byte manifest records",
                           lambda name: tiny_records(name, 1000000)))
        for row, label, build in shapes:
            crafted = self.path(row + ".vusk")
            ordinary = self.path(row + "-ordinary.vusk")
            write_package(crafted, *build(MANIFEST_NAME))
            write_package(ordinary, *build(ORDINARY_NAME))
            # Both list every record: the crafted one under product names.
            a = listing_names(check_output(self.argv(self.vusk, "list",
                                                     crafted)))
            b = listing_names(check_output(self.argv(self.vusk, "list",
                                                     ordinary)))
            if len(a) != len(b):
                raise RowFailed("%s: %d rows against %d" % (row, len(a), len(b)))
            samples = measure(self.runs, [
                lambda: run_once(self.argv(self.vusk, "list", crafted)),
                lambda: run_once(self.argv(self.vusk, "list", ordinary))])
            self.add_row(row, ["list, " + label, "the same, ordinary names"],
                         samples, 3.0, 1)
            os.remove(crafted)
            os.remove(ordinary)

    def run(self):
        steps = [("inputs", self.prepare), ("checksum", self.row_checksum),
                 ("extraction", self.row_extraction), ("test", self.row_test),
                 ("listing", self.row_listing),
                 ("manifests", self.row_manifests), ("pack", self.row_pack)]
        if self.only:
            steps = [st for st in steps
                     if st[0] == "inputs" or st[0] in self.only]
        for name, step in steps:
            print("bench: %s ..." % name, file=sys.stderr, flush=True)
            try:
                step()
            except (RowFailed, OSError, subprocess.SubprocessError) as e:
                self.failures.append("%s: %s" % (name, e))
                print("bench: %s cannot run: %s" % (name, e), file=sys.stderr)
                if name == "inputs":
                    break

    def print_table(self):
        print("vusk benchmarks, %d run%s per tool and row (median, min-max "
              "wall time)" % (self.runs, "" if self.runs == 1 else "s"))
        print()
        header = ["row", "vusk", "reference", "floor", "÷ reference",
                  "÷ floor", "CPU ÷ ref / floor", "goal", "met"]
        keys = ["row", "product", "reference", "floor", "ratio", "floor_ratio",
                "cpu", "goal", "met"]
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join("---" for _ in header) + "|")
        for r in self.rows:
            print("| " + " | ".join(r[k] for k in keys) + " |")
        print()
        if self.quick:
            print("quick form: small inputs, a smoke test; the goals apply to "
                  "the full run.")
        if self.wine:
            print("under wine: every program is a Windows one run by wine "
                  "(the floors built with mingw), so the ratios compare wine "
                  "processes; the goals are against the floors; no "
                  "extraction floor, no memory row.")
        print("÷ reference, ÷ floor: median wall time of vusk over the "
              "median of the other; CPU: the same for user+system CPU time.")
        for f in self.failures:
            print("FAILED %s" % f)


def packed_int(value):
    """The directory's variable-length signed integer, shortest form."""
    magnitude = -value if value < 0 else value
    b0 = magnitude & 0x3F
    if value < 0:
        b0 |= 0x80
    magnitude >>= 6
    if magnitude == 0:
        return bytes([b0])
    out = bytearray([b0 | 0x40])
    for _ in range(3):
        b = magnitude & 0x7F
        magnitude >>= 7
        if magnitude == 0:
            out.append(b)
            return bytes(out)
        out.append(b | 0x80)
    out.append(magnitude & 0xFF)
    return bytes(out)


def write_package(path, body, records):
    """A package of `body` and directory records (name, offset, size)."""
    directory = bytearray(packed_int(len(records)))
    for name, offset, size in records:
        raw = name.encode() + b"\0"
        directory += packed_int(len(raw)) + raw
        directory += struct.pack("<III", offset, size, 0)
    with open(path, "wb") as f:
        f.write(body)
        f.write(directory)
        f.write(struct.pack("<IIIII", PACKAGE_MAGIC, len(body), 0, 0, 0))


def shared_region(name, records, region):
    """Many records over one region that starts like a manifest."""
    head = b"[Setup]\r\nProduct=Shared\r\n"
    body = head + b";" * (region - len(head))
    return body, [(name, 0, region)] * records


def tiny_records(name, records):
    """One-byte records at distinct offsets: a directory far larger than
    the stream's buffer."""
    return b"x" * records, [(name, i, 1) for i in range(records)]


def tree_summary(root):
    files = 0
    total = 0
    for dirpath, _, filenames in os.walk(root):
        for f in filenames:
            files += 1
            total += os.path.getsize(os.path.join(dirpath, f))
    return files, total


def listing_names(text):
    """Entry names of a `vusk list -1`, one a line."""
    return text.decode(errors="surrogateescape").splitlines()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True,
                        help="folder with vusk, vusk.wcx and vusk-pack")
    parser.add_argument("--scratch", required=True,
                        help="empty folder for the inputs, removed by the caller")
    parser.add_argument("--quick", action="store_true",
                        help="small inputs and one run: a smoke test")
    parser.add_argument("--runs", type=int, default=0,
                        help="timed runs per tool and row")
    parser.add_argument("--wine", default="",
                        help="run the Windows programs of --bin with this "
                        "wine launcher; every ratio then compares wine "
                        "processes")
    parser.add_argument("--only", default="",
                        help="comma-separated steps to run (checksum, "
                        "extraction, test, listing, manifests); all if empty")
    args = parser.parse_args()
    bench = Bench(args)
    bench.run()
    bench.print_table()
    return 1 if bench.failures else 0


if __name__ == "__main__":
    sys.exit(main())
