#!/usr/bin/env python3
"""Draws the mask pictures of resources/masks/ (Python 3, standard library only).

A mask is a grey picture laid over the photo in the Mask style's colour:
black gives the colour at full strength, white leaves the photo clear, and the
greys in between blend. Every mask comes in a landscape and a portrait form.
The drawing is deterministic, so running the script again gives the same
files:

    python3 resources/make_masks.py
"""
import math
import os
import random
import struct
import zlib

LONG, SHORT = 1500, 1000
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "masks")


def write_png(path, width, height, rows):
    """Writes 8-bit grey rows (bytes objects) as a PNG file."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    previous = bytes(width)
    for row in rows:
        # The "up" filter: each byte minus the byte above it.
        raw.append(2)
        raw.extend((row[i] - previous[i]) & 0xFF for i in range(width))
        previous = row
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def smoothstep(e0, e1, x):
    t = clamp01((x - e0) / (e1 - e0))
    return t * t * (3 - 2 * t)


def grey(clear):
    """0 (colour) .. 1 (clear) as a byte."""
    return int(round(255 * clamp01(clear)))


def render(width, height, clear_at):
    """Rows of bytes; clear_at(x, y) gives 0..1 at the pixel centre."""
    rows = []
    for y in range(height):
        py = y + 0.5
        rows.append(bytes(grey(clear_at(x + 0.5, py)) for x in range(width)))
    return rows


def rounded_rect_distance(x, y, left, top, right, bottom, radius):
    """Signed distance to a rounded rectangle, negative inside."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2 - radius, (bottom - top) / 2 - radius
    qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def soft_vignette(width, height):
    """Clear in the middle, darkening smoothly towards the corners."""
    cx, cy = width / 2, height / 2

    def clear_at(x, y):
        d = math.hypot((x - cx) / cx, (y - cy) / cy)
        return 1 - smoothstep(0.55, 1.35, d)
    return render(width, height, clear_at)


def strong_vignette(width, height):
    """A tighter oval, fully coloured at the edges."""
    cx, cy = width / 2, height / 2

    def clear_at(x, y):
        d = math.hypot((x - cx) / cx, (y - cy) / cy)
        return 1 - smoothstep(0.6, 1.0, d)
    return render(width, height, clear_at)


def rounded_frame(width, height):
    """A plain border with rounded inner corners and a crisp edge."""
    border = 0.06 * min(width, height)
    radius = 0.08 * min(width, height)

    def clear_at(x, y):
        d = rounded_rect_distance(x, y, border, border, width - border, height - border, radius)
        return clamp01(0.5 - d)  # about one pixel of blend
    return render(width, height, clear_at)


class EdgeNoise:
    """Smooth random offsets along an edge: a few octaves of value noise."""

    def __init__(self, seed, length):
        rnd = random.Random(seed)
        self.octaves = []
        for step, amplitude in ((90.0, 14.0), (23.0, 6.0), (6.0, 2.5), (2.0, 1.2)):
            count = int(length / step) + 3
            self.octaves.append((step, amplitude, [rnd.uniform(-1, 1) for _ in range(count)]))

    def __call__(self, t):
        v = 0.0
        for step, amplitude, values in self.octaves:
            f = t / step
            i = int(f)
            frac = f - i
            frac = frac * frac * (3 - 2 * frac)
            v += amplitude * (values[i] * (1 - frac) + values[i + 1] * frac)
        return v


def torn_frame(width, height, seed):
    """A border whose inner edge looks torn out of paper."""
    border = 0.075 * min(width, height)
    top, bottom = EdgeNoise(seed, width), EdgeNoise(seed + 1, width)
    left, right = EdgeNoise(seed + 2, height), EdgeNoise(seed + 3, height)
    top_row = [border + top(x + 0.5) for x in range(width)]
    bottom_row = [height - border - bottom(x + 0.5) for x in range(width)]
    left_col = [border + left(y + 0.5) for y in range(height)]
    right_col = [width - border - right(y + 0.5) for y in range(height)]

    rows = []
    for y in range(height):
        py = y + 0.5
        lc, rc = left_col[y], right_col[y]
        row = bytearray(width)
        for x in range(width):
            px = x + 0.5
            inside = min(py - top_row[x], bottom_row[x] - py, px - lc, rc - px)
            row[x] = grey(0.5 + inside)
        rows.append(bytes(row))
    return rows


def film_strip(width, height):
    """A strip of film: dark bands along the long sides with sprocket holes."""
    landscape = width >= height
    long_side, short_side = (width, height) if landscape else (height, width)
    band = 0.13 * short_side
    side = 0.02 * short_side
    hole_w, hole_h = 0.045 * short_side, 0.06 * short_side
    pitch = 0.095 * short_side
    count = int(long_side / pitch)
    offset = (long_side - count * pitch) / 2 + pitch / 2
    frame_radius = 0.02 * short_side

    def clear_at(x, y):
        u, v = (x, y) if landscape else (y, x)  # u along the strip, v across it
        # The picture window between the bands.
        d = rounded_rect_distance(u, v, side, band, long_side - side, short_side - band, frame_radius)
        if d < 0.5:
            return clamp01(0.5 - d)
        # Sprocket holes in the middle of each band.
        k = int((u - offset + pitch / 2) // pitch)
        hu = offset + k * pitch
        for hv in (band / 2, short_side - band / 2):
            h = rounded_rect_distance(u, v, hu - hole_w / 2, hv - hole_h / 2, hu + hole_w / 2, hv + hole_h / 2,
                                      hole_w * 0.25)
            if h < 0.5:
                return 0.85 * clamp01(0.5 - h)
        return 0.0
    return render(width, height, clear_at)


def circle_spot(width, height):
    """A round spot of the photo in the middle, the rest coloured."""
    cx, cy = width / 2, height / 2
    radius = 0.42 * min(width, height)
    feather = 0.06 * min(width, height)

    def clear_at(x, y):
        d = math.hypot(x - cx, y - cy)
        return 1 - smoothstep(radius - feather, radius + feather, d)
    return render(width, height, clear_at)


MASKS = [
    ("01-soft-vignette", soft_vignette),
    ("02-strong-vignette", strong_vignette),
    ("03-rounded-frame", rounded_frame),
    ("04-torn-frame", lambda w, h: torn_frame(w, h, 1913)),
    ("05-film-strip", film_strip),
    ("06-circle-spot", circle_spot),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, draw in MASKS:
        for aspect, (w, h) in (("landscape", (LONG, SHORT)), ("portrait", (SHORT, LONG))):
            path = os.path.join(OUT, "%s-%s.png" % (name, aspect))
            write_png(path, w, h, draw(w, h))
            print(path)


if __name__ == "__main__":
    main()
