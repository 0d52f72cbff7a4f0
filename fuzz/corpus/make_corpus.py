#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small real inputs: the patches of tests/data and examples/,
message text, binary binbufs, dictionary blobs, 6-bit binary data,
compressed patcher text and XML. Run it again after changing it; the
fuzzing script only reads these folders.
"""
import base64
import json
import os
import shutil
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def patches():
    """(name, bytes) of every patch of tests/data and examples/."""
    out = []
    for folder in ("tests/data", "examples"):
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if name.endswith(".kivopat"):
                with open(os.path.join(ROOT, folder, name), "rb") as f:
                    out.append((folder.split("/")[-1] + "_" + name[:-8], f.read()))
    return out


def compact(text):
    return json.dumps(json.loads(text), separators=(",", ":")).encode()


def box(id_, cls, text=None, rect=(20, 20, 60, 22), **extra):
    b = {"id": id_, "kivoclass": cls, "patching_rect": list(rect)}
    if text is not None:
        b["text"] = text
    b.update(extra)
    return {"box": b}


def cord(src, out, dst, inl, **extra):
    p = {"source": [src, out], "destination": [dst, inl]}
    p.update(extra)
    return {"patchline": p}


def patcher(boxes, lines=(), **extra):
    p = {"fileversion": 1, "rect": [100, 100, 400, 300], "boxes": list(boxes), "lines": list(lines)}
    p.update(extra)
    return {"patcher": p}


def small_patchers():
    """Patchers that reach the reader's other paths: subpatchers, bpatchers,
    placeholders, comments, cords with extra keys, hidden boxes."""
    sub = patcher([box("obj-1", "inlet", rect=(20, 20, 30, 30)),
                   box("obj-2", "newobj", "print inside", rect=(20, 60, 80, 22)),
                   box("obj-3", "outlet", rect=(20, 100, 30, 30))],
                  [cord("obj-1", 0, "obj-2", 0), cord("obj-1", 0, "obj-3", 0)])["patcher"]
    return {
        "subpatcher": patcher([box("obj-1", "newobj", "loadbang"),
                               box("obj-2", "newobj", "p inner", rect=(20, 60, 50, 22), patcher=sub)],
                              [cord("obj-1", 0, "obj-2", 0)]),
        "bpatcher_embedded": patcher([box("obj-1", "bpatcher", rect=(20, 20, 128, 128), embed=1, patcher=sub,
                                          offset=[0.0, 0.0])]),
        "placeholder": patcher([box("obj-1", "newobj", "nosuchobject 1 2.5 sym", numinlets=2, numoutlets=3),
                                box("obj-2", "newobj", "print", rect=(20, 80, 40, 22))],
                               [cord("obj-1", 2, "obj-2", 0)]),
        "comment_and_message": patcher([box("obj-1", "comment", "a comment; with, punctuation"),
                                        box("obj-2", "message", "set 1 2 $1, bang", rect=(20, 60, 80, 22))]),
        "cord_attributes": patcher([box("obj-1", "newobj", "loadbang"),
                                    box("obj-2", "newobj", "print", rect=(20, 60, 40, 22))],
                                   [cord("obj-1", 0, "obj-2", 0, hidden=1, disabled=1, order=2,
                                         midpoints=[30, 40, 30, 50], color=[1, 0, 0, 1])]),
        "box_attributes": patcher([box("obj-1", "newobj", "print styled", fontname="Courier", fontsize=14.0,
                                       fontface=1, hidden=1, presentation=1,
                                       presentation_rect=[0, 0, 80, 22], varname="named",
                                       textcolor=[0, 0, 0, 1], bgcolor=[1, 1, 1, 1])],
                                  bgcolor=[0.9, 0.9, 0.9, 1], default_fontname="Courier", title="t",
                                  openinpresentation=1, gridsize=[10, 10]),
        "legacy_ids": patcher([box("obj-7", "newobj", "loadbang"), box("obj-7", "newobj", "print")],
                              [cord("obj-7", 0, "obj-7", 0), cord("obj-9", 0, "obj-7", 5)]),
        "empty": {"patcher": {}},
    }


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def six_bit(data):
    """Bytes as the 6-bit characters of binary data and compressed text,
    least significant bits first."""
    value = int.from_bytes(data, "little")
    return "".join(ALPHABET[(value >> (6 * i)) & 63] for i in range((8 * len(data) + 5) // 6))


def compressed(text, framed):
    z = zlib.compress(text, 9)
    payload = "%d.%s" % (len(z), six_bit(z))
    if not framed:
        return payload.encode()
    lines = [payload[i:i + 60] for i in range(0, len(payload), 60)]
    return ("<pre><code>\r----------begin_kiv5_patcher----------\r" + "\r".join(lines) +
            "\r-----------end_kiv5_patcher-----------\r</code></pre>\r").encode()


def kvob(atoms, version=2):
    """A binary binbuf: ints, floats (as ("f", x)), symbols, ";", ",", ("$", n)
    and ("$sym", name), in the writer's encoding."""
    import struct
    out = bytearray(struct.pack("<I", version))
    index = {}

    def int32(kind, small, value):
        if 0 <= value <= 15:
            out.append(small << 4 | value)
        elif 16 <= value <= 255:
            out.extend([kind << 4 | 1, value])
        elif -32768 <= value <= 32767:
            out.append(kind << 4 | 2)
            out.extend(struct.pack("<h", value))
        else:
            out.append(kind << 4 | 4)
            out.extend(struct.pack("<i", value))

    for a in atoms:
        if isinstance(a, int):
            int32(0x1, 0x5, a)
        elif isinstance(a, tuple) and a[0] == "f":
            out.append(0x24)
            out.extend(struct.pack("<f", a[1]))
        elif isinstance(a, tuple) and a[0] == "$":
            out.append(0xC0 | a[1])
        elif a == ";":
            out.append(0xA0)
        elif a == ",":
            out.append(0xB0)
        else:
            dollar = isinstance(a, tuple)
            name = a[1] if dollar else a
            new = name not in index
            if new:
                index[name] = len(index)
            int32(0xD if dollar else 0x3, 0x9 if dollar else 0x7, index[name])
            if new:
                out.extend(name.encode() + b"\0")
    return bytes(out)


