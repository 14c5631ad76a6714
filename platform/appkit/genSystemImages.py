#!/usr/bin/env python3
"""Writes the system images as C++: one row a PNG file, its name the file's without ".png"."""
import os
import sys


def main(target, files):
    rows = []
    with open(target, "w", encoding="ascii") as out:
        out.write("// Generated from platform/appkit/resources at build time; do not edit.\n")
        out.write('#include "appKitSystemImages.h"\n\nnamespace {\n\n')
        for i, path in enumerate(sorted(files, key=os.path.basename)):
            with open(path, "rb") as f:
                data = f.read()
            out.write("const unsigned char kImage%d[] = {\n" % i)
            for at in range(0, len(data), 16):
                out.write("    " + ", ".join("0x%02x" % b for b in data[at:at + 16]) + ",\n")
            out.write("};\n\n")
            rows.append((os.path.basename(path)[:-len(".png")], i))
        out.write("}  // namespace\n\nconst AppKitSystemImage AppKitSystemImages[] = {\n")
        for name, i in rows:
            out.write('    {"%s", kImage%d, sizeof kImage%d},\n' % (name, i, i))
        out.write("};\n\nconst size_t AppKitSystemImageCount = %d;\n" % len(rows))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
