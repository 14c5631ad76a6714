// The XDR peer of the record tests: Debian's python3 with its xdrlib packs the test records
// and unpacks ours. Written into a test folder and run with /usr/bin/python3.
#pragma once

static const char XDR_PEER_SCRIPT[] = R"PY(
"""XDR peer for the record tests.

  xdrPeer.py pack NAME        prints the hex of the record NAME
  xdrPeer.py unpack NAME HEX  unpacks HEX as the record NAME; prints "ok" when it holds the
                              record's values and nothing more, else what it found
"""
import sys
import warnings

warnings.simplefilter("ignore")
import xdrlib  # noqa: E402

T0 = 132_537_600_000_000_000  # 2021-01-01 in 100 ns units since 1601

RECORDS = {
    "files": ("files", (0x1_0000_0003, [
        (0x55, 2, 0, T0, T0 + 1, T0 + 2, T0 + 3, 0o755, 0x10, b"dir", b""),
        (0x54, 2, 5, T0, 0, T0 + 20, 0, 0o644, 0, b"dir\0a.txt", b"hello"),
    ])),
    "files-empty": ("files", None),
    "app": ("app", ("Editor", "C:\\Program Files\\ed.exe", "extra text")),
    "menu": ("menu", ("Start", [
        (0, ("Editor", "ed.exe", "")),
        (1, ("Tools", [(2, None), (0, ("Calc", "calc.exe", "x"))])),
        (3, None),
    ])),
    "icons": ("icons", [(16, 16, 1, b"\x01\x02\x03"), (32, 32, -2, b"")]),
}


def pack_app(p, a):
    for s in a:
        p.pack_string(s.encode())


def pack_folder(p, f):
    p.pack_string(f[0].encode())
    p.pack_uint(len(f[1]))
    for kind, data in f[1]:
        p.pack_int(kind)
        if kind == 0:
            pack_app(p, data)
        elif kind == 1:
            pack_folder(p, data)


def pack_file(p, i):
    p.pack_uhyper(i[0])
    p.pack_uint(i[1])
    for v in i[2:9]:
        p.pack_uhyper(v)
    p.pack_opaque(i[9])
    p.pack_opaque(i[10])


def pack_icon(p, i):
    p.pack_uint(i[0])
    p.pack_uint(i[1])
    p.pack_int(i[2])
    p.pack_opaque(i[3])


def pack_body(p, kind, v):
    if kind == "files":
        p.pack_uhyper(v[0])
        p.pack_array(v[1], lambda i: pack_file(p, i))
    elif kind == "app":
        pack_app(p, v)
    elif kind == "menu":
        pack_folder(p, v)
    else:
        p.pack_array(v, lambda i: pack_icon(p, i))


def unpack_app(u):
    return tuple(u.unpack_string().decode() for _ in range(3))


def unpack_folder(u):
    name = u.unpack_string().decode()
    items = []
    for _ in range(u.unpack_uint()):
        kind = u.unpack_int()
        data = unpack_app(u) if kind == 0 else unpack_folder(u) if kind == 1 else None
        items.append((kind, data))
    return (name, items)


def unpack_file(u):
    head = [u.unpack_uhyper(), u.unpack_uint()] + [u.unpack_uhyper() for _ in range(7)]
    return tuple(head + [u.unpack_opaque(), u.unpack_opaque()])


def unpack_body(u, kind):
    if kind == "files":
        return (u.unpack_uhyper(), u.unpack_array(lambda: unpack_file(u)))
    if kind == "app":
        return unpack_app(u)
    if kind == "menu":
        return unpack_folder(u)
    return u.unpack_array(lambda: (u.unpack_uint(), u.unpack_uint(), u.unpack_int(),
                                   u.unpack_opaque()))


def main():
    kind, value = RECORDS[sys.argv[2]]
    if sys.argv[1] == "pack":
        p = xdrlib.Packer()
        p.pack_int(1)
        p.pack_bool(value is not None)
        if value is not None:
            pack_body(p, kind, value)
        print(p.get_buffer().hex())
        return
    u = xdrlib.Unpacker(bytes.fromhex(sys.argv[3]))
    found = None
    if u.unpack_int() != 1:
        found = "version"
    elif u.unpack_bool():
        found = unpack_body(u, kind)
    u.done()
    print("ok" if found == value else repr(found))


main()
)PY";
