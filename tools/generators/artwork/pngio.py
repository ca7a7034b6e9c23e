"""Minimal PNG writer and a home-made sRGB ICC profile.

Cairo's own PNG export always writes 8-bit RGBA, but the editor's images
need palette and RGB-with-profile variants too, so the chunks are written
here by hand. Output depends only on the pixel data and zlib.
"""

import struct
import zlib


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_rows(rows, bpp):
    """Per-row filter choice by the usual minimum-sum-of-magnitudes rule."""
    out = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        n = len(row)
        sub = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 0xFF for i in range(n))
        up = bytes((row[i] - prev[i]) & 0xFF for i in range(n))
        avg = bytes((row[i] - (((row[i - bpp] if i >= bpp else 0) + prev[i]) >> 1)) & 0xFF
                    for i in range(n))
        pae = bytes((row[i] - _paeth(row[i - bpp] if i >= bpp else 0, prev[i],
                                     prev[i - bpp] if i >= bpp else 0)) & 0xFF
                    for i in range(n))
        best = None
        for ftype, data in enumerate((bytes(row), sub, up, avg, pae)):
            score = sum(v if v < 128 else 256 - v for v in data)
            if best is None or score < best[0]:
                best = (score, ftype, data)
        out.append(best[1])
        out += best[2]
        prev = row
    return bytes(out)


def write_png(path, width, height, colour_type, bit_depth, rows,
              palette=None, icc=None, icc_name=b"sRGB"):
    """rows: list of packed scanlines (no filter byte)."""
    assert len(rows) == height
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    bpp = max(1, channels * bit_depth // 8)
    parts = [b"\x89PNG\r\n\x1a\n",
             _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth,
                                         colour_type, 0, 0, 0))]
    if icc is not None:
        parts.append(_chunk(b"iCCP", icc_name + b"\x00\x00" + zlib.compress(icc, 9)))
    if palette is not None:
        parts.append(_chunk(b"PLTE", b"".join(bytes(c) for c in palette)))
    raw = _filter_rows(rows, bpp)
    parts.append(_chunk(b"IDAT", zlib.compress(raw, 9)))
    parts.append(_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(b"".join(parts))


# --- ICC ---------------------------------------------------------------

def _s15(v):
    return struct.pack(">i", int(round(v * 65536)))


def _xyz_tag(x, y, z):
    return b"XYZ " + bytes(4) + _s15(x) + _s15(y) + _s15(z)


def _mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def _mat_vec(a, v):
    return [sum(a[i][k] * v[k] for k in range(3)) for i in range(3)]


def _mat_inv(m):
    (a, b, c), (d, e, f), (g, h, i) = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return [[(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
            [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
            [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]]


def _srgb_colorants_d50():
    """sRGB primaries adapted to the D50 connection space (Bradford)."""
    prim = [(0.64, 0.33), (0.30, 0.60), (0.15, 0.06)]
    wx, wy = 0.3127, 0.3290
    white = [wx / wy, 1.0, (1 - wx - wy) / wy]
    cols = [[x / y, 1.0, (1 - x - y) / y] for x, y in prim]
    m = [[cols[j][i] for j in range(3)] for i in range(3)]
    s = _mat_vec(_mat_inv(m), white)
    rgb_to_xyz = [[m[i][j] * s[j] for j in range(3)] for i in range(3)]
    brad = [[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]]
    d50 = [0.9642, 1.0, 0.8249]
    src = _mat_vec(brad, white)
    dst = _mat_vec(brad, d50)
    scale = [[dst[i] / src[i] if i == j else 0.0 for j in range(3)] for i in range(3)]
    adapt = _mat_mul(_mat_inv(brad), _mat_mul(scale, brad))
    m50 = _mat_mul(adapt, rgb_to_xyz)
    return [[m50[i][j] for i in range(3)] for j in range(3)]  # per-primary XYZ


def _srgb_curve(n=1024):
    vals = []
    for i in range(n):
        v = i / (n - 1)
        lin = v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
        vals.append(int(round(lin * 65535)))
    return b"curv" + bytes(4) + struct.pack(">I", n) + struct.pack(">%dH" % n, *vals)


def _desc_tag(text):
    t = text.encode("ascii") + b"\x00"
    return (b"desc" + bytes(4) + struct.pack(">I", len(t)) + t
            + struct.pack(">II", 0, 0) + struct.pack(">HB", 0, 0) + bytes(67))


def build_srgb_icc():
    """An ICC v2.1 display profile describing sRGB, made from first principles."""
    r, g, b = _srgb_colorants_d50()
    trc = _srgb_curve()
    tags = [
        (b"desc", _desc_tag("sRGB (OMBAR-AUDIO artwork)")),
        (b"cprt", b"text" + bytes(4) + b"No copyright, use freely\x00"),
        (b"wtpt", _xyz_tag(0.9642, 1.0, 0.8249)),
        (b"rXYZ", _xyz_tag(*r)),
        (b"gXYZ", _xyz_tag(*g)),
        (b"bXYZ", _xyz_tag(*b)),
        (b"rTRC", trc),
        (b"gTRC", None),  # shares the red curve's data
        (b"bTRC", None),
    ]
    table_len = 4 + 12 * len(tags)
    offset = 128 + table_len
    table = struct.pack(">I", len(tags))
    body = b""
    trc_pos = None
    for sig, data in tags:
        if data is None:
            table += sig + struct.pack(">II", trc_pos[0], trc_pos[1])
            continue
        while (offset + len(body)) % 4:
            body += b"\x00"
        pos = offset + len(body)
        table += sig + struct.pack(">II", pos, len(data))
        if sig == b"rTRC":
            trc_pos = (pos, len(data))
        body += data
    while len(body) % 4:
        body += b"\x00"
    size = 128 + table_len + len(body)
    header = (struct.pack(">I", size) + bytes(4) + struct.pack(">I", 0x02100000)
              + b"mntr" + b"RGB " + b"XYZ "
              + struct.pack(">6H", 2024, 1, 1, 0, 0, 0)
              + b"acsp" + bytes(4) + bytes(4) + bytes(4) + bytes(4) + bytes(8)
              + struct.pack(">I", 0)
              + struct.pack(">III", 63190, 65536, 54061)
              + bytes(4) + bytes(16) + bytes(28))
    assert len(header) == 128
    return header + table + body
