#!/usr/bin/python3
"""Pastes the generated bitmaps together the way the editor paints them.

    preview.py [OUT_DIR]     (default /tmp)

writes preview_on.png (power on, sample values), preview_off.png (the
power-off background alone) and preview_off_controls.png (power off with
the knobs and logo that the editor still shows on top).
"""

import math
import os
import sys

import cairo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout as L  # noqa: E402

RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Resources")


def img(name):
    return cairo.ImageSurface.create_from_png(os.path.join(RES, name + ".png"))


def blit(c, s, sx, sy, w, h, dx, dy):
    c.save()
    c.rectangle(dx, dy, w, h)
    c.clip()
    c.set_source_surface(s, dx - sx, dy - sy)
    c.get_source().set_filter(cairo.FILTER_NEAREST)
    c.paint()
    c.restore()


def number(c, digits, x, y, integer, cells, value, signed):
    """Same placement rules as the editor's numeric display."""
    if value <= -99.9:
        return
    gw, gh = L.GLYPH_W, L.GLYPH_H
    txt = ("%d" % int(abs(value)) if integer else "%.1f" % abs(value))[:cells]
    pen = x + (cells - len(txt)) * gw
    if signed:
        if value < 0:
            blit(c, digits, 2, 10 * gh, 10, gh, x, y)
        pen += 10
    for ch in txt:
        if ch.isdigit():
            blit(c, digits, 0, int(ch) * gh, gw, gh, pen, y)
            pen += gw
        elif ch == ".":
            blit(c, digits, 3, 11 * gh, 6, gh, pen, y)
            pen += 6
        else:
            pen += gw


def knob(c, x, y, pos, lit, cap, pointers):
    a = pos * 270.0 - 135.0
    r = int(a) % 3 if a >= 0 else -((-int(a)) % 3)
    frame = 0 if r == 0 else (1 if r == 1 else 2)
    blit(c, cap, 0, frame * 62, 62, 62, x + 2, y + 2)
    c.save()
    c.translate(x + 33, y + 33)
    c.rotate(math.radians(a))
    c.translate(-33, -33)
    c.set_source_surface(pointers[lit], 0, 0)
    c.get_source().set_filter(cairo.FILTER_BEST)
    c.paint()
    c.restore()


def controls(c, lit, positions):
    cap = img("temp8")
    pointers = {False: img("temp6"), True: img("temp7")}
    for (label, x, y), pos in zip(L.KNOBS, positions):
        knob(c, x, y, pos, lit, cap, pointers)
    lx, ly, _, _ = L.LOGO
    c.set_source_surface(img("temp10"), lx, ly)
    c.paint()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "/tmp"
    s = cairo.ImageSurface(cairo.FORMAT_RGB24, L.W, L.H)
    c = cairo.Context(s)
    c.set_source_surface(img("temp5"), 0, 0)
    c.paint()
    for i, (_, x, y, name) in enumerate(L.BUTTONS):
        if i != 1:
            c.set_source_surface(img(name), x, y)
            c.paint()
    px, py = L.RESET_PLATES[1]
    c.set_source_surface(img("temp13"), px, py)
    c.paint()
    values = [120, 20000, 69, 20, -6.05, 3.971, 2.9655, 0.5, 100.5, -3.2, -0.04, 4.7, -10.0, 0.0, 100]
    digits = img("temp12")
    for (name, x, y, integer, cells, signed, _), v in zip(L.DISPLAYS, values):
        number(c, digits, x, y, integer, cells, v, signed)
    io = img("temp2")
    for x, h in zip(L.IO_BARS, (149, 133, 117, 101)):
        blit(c, io, 0, L.STRIP_H - h, L.STRIP_W, h, x, L.IO_BOTTOM - h)
    blit(c, img("temp3"), 0, 0, L.STRIP_W, 43, L.GR_BAR, L.GR_TOP)
    controls(c, True, [0.0, 1.0, 0.7, 0.205, 0.879, 0.178, 0.0659, 0.01, 0.067, 0.5, 0.25, 0.75])
    s.write_to_png(os.path.join(out, "preview_on.png"))

    img("temp4").write_to_png(os.path.join(out, "preview_off.png"))
    c.set_source_surface(img("temp4"), 0, 0)
    c.paint()
    controls(c, False, [0.0, 1.0, 0.7, 0.205, 0.879, 0.178, 0.0659, 0.01, 0.067, 0.5, 0.25, 0.75])
    s.write_to_png(os.path.join(out, "preview_off_controls.png"))


if __name__ == "__main__":
    main()
