#!/usr/bin/python3
"""Contrast of what a screenshot shows, by its pixels (WCAG 2 ratios).

Usage: contrast.py SCREENSHOT.ppm SCALE < CHECKS
Each line of CHECKS, in window coordinates at scale 1:
  text NAME X Y W H MIN             the rectangle's strongest pixel against its most common one
                                    (the text's darkest or lightest pixel against its background)
  apart NAME X Y W H X2 Y2 W2 H2 MIN  the most common colours of two rectangles against each other
Prints one line a check; exits 1 if any ratio is under its MIN.
"""
import sys
from collections import Counter


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:]


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def ratio(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    scale = int(sys.argv[2])

    def region(x, y, w, h):
        x, y, w, h = (int(v) * scale for v in (x, y, w, h))
        if x + w > width or y + h > height:
            sys.exit(f"rectangle {x},{y} {w}x{h} is outside the {width}x{height} screenshot")
        for row in range(y, y + h):
            start = (row * width + x) * 3
            line = pixels[start:start + w * 3]
            for i in range(0, len(line), 3):
                yield tuple(line[i:i + 3])

    def background(*rect):
        return Counter(region(*rect)).most_common(1)[0][0]

    low = []
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        kind, name = words[0], words[1]
        if kind == "text":
            rect, minimum = words[2:6], float(words[6])
            behind = background(*rect)
            value = max(ratio(p, behind) for p in set(region(*rect)))
        elif kind == "apart":
            first, second, minimum = words[2:6], words[6:10], float(words[10])
            value = ratio(background(*first), background(*second))
        else:
            sys.exit(f"unknown check {kind}")
        verdict = "ok" if value >= minimum else "LOW"
        print(f"  {name:<22} {value:5.2f}:1  (at least {minimum:g})  {verdict}")
        if value < minimum:
            low.append(name)
    if low:
        print(f"FAIL: too little contrast: {' '.join(low)}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
