#!/usr/bin/env python3
"""Unpacks an install archive made by package-archives and checks what it holds.

  archives_test.py --archive vusk-V-windows-x64.zip --module bin/vusk.wcx64
      --version V
  archives_test.py --archive vusk-V-linux-x86_64.tar.gz --module bin/vusk.wcx
      --tool bin/vusk --version V
"""

import argparse
import configparser
import os
import pathlib
import stat
import sys
import tarfile
import tempfile
import unittest
import zipfile

kArgs = None
kDefaults = {"CRC": "0", "ChangeName": "1", "Modify": "1", "CodePage": "1252"}


def ReadIni(path):
    parser = configparser.ConfigParser(delimiters=("=",), comment_prefixes=(";",),
                                       interpolation=None)
    parser.optionxform = str  # keys are case-sensitive to the reader's eyes
    parser.read(path, encoding="ascii")
    return parser


class ArchiveChecks:
    """Checks shared by both archives; self.root is the unpacked content."""

    def CheckSampleConfig(self):
        path = self.root / "vusk.cfg.sample"
        self.assertFalse((self.root / "vusk.cfg").exists(),
                         "a shipped vusk.cfg would override the defaults")
        ini = ReadIni(path)
        self.assertEqual(ini.sections(), ["Settings"])
        self.assertEqual(dict(ini["Settings"]), kDefaults)
        # Every switch has its own comment line right above it.
        lines = path.read_text(encoding="ascii").splitlines()
        for key in kDefaults:
            at = next(i for i, line in enumerate(lines) if line.startswith(key + "="))
            self.assertTrue(lines[at - 1].startswith(";"), key)

    def CheckReadme(self):
        text = (self.root / "readme.txt").read_text(encoding="ascii")
        self.assertIn("vusk " + kArgs.version, text)
        self.assertNotIn("@", text, "an unreplaced placeholder")

    def CheckSameBytes(self, name, built):
        self.assertEqual((self.root / name).read_bytes(),
                         pathlib.Path(built).read_bytes(), name + " is not the built one")


class WindowsZipTest(unittest.TestCase, ArchiveChecks):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.scratch.name)
        with zipfile.ZipFile(kArgs.archive) as archive:
            self.names = archive.namelist()
            archive.extractall(self.root)

    def tearDown(self):
        self.scratch.cleanup()

    def test_name(self):
        self.assertEqual(os.path.basename(kArgs.archive),
                         "vusk-%s-windows-x64.zip" % kArgs.version)

    def test_flat_with_the_four_files(self):
        # pluginst.inf must sit at the root for the file manager to offer
        # the installation.
        self.assertEqual(sorted(self.names),
                         ["pluginst.inf", "readme.txt", "vusk.cfg.sample", "vusk.wcx64"])

    def test_module_is_the_built_one(self):
        self.CheckSameBytes("vusk.wcx64", kArgs.module)

    def test_pluginst_inf(self):
        ini = ReadIni(self.root / "pluginst.inf")
        self.assertEqual(ini.sections(), ["plugininstall"])
        keys = dict(ini["plugininstall"])
        self.assertTrue(keys.pop("description", "").strip())
        self.assertEqual(keys, {"type": "wcx", "file": "vusk.wcx",
                                "defaultextension": "vusk", "defaultdir": "vusk"})
        # A 64-bit host appends "64" to the named file.
        self.assertTrue((self.root / (keys["file"] + "64")).is_file())

    def test_sample_config_and_readme(self):
        self.CheckSampleConfig()
        self.CheckReadme()


class LinuxTarTest(unittest.TestCase, ArchiveChecks):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.top = "vusk-%s-linux-x86_64" % kArgs.version
        self.root = pathlib.Path(self.scratch.name) / self.top
        with tarfile.open(kArgs.archive, "r:gz") as archive:
            self.members = archive.getmembers()
            archive.extractall(self.scratch.name, filter="data")

    def tearDown(self):
        self.scratch.cleanup()

    def test_name(self):
        self.assertEqual(os.path.basename(kArgs.archive), self.top + ".tar.gz")

    def test_one_folder_with_the_files(self):
        files = sorted(m.name for m in self.members if not m.isdir())
        self.assertEqual(files, [self.top + "/" + n for n in (
            "doublecmd.txt", "readme.txt", "vusk", "vusk.cfg.sample", "vusk.wcx")])
        dirs = [m.name for m in self.members if m.isdir()]
        self.assertEqual(dirs, [self.top])

    def test_binaries_are_the_built_ones(self):
        self.CheckSameBytes("vusk.wcx", kArgs.module)
        self.CheckSameBytes("vusk", kArgs.tool)
        mode = (self.root / "vusk").stat().st_mode
        self.assertTrue(mode & stat.S_IXUSR, "the tool is not executable")

    def test_double_commander_steps(self):
        text = (self.root / "doublecmd.txt").read_text(encoding="ascii")
        for step in ("Configuration > Options > Plugins > Packer plugins (WCX) > Add",
                     "vusk.wcx", "extension"):
            self.assertIn(step, text)
        self.assertNotIn("@", text, "an unreplaced placeholder")

    def test_sample_config_and_readme(self):
        self.CheckSampleConfig()
        self.CheckReadme()


def main():
    global kArgs
    parser = argparse.ArgumentParser()
    parser.add_argument("--archive", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--tool")
    parser.add_argument("--version", required=True)
    kArgs = parser.parse_args()
    if kArgs.archive.endswith(".zip"):
        case = WindowsZipTest
    else:
        if not kArgs.tool:
            parser.error("a tarball check needs --tool")
        case = LinuxTarTest
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