MESSAGES = {
    "message": b"foo 1 2.5 -3 bar;\nbaz, qux $1 $2-x #1 #0-name;\n",
    "quotes": b'print "a quoted symbol" \\; \\, \\$1 "" "\\"";',
    "numbers": b"1 -0 0.5 1e10 1.5e-3 -2. .5 0x10 1/2 3.f 99999999999999999999 -1e400 nan inf",
    "patcher_text": b"#N vpatcher 20 20 400 300;\n#P newex 20 20 60 196617 loadbang;\n"
                    b"#P newex 20 60 40 196617 print;\n#P connect 0 0 1 0;\n#P pop;\n",
    "utf8": "gr\u00fc\u00dfe \u2603 \u65e5\u672c \U0001F600;".encode(),
    "smart_quotes": "\u2018quoted\u2019 \u201cdouble\u201d;".encode(),
    "braces": b"{ a b } [ 1 2 ] ( x ) ` ~ @attr 1 2 @other sym;",
}


def png(width, height, rows, colour_type=6, depth=8):
    """A PNG file of the given raw scanlines (each without its filter byte)."""
    import struct

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def images():
    """(name, bytes) of small image files: PNG in three colour types, a
    GIF, and damaged copies."""
    rgba = png(2, 2, [bytes([255, 0, 0, 255, 0, 255, 0, 128])] * 2)
    grey = png(3, 1, [bytes([0, 128, 255])], colour_type=0)
    rgb = png(1, 2, [bytes([1, 2, 3])] * 2, colour_type=2)
    gif = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
           b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
    return [("rgba.png", rgba), ("grey.png", grey), ("rgb.png", rgb), ("dot.gif", gif),
            ("cut.png", rgba[:45]), ("jpeg_header", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00")]


def svgs():
    """(name, bytes) of small SVG drawings: shapes, groups, links, text."""
    ns = 'xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"'
    return [
        ("rect.svg", f'<svg {ns}><rect x="10" y="10" width="20" height="30" fill="#ff0000" '
                     f'stroke="#000"/></svg>'.encode()),
        ("group_use.svg", f'<svg {ns} viewBox="0 0 16 16"><defs><linearGradient id="g" x1="0" x2="1">'
                          f'<stop offset="0" stop-color="#000"/><stop offset="100%" stop-color="#fff"/>'
                          f'</linearGradient></defs><g transform="translate(2 2)"><path id="p" '
                          f'd="M0 0 L8 0 L8 8 Z" fill="url(#g)"/><use xlink:href="#p" x="4"/></g>'
                          f'<circle cx="8" cy="8" r="4" fill="#000" opacity="0.5"/></svg>'.encode()),
        ("text.svg", f'<svg {ns}><text x="1" y="10" font-size="8">a<tspan fill="#f00">b</tspan></text>'
                     f'<ellipse cx="5" cy="5" rx="3" ry="2"/><polyline points="0,0 4,4 8,0"/></svg>'.encode()),
    ]


def resamples():
    """(name, bytes): four size bytes, kernel, row padding, then pixels."""
    return [("mix", bytes([3, 1, 4, 0, 5, 2, 0x10, 0x20, 0x30, 0x40, 0xff, 0x00, 0x80])),
            ("one", bytes([0, 0, 4, 4, 6, 0, 0xc8]))]


def main():
    for target in ("charset_fuzz", "lexer_fuzz", "binbuf_text_fuzz", "binbuf_binary_fuzz", "blob_fuzz",
                   "binary6_fuzz", "json_fuzz", "patchertext_fuzz", "xml_fuzz", "patcher_roundtrip_fuzz",
                   "image_fuzz", "svg_fuzz", "resample_fuzz"):
        shutil.rmtree(os.path.join(HERE, target), ignore_errors=True)

    real = patches()
    made = {name: json.dumps(p, separators=(",", ":")).encode() for name, p in small_patchers().items()}
    for name, text in real:
        write("patcher_roundtrip_fuzz", name + ".kivopat", text)
        write("json_fuzz", name + ".json", compact(text))
    for name, text in made.items():
        write("patcher_roundtrip_fuzz", name + ".kivopat", text)
    json_extra = {
        "escapes": br'{"a":"\u00e9\ud83d\ude00\u0000\n\t\"\\\/","b":"\ud800"}',
        "numbers": b'[0,-0,1.5,-2e-3,1E+400,123456789012345678901234567890,true,false,null]',
        "nested": b'{"a":{"b":{"c":[[[{"d":[]}]]]}}}',
        "array_top": b'[{"x":1},[2,3],"s"]',
        "keys": b'{"":1,"a b":2,"a":3,"a":4}',
        "bad_tail": b'{"a":[1,2,}',
    }
    for name, text in json_extra.items():
        write("json_fuzz", name + ".json", text)

    # Blobs: dictionaries as the clipboard and patchers hold them.
    blobs = {
        "box": compact(json.dumps(box("obj-1", "newobj", "print", numinlets=1))),
        "attrs": b'{"attr":{"name":"size","value":[1,2.5,"x"]},"list":[1,[2,[3]]],"empty":{}}',
        "binary": b'{"data":[16,"raw","' + six_bit(b"\x00\x01\xfe\xff hello").encode() + b'"]}',
        "string": b'"just a string"',
    }
    for name, text in blobs.items():
        write("blob_fuzz", name + ".json", text)
    write("blob_fuzz", "patch_print.json", compact(dict(real)["data_print"]))

    for name, text in MESSAGES.items():
        write("binbuf_text_fuzz", name + ".txt", text)
        for flags in range(4):
            if flags == 0 or name in ("message", "quotes", "numbers"):
                write("lexer_fuzz", "%s_flags%d" % (name, flags), bytes([flags]) + text)
    for name in ("scripting.txt", "saveupdate.txt"):
        with open(os.path.join(ROOT, "tests/data", name), "rb") as f:
            text = f.read()
        write("binbuf_text_fuzz", name, text)
        write("lexer_fuzz", name[:-4], b"\0" + text)

    kvobs = {
        "message": ["foo", 1, "foo", 300, ";"],
        "numbers": [0, 15, 16, 255, 256, -1, -32768, 32767, 32768, -2147483648, ("f", 0.5), ("f", -1e30)],
        "dollars": [("$", 1), ("$sym", "1-a"), ("$sym", "1-a"), ",", ("$", 9), ";"],
        "patcher": ["#N", "vpatcher", 20, 20, 400, 300, ";", "#P", "newex", 20, 20, 60, 196617, "loadbang",
                    ";", "#P", "newex", 20, 60, 40, 196617, "print", ";", "#P", "connect", 0, 0, 1, 0, ";",
                    "#P", "pop", ";"],
        "many_symbols": ["s%d" % i for i in range(40)] + ["s3", "s39", ";"],
        "table": ["table", 1, 2, 3, 4, ";"],
    }
    for name, atoms in kvobs.items():
        write("binbuf_binary_fuzz", name + ".kvob", kvob(atoms))
    write("binbuf_binary_fuzz", "locked.kvob", kvob(["x", 1, ";"], version=3))
    write("binbuf_binary_fuzz", "old_format.kvob", bytes([0, 0, 0, 1, 0x50]))
    write("binbuf_binary_fuzz", "bad_index.kvob", kvob(["a"]) + bytes([0x31, 0x20]))

    # binary6: first byte = count << 1 (small counts), then the characters.
    for name, data in {"hello": b"hello", "bytes": bytes(range(0, 256, 9)), "one": b"\xff",
                       "zeros": bytes(40)}.items():
        write("binary6_fuzz", name, bytes([len(data) << 1]) + six_bit(data).encode())
    write("binary6_fuzz", "raw_count", bytes([1]) + (5).to_bytes(8, "little") + six_bit(b"abcde").encode())

    for name, text in real[:6] + [("example_hello", dict(real)["examples_hello"])]:
        write("patchertext_fuzz", name + ".framed", compressed(text, True))
        write("patchertext_fuzz", name + ".bare", compressed(compact(text), False))
    write("patchertext_fuzz", "plain_text", b"not compressed at all")

    # charset: first byte picks the converters (from << 4 | to, over the
    # target's list of encodings), then the text.
    texts = {
        "utf8": ("gr\u00fc\u00dfe \u2603 \u65e5\u672c \U0001F600".encode(), 0x01),
        "utf16le_bom": ("\ufeffh\u00e9llo \U0001F600".encode("utf-16-le"), 0x30),
        "utf16be": ("h\u00e9llo".encode("utf-16-be"), 0x20),
        "latin1": ("caf\u00e9 \u00ff".encode("latin-1"), 0x40),
        "macroman": ("caf\u00e9 \u2020".encode("mac-roman"), 0x60),
        "cp1252": ("\u20ac \u201cq\u201d".encode("cp1252"), 0x70),
        "shift_jis": ("\u65e5\u672c\u8a9e".encode("shift_jis"), 0x80),
        "ill_formed": (b"a\xff\xc3(\xe2\x82\xed\xa0\x80\xf4\x90\x80\x80\xc0\x80", 0x00),
        "ascii": (b"plain ascii text", 0x05),
    }
    for name, (text, selector) in texts.items():
        write("charset_fuzz", name, bytes([selector]) + text)

    xml = {
        "document": b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE doc>\n<doc a="1" b=\'two\'>'
                    b'<item id="x">text &amp; &lt;more&gt; &#233; &#x263A;</item><!-- comment -->'
                    b'<![CDATA[raw <data>]]><empty/><?pi target?></doc>\n',
        "nested": b"<a><b><c><d>deep</d></c></b><b/>tail</a>",
        "plist": b'<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleExecutable</key>'
                 b'<string>thing</string><key>n</key><integer>3</integer><array><real>1.5</real>'
                 b'<true/></array></dict></plist>',
        "broken": b"<a><b></a>",
        "regex_template": b"\\1-\\2 $1 (\\w+)\\s*\\K\\d",
    }
    for name, text in xml.items():
        write("xml_fuzz", name + ".xml", text)
    for name, data in images():
        write("image_fuzz", name, data)
        write("image_fuzz", name + ".b64", base64.b64encode(data))
    for name, data in svgs():
        write("svg_fuzz", name, data)
    for name, data in resamples():
        write("resample_fuzz", name, data)


if __name__ == "__main__":
    main()
