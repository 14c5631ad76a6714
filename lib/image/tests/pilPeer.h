// The image peer of the image tests: Debian's python3 with PIL writes and decodes PNG and
// BMP files. Written into a test folder and run with /usr/bin/python3.
#pragma once

static const char PIL_PEER_SCRIPT[] = R"PY(#!/usr/bin/python3
"""Image peer for the image tests.

  pilPeer.py write KIND W H PATH   writes a PNG of the test pattern (KIND: palette, palette4,
                                   rgb, rgba, grey, rgb16, interlaced)
  pilPeer.py dump PATH             prints "W H" and then each pixel as RRGGBBAA hex, one row a line
"""
import struct
import sys
import zlib

from PIL import Image


def pattern(x, y):
    return ((x * 40 + y * 3) % 256, (y * 50 + x) % 256, (x * y * 7) % 256, (x + y * 16) % 256)


def palette_image(w, h, colours):
    img = Image.new("P", (w, h))
    pal = []
    for i in range(colours):
        pal += [(i * 37) % 256, (i * 91) % 256, (255 - i * 13) % 256]
    img.putpalette(pal)
    img.putdata([(x + y * w) % colours for y in range(h) for x in range(w)])
    return img


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_raw(w, h, depth, interlace, pixel, path):
    """An RGB PNG written by hand: 16-bit channels, or Adam7 interlacing, which PIL cannot."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)] if interlace else [(0, 0, 1, 1)]
    raw = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, h, dy):
            row = b"".join(pixel(x, y) for x in range(x0, w, dx))
            if row:
                raw += b"\0" + row
    ihdr = struct.pack(">IIBBBBB", w, h, depth, 2, 0, 0, 1 if interlace else 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw))
    with open(path, "wb") as f:
        f.write(png + chunk(b"IEND", b""))


def rgb16(x, y):
    r, g, b, _ = pattern(x, y)
    return struct.pack(">HHH", r * 257, g * 257 + 1, b * 257)


def rgb8(x, y):
    return bytes(pattern(x, y)[:3])


def write(kind, w, h, path):
    if kind == "rgb16":
        return write_raw(w, h, 16, False, rgb16, path)
    if kind == "interlaced":
        return write_raw(w, h, 8, True, rgb8, path)
    if kind == "palette":
        return palette_image(w, h, 200).save(path)
    if kind == "palette4":
        return palette_image(w, h, 16).save(path, bits=4)
    mode = {"rgb": "RGB", "rgba": "RGBA", "grey": "L"}[kind]
    img = Image.new("RGBA", (w, h))
    img.putdata([pattern(x, y) for y in range(h) for x in range(w)])
    img.convert(mode).save(path)


def dump(path):
    img = Image.open(path)
    img.load()
    rgba = img.convert("RGBA")
    w, h = rgba.size
    print(w, h)
    px = rgba.load()
    for y in range(h):
        print(" ".join("%02x%02x%02x%02x" % px[x, y] for x in range(w)))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    else:
        dump(sys.argv[2])
)PY";
