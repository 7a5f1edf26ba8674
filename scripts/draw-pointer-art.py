#!/usr/bin/env python3
"""Draws the pointer artwork of the displays into src/windows/display/art as 24-bit BMPs:
116 the mask (black where the pointer is), 201 the presenter's pointer (white), 115 everyone
else's (green), each with a black outline. The arrow is the outline of the presenter's pointer
windows. Run it again after changing the shape; the BMPs are committed."""
import os
import struct

WIDTH, HEIGHT = 17, 30
ARROW = [(0, 1), (0, 22), (5, 18), (11, 29), (14, 29), (9, 17), (16, 17), (0, 1)]


def inside(x, y):
    # even-odd rule at the pixel's centre
    px, py = x + 0.5, y + 0.5
    hit = False
    for (x0, y0), (x1, y1) in zip(ARROW, ARROW[1:]):
        if (y0 > py) != (y1 > py):
            cross = x0 + (py - y0) * (x1 - x0) / (y1 - y0)
            if px < cross:
                hit = not hit
    return hit


def shape():
    filled = [[inside(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]

    def edge(x, y):
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            nx, ny = x + dx, y + dy
            if not (0 <= nx < WIDTH and 0 <= ny < HEIGHT) or not filled[ny][nx]:
                return True
        return False

    return [[(0 if not filled[y][x] else 1 if edge(x, y) else 2) for x in range(WIDTH)] for y in range(HEIGHT)]


def bmp(rows):
    stride = (WIDTH * 3 + 3) & ~3
    pixels = b""
    for row in reversed(rows):  # bottom-up
        line = b"".join(struct.pack("<BBB", b, g, r) for (r, g, b) in row)
        pixels += line + b"\0" * (stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "windows", "display", "art")
    cells = shape()
    black, white = (0, 0, 0), (255, 255, 255)
    art = {
        "pointer_mask_116.bmp": {0: white, 1: black, 2: black},
        "pointer_presenter_201.bmp": {0: black, 1: black, 2: white},
        "pointer_participant_115.bmp": {0: black, 1: black, 2: (32, 208, 32)},
    }
    for name, colours in art.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bmp([[colours[c] for c in row] for row in cells]))


if __name__ == "__main__":
    main()
