#!/usr/bin/env python3
"""Draws the module's icon and writes it as a Windows .ico file.

The icon is a cardboard box seen from above and to the left, with a blue "V"
on its front. Two 32 x 32 images are written: a 16-colour (4 bits per pixel)
one with flat faces, and a 256-colour (8 bits per pixel) one with shaded faces
and smoothed inner edges. Each image is a bottom-up DIB followed by its AND
mask, as icon resources expect.

Usage: make_icon.py [OUTPUT]   (default: resources/vusk.ico in the repository)
       make_icon.py --png SIZE OUTPUT
                     the same drawing, shaded, as a SIZE x SIZE RGBA PNG with
                     smooth edges, for the desktop's icon theme

Standard library only; the output is the same byte for byte on every run.
"""

import math
import pathlib
import struct
import sys
import zlib

kSize = 32
kSuper = 4  # samples per pixel edge for the shaded image

# Box corners: the front face, then the same corners pushed back and up.
kFront = [(3.0, 12.0), (21.0, 12.0), (21.0, 29.0), (3.0, 29.0)]
kDepth = (8.0, -7.0)
kTop = [(3.0, 12.0), (21.0, 12.0), (29.0, 5.0), (11.0, 5.0)]
kSide = [(21.0, 12.0), (29.0, 5.0), (29.0, 22.0), (21.0, 29.0)]
kEdges = [
    ((3.0, 12.0), (21.0, 12.0)),
    ((21.0, 12.0), (21.0, 29.0)),
    ((21.0, 29.0), (3.0, 29.0)),
    ((3.0, 29.0), (3.0, 12.0)),
    ((3.0, 12.0), (11.0, 5.0)),
    ((11.0, 5.0), (29.0, 5.0)),
    ((29.0, 5.0), (21.0, 12.0)),
    ((29.0, 5.0), (29.0, 22.0)),
    ((29.0, 22.0), (21.0, 29.0)),
]
# Packing tape across the lid, from the front edge to the back edge.
kTapeFront = (12.0, 12.0)
kTapeHalfWidth = 1.6
# The "V" on the front face.
kVLeft = (6.5, 16.0)
kVRight = (17.5, 16.0)
kVBottom = (12.0, 26.0)
kVHalfWidth = 1.7
kOutlineHalfWidth = 0.6

kOutline = (64, 38, 18)
kTopColour = (236, 196, 128)
kFrontColour = (204, 150, 84)
kSideColour = (158, 106, 52)
kTapeColour = (246, 228, 186)
kVColour = (28, 74, 178)
kVHighlight = (92, 150, 236)


def Inside(polygon, x, y):
    """Even-odd test of point (x, y) against a polygon."""
    inside = False
    n = len(polygon)
    for i in range(n):
        x1, y1 = polygon[i]
        x2, y2 = polygon[(i + 1) % n]
        if (y1 > y) != (y2 > y):
            cross = x1 + (y - y1) * (x2 - x1) / (y2 - y1)
            if x < cross:
                inside = not inside
    return inside


def SegmentDistance(a, b, x, y):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def Scale(colour, factor):
    return tuple(max(0, min(255, round(c * factor))) for c in colour)


def Mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def Sample(x, y, shaded):
    """Colour of the drawing at point (x, y), or None outside the box."""
    edge = min(SegmentDistance(a, b, x, y) for a, b in kEdges)
    if edge <= kOutlineHalfWidth:
        return kOutline
    if not (Inside(kFront, x, y) or Inside(kTop, x, y) or Inside(kSide, x, y)):
        return None
    if Inside(kFront, x, y):
        v = min(SegmentDistance(kVLeft, kVBottom, x, y),
                SegmentDistance(kVRight, kVBottom, x, y))
        if v <= kVHalfWidth:
            if not shaded:
                return kVColour
            # Light from the upper left: the left rim of each stroke is lit.
            return Mix(kVColour, kVHighlight, max(0.0, 1.0 - (y - kVLeft[1]) / 14.0) * 0.6)
        if not shaded:
            return kFrontColour
        return Scale(kFrontColour, 1.08 - 0.22 * (y - 12.0) / 17.0)
    if Inside(kTop, x, y):
        # The tape runs along the depth direction through kTapeFront.
        tape_back = (kTapeFront[0] + kDepth[0], kTapeFront[1] + kDepth[1])
        if SegmentDistance(kTapeFront, tape_back, x, y) <= kTapeHalfWidth:
            return kTapeColour
        if not shaded:
            return kTopColour
        return Scale(kTopColour, 1.04 - 0.08 * (12.0 - y) / 7.0)
    if not shaded:
        return kSideColour
    return Scale(kSideColour, 1.0 - 0.25 * (y - 5.0) / 24.0)


