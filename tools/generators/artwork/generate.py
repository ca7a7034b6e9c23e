#!/usr/bin/python3
"""Renders the editor's fourteen bitmaps into Resources/temp1.png ... temp14.png,
and the same design at twice the resolution into temp1@2x.png ... temp14@2x.png
for HiDPI screens.

Everything is drawn with cairo from the code below; noise comes from a
fixed seed, so running this twice gives byte-identical files.
"""

import math
import os
import random
import shutil
import subprocess
import sys

import cairo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout as L  # noqa: E402
from pngio import build_srgb_icc, write_png  # noqa: E402

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "Resources")

SANS = "DejaVu Sans"
COND = "DejaVu Sans Condensed"
LIGHT = "DejaVu Sans Light"

ORANGE = (1.0, 0.56, 0.14)
CAPTION = (0.87, 0.87, 0.88)
LEGEND = (0.66, 0.67, 0.69)
TICK = (0.60, 0.61, 0.63)

# Device pixels per panel pixel of the set being drawn (1, or 2 for the @2x set).
# All drawing is in panel pixels; only pixel-by-pixel loops and pastes of whole
# surfaces work in device pixels.
S = 1

FONT_OPTS = cairo.FontOptions()
FONT_OPTS.set_antialias(cairo.ANTIALIAS_GRAY)
FONT_OPTS.set_hint_style(cairo.HINT_STYLE_SLIGHT)
FONT_OPTS.set_hint_metrics(cairo.HINT_METRICS_OFF)


# fontconfig quietly substitutes a missing face, which would change every
# label; these are the files the artwork was drawn with.
FONT_FILES = {
    "DejaVu Sans:bold": "DejaVuSans-Bold.ttf",
    "DejaVu Sans:bold:oblique": "DejaVuSans-BoldOblique.ttf",
    "DejaVu Sans Condensed:bold": "DejaVuSansCondensed-Bold.ttf",
    "DejaVu Sans Light": "DejaVuSans-ExtraLight.ttf",
}


def check_fonts():
    if shutil.which("fc-match") is None:
        print("warning: fc-match not found, cannot confirm the DejaVu faces", file=sys.stderr)
        return
    for pattern, want in FONT_FILES.items():
        got = subprocess.run(["fc-match", "-f", "%{file}", pattern],
                             capture_output=True, text=True).stdout
        if os.path.basename(got) != want:
            sys.exit("font %r resolves to %r, expected %s "
                     "(install fonts-dejavu-core and fonts-dejavu-extra)" % (pattern, got, want))


# --- helpers -------------------------------------------------------------

def surface(w, h, fmt=cairo.FORMAT_ARGB32):
    """A w x h panel-pixel surface, S times that in device pixels."""
    s = cairo.ImageSurface(fmt, w * S, h * S)
    c = cairo.Context(s)
    if S != 1:
        c.scale(S, S)
    c.set_font_options(FONT_OPTS)
    return s, c


def paste(c, s, x, y):
    """Paints a device-pixel surface with its top-left at panel pixel (x, y), unscaled."""
    c.save()
    c.identity_matrix()
    c.set_source_surface(s, x * S, y * S)
    c.paint()
    c.restore()


def rgb(c, col, a=1.0):
    c.set_source_rgba(col[0], col[1], col[2], a)


def rounded(c, x, y, w, h, r):
    c.new_sub_path()
    c.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    c.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    c.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    c.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    c.close_path()


