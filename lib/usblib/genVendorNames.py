#!/usr/bin/env python3
"""Writes the USB vendor-name table as C++ from a usb.ids list: rows ordered by name."""
import re
import sys


def c_string(text):
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7f:
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def main(source, target):
    rows = {}
    vendor_line = re.compile(r"^([0-9a-fA-F]{4})  (.+)$")
    with open(source, encoding="utf-8", errors="replace") as ids:
        for line in ids:
            match = vendor_line.match(line.rstrip("\n"))
            if match:
                rows.setdefault(int(match.group(1), 16), match.group(2).strip())
    ordered = sorted(rows.items(), key=lambda row: (row[1].lower(), row[0]))
    with open(target, "w", encoding="ascii") as out:
        out.write("// Generated from usb.ids at build time; do not edit.\n")
        out.write('#include "usbVendorNames.h"\n\n')
        out.write("const UsbVendorName UsbVendorNames[] = {\n")
        for vid, name in ordered:
            out.write("    {0x%04x, %s},\n" % (vid, c_string(name)))
        out.write("};\n\n")
        out.write("const size_t UsbVendorNamesCount = sizeof UsbVendorNames / sizeof UsbVendorNames[0];\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