def RenderFlat():
    """One sample per pixel centre: rows of colours or None, top row first."""
    return [[Sample(px + 0.5, py + 0.5, False) for px in range(kSize)]
            for py in range(kSize)]


def RenderShaded():
    """kSuper x kSuper samples per pixel; a pixel is opaque when most are."""
    rows = []
    for py in range(kSize):
        row = []
        for px in range(kSize):
            hits = []
            for sy in range(kSuper):
                for sx in range(kSuper):
                    c = Sample(px + (sx + 0.5) / kSuper, py + (sy + 0.5) / kSuper, True)
                    if c is not None:
                        hits.append(c)
            if 2 * len(hits) < kSuper * kSuper:
                row.append(None)
            else:
                row.append(tuple(round(sum(c[i] for c in hits) / len(hits))
                                 for i in range(3)))
        rows.append(row)
    return rows


def BuildPalette(pixels, entries):
    """Palette with black first (the colour under transparent pixels).

    Colours are rounded to fewer bits per channel until they fit."""
    for drop in range(0, 8):
        mask = 0xFF & ~((1 << drop) - 1)
        colours = sorted({tuple(c & mask for c in p)
                          for row in pixels for p in row if p is not None} - {(0, 0, 0)})
        if len(colours) + 1 <= entries:
            palette = [(0, 0, 0)] + colours
            palette += [(0, 0, 0)] * (entries - len(palette))
            index = {c: i for i, c in enumerate(palette) if i == 0 or c != (0, 0, 0)}
            return palette, mask, index
    raise ValueError("drawing has too many colours")


def EncodeImage(pixels, bits):
    """BITMAPINFOHEADER, palette, XOR bitmap and AND mask of one icon image."""
    entries = 1 << bits
    palette, mask, index = BuildPalette(pixels, entries)
    xor_stride = (kSize * bits + 31) // 32 * 4
    and_stride = (kSize + 31) // 32 * 4
    xor = bytearray()
    andmask = bytearray()
    for row in reversed(pixels):  # DIBs are stored bottom-up
        line = bytearray(xor_stride)
        bitsline = bytearray(and_stride)
        for x, p in enumerate(row):
            i = 0 if p is None else index[tuple(c & mask for c in p)]
            if bits == 8:
                line[x] = i
            else:
                line[x // 2] |= i << (4 if x % 2 == 0 else 0)
            if p is None:
                bitsline[x // 8] |= 0x80 >> (x % 8)
        xor += line
        andmask += bitsline
    header = struct.pack("<IiiHHIIiiII", 40, kSize, 2 * kSize, 1, bits, 0,
                         len(xor) + len(andmask), 0, 0, entries, 0)
    rgbquads = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + rgbquads + bytes(xor) + bytes(andmask)


def EncodeIco(images):
    """ICONDIR, one ICONDIRENTRY per (bits, image), then the images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for bits, data in images:
        colour_count = (1 << bits) if bits < 8 else 0
        out += struct.pack("<BBBBHHII", kSize, kSize, colour_count, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
        body += data
    return out + body


def RenderRgba(size):
    """Rows of (r, g, b, a) at `size` pixels: colour and coverage averaged
    over the samples of each pixel."""
    scale = kSize / size
    # Enough samples that a large icon's edges are smooth without making the
    # build wait on the largest size.
    samples = max(2, min(4, 128 // size))
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = []
            for sy in range(samples):
                for sx in range(samples):
                    c = Sample((px + (sx + 0.5) / samples) * scale,
                               (py + (sy + 0.5) / samples) * scale, True)
                    if c is not None:
                        hits.append(c)
            if not hits:
                row.append((0, 0, 0, 0))
            else:
                colour = tuple(round(sum(c[i] for c in hits) / len(hits))
                               for i in range(3))
                row.append(colour + (round(255 * len(hits) / samples ** 2),))
        rows.append(row)
    return rows


def EncodePng(rows):
    """An 8-bit RGBA PNG, each row unfiltered."""
    height = len(rows)
    width = len(rows[0])
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)

    def Chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + Chunk(b"IHDR", header) +
            Chunk(b"IDAT", zlib.compress(raw, 9)) + Chunk(b"IEND", b""))


def main(argv):
    if len(argv) == 4 and argv[1] == "--png":
        pathlib.Path(argv[3]).write_bytes(EncodePng(RenderRgba(int(argv[2]))))
        return 0
    root = pathlib.Path(__file__).resolve().parent.parent
    target = pathlib.Path(argv[1]) if len(argv) > 1 else root / "resources" / "vusk.ico"
    ico = EncodeIco([(4, EncodeImage(RenderFlat(), 4)),
                     (8, EncodeImage(RenderShaded(), 8))])
    target.write_bytes(ico)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
