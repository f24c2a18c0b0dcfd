#!/usr/bin/env python3
"""Checks the module's icon and version record.

  resources_test.py --ico resources/vusk.ico --script scripts/make_icon.py
      the committed icon: its layout, and that the script still draws it
  ... --module vusk.wcx64 --wrestool PATH --version 1.2.3
      --description TEXT --copyright TEXT
      additionally the resources compiled into the Windows module

Standard library only, plus wrestool (Debian's icoutils) for the module.
"""

import argparse
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest

kArgs = None
kIconType = 3
kGroupIconType = 14
kVersionType = 16
kWantDepths = {4: 16, 8: 0}  # bits per pixel -> colour count in the directory


def IcoImages(data):
    """(directory entry fields, image bytes) for each image of an .ico file."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    images = []
    for i in range(count):
        entry = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        size, offset = entry[6], entry[7]
        if offset + size > len(data):
            raise ValueError("image %d runs past the end" % i)
        images.append((entry, data[offset:offset + size]))
    return images


def CheckDib(case, image, bits):
    """Header, sizes, palette and mask of one 32 x 32 icon image."""
    header = struct.unpack_from("<IiiHHIIiiII", image, 0)
    size, width, height, planes, bitcount, compression = header[:6]
    case.assertEqual((size, width, height, planes, bitcount, compression),
                     (40, 32, 64, 1, bits, 0))
    palette_len = 4 * (1 << bits)
    xor_len = 32 * (32 * bits // 8)
    and_len = 32 * 4
    case.assertEqual(len(image), 40 + palette_len + xor_len + and_len)
    case.assertEqual(header[6], xor_len + and_len)  # biSizeImage
    palette = image[40:40 + palette_len]
    xor = image[40 + palette_len:40 + palette_len + xor_len]
    andmask = image[40 + palette_len + xor_len:]

    def Transparent(x, y):
        row = 31 - y  # bottom-up
        return bool(andmask[row * 4 + x // 8] & (0x80 >> (x % 8)))

    def Index(x, y):
        row = 31 - y
        if bits == 8:
            return xor[row * 32 + x]
        b = xor[row * 16 + x // 2]
        return b >> 4 if x % 2 == 0 else b & 0x0F

    # Corners lie outside the box, the middle of the front face inside it.
    for x, y in ((0, 0), (31, 0), (0, 31), (31, 31)):
        case.assertTrue(Transparent(x, y), "corner %d,%d" % (x, y))
    case.assertFalse(Transparent(12, 20))
    # Transparent pixels must be black in the colour bitmap, or the screen
    # under them gets XORed with a colour.
    black = palette[0:3] == b"\0\0\0"
    for y in range(32):
        for x in range(32):
            if Transparent(x, y):
                case.assertTrue(black and Index(x, y) == 0, "pixel %d,%d" % (x, y))
    opaque = {Index(x, y) for y in range(32) for x in range(32) if not Transparent(x, y)}
    case.assertGreaterEqual(len(opaque), 5, "a drawing, not a blank")


class IconFileTest(unittest.TestCase):
    def setUp(self):
        self.data = pathlib.Path(kArgs.ico).read_bytes()

    def test_two_32x32_images_at_4_and_8_bits(self):
        images = IcoImages(self.data)
        self.assertEqual(sorted(e[5] for e, _ in images), [4, 8])
        for entry, image in images:
            width, height, colours, _, planes, bits = entry[:6]
            with self.subTest(bits=bits):
                self.assertEqual((width, height, planes), (32, 32, 1))
                self.assertEqual(colours, kWantDepths[bits])
                CheckDib(self, image, bits)

    def test_script_draws_the_committed_icon(self):
        with tempfile.TemporaryDirectory() as scratch:
            out = pathlib.Path(scratch) / "vusk.ico"
            subprocess.run([sys.executable, kArgs.script, str(out)], check=True)
            self.assertEqual(out.read_bytes(), self.data,
                             "resources/vusk.ico is stale: run scripts/make_icon.py")


def Resources(module):
    """{(type, name): raw bytes} of every resource in the module."""
    listing = subprocess.run([kArgs.wrestool, "-l", module], check=True,
                             capture_output=True, text=True).stdout
    found = {}
    for line in listing.splitlines():
        fields = dict(f[2:].split("=", 1) for f in line.split() if f.startswith("--"))
        kind, name = int(fields["type"]), int(fields["name"])
        raw = subprocess.run([kArgs.wrestool, "-x", "--raw", "-t", str(kind), "-n",
                              str(name), "-L", fields["language"], module],
                             check=True, capture_output=True).stdout
        found[(kind, name)] = raw
    return found


def ParseVersionNode(data, offset):
    """One node of a version record: (key, value bytes, is text, children)."""
    length, value_len, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise ValueError("node at %d overruns the record" % offset)
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    value_bytes = value_len * 2 if kind == 1 else value_len
    value = data[pos:pos + value_bytes]
    pos = (pos + value_bytes + 3) & ~3
    children = []
    while pos < end:
        child = ParseVersionNode(data, pos)
        children.append(child)
        pos = (pos + struct.unpack_from("<H", data, pos)[0] + 3) & ~3
    return key, value, kind == 1, children


def Text(value):
    return value.decode("utf-16-le").split("\0", 1)[0]


class ModuleResourcesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.resources = Resources(kArgs.module)
        cls.version = [int(p) for p in kArgs.version.split(".")]
        cls.version += [0] * (4 - len(cls.version))

    def test_icon_group_holds_the_two_images(self):
        groups = [k for k in self.resources if k[0] == kGroupIconType]
        self.assertEqual(len(groups), 1)
        group = self.resources[groups[0]]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 2))
        self.assertEqual(len(group), 6 + 14 * count)
        committed = {e[5]: image
                     for e, image in IcoImages(pathlib.Path(kArgs.ico).read_bytes())}
        depths = []
        for i in range(count):
            width, height, colours, _, planes, bits, size, ident = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            depths.append(bits)
            with self.subTest(bits=bits):
                self.assertEqual((width, height, planes), (32, 32, 1))
                self.assertEqual(colours, kWantDepths.get(bits))
                image = self.resources.get((kIconType, ident), b"")
                self.assertEqual(len(image), size)
                CheckDib(self, image, bits)
                self.assertEqual(image, committed[bits], "not the committed artwork")
        self.assertEqual(sorted(depths), [4, 8])

    def test_version_record(self):
        raw = self.resources.get((kVersionType, 1), b"")
        self.assertTrue(raw, "no version record")
        key, fixed, _, children = ParseVersionNode(raw, 0)
        self.assertEqual(key, "VS_VERSION_INFO")
        self.assertEqual(len(fixed), 52)
        fields = struct.unpack_from("<13I", fixed)
        self.assertEqual(fields[0], 0xFEEF04BD)
        major, minor, patch, tweak = self.version
        want = ((major << 16) | minor, (patch << 16) | tweak)
        self.assertEqual(fields[2:4], want, "FileVersion numbers")
        self.assertEqual(fields[4:6], want, "ProductVersion numbers")
        self.assertEqual(fields[9], 2, "file type: DLL")

        nodes = {k: (v, c) for k, v, _, c in children}
        self.assertIn("StringFileInfo", nodes)
        tables = nodes["StringFileInfo"][1]
        self.assertEqual([t[0] for t in tables], ["040904B0"])
        strings = {k: Text(v) for k, v, text, _ in tables[0][3]}
        for name, want_text in (
            ("FileVersion", kArgs.version),
            ("ProductVersion", kArgs.version),
            ("FileDescription", kArgs.description),
            ("ProductName", "vusk"),
            ("OriginalFilename", pathlib.Path(kArgs.module).name),
            ("LegalCopyright", kArgs.copyright),
        ):
            with self.subTest(name=name):
                self.assertEqual(strings.get(name), want_text)

        self.assertIn("VarFileInfo", nodes)
        translation = {k: v for k, v, _, _ in nodes["VarFileInfo"][1]}["Translation"]
        self.assertEqual(struct.unpack("<HH", translation), (0x0409, 1200))


def main():
    global kArgs
    parser = argparse.ArgumentParser()
    parser.add_argument("--ico", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--module")
    parser.add_argument("--wrestool", default="wrestool")
    parser.add_argument("--version")
    parser.add_argument("--description")
    parser.add_argument("--copyright")
    kArgs = parser.parse_args()
    if kArgs.module and not (kArgs.version and kArgs.description and kArgs.copyright):
        parser.error("--module needs --version, --description and --copyright")
    loader = unittest.defaultTestLoader
    suite = loader.loadTestsFromTestCase(IconFileTest)
    if kArgs.module:
        suite.addTests(loader.loadTestsFromTestCase(ModuleResourcesTest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
