#!/usr/bin/env python3
"""Generates tavrino.ico, the icon shared by the three programs.

A teal rounded badge with a light ring and an amber play triangle, drawn
with signed distance functions so every size is anti-aliased the same way.
16 to 128 px are stored as 32-bit DIBs with AND masks, 256 px as PNG (the
form Windows expects for that size). Standard library only; the output is
the same on every run.

Usage: make_icon.py [output.ico]   (default: tavrino.ico beside this script)
"""

import math
import os
import struct
import sys
import zlib

DIB_SIZES = (16, 32, 48, 64, 128)
PNG_SIZES = (256,)

# Straight (non-premultiplied) RGB.
BADGE = (0x1B, 0x5E, 0x75)
BADGE_EDGE = (0x12, 0x45, 0x57)
RING = (0xF4, 0xF1, 0xE8)
MARK = (0xF2, 0xA5, 0x41)


def rounded_box(px, py, cx, cy, half, radius):
    qx = abs(px - cx) - half + radius
    qy = abs(py - cy) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def ring(px, py, cx, cy, radius, width):
    return abs(math.hypot(px - cx, py - cy) - radius) - width / 2


def triangle(px, py, pts):
    # Exact distance to a convex polygon, negative inside.
    best = float("inf")
    inside = True
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        wx, wy = px - ax, py - ay
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        best = min(best, math.hypot(wx - ex * t, wy - ey * t))
        if ex * wy - ey * wx < 0:  # points are clockwise in y-down space
            inside = False
    return -best if inside else best


def coverage(d):
    # One pixel wide ramp centred on the edge.
    return max(0.0, min(1.0, 0.5 - d))


def render(size):
    """Returns rows of straight RGBA tuples, top row first."""
    s = float(size)
    c = s / 2
    half = s * 0.46
    radius = s * 0.2
    edge = max(1.0, s * 0.025)
    # Keep strokes readable at 16 px.
    ring_r = s * 0.29
    ring_w = max(1.6, s * 0.07)
    tri_r = s * 0.17
    tri_cx = c + tri_r * 0.12
    tri = [
        (tri_cx + tri_r, c),
        (tri_cx - tri_r * 0.5, c + tri_r * math.sqrt(3) / 2),
        (tri_cx - tri_r * 0.5, c - tri_r * math.sqrt(3) / 2),
    ]
    rows = []
    for y in range(size):
        row = []
        py = y + 0.5
        for x in range(size):
            px = x + 0.5
            d_box = rounded_box(px, py, c, c, half, radius)
            # Premultiplied accumulation, painted back to front.
            r = g = b = a = 0.0
            for colour, cov in (
                (BADGE_EDGE, coverage(d_box)),
                (BADGE, coverage(d_box + edge)),
                (RING, coverage(ring(px, py, c, c, ring_r, ring_w))),
                (MARK, coverage(triangle(px, py, tri))),
            ):
                if cov <= 0.0:
                    continue
                r = colour[0] * cov + r * (1 - cov)
                g = colour[1] * cov + g * (1 - cov)
                b = colour[2] * cov + b * (1 - cov)
                a = cov + a * (1 - cov)
            if a <= 0.0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(a * 255)))
        rows.append(row)
    return rows


def dib(rows):
    size = len(rows)
    xor = bytearray()
    for row in reversed(rows):  # bottom-up
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:  # transparent for renderers that ignore alpha
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack(
        "<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0
    )
    return header + bytes(xor) + bytes(mask)


def png(rows):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for px in row:
            raw += bytes(px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", ihdr)
        + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + chunk(b"IEND", b"")
    )


def ico(images):
    """images: list of (size, payload)."""
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "tavrino.ico")
    images = [(n, dib(render(n))) for n in DIB_SIZES]
    images += [(n, png(render(n))) for n in PNG_SIZES]
    with open(target, "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
