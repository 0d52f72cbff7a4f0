#!/usr/bin/env python3
"""Writes the fixtures of collectives_packages.cmake into a folder.

song.kvf: main entry "song.kivopat" (JSON, flags 0x11) [loadbang]->[greet],
and "greet.kivopat" [inlet]->[print greet]; zero.kvf and past.kvf are the
same collective with a zero-size sub-chunk and an entry offset past the
end. packages/Foo/init/hi.kivopat prints "fooinit: bang"; packages/Old asks
for Kivo 9.0.0; packages/S1 and S2 both have styles/a.kivostyle.
Bar.kivopack holds "Foo/", "Foo/package-info.json" named "Bar" and an init
patcher; Evil.kivopack has an entry "../x".
"""
import json, os, struct, sys, zipfile

out = sys.argv[1]


def chunk(t, body):
    return t.encode() + struct.pack('>I', 8 + len(body)) + body


def num(t, v):
    return chunk(t, struct.pack('>I', v))


def string(t, text):
    b = text.encode() + b'\0'
    while len(b) % 4:
        b += b'\0'
    return chunk(t, b)


def patcher(boxes, lines):
    def box(i, text, cls='newobj', nin=1, nout=1):
        return {"box": {"id": "obj-%d" % i, "kivoclass": cls, "text": text, "numinlets": nin,
                        "numoutlets": nout, "patching_rect": [10, 10 + 40 * i, 100, 22]}}
    return json.dumps({"patcher": {"fileversion": 1, "rect": [0, 0, 400, 300],
                                   "boxes": [box(i + 1, *b) for i, b in enumerate(boxes)],
                                   "lines": [{"patchline": {"source": [a, 0], "destination": [b, 0]}}
                                             for a, b in lines]}}).encode()


def collective(path, entries, damage=None):
    data, dirs, off = b'', b'', 16
    for name, body, flags in entries:
        sz = 0 if damage == 'zero' else len(body)
        offset = 0x7fff0000 if damage == 'past' else off
        sub = num('type', 0x4a534f4e) + string('fnam', name) + num('sz32', len(body)) + num('of32', offset)
        if damage == 'zero':
            sub += b'vers' + struct.pack('>I', 0)
        dirs += chunk('dire', sub + num('vers', 0) + num('flag', flags) + num('mdat', 0))
        data += body
        off += len(body)
    with open(path, 'wb') as f:
        f.write(b'kv@c' + struct.pack('>IQ', 16, off) + data + chunk('dlst', dirs))


song = [("song.kivopat", patcher([("loadbang",), ("greet",)], [("obj-1", "obj-2")]), 0x11),
        ("greet.kivopat", patcher([("inlet", "inlet", 0, 1), ("print greet", "newobj", 1, 0)],
                                  [("obj-1", "obj-2")]), 0)]
collective(os.path.join(out, 'song.kvf'), song)
collective(os.path.join(out, 'zero.kvf'), song, 'zero')
collective(os.path.join(out, 'past.kvf'), song, 'past')

pk = os.path.join(out, 'packages')
os.makedirs(os.path.join(pk, 'Foo', 'init'), exist_ok=True)
with open(os.path.join(pk, 'Foo', 'init', 'hi.kivopat'), 'wb') as f:
    f.write(patcher([("loadbang",), ("print fooinit", "newobj", 1, 0)], [("obj-1", "obj-2")]))
os.makedirs(os.path.join(pk, 'Old'), exist_ok=True)
with open(os.path.join(pk, 'Old', 'package-info.json'), 'w') as f:
    json.dump({"kivo_version_min": "9.0.0"}, f)
for p in ('S1', 'S2'):
    os.makedirs(os.path.join(pk, p, 'styles'), exist_ok=True)
    with open(os.path.join(pk, p, 'styles', 'a.kivostyle'), 'w') as f:
        f.write('{}')

with zipfile.ZipFile(os.path.join(out, 'Bar.kivopack'), 'w') as z:
    z.writestr('Foo/', '')
    z.writestr('Foo/package-info.json', json.dumps({"name": "Bar"}))
    z.writestr('Foo/init/hi.kivopat', patcher([("loadbang",), ("print barinit", "newobj", 1, 0)],
                                              [("obj-1", "obj-2")]))
with zipfile.ZipFile(os.path.join(out, 'Evil.kivopack'), 'w') as z:
    z.writestr('Evil/', '')
    z.writestr('Evil/package-info.json', json.dumps({"name": "Evil"}))
    z.writestr('../x', 'outside')
