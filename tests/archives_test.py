#!/usr/bin/env python3
"""Unpacks the release artefacts that CPack made and checks what they hold.

  archives_test.py --dir DIR --version V --source SRC --platform linux
  archives_test.py --dir DIR --version V --source SRC --platform windows
      [--emulator scripts/wine-run]

Linux: vusk-V-linux-x86_64.tar.gz and vusk_V_amd64.deb; Windows:
vusk-V-windows.zip with both modules. Members, modes, owners, stripped
binaries, the version in them, the modules' machine types, exports and
version records, CRLF text in the zip, the .deb's control fields, and the
unpacked tool listing the sample through the unpacked module.
"""

import argparse
import configparser
import gzip
import io
import os
import pathlib
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import resources_test  # noqa: E402  (the version record's parser)

kArgs = None
kDefaults = {"CRC": "0", "ChangeName": "1", "Modify": "1", "CodePage": "1252"}
kScriptEntry = "System/! make VUSK.bat"
# Installed man page -> its source, when the source tree has it.
kManPages = {"vusk": "tools/vusk/vusk.1", "vusk-pack": "tools/writer/vusk-pack.1"}


def ReadIni(data):
    parser = configparser.ConfigParser(delimiters=("=",), comment_prefixes=(";",),
                                       interpolation=None)
    parser.optionxform = str  # keys are case-sensitive to the reader's eyes
    parser.read_string(data.decode("ascii"))
    return parser


def ElfSections(data):
    """Section names of a 64-bit little-endian ELF file and their bytes."""
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "not ELF64 LE"
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = []
    for i in range(shnum):
        name, _, _, _, offset, size = struct.unpack_from(
            "<IIQQQQ", data, shoff + i * shentsize)
        headers.append((name, offset, size))
    strtab = headers[shstrndx]
    names = data[strtab[1]:strtab[1] + strtab[2]]
    sections = {}
    for name, offset, size in headers:
        end = names.index(b"\0", name)
        sections[names[name:end].decode()] = data[offset:offset + size]
    return sections


def ElfHardening(data):
    """(full RELRO, bind-now) of a 64-bit little-endian ELF file: a
    PT_GNU_RELRO segment, and DF_BIND_NOW or DF_1_NOW in its dynamic
    section."""
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    relro, now = False, False
    for i in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from(
            "<IIQQQQ", data, phoff + i * phentsize)
        if kind == 0x6474E552:  # PT_GNU_RELRO
            relro = True
        elif kind == 2:  # PT_DYNAMIC
            for at in range(offset, offset + size, 16):
                tag, value = struct.unpack_from("<qQ", data, at)
                if (tag == 30 and value & 0x8) or (tag == 0x6FFFFFFB and value & 0x1):
                    now = True  # DT_FLAGS BIND_NOW, DT_FLAGS_1 NOW
    return relro, now


def Gunzip(name, data, test):
    """The content of a gzip file, which must be as Debian wants it:
    maximum compression, and neither a file name nor a time inside."""
    test.assertEqual(data[:2], b"\x1f\x8b", name + " is not gzip")
    flags, mtime, extra = data[3], struct.unpack_from("<I", data, 4)[0], data[8]
    test.assertEqual(flags & 0x08, 0, name + " records a file name")
    test.assertEqual(mtime, 0, name + " records a time")
    test.assertEqual(extra, 2, name + " is not compressed at the maximum level")
    return gzip.decompress(data)


