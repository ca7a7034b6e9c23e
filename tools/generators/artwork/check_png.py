#!/usr/bin/python3
"""Reads the editor's PNGs back with the standard library only and checks
that each has the format, size and layout the editor code relies on, for the
1x set (tempN.png) and the 2x set (tempN@2x.png, every size doubled, and the
same picture as the 1x set when shrunk to its size).

    check_png.py [RESOURCES_DIR]

Prints one line per check and exits non-zero if any fails.
"""

import math
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout as L  # noqa: E402

RES = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Resources")

# name: (width, height, bit depth, colour type, needs iCCP)
EXPECTED = {
    "temp1": (98, 39, 8, 6, False),
    "temp2": (18, 178, 4, 3, False),
    "temp3": (18, 178, 4, 3, False),
    "temp4": (960, 512, 8, 2, True),
    "temp5": (960, 512, 8, 2, True),
    "temp6": (66, 66, 8, 6, False),
    "temp7": (66, 66, 8, 6, False),
    "temp8": (62, 186, 8, 6, False),
    "temp9": (98, 39, 8, 6, False),
    "temp10": (308, 42, 8, 6, False),
    "temp11": (98, 39, 8, 6, False),
    "temp12": (12, 264, 8, 6, False),
    "temp13": (56, 17, 8, 6, False),
    "temp14": (98, 39, 8, 6, False),
}

results = []


def check(name, ok, detail=""):
    results.append(ok)
    print("%s  %s%s" % ("ok  " if ok else "FAIL", name, (" (" + detail + ")") if detail else ""))


