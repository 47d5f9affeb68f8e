"""Prints the fraction of a PNG's pixels that differ from its corner pixel
(the background): a blank render gives 0, spheres too large to be seen one
by one fill the frame. Reads 8-bit RGB/RGBA, non-interlaced, as Blender
writes them, with nothing but the standard library."""

import struct
import sys
import zlib


def rows(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlacing is read")
    step = 3 if colour == 2 else 4
    raw, stride, previous = zlib.decompress(idat), width * step, bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        yield [tuple(line[x * step:x * step + 3]) for x in range(width)]


def main(path):
    image = list(rows(path))
    background = image[0][0]
    pixels = [p for row in image for p in row]
    differ = sum(1 for p in pixels if max(abs(p[i] - background[i]) for i in range(3)) > 24)
    print(f"{differ / len(pixels):.4f}")


if __name__ == "__main__":
    main(sys.argv[1])