def PeSymbolTable(data):
    """COFF symbol count and the section names of a PE. A name longer than
    8 bytes ("/N") is looked up in the string table after the symbols, which
    even a stripped file keeps for such names (the 32-bit .eh_frame)."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    assert data[pe:pe + 4] == b"PE\0\0", "not PE"
    count, = struct.unpack_from("<H", data, pe + 6)
    symbols, nsymbols = struct.unpack_from("<II", data, pe + 12)
    optional, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional
    strings = symbols + 18 * nsymbols
    names = []
    for i in range(count):
        name = data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode()
        if name.startswith("/") and symbols:
            at = strings + int(name[1:])
            name = data[at:data.index(b"\0", at)].decode()
        names.append(name)
    return nsymbols, names


class PeImage:
    """Headers, export table and version record of a PE file in memory."""

    def __init__(self, data):
        self.data = data
        pe, = struct.unpack_from("<I", data, 0x3C)
        assert data[pe:pe + 4] == b"PE\0\0", "not PE"
        self.machine, count = struct.unpack_from("<HH", data, pe + 4)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        optional = pe + 24
        self.magic, = struct.unpack_from("<H", data, optional)
        # The data directories follow the 32- or 64-bit optional header.
        directories = optional + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(16)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8)
                         for i in range(count)]

    def Offset(self, rva):
        for vsize, va, raw_size, raw in self.sections:
            if va <= rva < va + max(vsize, raw_size):
                return raw + rva - va
        raise ValueError("RVA %#x is in no section" % rva)

    def String(self, rva):
        at = self.Offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def Exports(self):
        """(ordinal base, [(name, ordinal, function RVA)] in name order)."""
        at = self.Offset(self.directories[0][0])
        base, functions, names, address, name_table, ordinals = struct.unpack_from(
            "<IIIIII", self.data, at + 16)
        rvas = struct.unpack_from("<%dI" % functions, self.data, self.Offset(address))
        name_rvas = struct.unpack_from("<%dI" % names, self.data, self.Offset(name_table))
        indices = struct.unpack_from("<%dH" % names, self.data, self.Offset(ordinals))
        return base, [(self.String(n), base + i, rvas[i])
                      for n, i in zip(name_rvas, indices)]

    def VersionRecord(self):
        """The first RT_VERSION resource's bytes."""
        root = self.Offset(self.directories[2][0])

        def Entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, at + 12)
            return [struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                    for i in range(named + numbered)]

        node = next(target for ident, target in Entries(root) if ident == 16)
        while node & 0x80000000:  # a subdirectory: names, then languages
            node = Entries(root + (node & 0x7FFFFFFF))[0][1]
        rva, size = struct.unpack_from("<II", self.data, root + node)
        return self.data[self.Offset(rva):self.Offset(rva) + size]


def ModeOf(name, executables):
    return 0o755 if name in executables else 0o644


class Checks:
    """Shared by the artefacts; self.files maps member name to bytes."""

    def CheckSampleConfig(self, data):
        ini = ReadIni(data)
        self.assertEqual(ini.sections(), ["Settings"])
        self.assertEqual(dict(ini["Settings"]), kDefaults)
        # Every switch has its own comment line right above it.
        lines = data.decode("ascii").splitlines()
        for key in kDefaults:
            at = next(i for i, line in enumerate(lines) if line.startswith(key + "="))
            self.assertTrue(lines[at - 1].startswith(";"), key)

    def CheckLicense(self, data):
        text = data.decode("ascii")
        self.assertTrue(text.startswith("MIT License"))
        self.assertIn("Copyright (C) 2026 the vusk developers", text)

    def CheckCopyright(self, data):
        """Machine-readable (DEP-5): every file under the licence of LICENSE,
        whose text the stand-alone License paragraph holds."""
        paragraphs = [p.splitlines() for p in data.decode("utf-8").split("\n\n")]
        self.assertEqual(paragraphs[0][0], "Format: https://www.debian.org/doc/"
                         "packaging-manuals/copyright-format/1.0/")
        files = next(p for p in paragraphs if p[0].startswith("Files:"))
        self.assertEqual(files, ["Files: *", "Copyright: 2026 the vusk developers",
                                 "License: Expat"])
        text = next(p for p in paragraphs if p[0] == "License: Expat")
        body = "\n".join("" if line == " ." else line[1:] for line in text[1:])
        license = (pathlib.Path(kArgs.source) / "LICENSE").read_text()
        self.assertIn(body, license)
        self.assertTrue(body.startswith("Permission is hereby granted"))
        self.assertTrue(body.endswith("SOFTWARE."))

    def CheckDebianChangelog(self, data):
        """Debian's format, newest entry first, for this version, each entry
        signed by the maintainer with an address and a date."""
        text = data.decode("utf-8")
        self.assertTrue(text.startswith("vusk (%s) unstable; urgency=medium\n\n  * "
                                        % kArgs.version), text[:80])
        heads = [line for line in text.splitlines() if line.startswith("vusk (")]
        signatures = [line for line in text.splitlines() if line.startswith(" -- ")]
        self.assertEqual(len(heads), len(signatures))
        for line in signatures:
            self.assertRegex(line, r"^ -- [^<]+ <[^@\s]+@[^@\s]+>  "
                             r"\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} \+0000$")
        self.assertEqual([line for line in text.splitlines() if len(line) > 80], [])

    def CheckStrippedElf(self, name, data):
        sections = ElfSections(data)
        self.assertNotIn(".symtab", sections, name + " is not stripped")
        self.assertNotIn(".comment", sections, name + " keeps the compilers' notes")
        self.assertEqual([s for s in sections if s.startswith(".debug")], [],
                         name + " carries debug information")
        self.assertEqual(sections.get(".vusk.version", b"").rstrip(b"\0"),
                         b"vusk " + kArgs.version.encode(), name + " has no version")