def font(c, family, size, bold=True, italic=False):
    c.select_font_face(family,
                       cairo.FONT_SLANT_OBLIQUE if italic else cairo.FONT_SLANT_NORMAL,
                       cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    c.set_font_size(size)


def text_width(c, s, spacing=0.0):
    return sum(c.text_extents(ch).x_advance for ch in s) + spacing * (len(s) - 1)


def text(c, s, x, y, align="center", spacing=0.0):
    """Draws s with its baseline at y; letter spacing done by hand."""
    w = text_width(c, s, spacing)
    if align == "center":
        x -= w / 2
    elif align == "right":
        x -= w
    for ch in s:
        c.move_to(x, y)
        c.show_text(ch)
        x += c.text_extents(ch).x_advance + spacing
    return w


def emboss_text(c, s, x, y, col, align="center", spacing=0.0, alpha=1.0):
    """Printed legend with a faint dark drop under it, like silk-screen on metal."""
    c.set_source_rgba(0, 0, 0, 0.55 * alpha)
    text(c, s, x, y + 1, align, spacing)
    rgb(c, col, alpha)
    text(c, s, x, y, align, spacing)


def rgba_rows(s):
    """Cairo premultiplied BGRA -> straight RGBA scanlines."""
    s.flush()
    w, h, stride = s.get_width(), s.get_height(), s.get_stride()
    data = bytes(s.get_data())
    rows = []
    for y in range(h):
        row = bytearray(w * 4)
        base = y * stride
        for x in range(w):
            b, g, r, a = data[base + 4 * x: base + 4 * x + 4]
            if a == 0:
                r = g = b = 0
            elif a < 255:
                r = min(255, (r * 255 + a // 2) // a)
                g = min(255, (g * 255 + a // 2) // a)
                b = min(255, (b * 255 + a // 2) // a)
            row[4 * x: 4 * x + 4] = bytes((r, g, b, a))
        rows.append(bytes(row))
    return rows


def rgb_rows(s):
    s.flush()
    w, h, stride = s.get_width(), s.get_height(), s.get_stride()
    data = bytes(s.get_data())
    rows = []
    for y in range(h):
        src = data[y * stride: y * stride + 4 * w]
        row = bytearray(w * 3)
        row[0::3] = src[2::4]
        row[1::3] = src[1::4]
        row[2::3] = src[0::4]
        rows.append(bytes(row))
    return rows


def crop(s, x, y, w, h):
    out, c = surface(w, h)
    paste(c, s, -x, -y)
    return out


# --- panel pieces ---------------------------------------------------------

def panel_base(c):
    g = cairo.LinearGradient(0, 0, 0, L.H)
    g.add_color_stop_rgb(0.0, 0.215, 0.222, 0.235)
    g.add_color_stop_rgb(0.12, 0.185, 0.192, 0.205)
    g.add_color_stop_rgb(1.0, 0.125, 0.130, 0.140)
    c.set_source(g)
    c.paint()
    # Brushed grain: slow per-row drift plus fine per-pixel noise.
    # At S device pixels per panel pixel the drift holds for S rows and the streaks
    # keep their length and strength in panel pixels.
    rnd = random.Random(0x0B4A)
    w, h = L.W * S, L.H * S
    keep = 0.92 if S == 1 else 0.92 ** (1.0 / S)
    step = 0.08 if S == 1 else 0.08 * math.sqrt((1 - keep * keep) / (1 - 0.92 * 0.92))
    buf = bytearray(w * h * 4)
    drift = 0.0
    for y in range(h):
        if y % S == 0:
            drift = drift * 0.6 + rnd.uniform(-1.0, 1.0) * 0.4
        line = 0.0
        for x in range(w):
            line = line * keep + rnd.uniform(-1.0, 1.0) * step
            v = drift * 0.6 + line * 2.2 + rnd.uniform(-0.35, 0.35)
            a = min(255, int(abs(v) * 9))
            i = 4 * (y * w + x)
            if v > 0:
                buf[i:i + 4] = bytes((a, a, a, a))
            else:
                buf[i + 3] = a
    noise = cairo.ImageSurface.create_for_data(buf, cairo.FORMAT_ARGB32, w, h, w * 4)
    c.save()
    c.identity_matrix()
    c.set_source_surface(noise, 0, 0)
    c.paint_with_alpha(0.55)
    c.restore()
    # bevelled outer edge of the faceplate
    c.set_line_width(1)
    c.set_source_rgba(1, 1, 1, 0.10)
    c.move_to(0.5, L.H - 1)
    c.line_to(0.5, 0.5)
    c.line_to(L.W - 1, 0.5)
    c.stroke()
    c.set_source_rgba(0, 0, 0, 0.6)
    c.move_to(L.W - 0.5, 0.5)
    c.line_to(L.W - 0.5, L.H - 0.5)
    c.line_to(0.5, L.H - 0.5)
    c.stroke()


def screw(c, x, y, turn):
    g = cairo.RadialGradient(x - 1.5, y - 1.5, 0.5, x, y, 6)
    g.add_color_stop_rgb(0, 0.62, 0.63, 0.65)
    g.add_color_stop_rgb(1, 0.28, 0.29, 0.31)
    c.arc(x, y + 0.6, 6.2, 0, 2 * math.pi)
    c.set_source_rgba(0, 0, 0, 0.55)
    c.fill()
    c.arc(x, y, 5.5, 0, 2 * math.pi)
    c.set_source(g)
    c.fill()
    c.set_line_width(1.4)
    c.set_source_rgba(0.10, 0.10, 0.11, 0.9)
    for a in (turn, turn + math.pi / 2):
        dx, dy = math.cos(a) * 3.6, math.sin(a) * 3.6
        c.move_to(x - dx, y - dy)
        c.line_to(x + dx, y + dy)
    c.stroke()


def inset(c, x, y, w, h, r=7):
    """Recessed section with a darker floor."""
    rounded(c, x, y, w, h, r)
    c.set_source_rgba(0, 0, 0, 0.26)
    c.fill()
    # shadow along the upper/left inner edge, light along the lower one
    c.set_line_width(1)
    rounded(c, x + 0.5, y + 0.5, w - 1, h - 1, r)
    c.set_source_rgba(0, 0, 0, 0.55)
    c.stroke()
    rounded(c, x - 0.5, y - 0.5, w + 1, h + 1, r + 1)
    c.set_source_rgba(1, 1, 1, 0.07)
    c.stroke()
    g = cairo.LinearGradient(0, y, 0, y + 10)
    g.add_color_stop_rgba(0, 0, 0, 0, 0.22)
    g.add_color_stop_rgba(1, 0, 0, 0, 0.0)
    rounded(c, x + 1, y + 1, w - 2, h - 2, r - 1)
    c.set_source(g)
    c.fill()


def header(c, label, cx, y, x0, x1):
    """Section legend in the accent colour, with rules running out to x0 and x1."""
    font(c, COND, 9.5)
    w = text_width(c, label, 2.0)
    rgb(c, ORANGE, 0.92)
    text(c, label, cx, y, spacing=2.0)
    c.set_line_width(1)
    for a, b in ((x0, cx - w / 2 - 7), (cx + w / 2 + 7, x1)):
        if b - a < 4:
            continue
        c.set_source_rgba(0, 0, 0, 0.45)
        c.move_to(a, y - 3.5)
        c.line_to(b, y - 3.5)
        c.stroke()
        c.set_source_rgba(1, 1, 1, 0.08)
        c.move_to(a, y - 2.5)
        c.line_to(b, y - 2.5)
        c.stroke()


def knob_scale(c, cx, cy):
    # soft cast shadow of the knob and the dark collar it sits in
    g = cairo.RadialGradient(cx, cy + 2, 30, cx, cy + 2, 39)
    g.add_color_stop_rgba(0, 0, 0, 0, 0.65)
    g.add_color_stop_rgba(1, 0, 0, 0, 0.0)
    c.arc(cx, cy + 2, 39, 0, 2 * math.pi)
    c.set_source(g)
    c.fill()
    c.arc(cx, cy, 34.2, 0, 2 * math.pi)
    c.set_source_rgba(0.05, 0.05, 0.06, 1)
    c.fill()
    c.set_line_width(1)
    c.arc(cx, cy, 34.7, math.radians(-200), math.radians(20))
    c.set_source_rgba(1, 1, 1, 0.05)
    c.stroke()
    c.arc(cx, cy, 34.7, math.radians(20), math.radians(160))
    c.set_source_rgba(1, 1, 1, 0.13)
    c.stroke()
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    for i in range(21):
        a = math.radians(-135 + 13.5 * i)
        major = i % 2 == 0
        r0, r1 = 37.5, (42.5 if major else 40.0)
        sx, sy = math.sin(a), -math.cos(a)
        c.set_line_width(1.5 if major else 1.0)
        c.set_source_rgba(0, 0, 0, 0.5)
        c.move_to(cx + sx * r0, cy + sy * r0 + 1)
        c.line_to(cx + sx * r1, cy + sy * r1 + 1)
        c.stroke()
        rgb(c, TICK if major else LEGEND, 1.0 if major else 0.75)
        c.move_to(cx + sx * r0, cy + sy * r0)
        c.line_to(cx + sx * r1, cy + sy * r1)
        c.stroke()
    # end dots mark the travel limits
    for a in (-135, 135):
        ar = math.radians(a)
        c.arc(cx + math.sin(ar) * 46.5, cy - math.cos(ar) * 46.5, 1.4, 0, 2 * math.pi)
        rgb(c, ORANGE, 0.85)
        c.fill()
    c.set_line_cap(cairo.LINE_CAP_BUTT)


def display_window(c, x, y, cells, signed, lit):
    wx, wy, ww, wh = L.display_window(x, y, cells, signed)
    # bezel: a dark lip above, a faint light lip below
    rounded(c, wx - 2, wy - 2, ww + 4, wh + 4, 3.5)
    c.set_source_rgba(0, 0, 0, 0.7)
    c.fill()
    c.set_line_width(1)
    c.move_to(wx - 1.5, wy + wh + 2.5)
    c.line_to(wx + ww + 1.5, wy + wh + 2.5)
    c.set_source_rgba(1, 1, 1, 0.12)
    c.stroke()
    rounded(c, wx, wy, ww, wh, 2)
    if lit:
        g = cairo.LinearGradient(0, wy, 0, wy + wh)
        g.add_color_stop_rgb(0, 1.0, 0.70, 0.30)
        g.add_color_stop_rgb(0.5, 1.0, 0.62, 0.20)
        g.add_color_stop_rgb(1, 0.96, 0.53, 0.12)
        c.set_source(g)
        c.fill()
        # the backlight is a touch brighter in the middle
        g = cairo.RadialGradient(wx + ww / 2, wy + wh / 2, 2, wx + ww / 2, wy + wh / 2, ww * 0.7)
        g.add_color_stop_rgba(0, 1, 0.95, 0.7, 0.22)
        g.add_color_stop_rgba(1, 1, 0.9, 0.6, 0.0)
        rounded(c, wx, wy, ww, wh, 2)
        c.set_source(g)
        c.fill()
        shade = 0.30
    else:
        g = cairo.LinearGradient(0, wy, 0, wy + wh)
        g.add_color_stop_rgb(0, 0.085, 0.060, 0.045)
        g.add_color_stop_rgb(1, 0.125, 0.085, 0.055)
        c.set_source(g)
        c.fill()
        shade = 0.55
    # inner shadow under the top lip and glass reflection
    g = cairo.LinearGradient(0, wy, 0, wy + 4)
    g.add_color_stop_rgba(0, 0, 0, 0, shade)
    g.add_color_stop_rgba(1, 0, 0, 0, 0)
    rounded(c, wx, wy, ww, wh, 2)
    c.set_source(g)
    c.fill()
    c.move_to(wx + 1, wy + 1)
    c.line_to(wx + ww - 1, wy + 1)
    c.line_to(wx + ww - 1, wy + wh * 0.42)
    c.curve_to(wx + ww * 0.6, wy + wh * 0.30, wx + ww * 0.3, wy + wh * 0.48, wx + 1, wy + wh * 0.40)
    c.close_path()
    c.set_source_rgba(1, 1, 1, 0.10 if lit else 0.05)
    c.fill()


def unit_label(c, x, y, cells, signed, unit):
    wx, wy, ww, wh = L.display_window(x, y, cells, signed)
    font(c, COND, 10.5)
    emboss_text(c, unit, wx + ww + 5, y + 15.5, LEGEND, align="left")


def power_switch(c, lit):
    x, y, w, h = L.POWER
    cx, cy = x + w / 2, y + h / 2
    # knurled bezel
    g = cairo.LinearGradient(0, y, 0, y + h)
    g.add_color_stop_rgb(0, 0.55, 0.56, 0.58)
    g.add_color_stop_rgb(1, 0.16, 0.16, 0.17)
    c.arc(cx, cy, 19.5, 0, 2 * math.pi)
    c.set_source(g)
    c.fill()
    c.arc(cx, cy, 18.0, 0, 2 * math.pi)
    c.set_source_rgb(0.07, 0.07, 0.08)
    c.fill()
    # light ring
    c.set_line_width(2.2)
    c.arc(cx, cy, 16.0, 0, 2 * math.pi)
    if lit:
        c.set_source_rgb(1.0, 0.62, 0.18)
        c.stroke()
        for r_w, a in ((5.0, 0.25), (3.6, 0.4)):
            c.set_line_width(r_w)
            c.arc(cx, cy, 16.0, 0, 2 * math.pi)
            c.set_source_rgba(1.0, 0.55, 0.1, a)
            c.stroke()
    else:
        c.set_source_rgb(0.22, 0.13, 0.08)
        c.stroke()
    # convex cap
    g = cairo.RadialGradient(cx - 4, cy - 5, 1, cx, cy, 14)
    g.add_color_stop_rgb(0, 0.42, 0.43, 0.45)
    g.add_color_stop_rgb(1, 0.15, 0.15, 0.16)
    c.arc(cx, cy, 13.2, 0, 2 * math.pi)
    c.set_source(g)
    c.fill()
    c.arc(cx, cy, 13.2, 0, 2 * math.pi)
    c.set_line_width(1)
    c.set_source_rgba(0, 0, 0, 0.7)
    c.stroke()
    # power symbol
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.set_line_width(2.0)
    c.arc(cx, cy + 0.5, 6.0, math.radians(-60), math.radians(240))
    col = (1.0, 0.68, 0.25) if lit else (0.50, 0.50, 0.52)
    rgb(c, col)
    c.stroke()
    c.move_to(cx, cy - 7.5)
    c.line_to(cx, cy - 0.5)
    c.stroke()
    c.set_line_cap(cairo.LINE_CAP_BUTT)


def well_io(c, x):
    top = L.IO_BOTTOM - L.STRIP_H
    rounded(c, x - 2.5, top - 2.5, L.STRIP_W + 5, L.STRIP_H + 5, 2)
    c.set_source_rgb(0.035, 0.035, 0.04)
    c.fill()
    c.set_line_width(1)
    c.move_to(x - 2.5, L.IO_BOTTOM + 3)
    c.line_to(x + L.STRIP_W + 2.5, L.IO_BOTTOM + 3)
    c.set_source_rgba(1, 1, 1, 0.10)
    c.stroke()
    for k in range(12):
        y0, y1 = L.io_led_rows(k)
        for yy in range(y0 + 1, y1 - 1):
            row = yy - top
            col = next(cc for a, b, cc in L.IO_BANDS if a <= row <= b)
            c.rectangle(x + 1, yy, L.STRIP_W - 2, 1)
            c.set_source_rgb(col[0] / 255 * 0.20, col[1] / 255 * 0.20, col[2] / 255 * 0.20)
            c.fill()


def well_gr(c, x):
    top = L.GR_TOP
    rounded(c, x - 2.5, top - 2.5, L.STRIP_W + 5, L.STRIP_H + 5, 2)
    c.set_source_rgb(0.035, 0.035, 0.04)
    c.fill()
    c.set_line_width(1)
    c.move_to(x - 2.5, top + L.STRIP_H + 3)
    c.line_to(x + L.STRIP_W + 2.5, top + L.STRIP_H + 3)
    c.set_source_rgba(1, 1, 1, 0.10)
    c.stroke()
    for k in range(1, 12):
        y0, y1 = L.gr_led_rows(k)
        c.rectangle(x + 1, y0 + 1, L.STRIP_W - 2, y1 - y0 - 2)
        c.set_source_rgb(0.20, 0.19, 0.0)
        c.fill()


def reset_plate(c, x, y, pressed):
    w, h = L.RESET_W, L.RESET_H
    rounded(c, x, y, w, h, 3)
    c.set_source_rgba(0, 0, 0, 0.8)
    c.fill()
    g = cairo.LinearGradient(0, y, 0, y + h)
    if pressed:
        g.add_color_stop_rgb(0, 0.11, 0.11, 0.12)
        g.add_color_stop_rgb(1, 0.19, 0.19, 0.20)
    else:
        g.add_color_stop_rgb(0, 0.36, 0.37, 0.39)
        g.add_color_stop_rgb(1, 0.21, 0.22, 0.23)
    rounded(c, x + 1, y + 1, w - 2, h - 2, 2.2)
    c.set_source(g)
    c.fill()
    c.set_line_width(1)
    if pressed:
        g = cairo.LinearGradient(0, y + 1, 0, y + 5)
        g.add_color_stop_rgba(0, 0, 0, 0, 0.6)
        g.add_color_stop_rgba(1, 0, 0, 0, 0)
        rounded(c, x + 1, y + 1, w - 2, h - 2, 2.2)
        c.set_source(g)
        c.fill()
    else:
        c.move_to(x + 3, y + 1.5)
        c.line_to(x + w - 3, y + 1.5)
        c.set_source_rgba(1, 1, 1, 0.22)
        c.stroke()
    font(c, COND, 8.5)
    dy = 1 if pressed else 0
    emboss_text(c, "RESET", x + w / 2, y + 12 + dy, (0.62, 0.62, 0.64) if pressed else CAPTION,
                spacing=1.2)


def mode_button(c, label, x, y, lit):
    w, h = L.BUTTON_W, L.BUTTON_H
    rounded(c, x, y, w, h, 4.5)
    c.set_source_rgba(0, 0, 0, 0.85)
    c.fill()
    g = cairo.LinearGradient(0, y, 0, y + h)
    g.add_color_stop_rgb(0, 0.33, 0.34, 0.36)
    g.add_color_stop_rgb(0.5, 0.25, 0.26, 0.27)
    g.add_color_stop_rgb(1, 0.18, 0.185, 0.195)
    rounded(c, x + 1.5, y + 1.5, w - 3, h - 3, 3.5)
    c.set_source(g)
    c.fill()
    c.set_line_width(1)
    c.move_to(x + 4, y + 2)
    c.line_to(x + w - 4, y + 2)
    c.set_source_rgba(1, 1, 1, 0.25)
    c.stroke()
    c.move_to(x + 4, y + h - 2)
    c.line_to(x + w - 4, y + h - 2)
    c.set_source_rgba(0, 0, 0, 0.35)
    c.stroke()
    # indicator strip
    lx, ly, lw, lh = x + w / 2 - 16, y + 7, 32, 4
    rounded(c, lx - 1, ly - 1, lw + 2, lh + 2, 2.5)
    c.set_source_rgb(0.04, 0.04, 0.045)
    c.fill()
    if lit:
        g = cairo.RadialGradient(lx + lw / 2, ly + lh / 2, 2, lx + lw / 2, ly + lh / 2, 30)
        g.add_color_stop_rgba(0, 1.0, 0.6, 0.15, 0.45)
        g.add_color_stop_rgba(1, 1.0, 0.5, 0.1, 0.0)
        rounded(c, x + 2, y + 2, w - 4, h - 4, 3)
        c.set_source(g)
        c.fill()
        rounded(c, lx, ly, lw, lh, 2)
        g = cairo.LinearGradient(0, ly, 0, ly + lh)
        g.add_color_stop_rgb(0, 1.0, 0.86, 0.55)
        g.add_color_stop_rgb(1, 1.0, 0.56, 0.12)
        c.set_source(g)
        c.fill()
    else:
        rounded(c, lx, ly, lw, lh, 2)
        c.set_source_rgb(0.24, 0.13, 0.07)
        c.fill()
    font(c, COND, 10.5)
    sp = 0.8 if text_width(c, label, 0.8) < 76 else 0.2
    if lit:
        c.set_source_rgba(1.0, 0.55, 0.1, 0.35)
        for dx, dy in ((-0.8, 0), (0.8, 0), (0, -0.8), (0, 0.8)):
            text(c, label, x + w / 2 + dx, y + 28 + dy, spacing=sp)
        emboss_text(c, label, x + w / 2, y + 28, (1.0, 0.74, 0.36), spacing=sp)
    else:
        emboss_text(c, label, x + w / 2, y + 28, (0.80, 0.80, 0.81), spacing=sp)


def meter_section(c):
    font(c, COND, 10.5)
    io_groups = [("INPUT", L.IO_BARS[0], L.IO_BARS[1]), ("OUTPUT", L.IO_BARS[2], L.IO_BARS[3])]
    for title, xl, xr in io_groups:
        mid = (xl + L.STRIP_W + xr) / 2
        font(c, COND, 10.5)
        emboss_text(c, title, mid, 74, CAPTION, spacing=1.5)
        font(c, COND, 8.5)
        emboss_text(c, "L", xl + L.STRIP_W / 2, 85, LEGEND)
        emboss_text(c, "R", xr + L.STRIP_W / 2, 85, LEGEND)
        well_io(c, xl)
        well_io(c, xr)
        font(c, COND, 8.5)
        for i, lab in enumerate(L.IO_LABELS):
            k = 11 - i
            y0, y1 = L.io_led_rows(k)
            yc = (y0 + y1) / 2
            emboss_text(c, lab, mid, yc + 3.2, LEGEND if lab not in ("+3", "0") else (0.86, 0.56, 0.50))
            c.set_line_width(1)
            for tx in (xl + L.STRIP_W + 4, xr - 7):
                c.move_to(tx, round(yc) + 0.5)
                c.line_to(tx + 3, round(yc) + 0.5)
            rgb(c, TICK, 0.6)
            c.stroke()
    gx = L.GR_BAR
    font(c, COND, 10.5)
    emboss_text(c, "GR", gx + L.STRIP_W / 2, 74, CAPTION, spacing=1.5)
    well_gr(c, gx)
    font(c, COND, 8.5)
    for k in range(1, 12):
        y0, y1 = L.gr_led_rows(k)
        yc = (y0 + y1) / 2 if k < 11 else y0 + 8
        emboss_text(c, str(3 * k), gx + L.STRIP_W + 9, yc + 3.2, LEGEND, align="left")
        c.set_line_width(1)
        c.move_to(gx + L.STRIP_W + 4, round(yc) + 0.5)
        c.line_to(gx + L.STRIP_W + 7, round(yc) + 0.5)
        rgb(c, TICK, 0.6)
        c.stroke()
    font(c, COND, 8.5)
    emboss_text(c, "dB", gx + L.STRIP_W / 2, 85, LEGEND)


def panel(power_on, lit_buttons=(), pressed_resets=()):
    s, c = surface(L.W, L.H, cairo.FORMAT_RGB24)
    panel_base(c)
    for (sx, sy), turn in zip(((11, 11), (949, 11), (11, 501), (949, 501)), (0.3, 1.1, 0.7, 1.4)):
        screw(c, sx, sy, turn)

    # brand block beside the power switch
    font(c, SANS, 17)
    emboss_text(c, "OMBAR-AUDIO", 100, 38, (0.90, 0.90, 0.91), align="left", spacing=2.2)
    font(c, COND, 9)
    rgb(c, ORANGE, 0.9)
    text(c, "STEREO BUS COMPRESSOR", 101, 54, align="left", spacing=2.6)
    power_switch(c, power_on)
    font(c, COND, 8.5)
    emboss_text(c, "POWER", L.POWER[0] + L.POWER[2] / 2, 70, LEGEND, spacing=1.4)

    inset(c, 22, 92, 222, 396)
    inset(c, 256, 92, 358, 396)
    inset(c, 626, 58, 320, 430)
    header(c, "FILTER", 133, 110, 36, 230)
    header(c, "DETECTOR", 133, 282, 36, 230)
    header(c, "DYNAMICS", 435, 110, 270, 600)
    header(c, "ENVELOPE", 372, 282, 270, 470)
    header(c, "MODE", 549, 282, 486, 600)

    for label, x, y in L.KNOBS:
        cx, cy = x + L.KNOB_SIZE / 2, y + L.KNOB_SIZE / 2
        knob_scale(c, cx, cy)
        font(c, COND, 10.5)
        emboss_text(c, label, cx, y - 12 if y > 300 else y - 14, CAPTION, spacing=1.2)

    for name, x, y, integer, cells, signed, unit in L.DISPLAYS:
        display_window(c, x, y, cells, signed, power_on)
        if unit:
            unit_label(c, x, y, cells, signed, unit)

    meter_section(c)
    for i, (px, py) in enumerate(L.RESET_PLATES):
        reset_plate(c, px, py, i in pressed_resets)
    for label, x, y, _ in L.BUTTONS:
        mode_button(c, label, x, y, label in lit_buttons)
    s.flush()
    return s


# --- knob -----------------------------------------------------------------

def knob_cap_frame(shift_deg):
    """One 62 x 62 cap: dark skirt, brushed top whose sheen sits at a slightly
    different angle in each frame so turning the knob makes it shimmer."""
    n = 62
    cx = cy = 31.0
    rnd = random.Random(7)
    grain = [rnd.uniform(-1, 1) for _ in range(200)]
    dn = n * S
    buf = bytearray(dn * dn * 4)
    ss = 4
    lx, ly = -0.6, -0.8  # light from the upper left
    for py in range(dn):
        for px in range(dn):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    x = (px + (sx + 0.5) / ss) / S - cx
                    y = (py + (sy + 0.5) / ss) / S - cy
                    r = math.hypot(x, y)
                    if r > 31.0:
                        continue
                    th = math.atan2(y, x)
                    if r > 23.2:
                        # sloped skirt, lit by its facing towards the light
                        f = (x * lx + y * ly) / max(r, 1e-6)
                        v = 0.16 + 0.09 * f
                        if r > 29.5:
                            v *= 0.6
                        col = (v, v, v * 1.04)
                    elif r > 22.0:
                        col = (0.05, 0.05, 0.055)
                    else:
                        a = th - math.radians(-130 + shift_deg)
                        sheen = abs(math.cos(a)) ** 14
                        sheen2 = abs(math.cos(a - math.radians(90))) ** 30 * 0.25
                        dome = 0.05 * (1 - r / 22.0)
                        g = grain[int(r * 8) % 200] * 0.025
                        v = 0.30 + 0.38 * sheen + sheen2 * 0.5 + dome + g
                        col = (v, v * 1.005, v * 1.02)
                    acc[0] += col[0]
                    acc[1] += col[1]
                    acc[2] += col[2]
                    acc[3] += 1
            a = acc[3] / (ss * ss)
            if a == 0:
                continue
            i = 4 * (py * dn + px)
            # premultiplied BGRA
            m = 1.0 / (ss * ss)
            buf[i] = min(255, int(acc[2] * m * 255 + 0.5))
            buf[i + 1] = min(255, int(acc[1] * m * 255 + 0.5))
            buf[i + 2] = min(255, int(acc[0] * m * 255 + 0.5))
            buf[i + 3] = min(255, int(a * 255 + 0.5))
    s = cairo.ImageSurface.create_for_data(buf, cairo.FORMAT_ARGB32, dn, dn, dn * 4)
    out, c = surface(n, n)
    paste(c, s, 0, 0)
    # thin bright lip round the top face
    c.set_line_width(0.8)
    c.arc(cx, cy, 22.4, math.radians(180), math.radians(300))
    c.set_source_rgba(1, 1, 1, 0.25)
    c.stroke()
    return out


def knob_cap_strip():
    out, c = surface(62, 186)
    for i, shift in enumerate((0, 7, -7)):
        paste(c, knob_cap_frame(shift), 0, 62 * i)
    return out


def knob_pointer(lit):
    n = 66
    cx = cy = 33.0
    s, c = surface(n, n)
    # tinted glass interior, darker towards the rim for depth
    g = cairo.RadialGradient(cx, cy, 0, cx, cy, 29.5)
    g.add_color_stop_rgba(0, 0, 0, 0, 0.04)
    g.add_color_stop_rgba(0.7, 0, 0, 0, 0.10)
    g.add_color_stop_rgba(1, 0, 0, 0, 0.45)
    c.arc(cx, cy, 29.5, 0, 2 * math.pi)
    c.set_source(g)
    c.fill()
    # opaque rim; rotationally symmetric so its shading does not turn with the value
    c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    c.arc(cx, cy, 33, 0, 2 * math.pi)
    c.new_sub_path()
    c.arc(cx, cy, 29, 0, 2 * math.pi)
    g = cairo.RadialGradient(cx, cy, 29, cx, cy, 33)
    g.add_color_stop_rgb(0, 0.36, 0.36, 0.38)
    g.add_color_stop_rgb(0.25, 0.20, 0.20, 0.21)
    g.add_color_stop_rgb(0.8, 0.10, 0.10, 0.11)
    g.add_color_stop_rgb(1, 0.05, 0.05, 0.05)
    c.set_source(g)
    c.fill()
    c.set_fill_rule(cairo.FILL_RULE_WINDING)
    c.set_line_width(0.8)
    for r, a in ((29.4, 0.22), (32.2, 0.10)):
        c.arc(cx, cy, r, 0, 2 * math.pi)
        c.set_source_rgba(1, 1, 1, a)
        c.stroke()
    # pointer
    c.save()
    c.arc(cx, cy, 32.6, 0, 2 * math.pi)
    c.clip()
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    if lit:
        for width, a in ((8.0, 0.16), (6.0, 0.25), (4.4, 0.45)):
            c.set_line_width(width)
            c.move_to(cx, 1.5)
            c.line_to(cx, 20)
            c.set_source_rgba(1.0, 0.52, 0.08, a)
            c.stroke()
        c.set_line_width(3.0)
        c.move_to(cx, 1.5)
        c.line_to(cx, 20)
        c.set_source_rgb(1.0, 0.62, 0.18)
        c.stroke()
        c.set_line_width(1.2)
        c.move_to(cx, 2.5)
        c.line_to(cx, 19)
        c.set_source_rgb(1.0, 0.90, 0.66)
        c.stroke()
    else:
        c.set_line_width(3.6)
        c.move_to(cx, 1.5)
        c.line_to(cx, 20)
        c.set_source_rgba(0, 0, 0, 0.6)
        c.stroke()
        c.set_line_width(3.0)
        c.move_to(cx, 1.5)
        c.line_to(cx, 20)
        c.set_source_rgb(0.55, 0.24, 0.05)
        c.stroke()
    c.restore()
    return s


# --- digits ---------------------------------------------------------------

SEGMENTS = {
    "0": "abcdef", "1": "bc", "2": "abged", "3": "abgcd", "4": "fgbc",
    "5": "afgcd", "6": "afgedc", "7": "abc", "8": "abcdefg", "9": "abcdfg",
}


def seven_seg(c, ch, ox, oy):
    """Segmented digit in a 12 x 22 cell; ink stays within x 1..11, y 2..20."""
    x0, x1 = ox + 1.6, ox + 10.4
    y0, ym, y1 = oy + 2.2, oy + 11.0, oy + 19.8
    t = 2.2  # stroke thickness
    g = 0.45  # gap between segments
    h = t / 2

    def hseg(xa, xb, yc):
        c.move_to(xa + g, yc)
        c.line_to(xa + g + h, yc - h)
        c.line_to(xb - g - h, yc - h)
        c.line_to(xb - g, yc)
        c.line_to(xb - g - h, yc + h)
        c.line_to(xa + g + h, yc + h)
        c.close_path()

    def vseg(xc, ya, yb):
        c.move_to(xc, ya + g)
        c.line_to(xc + h, ya + g + h)
        c.line_to(xc + h, yb - g - h)
        c.line_to(xc, yb - g)
        c.line_to(xc - h, yb - g - h)
        c.line_to(xc - h, ya + g + h)
        c.close_path()

    xl, xr = x0 + h, x1 - h
    ya, yg, yd = y0 + h, ym, y1 - h
    shapes = {
        "a": lambda: hseg(xl, xr, ya), "g": lambda: hseg(xl, xr, yg), "d": lambda: hseg(xl, xr, yd),
        "f": lambda: vseg(xl, ya, yg), "b": lambda: vseg(xr, ya, yg),
        "e": lambda: vseg(xl, yg, yd), "c": lambda: vseg(xr, yg, yd),
    }
    for seg in SEGMENTS[ch]:
        shapes[seg]()
    c.fill()


def digit_strip():
    s, c = surface(L.GLYPH_W, L.GLYPH_H * 12)
    c.set_source_rgba(0.07, 0.035, 0.01, 0.94)
    for d in range(10):
        seven_seg(c, str(d), 0, d * L.GLYPH_H)
    # minus: only x 2..11 of its cell is ever copied
    oy = 10 * L.GLYPH_H
    c.rectangle(3.2, oy + 11.0 - 1.1, 6.6, 2.2)
    c.fill()
    # decimal point: only x 3..8 of its cell is ever copied
    oy = 11 * L.GLYPH_H
    c.rectangle(4.8, oy + 17.6, 2.4, 2.4)
    c.fill()
    return s


# --- logo -----------------------------------------------------------------

def logo():
    w, h = L.LOGO[2], L.LOGO[3]
    s, c = surface(w, h)
    # emblem: a ring with a compressor's bent transfer curve inside
    ex, ey, er = 21, 21, 16.5
    g = cairo.LinearGradient(0, ey - er, 0, ey + er)
    g.add_color_stop_rgb(0, 1.0, 0.70, 0.28)
    g.add_color_stop_rgb(1, 0.90, 0.42, 0.06)
    c.arc(ex, ey, er, 0, 2 * math.pi)
    c.set_source(g)
    c.fill()
    c.arc(ex, ey, er - 2.4, 0, 2 * math.pi)
    c.set_source_rgb(0.09, 0.09, 0.10)
    c.fill()
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.set_line_join(cairo.LINE_JOIN_ROUND)
    c.set_line_width(2.4)
    c.move_to(ex - 9, ey + 8.5)
    c.line_to(ex + 0.5, ey - 1)
    c.curve_to(ex + 3, ey - 3.2, ex + 6, ey - 4.2, ex + 10, ey - 5)
    g = cairo.LinearGradient(ex - 9, 0, ex + 10, 0)
    g.add_color_stop_rgb(0, 0.92, 0.93, 0.95)
    g.add_color_stop_rgb(1, 1.0, 0.66, 0.25)
    c.set_source(g)
    c.stroke()

    # word mark: bold slanted "Velmo" in satin silver, light "Compressor" in amber
    tx = 45
    base = 31
    font(c, SANS, 26, bold=True, italic=True)
    vw = text_width(c, "Velmo", -0.6)
    g = cairo.LinearGradient(0, base - 20, 0, base + 2)
    g.add_color_stop_rgb(0, 1.0, 1.0, 1.0)
    g.add_color_stop_rgb(0.55, 0.80, 0.81, 0.84)
    g.add_color_stop_rgb(1, 0.62, 0.63, 0.67)
    c.set_source_rgba(0, 0, 0, 0.6)
    text(c, "Velmo", tx + 1, base + 1.5, align="left", spacing=-0.6)
    c.set_source(g)
    text(c, "Velmo", tx, base, align="left", spacing=-0.6)
    cx0 = tx + vw + 3
    c.save()
    font(c, LIGHT, 26, bold=False)
    c.set_font_matrix(cairo.Matrix(26, 0, -26 * 0.2, 26, 0, 0))
    cw = text_width(c, "Compressor", 0.2)
    c.set_source_rgba(0, 0, 0, 0.6)
    text(c, "Compressor", cx0 + 1, base + 1.5, align="left", spacing=0.2)
    g = cairo.LinearGradient(0, base - 20, 0, base + 2)
    g.add_color_stop_rgb(0, 1.0, 0.74, 0.36)
    g.add_color_stop_rgb(1, 0.96, 0.50, 0.10)
    c.set_source(g)
    text(c, "Compressor", cx0, base, align="left", spacing=0.2)
    c.restore()
    # underline that flattens out, the shape of gain reduction
    end = cx0 + cw
    c.set_line_width(1.6)
    c.move_to(tx + 2, base + 7)
    c.line_to(cx0 + 20, base + 7)
    c.curve_to(cx0 + 40, base + 7, cx0 + 60, base + 5, end, base + 4.5)
    g = cairo.LinearGradient(tx, 0, end, 0)
    g.add_color_stop_rgba(0, 0.85, 0.86, 0.88, 0.9)
    g.add_color_stop_rgba(1, 1.0, 0.56, 0.14, 0.9)
    c.set_source(g)
    c.stroke()
    assert end < w - 10, end  # the update badge covers the right end
    return s


# --- LED strips -------------------------------------------------------------

def pack4(indices):
    out = bytearray()
    for i in range(0, len(indices), 2):
        hi = indices[i]
        lo = indices[i + 1] if i + 1 < len(indices) else 0
        out.append((hi << 4) | lo)
    return bytes(out)


def write_io_strip(path):
    palette = [band[2] for band in L.IO_BANDS]
    rows = []
    for r in range(L.STRIP_H * S):
        idx = next(i for i, (a, b, _) in enumerate(L.IO_BANDS) if a <= r // S <= b)
        rows.append(pack4([idx] * (L.STRIP_W * S)))
    write_png(path, L.STRIP_W * S, L.STRIP_H * S, 3, 4, rows, palette=palette)


def write_gr_strip(path):
    rows = [pack4([0] * (L.STRIP_W * S)) for _ in range(L.STRIP_H * S)]
    write_png(path, L.STRIP_W * S, L.STRIP_H * S, 3, 4, rows, palette=[L.YELLOW])


# --- main -------------------------------------------------------------------

def file_name(name):
    """temp5.png for the 1x set, temp5@2x.png for the 2x set."""
    return os.path.join(OUT_DIR, name + ("" if S == 1 else "@%dx" % S) + ".png")


def save_rgba(s, name):
    write_png(file_name(name), s.get_width(), s.get_height(), 6, 8, rgba_rows(s))


def draw_set(icc):
    off = panel(False)
    on = panel(True)
    for s, name in ((off, "temp4"), (on, "temp5")):
        write_png(file_name(name), L.W * S, L.H * S, 2, 8, rgb_rows(s),
                  icc=icc, icc_name=b"sRGB")

    # Lit faces and the pressed plate are cut from a panel rendered with them
    # in place, so their edges blend into the background without a seam.
    lit = panel(True, lit_buttons=[b[0] for b in L.BUTTONS])
    for label, x, y, name in L.BUTTONS:
        save_rgba(crop(lit, x, y, L.BUTTON_W, L.BUTTON_H), name)
    pressed = panel(True, pressed_resets=(0,))
    px, py = L.RESET_PLATES[0]
    save_rgba(crop(pressed, px, py, L.RESET_W, L.RESET_H), "temp13")

    write_io_strip(file_name("temp2"))
    write_gr_strip(file_name("temp3"))
    save_rgba(knob_pointer(False), "temp6")
    save_rgba(knob_pointer(True), "temp7")
    save_rgba(knob_cap_strip(), "temp8")
    save_rgba(logo(), "temp10")
    save_rgba(digit_strip(), "temp12")


def main():
    global S
    check_fonts()
    os.makedirs(OUT_DIR, exist_ok=True)
    icc = build_srgb_icc()
    for S in (1, 2):
        draw_set(icc)


if __name__ == "__main__":
    main()
