"""Panel geometry shared by the generator and the preview.

Every number here mirrors where the editor puts a control or draws a
bitmap (Source/Editor/EditorLayout.h); the editor tests read this file and
fail where the two differ.
"""

W, H = 960, 512

POWER = (43, 16, 40, 40)

# (caption, x, y) of each 66 x 66 knob
KNOBS = [
    ("HPF", 48, 151),
    ("LPF", 148, 151),
    ("CH LINK", 48, 328),
    ("PEAK/RMS", 148, 328),
    ("THRESHOLD", 289, 151),
    ("RATIO", 389, 151),
    ("KNEE", 489, 151),
    ("ATTACK", 289, 328),
    ("RELEASE", 389, 328),
    ("INPUT", 649, 358),
    ("OUTPUT", 748, 358),
    ("DRY/WET", 847, 358),
]
KNOB_SIZE = 66

# (name, x, y, integer format, cells, signed, unit or None)
DISPLAYS = [
    ("hpf", 51, 229, True, 5, False, "Hz"),
    ("lpf", 150, 229, True, 5, False, "Hz"),
    ("chLink", 63, 405, True, 3, False, "%"),
    ("peakRms", 162, 405, True, 3, False, "%"),
    ("threshold", 298, 229, False, 4, True, "dB"),
    ("ratio", 405, 229, False, 4, False, None),
    ("knee", 507, 229, False, 4, False, "dB"),
    ("attack", 290, 405, False, 5, False, "ms"),
    ("release", 385, 405, True, 5, False, "ms"),
    ("peakIn", 655, 280, False, 4, True, "dB"),
    ("peakOut", 755, 280, False, 4, True, "dB"),
    ("peakGR", 860, 280, False, 4, False, None),
    ("input", 655, 435, False, 4, True, "dB"),
    ("output", 755, 435, False, 4, True, "dB"),
    ("dryWet", 852, 435, True, 3, True, "%"),
]
GLYPH_W, GLYPH_H = 12, 22
SIGN_W = 10

# (label, x, y) of the 98 x 39 mode buttons and the lit face that belongs there
BUTTONS = [
    ("SIDECHAIN", 500, 304, "temp14"),
    ("M/S", 500, 346, "temp11"),
    ("AUTO RELEASE", 500, 388, "temp1"),
    ("LIMIT", 500, 431, "temp9"),
]
BUTTON_W, BUTTON_H = 98, 39

# pressed RESET plate positions; the click areas are 60 x 20 at (643|743|843, 305)
RESET_PLATES = [(645, 306), (744, 306), (842, 306)]
RESET_W, RESET_H = 56, 17

STRIP_W, STRIP_H = 18, 178
IO_BARS = [645, 701, 745, 800]
IO_BOTTOM = 269
GR_BAR = 871
GR_TOP = 93

LOGO = (630, 6, 308, 42)

# strip row bands of the input/output LED column
RED = (230, 0, 18)
YELLOW = (255, 241, 0)
GREEN = (122, 189, 45)
IO_BANDS = [(0, 23, RED), (24, 56, YELLOW), (57, 177, GREEN)]

IO_LABELS = ["+3", "0", "-3", "-6", "-9", "-12", "-18", "-24", "-36", "-48", "INF"]


def display_width(cells, signed):
    return cells * GLYPH_W + (SIGN_W if signed else 0)


def display_window(x, y, cells, signed):
    """Glass rectangle around the digits (x, y, w, h)."""
    return (x - 3, y - 2, display_width(cells, signed) + 6, GLYPH_H + 3)


def io_led_rows(k):
    """Panel y range [top, bottom) of input/output LED k (1 = lowest)."""
    if k == 0:
        return IO_BOTTOM - 5, IO_BOTTOM
    if k <= 10:
        return IO_BOTTOM - 16 * k - 5, IO_BOTTOM - 16 * (k - 1) - 5
    return IO_BOTTOM - STRIP_H, IO_BOTTOM - 165


def gr_led_rows(k):
    """Panel y range [top, bottom) of gain-reduction LED k (1 = top)."""
    if k == 1:
        return GR_TOP, GR_TOP + 11
    if k <= 10:
        return GR_TOP + 16 * k - 21, GR_TOP + 16 * k - 5
    return GR_TOP + 155, GR_TOP + STRIP_H