class LinuxLayout(Checks):
    """The GNU layout below a prefix, shared by the tarball and the .deb."""

    def Expected(self):
        files = {"bin/vusk", "bin/vusk-pack", "lib/vusk/vusk.wcx",
                 "lib/vusk/vusk.cfg.sample", "lib/mc/extfs.d/uvusk",
                 "share/vusk/mc.ext.ini", "share/vusk/mc-bind.sh",
                 "share/doc/vusk/README.md", "share/doc/vusk/CHANGELOG.md",
                 "share/doc/vusk/copyright", "share/doc/vusk/changelog.gz",
                 "share/mime/packages/vusk.xml",
                 "share/applications/vusk.desktop",
                 "libexec/thunar-archive-plugin/vusk.tap",
                 "share/file-manager/actions/vusk-extract-here.desktop",
                 "share/file-manager/actions/vusk-extract-to.desktop",
                 "share/nemo/actions/vusk-extract-here.nemo_action",
                 "share/nemo/actions/vusk-extract-to.nemo_action",
                 "share/kio/servicemenus/vusk-extract.desktop"}
        for size in (16, 22, 24, 32, 48, 64, 128, 256):
            files.add("share/icons/hicolor/%dx%d/mimetypes/application-x-vusk.png"
                      % (size, size))
        source = pathlib.Path(kArgs.source)
        for page in kManPages.values():
            if (source / page).is_file():
                files.add("share/man/man1/" + pathlib.Path(page).name + ".gz")
        if (source / "tools/vusk/vusk-completion.bash").is_file():
            files.add("share/bash-completion/completions/vusk")
        return files

    kExecutables = {"bin/vusk", "bin/vusk-pack", "lib/mc/extfs.d/uvusk",
                    "share/vusk/mc-bind.sh",
                    "libexec/thunar-archive-plugin/vusk.tap"}

    def CheckMembers(self, members, prefix):
        """members: tarfile members; prefix: what comes before the layout."""
        files, dirs = {}, set()
        for m in members:
            name = m.name[2:] if m.name.startswith("./") else m.name
            name = name.rstrip("/")
            self.assertEqual((m.uid, m.gid), (0, 0), name + " not owned by 0:0")
            self.assertIn(m.uname, ("root", ""), name)
            self.assertIn(m.gname, ("root", ""), name)
            if m.isdir():
                dirs.add(name)
                self.assertEqual(stat.S_IMODE(m.mode), 0o755, name)
                continue
            self.assertTrue(m.isfile(), name + " is not a plain file")
            self.assertTrue(name.startswith(prefix), name)
            files[name[len(prefix):]] = m
        self.assertEqual(sorted(files), sorted(self.Expected()))
        for name, m in files.items():
            self.assertEqual(stat.S_IMODE(m.mode), ModeOf(name, self.kExecutables),
                             "%s has mode %o" % (name, stat.S_IMODE(m.mode)))
        # Every folder that holds a file has its own entry, so its mode is set.
        for name in files:
            parts = name.split("/")[:-1]
            for i in range(1, len(parts) + 1):
                folder = prefix + "/".join(parts[:i])
                self.assertIn(folder, dirs, "no folder entry for " + folder)

    def CheckContent(self, read):
        """read(layout name) -> bytes."""
        for name in ("bin/vusk", "bin/vusk-pack", "lib/vusk/vusk.wcx"):
            self.CheckStrippedElf(name, read(name))
            self.assertEqual(ElfHardening(read(name)), (True, True),
                             name + ": (full RELRO, bind-now)")
        self.CheckSampleConfig(read("lib/vusk/vusk.cfg.sample"))
        self.assertIn(b"## " + kArgs.version.encode(), read("share/doc/vusk/CHANGELOG.md"))
        self.CheckCopyright(read("share/doc/vusk/copyright"))
        self.CheckDebianChangelog(Gunzip("changelog.gz", read("share/doc/vusk/changelog.gz"), self))
        source = pathlib.Path(kArgs.source)
        for page in kManPages.values():
            if (source / page).is_file():
                name = "share/man/man1/" + pathlib.Path(page).name + ".gz"
                self.assertEqual(Gunzip(name, read(name), self), (source / page).read_bytes(),
                                 name + " is not the source's man page")
        self.assertIn(b"%p/uvusk://", read("share/vusk/mc.ext.ini"))
        helper = read("lib/mc/extfs.d/uvusk")
        self.assertTrue(helper.startswith(b"#!/bin/sh\n"))
        self.assertNotIn(b"@", helper.replace(b"$@", b""), "an unreplaced placeholder")


