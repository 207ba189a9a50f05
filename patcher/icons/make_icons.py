#!/usr/bin/env python3
"""Draws the launcher's icons: a folder with an arrow that points into it, in the 16 standard
colours. Writes program.ico (32x32 and 16x16) and small.ico (16x16) beside this script."""
import os
import struct

# The 16 standard colours, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_YELLOW, YELLOW, GREEN, DARK_GREEN = 0, 3, 11, 10, 2
CLEAR = None


def draw(size):
    """Rows from the top; each pixel a palette index or CLEAR."""
    s = size / 32.0
    px = [[CLEAR] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), max(int(y1 * s), int(y0 * s) + 1)):
            for x in range(int(x0 * s), max(int(x1 * s), int(x0 * s) + 1)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    # The folder: a tab, then the body with a dark outline.
    rect(2, 10, 13, 14, BLACK)
    rect(3, 11, 12, 14, DARK_YELLOW)
    rect(2, 13, 30, 30, BLACK)
    rect(3, 14, 29, 29, YELLOW)
    rect(3, 14, 29, 16, DARK_YELLOW)
    # The arrow: a shaft from the top and a head that points down into the folder.
    rect(14, 1, 19, 17, BLACK)
    rect(15, 2, 18, 17, GREEN)
    for i in range(6):
        rect(9 + i, 16 + i, 24 - i, 17 + i, DARK_GREEN if i == 0 else GREEN)
    rect(15, 21, 18, 22, DARK_GREEN)
    return px


def image(size):
    px = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor_rows, and_rows = [], []
    for row in reversed(px):  # bottom-up
        nibbles = [0 if p is CLEAR else p for p in row]
        data = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        xor_rows.append(data + b"\0" * (-len(data) % 4))
        bits = 0
        mask = bytearray()
        for i, p in enumerate(row):
            bits = (bits << 1) | (1 if p is CLEAR else 0)
            if i % 8 == 7:
                mask.append(bits)
                bits = 0
        and_rows.append(bytes(mask) + b"\0" * (-len(mask) % 4))
    return header + palette + b"".join(xor_rows) + b"".join(and_rows)


def icon(sizes):
    images = [image(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "program.ico"), "wb") as f:
        f.write(icon([32, 16]))
    with open(os.path.join(here, "small.ico"), "wb") as f:
        f.write(icon([16]))
