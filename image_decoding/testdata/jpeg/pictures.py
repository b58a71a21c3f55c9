#!/usr/bin/python3
"""Writes the source pictures the encoders of make-files.sh are given, as PPM or PGM.

Usage: pictures.py KIND WIDTH HEIGHT OUT, KIND one of photo (gradients, edges and a little
noise, in colour), grey-gradient, flat-grey. The same bytes every time.
"""
import sys


def main():
    kind, w, h, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    colour = kind == "photo"
    rows = []
    noise = 12345
    for y in range(h):
        row = bytearray()
        for x in range(w):
            if kind == "flat-grey":
                row.append(90)
            elif kind == "grey-gradient":
                row.append(y * 255 // max(1, h - 1))
            else:
                edge = ((x // 37 + y // 23) % 2) * 60
                for c in range(3):
                    noise = (noise * 1664525 + 1013904223) & 0xFFFFFFFF
                    row.append((x * 255 // w + y * 128 // h + edge + c * 40 + (noise >> 29)) & 255)
        rows.append(bytes(row))
    with open(out, "wb") as f:
        f.write(b"P6\n" if colour else b"P5\n")
        f.write(b"%d %d\n255\n" % (w, h))
        for row in rows:
            f.write(row)


main()