class LinuxTarTest(unittest.TestCase, LinuxLayout):
    def setUp(self):
        self.top = "vusk-%s-linux-x86_64" % kArgs.version
        self.path = pathlib.Path(kArgs.dir) / (self.top + ".tar.gz")
        self.scratch = tempfile.TemporaryDirectory()
        with tarfile.open(self.path, "r:gz") as archive:
            self.members = archive.getmembers()
            archive.extractall(self.scratch.name, filter="data")
        self.root = pathlib.Path(self.scratch.name) / self.top

    def tearDown(self):
        self.scratch.cleanup()

    def test_members_modes_owners(self):
        outside = [m.name for m in self.members if not m.name.startswith(self.top + "/")]
        self.assertEqual(outside, [], "not all in one folder named like the tarball")
        self.CheckMembers(self.members, self.top + "/")

    def test_content(self):
        self.CheckContent(lambda name: (self.root / name).read_bytes())

    def test_unpacked_tool_uses_unpacked_module(self):
        run = subprocess.run([str(self.root / "bin/vusk"), "list", kArgs.sample],
                             capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(kScriptEntry.encode(), run.stdout)


def ReadAr(data):
    """Members of a Unix ar archive (the .deb container)."""
    assert data[:8] == b"!<arch>\n", "not an ar archive"
    at, members = 8, {}
    while at + 60 <= len(data):
        header = data[at:at + 60]
        name = header[:16].decode().strip().rstrip("/")
        size = int(header[48:58].decode().strip())
        members[name] = data[at + 60:at + 60 + size]
        at += 60 + size + (size & 1)
    return members


class DebianPackageTest(unittest.TestCase, LinuxLayout):
    def setUp(self):
        self.path = pathlib.Path(kArgs.dir) / ("vusk_%s_amd64.deb" % kArgs.version)
        self.ar = ReadAr(self.path.read_bytes())
        data = next(k for k in self.ar if k.startswith("data.tar"))
        control = next(k for k in self.ar if k.startswith("control.tar"))
        self.data = tarfile.open(fileobj=io.BytesIO(self.ar[data]))
        self.control = tarfile.open(fileobj=io.BytesIO(self.ar[control]))

    def tearDown(self):
        self.data.close()
        self.control.close()

    def Fields(self):
        text = self.control.extractfile("./control").read().decode()
        fields = {}
        for line in text.splitlines():
            if line and not line[0].isspace():
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        return fields

    def test_container(self):
        self.assertEqual(list(self.ar)[0], "debian-binary")
        self.assertEqual(self.ar["debian-binary"], b"2.0\n")

    def test_control_fields(self):
        fields = self.Fields()
        self.assertEqual(fields["Package"], "vusk")
        self.assertEqual(fields["Version"], kArgs.version)
        self.assertEqual(fields["Architecture"], "amd64")
        # From dpkg-shlibdeps: the C and C++ runtimes the binaries link.
        depends = [d.split()[0] for d in fields["Depends"].split(",")]
        for package in ("libc6", "libstdc++6", "libgcc-s1", "libfuse3-3"):
            self.assertIn(package, depends)
        # vusk mount works without it as root only.
        self.assertEqual(fields.get("Recommends"), "fuse3")
        self.assertRegex(fields["Maintainer"], r"^[^<]+ <[^@\s]+@[^@\s]+\.[a-z]+>$")

    def test_no_maintainer_scripts(self):
        # The module is loaded by path; nothing is left for ldconfig to do.
        names = {m.name.lstrip("./") for m in self.control.getmembers() if m.isfile()}
        self.assertEqual(names, {"control", "md5sums"})

    def test_members_modes_owners(self):
        members = [m for m in self.data.getmembers() if m.name not in (".", "./")]
        usr = [m for m in members if m.name.rstrip("/") in ("./usr", "usr")]
        self.assertEqual(len(usr), 1)
        rest = [m for m in members if m not in usr]
        self.CheckMembers(rest, "usr/")

    def test_content(self):
        self.CheckContent(lambda name: self.data.extractfile("./usr/" + name).read())


class WindowsZipTest(unittest.TestCase, Checks):
    kText = ("pluginst.inf", "readme.txt", "vusk.cfg.sample", "LICENSE.txt")

    def setUp(self):
        self.path = pathlib.Path(kArgs.dir) / ("vusk-%s-windows.zip" % kArgs.version)
        self.zip = zipfile.ZipFile(self.path)
        self.files = {i.filename: self.zip.read(i) for i in self.zip.infolist()}

    def tearDown(self):
        self.zip.close()

    def test_flat_members(self):
        # pluginst.inf must sit at the root for the file manager to offer
        # the installation; the plug-in's folder gets every file.
        self.assertEqual(sorted(self.files), sorted(
            ["LICENSE.txt", "pluginst.inf", "readme.txt", "vusk-pack.exe",
             "vusk.cfg.sample", "vusk.exe", "vusk.wcx", "vusk.wcx64"]))
        for info in self.zip.infolist():
            mode = stat.S_IMODE(info.external_attr >> 16)
            if mode:  # a zip may carry Unix modes; if so, no odd ones
                self.assertIn(mode, (0o644, 0o755), info.filename)

    def test_crlf_text(self):
        for name in self.kText:
            data = self.files[name]
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), name + " has LF lines")
            self.assertTrue(data.endswith(b"\r\n"), name)

    def test_texts(self):
        ini = ReadIni(self.files["pluginst.inf"])
        self.assertEqual(ini.sections(), ["plugininstall"])
        keys = dict(ini["plugininstall"])
        self.assertTrue(keys.pop("description", "").strip())
        self.assertEqual(keys, {"type": "wcx", "file": "vusk.wcx",
                                "defaultextension": "vusk", "defaultdir": "vusk"})
        # A 32-bit host loads the named file, a 64-bit one the name with "64"
        # appended, both from the same folder.
        self.assertIn(keys["file"], self.files)
        self.assertIn(keys["file"] + "64", self.files)
        self.CheckSampleConfig(self.files["vusk.cfg.sample"])
        self.CheckLicense(self.files["LICENSE.txt"])
        readme = self.files["readme.txt"].decode("ascii")
        self.assertIn("vusk " + kArgs.version, readme)
        self.assertNotIn("@", readme, "an unreplaced placeholder")

    def test_modules(self):
        """Each host loads only its own machine type and finds the seven
        exports by name, SetProcessDataProc being SetChangeVolProc."""
        want = ["CloseArchive", "GetPackerCaps", "OpenArchive", "ProcessFile",
                "ReadHeader", "SetChangeVolProc", "SetProcessDataProc"]
        for name, machine, magic in (("vusk.wcx", 0x14C, 0x10B),
                                     ("vusk.wcx64", 0x8664, 0x20B),
                                     ("vusk.exe", 0x8664, 0x20B)):
            with self.subTest(name=name):
                pe = PeImage(self.files[name])
                self.assertEqual((pe.machine, pe.magic), (machine, magic))
                if name == "vusk.exe":
                    continue
                base, exports = pe.Exports()
                self.assertEqual(base, 1)
                self.assertEqual([(n, o) for n, o, _ in exports],
                                 list(zip(want, range(1, 8))))
                self.assertEqual(exports[5][2], exports[6][2])
                self.CheckVersionRecord(name, pe.VersionRecord())

    def CheckVersionRecord(self, name, raw):
        key, fixed, _, children = resources_test.ParseVersionNode(raw, 0)
        self.assertEqual(key, "VS_VERSION_INFO")
        numbers = [int(n) for n in kArgs.version.split(".")] + [0, 0, 0]
        major, minor, patch, tweak = numbers[:4]
        fields = struct.unpack_from("<13I", fixed)
        self.assertEqual(fields[0], 0xFEEF04BD)
        self.assertEqual(fields[2:4], ((major << 16) | minor, (patch << 16) | tweak))
        tables = dict((k, c) for k, _, _, c in children)["StringFileInfo"]
        strings = {k: resources_test.Text(v) for k, v, _, _ in tables[0][3]}
        self.assertEqual(strings["FileVersion"], kArgs.version)
        self.assertEqual(strings["OriginalFilename"], name)

    def test_stripped(self):
        for name in ("vusk.wcx", "vusk.wcx64", "vusk.exe", "vusk-pack.exe"):
            count, sections = PeSymbolTable(self.files[name])
            self.assertEqual(count, 0, name + " is not stripped")
            self.assertEqual([s for s in sections if s.startswith(("/", ".debug"))], [],
                             name + " carries debug information")

    def test_unpacked_tool_uses_unpacked_module(self):
        if not kArgs.emulator:
            self.skipTest("no emulator to run vusk.exe")
        with tempfile.TemporaryDirectory() as scratch:
            self.zip.extractall(scratch)
            run = subprocess.run([kArgs.emulator, os.path.join(scratch, "vusk.exe"),
                                  "list", kArgs.sample], capture_output=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(kScriptEntry.replace("/", "\\").encode(), run.stdout)


def main():
    global kArgs
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, help="folder with the artefacts")
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--platform", choices=("linux", "windows"), required=True)
    parser.add_argument("--emulator", help="runs vusk.exe (scripts/wine-run)")
    kArgs = parser.parse_args()
    kArgs.sample = str(pathlib.Path(kArgs.source) / "examples/sample.vusk")
    cases = ([LinuxTarTest, DebianPackageTest] if kArgs.platform == "linux"
             else [WindowsZipTest])
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c)
                               for c in cases)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