class Png:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("not a PNG signature")
        self.chunks = []
        pos = 8
        while pos < len(data):
            n, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + n]
            crc = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
            if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
                raise ValueError("bad CRC in " + kind.decode("latin-1"))
            self.chunks.append((kind, body))
            pos += 12 + n
        kinds = [k for k, _ in self.chunks]
        if kinds[0] != b"IHDR" or kinds[-1] != b"IEND":
            raise ValueError("IHDR must come first and IEND last")
        (self.width, self.height, self.depth, self.ctype,
         self.compression, self.filter, self.interlace) = struct.unpack(">IIBBBBB", self.chunks[0][1])
        self.kinds = kinds
        self._pixels = None

    def chunk(self, kind):
        for k, body in self.chunks:
            if k == kind:
                return body
        return None

    def pixels(self):
        """Rows of RGBA tuples (palette expanded)."""
        if self._pixels is not None:
            return self._pixels
        raw = zlib.decompress(b"".join(b for k, b in self.chunks if k == b"IDAT"))
        ch = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[self.ctype]
        bpp = max(1, ch * self.depth // 8)
        stride = (self.width * ch * self.depth + 7) // 8
        prev = bytearray(stride)
        rows = []
        pos = 0
        for _ in range(self.height):
            ft = raw[pos]
            cur = bytearray(raw[pos + 1:pos + 1 + stride])
            pos += 1 + stride
            for i in range(stride):
                a = cur[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                if ft == 1:
                    cur[i] = (cur[i] + a) & 0xFF
                elif ft == 2:
                    cur[i] = (cur[i] + b) & 0xFF
                elif ft == 3:
                    cur[i] = (cur[i] + ((a + b) >> 1)) & 0xFF
                elif ft == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pr = a if (pa <= pb and pa <= pc) else (b if pb <= pc else c)
                    cur[i] = (cur[i] + pr) & 0xFF
                elif ft != 0:
                    raise ValueError("unknown filter type %d" % ft)
            rows.append(bytes(cur))
            prev = cur
        out = []
        if self.ctype == 3:
            pal = self.chunk(b"PLTE")
            for row in rows:
                idx = []
                for x in range(self.width):
                    byte = row[x * self.depth // 8]
                    shift = 8 - self.depth - (x * self.depth) % 8
                    idx.append((byte >> shift) & ((1 << self.depth) - 1))
                out.append([tuple(pal[3 * i:3 * i + 3]) + (255,) for i in idx])
        elif self.ctype == 2:
            out = [[tuple(r[3 * x:3 * x + 3]) + (255,) for x in range(self.width)] for r in rows]
        elif self.ctype == 6:
            out = [[tuple(r[4 * x:4 * x + 4]) for x in range(self.width)] for r in rows]
        self._pixels = out
        return out


def check_formats(s):
    pngs = {}
    for name, (w, h, depth, ctype, needs_icc) in sorted(EXPECTED.items(), key=lambda kv: int(kv[0][4:])):
        w, h = w * s, h * s
        path = os.path.join(RES, name + ("" if s == 1 else "@%dx" % s) + ".png")
        label = os.path.basename(path)
        try:
            p = Png(path)
        except (OSError, ValueError) as e:
            check(label + " readable", False, str(e))
            continue
        pngs[name] = p
        got = (p.width, p.height, p.depth, p.ctype, p.interlace)
        check("%s IHDR %dx%d depth %d type %d interlace %d" % ((label,) + got),
              got == (w, h, depth, ctype, 0) and p.compression == 0 and p.filter == 0,
              "expected %dx%d depth %d type %d interlace 0" % (w, h, depth, ctype))
        icc = p.chunk(b"iCCP")
        if needs_icc:
            ok = icc is not None and p.kinds.index(b"iCCP") < p.kinds.index(b"IDAT")
            detail = ""
            if ok:
                nul = icc.index(b"\x00")
                prof = zlib.decompress(icc[nul + 2:])
                size = struct.unpack(">I", prof[:4])[0]
                ok = (icc[nul + 1] == 0 and size == len(prof) and prof[36:40] == b"acsp"
                      and prof[16:20] == b"RGB " and prof[20:24] == b"XYZ ")
                detail = "profile %r, %d bytes" % (icc[:nul].decode("latin-1"), len(prof))
            check(name + " iCCP colour profile", ok, detail)
        if ctype == 3:
            check(name + " PLTE before IDAT, no tRNS",
                  b"PLTE" in p.kinds and p.kinds.index(b"PLTE") < p.kinds.index(b"IDAT")
                  and b"tRNS" not in p.kinds)
    return pngs


def check_strips(pngs, s):
    if "temp2" in pngs:
        px = pngs["temp2"].pixels()
        bad = [y for y in range(L.STRIP_H * s)
               for want in [next(c for a, b, c in L.IO_BANDS if a <= y // s <= b)]
               if any(p[:3] != want for p in px[y])]
        check("temp2 rows 0-23 red, 24-56 yellow, 57-177 green (in panel pixels)", not bad,
              "wrong rows: %s" % bad[:5] if bad else "")
    if "temp3" in pngs:
        px = pngs["temp3"].pixels()
        bad = [y for y in range(L.STRIP_H * s) if any(p[:3] != L.YELLOW for p in px[y])]
        check("temp3 all rows yellow (255, 241, 0)", not bad, "wrong rows: %s" % bad[:5] if bad else "")


def lit_area():
    boxes = [(x - 6, y - 6, x + w + 6, y + h + 6) for x, y, w, h in [L.POWER]]
    for _, x, y, _, cells, signed, _ in L.DISPLAYS:
        wx, wy, ww, wh = L.display_window(x, y, cells, signed)
        boxes.append((wx, wy, wx + ww, wy + wh))
    return boxes


def check_backgrounds(pngs, s):
    if "temp4" not in pngs or "temp5" not in pngs:
        return
    off, on = pngs["temp4"].pixels(), pngs["temp5"].pixels()
    boxes = [tuple(v * s for v in box) for box in lit_area()]
    stray = [(x, y) for y in range(L.H * s) for x in range(L.W * s)
             if off[y][x] != on[y][x]
             and not any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in boxes)]
    check("temp4/temp5 differ only at display windows and power switch", not stray,
          "%d stray pixels, first %s" % (len(stray), stray[:3]) if stray else "")
    # every window must actually light up, and brightly enough for dark digits
    dim = []
    for name, x, y, _, cells, signed, _ in L.DISPLAYS:
        cx, cy = (x + L.display_width(cells, signed) // 2) * s, (y + 15) * s
        r, g, b, _ = on[cy][cx]
        lum = 0.2126 * r + 0.7152 * g + 0.0722 * b
        r0, g0, b0, _ = off[cy][cx]
        if lum < 140 or r < 200 or (r0 + g0 + b0) > 150:
            dim.append(name)
    check("display windows dark in temp4, bright orange in temp5", not dim, ", ".join(dim))


def check_faces(pngs, s):
    if "temp5" not in pngs:
        return
    bg = pngs["temp5"].pixels()
    placements = [(n, x, y) for _, x, y, n in L.BUTTONS]
    placements += [("temp13", x, y) for x, y in L.RESET_PLATES[:1]]
    for name, ox, oy in placements:
        if name not in pngs:
            continue
        face = pngs[name].pixels()
        h, w = len(face), len(face[0])
        ox, oy = ox * s, oy * s
        worst = 0
        for y in range(h):
            for x in range(w):
                if 0 < x < w - 1 and 0 < y < h - 1:
                    continue
                worst = max(worst, max(abs(a - b) for a, b in zip(face[y][x][:3], bg[oy + y][ox + x][:3])))
        check("%s edge blends into temp5 at (%d, %d)" % (name, ox, oy), worst <= 16,
              "largest channel difference %d" % worst)
        differs = sum(1 for y in range(h) for x in range(w) if face[y][x][:3] != bg[oy + y][ox + x][:3])
        check("%s differs from the unlit panel under it" % name, differs > w * h // 10,
              "%d pixels differ" % differs)


def check_glyphs(pngs, s):
    if "temp12" not in pngs:
        return
    px = pngs["temp12"].pixels()
    gh, gw = L.GLYPH_H * s, L.GLYPH_W * s

    def ink(k):
        return {(x // s, y) for y in range(gh) for x in range(gw) if px[k * gh + y][x][3] > 0}

    empty = [k for k in range(12) if not ink(k)]
    check("temp12 all twelve glyphs have ink", not empty, "empty: %s" % empty)
    check("temp12 minus glyph inside x 2..11 (panel pixels)", all(2 <= x <= 11 for x, _ in ink(10)))
    check("temp12 decimal point inside x 3..8 (panel pixels)", all(3 <= x <= 8 for x, _ in ink(11)))
    shapes = [frozenset(ink(k)) for k in range(10)]
    check("temp12 digits 0-9 are ten different shapes", len(set(shapes)) == 10)
    light = [(x, y) for y in range(len(px)) for x in range(gw)
             if px[y][x][3] > 128 and sum(px[y][x][:3]) > 150]
    check("temp12 glyph ink is near-black", not light, "%d light pixels" % len(light))


def check_pointers(pngs, s):
    for name in ("temp6", "temp7"):
        if name not in pngs:
            continue
        px = pngs[name].pixels()
        outside, rim, inner = [], [], []
        for y in range(66 * s):
            for x in range(66 * s):
                r = math.hypot((x + 0.5) / s - 33, (y + 0.5) / s - 33)
                a = px[y][x][3]
                if r > 33.8 and a:
                    outside.append((x, y))
                # rim sampled away from the pointer at the top
                if 30 <= r <= 32 and y > 20 * s and a != 255:
                    rim.append((x, y))
                if r < 10 and a > 96:
                    inner.append((x, y))
        check(name + " transparent outside the 66 px disc", not outside, "%d pixels" % len(outside))
        check(name + " opaque rim", not rim, "%d pixels" % len(rim))
        check(name + " translucent interior", not inner, "%d pixels" % len(inner))
        top = px[6 * s][33 * s]
        check(name + " pointer at the top is orange", top[3] > 200 and top[0] > top[1] > top[2],
              "top pixel %s" % (top,))
    if "temp6" in pngs and "temp7" in pngs:
        a, b = pngs["temp6"].pixels()[6 * s][33 * s], pngs["temp7"].pixels()[6 * s][33 * s]
        check("temp7 pointer brighter than temp6", sum(b[:3]) > sum(a[:3]) + 150, "%s vs %s" % (a, b))


def check_cap(pngs, s):
    if "temp8" not in pngs:
        return
    px = pngs["temp8"].pixels()
    n = 62 * s
    frames = [tuple(tuple(px[f * n + y]) for y in range(n)) for f in range(3)]
    check("temp8 three different cap frames", len(set(frames)) == 3)
    corners = [px[f * n + y][x][3] for f in range(3) for x, y in ((0, 0), (n - 1, 0), (0, n - 1), (n - 1, n - 1))]
    check("temp8 frames transparent in their corners", not any(corners))


def check_same_picture(small, large):
    """Each 2x image shows what its 1x image shows: compared as the mean colour (over
    black, by coverage) of blocks of 3 x 3 panel pixels, which hinting and anti-aliasing
    at the two resolutions leave alone but a shifted or missing element does not."""
    def blocks(png, s):
        px = png.pixels()
        n = 3 * s
        out = {}
        for by in range(len(px) // n):
            for bx in range(len(px[0]) // n):
                cells = [px[by * n + y][bx * n + x] for y in range(n) for x in range(n)]
                out[by, bx] = [sum(p[ch] * p[3] for p in cells) / (255 * n * n) for ch in range(3)] \
                    + [sum(p[3] for p in cells) / (n * n)]
        return out

    for name in sorted(small, key=lambda n: int(n[4:])):
        if name not in large:
            continue
        a, b = blocks(small[name], 1), blocks(large[name], 2)
        diffs = [max(abs(u - v) for u, v in zip(a[k], b[k])) for k in a]
        average = sum(diffs) / len(diffs)
        # The logo is mostly small text, which the rasteriser draws about 5 % heavier at
        # 1x than at 2x; its layout still agrees (no shift fits better).
        limit = 8.0 if name == "temp10" else 4.0
        check("%s@2x shrunk to 1x matches %s.png" % (name, name), average < limit,
              "blocks of 3 x 3: mean largest channel difference %.2f, largest %.0f" % (average, max(diffs)))


def main():
    sets = {}
    for s in (1, 2):
        print("-- %dx set" % s)
        pngs = sets[s] = check_formats(s)
        check_strips(pngs, s)
        check_backgrounds(pngs, s)
        check_faces(pngs, s)
        check_glyphs(pngs, s)
        check_pointers(pngs, s)
        check_cap(pngs, s)
    print("-- 2x against 1x")
    check_same_picture(sets[1], sets[2])
    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
