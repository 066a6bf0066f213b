#!/usr/bin/env python3
"""Draws the stock pictures of the bitmap editor's strip into imgs/.

Every picture is drawn here from plain shapes (circles, rings, rounded
rectangles, polygons and thick strokes, letters included) with smooth edges
and an alpha channel, and written as an 8-bit RGBA PNG. Only the standard
library is used, so the pictures can be made again anywhere:

    python3 resources/make_stock_pictures.py

The output is the same on every run.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "imgs")


# --------------------------------------------------------------------------
# Coverage masks: one float per pixel, 0 (outside) .. 1 (inside). Shapes are
# distance functions; the edge is smoothed over one pixel.

class Mask:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.v = [0.0] * (w * h)

    def _span(self, x0, y0, x1, y1):
        return (max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1),
                min(self.w, int(math.ceil(x1)) + 2), min(self.h, int(math.ceil(y1)) + 2))

    def shape(self, dist, box):
        """Adds the shape whose signed distance (negative inside) is dist(x, y)."""
        bx0, by0, bx1, by1 = self._span(*box)
        v, w = self.v, self.w
        for y in range(by0, by1):
            py = y + 0.5
            row = y * w
            for x in range(bx0, bx1):
                c = 0.5 - dist(x + 0.5, py)
                if c > 0:
                    if c > 1:
                        c = 1.0
                    i = row + x
                    if c > v[i]:
                        v[i] = c

    def capsule(self, ax, ay, bx, by, r):
        dx, dy = bx - ax, by - ay
        ll = dx * dx + dy * dy

        def dist(px, py):
            t = 0.0 if ll == 0 else ((px - ax) * dx + (py - ay) * dy) / ll
            t = 0.0 if t < 0 else (1.0 if t > 1 else t)
            qx, qy = ax + dx * t - px, ay + dy * t - py
            return math.sqrt(qx * qx + qy * qy) - r

        self.shape(dist, (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r))

    def polyline(self, pts, r):
        for (ax, ay), (bx, by) in zip(pts, pts[1:]):
            self.capsule(ax, ay, bx, by, r)

    def circle(self, cx, cy, r):
        self.shape(lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))

    def ring(self, cx, cy, r, width):
        half = width / 2.0
        self.shape(lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - half,
                   (cx - r - half, cy - r - half, cx + r + half, cy + r + half))

    def rounded_rect(self, cx, cy, hw, hh, radius, angle=0.0, stroke=None):
        """A rectangle centred at (cx, cy), half sizes hw x hh, turned by angle
        degrees; filled, or only its outline stroke wide."""
        ca, sa = math.cos(math.radians(angle)), math.sin(math.radians(angle))

        def dist(x, y):
            dx, dy = x - cx, y - cy
            lx, ly = dx * ca + dy * sa, -dx * sa + dy * ca
            qx, qy = abs(lx) - hw + radius, abs(ly) - hh + radius
            d = math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius
            return abs(d) - stroke / 2.0 if stroke else d

        ext = math.hypot(hw, hh) + (stroke or 0)
        self.shape(dist, (cx - ext, cy - ext, cx + ext, cy + ext))

    def polygon(self, pts):
        n = len(pts)
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]

        def dist(x, y):
            best = float("inf")
            inside = False
            for i in range(n):
                ax, ay = pts[i]
                bx, by = pts[(i + 1) % n]
                dx, dy = bx - ax, by - ay
                ll = dx * dx + dy * dy
                t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
                d = math.hypot(ax + dx * t - x, ay + dy * t - y)
                if d < best:
                    best = d
                if (ay > y) != (by > y) and x < ax + (y - ay) * dx / dy:
                    inside = not inside
            return -best if inside else best

        self.shape(dist, (min(xs), min(ys), max(xs), max(ys)))

    def cut(self, other):
        """Removes other from this mask."""
        self.v = [a * (1.0 - b) for a, b in zip(self.v, other.v)]


# --------------------------------------------------------------------------
# Pictures: straight RGBA floats, composited source-over.

class Picture:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [(0.0, 0.0, 0.0, 0.0)] * (w * h)  # premultiplied

    def mask(self):
        return Mask(self.w, self.h)

    def paint(self, mask, color, opacity=1.0):
        """color: (r, g, b) in 0..255, or a function (x, y) -> (r, g, b)."""
        w = self.w
        for i, c in enumerate(mask.v):
            if c <= 0:
                continue
            if callable(color):
                r, g, b = color(i % w + 0.5, i // w + 0.5)
            else:
                r, g, b = color
            a = c * opacity
            pr, pg, pb, pa = self.px[i]
            k = 1.0 - a
            self.px[i] = (r / 255.0 * a + pr * k, g / 255.0 * a + pg * k, b / 255.0 * a + pb * k, a + pa * k)

    def save(self, name):
        rows = []
        for y in range(self.h):
            row = bytearray([0])
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a <= 0:
                    row += b"\0\0\0\0"
                    continue
                row += bytes([min(255, int(round(r / a * 255))), min(255, int(round(g / a * 255))),
                              min(255, int(round(b / a * 255))), min(255, int(round(a * 255)))])
            rows.append(bytes(row))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
        png += chunk(b"IEND", b"")
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png)
        print("wrote", name, "%dx%d" % (self.w, self.h))


# --------------------------------------------------------------------------
# A stroke font of capitals, on a grid 4 wide and 6 high (y down). Each letter
# is a list of polylines; curves are given as arcs and turned into points.

def arc(cx, cy, rx, ry, a0, a1, steps=14):
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


LETTERS = {
    "A": [[(0, 6), (2, 0), (4, 6)], [(0.7, 4), (3.3, 4)]],
    "E": [[(4, 0), (0, 0), (0, 6), (4, 6)], [(0, 3), (3, 3)]],
    "F": [[(4, 0), (0, 0), (0, 6)], [(0, 3), (3, 3)]],
    "L": [[(0, 0), (0, 6), (4, 6)]],
    "M": [[(0, 6), (0, 0), (2, 3.6), (4, 0), (4, 6)]],
    "O": [arc(2, 3, 2, 3, 0, 360, 32)],
    "P": [[(0, 6), (0, 0), (2.4, 0)] + arc(2.4, 1.6, 1.6, 1.6, -90, 90) + [(0, 3.2)]],
    "R": [[(0, 6), (0, 0), (2.4, 0)] + arc(2.4, 1.6, 1.6, 1.6, -90, 90) + [(0, 3.2)], [(2, 3.2), (4, 6)]],
    "S": [arc(2, 1.5, 1.9, 1.5, -20, -270, 16) + arc(2, 4.5, 1.9, 1.5, -90, 160, 16)],
}


def text_strokes(text, x, y, height, spacing=1.3):
    """The polylines of text with its top-left at (x, y), letters height high."""
    k = height / 6.0
    out = []
    for ch in text:
        for line in LETTERS[ch]:
            out.append([(x + px * k, y + py * k) for px, py in line])
        x += (4 + spacing) * k
    return out


def text_width(text, height, spacing=1.3):
    k = height / 6.0
    return (len(text) * (4 + spacing) - spacing) * k


def turn(points, cx, cy, angle):
    ca, sa = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    return [(cx + (px - cx) * ca - (py - cy) * sa, cy + (px - cx) * sa + (py - cy) * ca) for px, py in points]


# --------------------------------------------------------------------------
# The pictures.

WHITE = (255, 255, 255)
INK = (24, 26, 30)


def copyright_badge(size):
    p = Picture(size, size)
    c = size / 2.0
    disc = p.mask()
    disc.circle(c, c, size * 0.47)
    p.paint(disc, INK, 0.55)
    rim = p.mask()
    rim.ring(c, c, size * 0.40, size * 0.055)
    sign = p.mask()
    sign.polyline(arc(c, c, size * 0.19, size * 0.19, 45, 315, 40), size * 0.035)
    rim.v = [max(a, b) for a, b in zip(rim.v, sign.v)]
    p.paint(rim, WHITE, 0.95)
    p.save("copyright-badge-%d.png" % size)


def round_seal(size):
    p = Picture(size, size)
    c = size / 2.0
    # A serrated edge: a polygon of 36 teeth.
    teeth = []
    for i in range(72):
        r = size * (0.48 if i % 2 == 0 else 0.44)
        a = math.radians(i * 5)
        teeth.append((c + r * math.cos(a), c + r * math.sin(a)))
    edge = p.mask()
    edge.polygon(teeth)
    red = lambda x, y: (int(170 + 40 * (1 - y / size)), 28, 34)
    p.paint(edge, red, 0.92)
    rings = p.mask()
    rings.ring(c, c, size * 0.385, size * 0.018)
    rings.ring(c, c, size * 0.30, size * 0.010)
    # Dots around the band between the rings and a five-pointed star inside.
    for i in range(24):
        a = math.radians(i * 15 + 7.5)
        rings.circle(c + size * 0.343 * math.cos(a), c + size * 0.343 * math.sin(a), size * 0.012)
    star = []
    for i in range(10):
        r = size * (0.20 if i % 2 == 0 else 0.082)
        a = math.radians(-90 + i * 36)
        star.append((c + r * math.cos(a), c + r * math.sin(a)))
    rings.polygon(star)
    p.paint(rings, (255, 240, 225), 0.95)
    p.save("round-seal-%d.png" % size)


def signature(w, h):
    p = Picture(w, h)
    # A flowing hand-written line: loops of changing height along a slightly
    # rising baseline (a looped cycloid), then a quick underline.
    pts = []
    steps = 600
    loops = 6
    for i in range(steps + 1):
        t = i / steps
        k = t * math.pi * 2 * loops
        tall = 0.55 + 0.45 * math.sin(t * math.pi * 2.3 + 0.8) ** 2
        x = w * (0.08 + 0.80 * t) + w * 0.034 * math.sin(k)
        y = h * (0.52 - 0.10 * t) - h * 0.36 * tall * (0.5 - 0.5 * math.cos(k)) + h * 0.05 * math.sin(k * 0.5)
        x += (h * 0.52 - y) * 0.35  # a right-leaning hand
        pts.append((x, y))
    ink = p.mask()
    # The pen presses harder in the middle of the stroke.
    for i in range(len(pts) - 1):
        t = i / steps
        r = h * (0.012 + 0.016 * math.sin(math.pi * t))
        ink.capsule(pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1], r)
    under = [(w * (0.12 + 0.78 * t), h * (0.80 - 0.05 * t + 0.03 * math.sin(t * 5))) for t in
             [i / 60 for i in range(61)]]
    for i in range(len(under) - 1):
        t = i / 60
        ink.capsule(under[i][0], under[i][1], under[i + 1][0], under[i + 1][1], h * (0.02 * (1 - t) + 0.004))
    p.paint(ink, (250, 250, 252), 0.9)
    p.save("signature-%dx%d.png" % (w, h))


def camera_logo(size):
    p = Picture(size, size)
    s = size / 100.0
    body = p.mask()
    body.rounded_rect(50 * s, 56 * s, 42 * s, 28 * s, 9 * s)
    body.rounded_rect(34 * s, 26 * s, 12 * s, 6 * s, 3 * s)  # the viewfinder hump
    holes = p.mask()
    holes.circle(50 * s, 57 * s, 21 * s)
    holes.rounded_rect(78 * s, 38 * s, 6 * s, 3.5 * s, 2 * s)  # the flash window
    body.cut(holes)
    p.paint(body, lambda x, y: (int(60 - 30 * y / size), int(64 - 30 * y / size), int(72 - 30 * y / size)), 0.9)
    lens = p.mask()
    lens.ring(50 * s, 57 * s, 16 * s, 4 * s)
    lens.circle(50 * s, 57 * s, 7 * s)
    p.paint(lens, (60, 64, 72), 0.9)
    shine = p.mask()
    shine.circle(45 * s, 52 * s, 2.6 * s)
    p.paint(shine, WHITE, 0.85)
    p.save("camera-logo-%d.png" % size)


def frame_corner(size):
    p = Picture(size, size)
    s = size / 100.0
    lines = p.mask()
    # Two nested L shapes along the top and left edges, with scroll ends.
    lines.polyline([(6 * s, 94 * s), (6 * s, 6 * s), (94 * s, 6 * s)], 2.2 * s)
    lines.polyline([(14 * s, 70 * s), (14 * s, 14 * s), (70 * s, 14 * s)], 1.1 * s)
    lines.polyline(arc(70 * s, 20 * s, 6 * s, 6 * s, -90, 200, 20), 1.1 * s)
    lines.polyline(arc(20 * s, 70 * s, 6 * s, 6 * s, -180, 110, 20), 1.1 * s)
    lines.polygon([(24 * s, 14 * s), (34 * s, 24 * s), (24 * s, 34 * s), (14 * s, 24 * s)])
    lines.circle(94 * s, 6 * s, 3 * s)
    lines.circle(6 * s, 94 * s, 3 * s)
    p.paint(lines, (236, 214, 160), 0.95)
    p.save("frame-corner-%d.png" % size)


def stamp(word, w, h, color):
    p = Picture(w, h)
    cx, cy = w / 2.0, h / 2.0
    angle = -8.0
    border = p.mask()
    border.rounded_rect(cx, cy, w * 0.42, h * 0.34, h * 0.08, angle, stroke=h * 0.05)
    border.rounded_rect(cx, cy, w * 0.39, h * 0.27, h * 0.05, angle, stroke=h * 0.018)
    letters = p.mask()
    height = h * 0.30
    tw = text_width(word, height)
    for line in text_strokes(word, cx - tw / 2, cy - height / 2, height):
        letters.polyline(turn(line, cx, cy, angle), h * 0.032)
    border.v = [max(a, b) for a, b in zip(border.v, letters.v)]
    p.paint(border, color, 0.85)
    p.save("stamp-%s-%dx%d.png" % (word.lower(), w, h))


def main():
    os.makedirs(OUT, exist_ok=True)
    copyright_badge(128)
    copyright_badge(256)
    round_seal(160)
    round_seal(320)
    signature(480, 160)
    camera_logo(128)
    camera_logo(256)
    frame_corner(128)
    frame_corner(256)
    stamp("SAMPLE", 400, 160, (200, 30, 36))
    stamp("SAMPLE", 200, 80, (200, 30, 36))
    stamp("PROOF", 360, 150, (30, 60, 170))


if __name__ == "__main__":
    main()
