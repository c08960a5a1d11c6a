#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Draws the pages' artwork: the product mark and icons, the 88 mana-symbol images with their
manifest and licence note, and the small mana icon font with its notice.

Every image is an SVG template filled in here and rendered to PNG by rsvg-convert (librsvg2-bin);
the font is built with fontTools and written as WOFF2 (python3-fonttools, python3-brotli). The
output is committed, so the build never runs this script. A re-run writes the same bytes.

    tools/ui_assets/generate.py [--out app/ui] [--check]

--check renders into a temporary folder and fails when any file differs from the committed one.
"""

import argparse
import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
REPOSITORY_URL = "https://git.tavo-overlay.app/tavo.git"
GENERATOR_PATH = "tools/ui_assets"

# File codes of the images, as the mana-symbol script names them.
FILE_CODES = (
    [str(n) for n in range(21)]
    + ["100-1", "100-2", "1000000-1", "1000000-2", "1000000-3", "1000000-4"]
    + ["2b", "2g", "2r", "2u", "2w", "a", "b", "bg", "bgp", "bp", "br", "brp", "c", "cb", "cg",
       "cp", "cr", "cu", "cw", "chaos", "d", "e", "g", "gp", "gu", "gup", "gw", "gwp", "h", "hr",
       "hw", "half", "infinity", "l", "p", "pw", "q", "r", "rg", "rgp", "rp", "rw", "rwp", "s",
       "t", "tk", "u", "ub", "ubp", "up", "ur", "urp", "w", "wb", "wbp", "wp", "wu", "wup", "x",
       "y", "z"]
)

INK = "#1c1a1e"
RIM = "#2b2730"
COLOURS = {
    "W": "#f7f1d5", "U": "#a8d6ee", "B": "#bdb2ae", "R": "#f1a386", "G": "#9fd1a6",
    "C": "#d3ccc8", "N": "#cdc6c2", "H": "#d9d2ce",
}

# Stroke glyphs on a 4 x 6 grid (y down): lists of polylines.
STROKES = {
    "0": [[(1, 0), (3, 0), (4, 1), (4, 5), (3, 6), (1, 6), (0, 5), (0, 1), (1, 0)]],
    "1": [[(0.8, 1.2), (2, 0), (2, 6)], [(0.8, 6), (3.2, 6)]],
    "2": [[(0, 1), (1, 0), (3, 0), (4, 1), (4, 2.2), (0, 6), (4, 6)]],
    "3": [[(0, 0), (4, 0), (2, 2.6), (3, 2.6), (4, 3.6), (4, 5), (3, 6), (1, 6), (0, 5)]],
    "4": [[(3, 6), (3, 0), (0, 4), (4, 4)]],
    "5": [[(4, 0), (0, 0), (0, 2.6), (3, 2.6), (4, 3.6), (4, 5), (3, 6), (0, 6)]],
    "6": [[(3.6, 0), (1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5), (4, 3.6), (3, 2.6),
           (0, 2.6)]],
    "7": [[(0, 0), (4, 0), (1.5, 6)]],
    "8": [[(1, 0), (3, 0), (4, 1), (4, 1.9), (3, 2.8), (1, 2.8), (0, 1.9), (0, 1), (1, 0)],
          [(1, 2.8), (0, 3.8), (0, 5), (1, 6), (3, 6), (4, 5), (4, 3.8), (3, 2.8)]],
    "9": [[(0.4, 6), (3, 6), (4, 5), (4, 1), (3, 0), (1, 0), (0, 1), (0, 2.4), (1, 3.4),
           (4, 3.4)]],
    "A": [[(0, 6), (2, 0), (4, 6)], [(0.7, 4), (3.3, 4)]],
    "D": [[(0, 0), (0, 6), (2.4, 6), (4, 4.4), (4, 1.6), (2.4, 0), (0, 0)]],
    "H": [[(0, 0), (0, 6)], [(4, 0), (4, 6)], [(0, 3), (4, 3)]],
    "L": [[(0, 0), (0, 6), (4, 6)]],
    "X": [[(0, 0), (4, 6)], [(4, 0), (0, 6)]],
    "Y": [[(0, 0), (2, 3)], [(4, 0), (2, 3), (2, 6)]],
    "Z": [[(0, 0), (4, 0), (0, 6), (4, 6)]],
}


def fmt(v):
    text = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def stroke_text(text, cx, cy, height, colour=INK):
    """The text in stroke glyphs, centred on (cx, cy), `height` px high."""
    unit = height / 6.0
    gap = 1.6
    width = len(text) * 4 + (len(text) - 1) * gap
    x0 = cx - width * unit / 2
    y0 = cy - height / 2
    paths = []
    for i, ch in enumerate(text):
        ox = x0 + i * (4 + gap) * unit
        for line in STROKES[ch]:
            pts = " ".join(f"{fmt(ox + x * unit)},{fmt(y0 + y * unit)}" for x, y in line)
            paths.append(f'<polyline points="{pts}"/>')
    sw = fmt(max(3.0, unit * 0.9))
    return (f'<g fill="none" stroke="{colour}" stroke-width="{sw}" stroke-linecap="round" '
            f'stroke-linejoin="round">' + "".join(paths) + "</g>")


def text_height(text):
    # Wider texts get smaller so they fit inside the disc.
    return {1: 62, 2: 52, 3: 40}.get(len(text), 34)


# Emblems in a 128-unit box centred on (64, 64).
def emblem(code, colour=INK):
    if code == "W":  # a sun
        rays = []
        for k in range(8):
            a = k * math.pi / 4
            rays.append(f'<line x1="{fmt(64 + 24 * math.cos(a))}" y1="{fmt(64 + 24 * math.sin(a))}" '
                        f'x2="{fmt(64 + 38 * math.cos(a))}" y2="{fmt(64 + 38 * math.sin(a))}"/>')
        return (f'<circle cx="64" cy="64" r="16" fill="{colour}"/>'
                f'<g stroke="{colour}" stroke-width="7" stroke-linecap="round">{"".join(rays)}</g>')
    if code == "U":  # a drop
        return (f'<path fill="{colour}" d="M64 22 C58 40 38 58 38 78 A26 26 0 0 0 90 78 '
                f'C90 58 70 40 64 22 Z"/>')
    if code == "B":  # a crescent moon
        return (f'<path fill="{colour}" d="M74 26 A40 40 0 1 0 102 84 A32 32 0 1 1 74 26 Z"/>')
    if code == "R":  # a flame
        return (f'<path fill="{colour}" d="M64 20 C80 46 96 58 90 82 C86 98 74 106 64 106 '
                f'C52 106 38 98 38 80 C38 66 46 58 52 46 C56 58 60 62 64 66 C70 52 70 38 64 20 Z"/>')
    if code == "G":  # a leaf
        return (f'<path fill="{colour}" d="M34 94 C34 54 62 32 98 30 C98 70 74 96 34 94 Z"/>'
                f'<path fill="none" stroke="{COLOURS["G"]}" stroke-width="4" stroke-linecap="round" '
                f'd="M40 88 L82 46"/>')
    if code == "C":  # an open diamond
        return (f'<path fill="none" stroke="{colour}" stroke-width="9" stroke-linejoin="round" '
                f'd="M64 26 L96 64 L64 102 L32 64 Z"/>')
    if code == "P":  # the Phyrexian ring and bar
        return (f'<g fill="none" stroke="{colour}" stroke-width="8" stroke-linecap="round">'
                f'<ellipse cx="64" cy="66" rx="20" ry="24"/><line x1="64" y1="26" x2="64" y2="104"/></g>')
    if code == "T":  # a turning arrow
        return (f'<path fill="none" stroke="{colour}" stroke-width="9" stroke-linecap="round" '
                f'd="M42 82 A26 26 0 1 1 82 86"/>'
                f'<path fill="{colour}" d="M70 74 L96 78 L84 102 Z"/>')
    if code == "Q":  # the turning arrow reversed
        return (f'<g transform="translate(128 0) scale(-1 1)">{emblem("T", colour)}</g>')
    if code == "E":  # a bolt
        return f'<path fill="{colour}" d="M72 18 L38 72 L62 72 L52 110 L90 52 L66 52 Z"/>'
    if code == "S":  # a snow crystal
        spokes = []
        for k in range(3):
            a = k * math.pi / 3 + math.pi / 2
            dx, dy = 38 * math.cos(a), 38 * math.sin(a)
            spokes.append(f'<line x1="{fmt(64 - dx)}" y1="{fmt(64 - dy)}" x2="{fmt(64 + dx)}" '
                          f'y2="{fmt(64 + dy)}"/>')
        return (f'<g stroke="{colour}" stroke-width="7" stroke-linecap="round">{"".join(spokes)}</g>'
                f'<circle cx="64" cy="64" r="9" fill="{colour}"/>')
    if code == "CHAOS":  # eight spokes around a ring
        spokes = []
        for k in range(8):
            a = k * math.pi / 4 + math.pi / 8
            spokes.append(f'<line x1="{fmt(64 + 18 * math.cos(a))}" y1="{fmt(64 + 18 * math.sin(a))}" '
                          f'x2="{fmt(64 + 40 * math.cos(a))}" y2="{fmt(64 + 40 * math.sin(a))}"/>')
        return (f'<g stroke="{colour}" stroke-width="6" stroke-linecap="round">{"".join(spokes)}</g>'
                f'<circle cx="64" cy="64" r="12" fill="none" stroke="{colour}" stroke-width="6"/>')
    if code == "INFINITY":
        return (f'<path fill="none" stroke="{colour}" stroke-width="9" stroke-linejoin="round" '
                f'd="M64 64 C52 42 26 42 26 64 C26 86 52 86 64 64 C76 42 102 42 102 64 '
                f'C102 86 76 86 64 64 Z"/>')
    return stroke_text(code, 64, 64, text_height(code), colour)


def svg(width, height, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">{body}</svg>\n')


def disc(fill):
    return (f'<circle cx="64" cy="66" r="59" fill="#000" fill-opacity=".28"/>'
            f'<circle cx="64" cy="64" r="59" fill="{fill}" stroke="{RIM}" stroke-width="3"/>')


def small(code, cx, cy):
    return f'<g transform="translate({fmt(cx)} {fmt(cy)}) scale(.52) translate(-64 -64)">{emblem(code)}</g>'


def split_disc(first, second, overlay=None, first_mark=None):
    """A disc halved along the rising diagonal: `first` top left, `second` bottom right."""
    clip = ('<clipPath id="a"><path d="M0 0 H128 L0 128 Z"/></clipPath>'
            '<clipPath id="b"><path d="M128 0 V128 H0 Z"/></clipPath>')
    body = (f'<defs>{clip}</defs><circle cx="64" cy="66" r="59" fill="#000" fill-opacity=".28"/>'
            f'<circle cx="64" cy="64" r="59" fill="{colour_of(first)}" clip-path="url(#a)"/>'
            f'<circle cx="64" cy="64" r="59" fill="{colour_of(second)}" clip-path="url(#b)"/>'
            f'<line x1="105.7" y1="22.3" x2="22.3" y2="105.7" stroke="{RIM}" stroke-width="2"/>'
            f'<circle cx="64" cy="64" r="59" fill="none" stroke="{RIM}" stroke-width="3"/>')
    if overlay:
        body += emblem(overlay)
    else:
        body += small(first_mark or first, 42, 42) + small(second, 86, 86)
    return body


def colour_of(code):
    if code in COLOURS:
        return COLOURS[code]
    return COLOURS["N"]


PIECES = {"100": ["1", "00"], "1000000": ["1", "00", "00", "00"]}


def symbol_svg(code):
    """The SVG of one file code (lower case) and its pixel size."""
    up = code.upper()
    if up == "PW":  # a tall shield
        body = (f'<path d="M6 6 H63 V86 L34.5 122 L6 86 Z" fill="{COLOURS["N"]}" stroke="{RIM}" '
                f'stroke-width="4" stroke-linejoin="round"/>'
                f'<path d="M34.5 24 L48 52 L34.5 96 L21 52 Z" fill="{INK}"/>')
        return svg(69, 128, body)
    if up == "TK":  # a ticket
        body = (f'<path d="M10 26 H98 V44 A10 10 0 0 0 98 64 V82 H10 V64 A10 10 0 0 0 10 44 Z" '
                f'fill="#e9cf8a" stroke="{RIM}" stroke-width="4" stroke-linejoin="round"/>'
                f'<line x1="40" y1="32" x2="40" y2="76" stroke="{RIM}" stroke-width="3" '
                f'stroke-dasharray="5 5"/>' + f'<g transform="translate(14 0)">'
                f'{stroke_text("1", 54, 54, 32)}</g>')
        return svg(108, 108, body)
    if up == "HALF":
        body = (f'<defs><clipPath id="h"><rect x="0" y="0" width="64" height="128"/></clipPath></defs>'
                f'<g clip-path="url(#h)">{disc(COLOURS["N"])}</g>'
                f'<line x1="64" y1="5" x2="64" y2="123" stroke="{RIM}" stroke-width="3"/>'
                f'<g transform="translate(-20 0)">{stroke_text("1", 64, 64, 40)}</g>')
        return svg(128, 128, body)
    if "-" in up:  # one piece of a wide number
        number, index = up.split("-")
        return svg(128, 128, disc(COLOURS["N"]) + emblem(PIECES[number][int(index) - 1]))
    if up.isdigit() or up in ("A", "D", "H", "L", "X", "Y", "Z", "CHAOS", "INFINITY", "E", "T",
                              "Q", "S", "P"):
        fill = COLOURS["N"]
        return svg(128, 128, disc(fill) + emblem(up))
    if up in ("W", "U", "B", "R", "G", "C"):
        return svg(128, 128, disc(COLOURS[up]) + emblem(up))
    if len(up) == 2 and up[0] == "2":
        return svg(128, 128, split_disc("N", up[1], first_mark="2"))
    if len(up) == 2 and up[1] == "P":
        return svg(128, 128, disc(COLOURS[up[0]]) + emblem("P"))
    if len(up) == 3 and up[2] == "P":
        return svg(128, 128, split_disc(up[0], up[1], overlay="P"))
    if len(up) == 2:
        return svg(128, 128, split_disc(up[0], up[1]))
    raise SystemExit(f"no drawing for file code {code}")


def canonical(file_code):
    up = file_code.upper()
    if up.isdigit() or len(up) == 1 or up in ("CHAOS", "INFINITY", "HALF", "TK", "PW"):
        return up
    if len(up) == 2 and up[0] == "2" and up[1].isalpha():
        return "2/" + up[1]
    if len(up) == 3 and up[:2].isalpha() and up[2] == "P":
        return "/".join(up)
    if len(up) == 2 and up[0].isalpha() and up[1] == "P":
        return up[0] + "/P"
    if len(up) == 2 and up.isalpha():
        return up[0] + "/" + up[1]
    return up


def mark_svg():
    """The product mark: a gold shield-hexagon holding a T, on a 128-unit view box."""
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">'
        '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#f6d893"/><stop offset="1" stop-color="#b98a3e"/>'
        '</linearGradient></defs>'
        '<path d="M64 6 L114 34 V94 L64 122 L14 94 V34 Z" fill="url(#g)" stroke="#3a2a12" '
        'stroke-width="5" stroke-linejoin="round"/>'
        '<path d="M64 22 L100 42 V86 L64 106 L28 86 V42 Z" fill="#1b2230"/>'
        '<path d="M40 44 H88 V56 H70 V94 H58 V56 H40 Z" fill="url(#g)"/>'
        '</svg>\n')


def icon_svg(side):
    """The product icon: the mark on a dark rounded square."""
    inner = mark_svg().split(">", 1)[1].rsplit("</svg>", 1)[0]
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{side}" height="{side}" '
            f'viewBox="0 0 128 128"><rect width="128" height="128" rx="26" fill="#101722"/>'
            f'<g transform="translate(10 10) scale(.84375)">{inner}</g></svg>\n')


def render(svg_text, path, width=None, height=None):
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as f:
        f.write(svg_text)
        source = f.name
    try:
        args = ["rsvg-convert", "--format", "png", "--output", path]
        if width:
            args += ["--width", str(width), "--height", str(height)]
        subprocess.run(args + [source], check=True)
    finally:
        os.unlink(source)


def git_blob_id(path):
    with open(path, "rb") as f:
        data = f.read()
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def license_text(revision):
    return f"""# Mana-symbol images

The 88 images in this folder were drawn for Tavo: each is an SVG template of
`{GENERATOR_PATH}/generate.py` in the Tavo repository ({REPOSITORY_URL}),
rendered to PNG with rsvg-convert. `manifest.json` records the revision (`source.commit`, the git
object id of that generator script), and the length and SHA-256 digest of every image.

The images are released under the MIT licence of the Tavo repository. The mana symbols they
depict, and the card game they belong to, are the property of Wizards of the Coast LLC. Tavo is
unofficial fan content: it is not produced, endorsed, supported or affiliated with Wizards of the
Coast.
"""


NOTICE = """# Mana icon font

`mana.woff2` is a small icon font drawn for Tavo by `tools/ui_assets/generate.py` in the Tavo
repository: the digits 0 to 9 and the emblems of the six mana colours (white, blue, black, red,
green, colourless) at U+E600 to U+E605. No page loads it; every mana symbol the pages show is an
image from `assets/mana-symbols/`.

Copyright (c) Tavo contributors.

This Font Software is licensed under the SIL Open Font License, Version 1.1, available with a
FAQ at https://openfontlicense.org. The mana symbols the glyphs depict belong to Wizards of the
Coast LLC; Tavo is not produced, endorsed or supported by Wizards of the Coast.
"""


# ---- the font -------------------------------------------------------------------------------

def segment_quad(a, b, w):
    """A rectangle of width `w` around the segment a-b, clockwise in font (y up) space."""
    (x1, y1), (x2, y2) = a, b
    dx, dy = x2 - x1, y2 - y1
    length = math.hypot(dx, dy) or 1.0
    nx, ny = -dy / length * w / 2, dx / length * w / 2
    ex, ey = dx / length * w / 2, dy / length * w / 2
    pts = [(x1 - ex + nx, y1 - ey + ny), (x2 + ex + nx, y2 + ey + ny),
           (x2 + ex - nx, y2 + ey - ny), (x1 - ex - nx, y1 - ey - ny)]
    return orient(pts, clockwise=True)


def orient(pts, clockwise):
    area = sum(x1 * y2 - x2 * y1 for (x1, y1), (x2, y2) in zip(pts, pts[1:] + pts[:1]))
    is_cw = area < 0
    return pts if is_cw == clockwise else list(reversed(pts))


def circle(cx, cy, r, n=32, clockwise=True):
    return orient([(cx + r * math.cos(2 * math.pi * k / n), cy + r * math.sin(2 * math.pi * k / n))
                   for k in range(n)], clockwise)


def digit_contours(ch):
    # Grid 4 x 6 (y down) to font units: 100 per grid unit, baseline 0, cap height 600.
    contours = []
    for line in STROKES[ch]:
        pts = [(100 + x * 100, 600 - y * 100) for x, y in line]
        for a, b in zip(pts, pts[1:]):
            contours.append(segment_quad(a, b, 90))
    return contours


def emblem_contours(code):
    c = []
    if code == "W":
        c.append(circle(350, 350, 110))
        for k in range(8):
            a = k * math.pi / 4
            c.append(segment_quad((350 + 170 * math.cos(a), 350 + 170 * math.sin(a)),
                                  (350 + 280 * math.cos(a), 350 + 280 * math.sin(a)), 55))
    elif code == "U":
        pts = [(350 + 190 * math.cos(t), 250 + 190 * math.sin(t))
               for t in [math.pi + k * math.pi / 16 for k in range(17)]]
        c.append(orient(pts + [(350, 650)], True))
    elif code == "B":
        outer = [(350 + 280 * math.cos(t), 350 + 280 * math.sin(t))
                 for t in [0.9 + k * (2 * math.pi - 1.8) / 24 for k in range(25)]]
        inner = [(470 + 220 * math.cos(t), 400 + 220 * math.sin(t))
                 for t in [2 * math.pi - 1.25 - k * (2 * math.pi - 2.5) / 24 for k in range(25)]]
        c.append(orient(outer + inner[::-1], True))
    elif code == "R":
        c.append(orient([(350, 680), (500, 420), (520, 220), (430, 60), (350, 40), (260, 60),
                         (180, 220), (210, 400), (280, 330), (320, 480)], True))
    elif code == "G":
        c.append(orient([(100, 80), (110, 300), (220, 500), (400, 620), (620, 640), (600, 420),
                         (480, 220), (300, 100)], True))
    elif code == "C":
        c.append(orient([(350, 680), (620, 350), (350, 20), (80, 350)], True))
        c.append(orient([(350, 560), (520, 350), (350, 140), (180, 350)], False))
    return c


def build_font(path):
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen

    def glyph(contours):
        pen = TTGlyphPen(None)
        for contour in contours:
            pen.moveTo(tuple(round(v) for v in contour[0]))
            for p in contour[1:]:
                pen.lineTo(tuple(round(v) for v in p))
            pen.closePath()
        return pen.glyph()

    names = [".notdef", "space"] + [f"digit{d}" for d in "0123456789"]
    emblems = ["W", "U", "B", "R", "G", "C"]
    names += [f"mana{e}" for e in emblems]
    glyphs = {".notdef": glyph([orient([(50, 0), (550, 0), (550, 700), (50, 700)], True),
                                orient([(120, 70), (480, 70), (480, 630), (120, 630)], False)]),
              "space": glyph([])}
    cmap = {0x20: "space"}
    metrics = {".notdef": (600, 50), "space": (300, 0)}
    for d in "0123456789":
        glyphs[f"digit{d}"] = glyph(digit_contours(d))
        cmap[ord(d)] = f"digit{d}"
        metrics[f"digit{d}"] = (600, 55)
    for i, e in enumerate(emblems):
        glyphs[f"mana{e}"] = glyph(emblem_contours(e))
        cmap[0xE600 + i] = f"mana{e}"
        metrics[f"mana{e}"] = (700, 20)

    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    lsb = {}
    for name in names:
        g = fb.font["glyf"][name]
        lsb[name] = (metrics[name][0], getattr(g, "xMin", 0))
    fb.setupHorizontalMetrics(lsb)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Tavo Mana", "styleName": "Regular",
                       "copyright": "Copyright (c) Tavo contributors",
                       "licenseDescription": "SIL Open Font License, Version 1.1",
                       "licenseInfoURL": "https://openfontlicense.org"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    # Fixed dates keep the file the same on every run (2026-01-01 in the font's epoch).
    stamp = 3849984000
    fb.font["head"].created = stamp
    fb.font["head"].modified = stamp
    fb.font.recalcTimestamp = False
    fb.font.flavor = "woff2"
    fb.save(path)


# ---- the whole tree -------------------------------------------------------------------------

def generate(out):
    assets = os.path.join(out, "assets")
    symbols = os.path.join(assets, "mana-symbols")
    font_dir = os.path.join(assets, "mana")
    for d in (assets, symbols, font_dir):
        os.makedirs(d, exist_ok=True)

    write(os.path.join(assets, "tavo-mark.svg"), mark_svg())
    render(icon_svg(32), os.path.join(assets, "favicon.png"))
    render(icon_svg(654), os.path.join(assets, "tavo-icon.png"))

    tokens = {}
    for code in FILE_CODES:
        name = f"mana-{code}.png"
        path = os.path.join(symbols, name)
        render(symbol_svg(code), path)
        with open(path, "rb") as f:
            data = f.read()
        tokens[canonical(code)] = {"bytes": len(data), "file": name,
                                   "sha256": hashlib.sha256(data).hexdigest()}
    if len(tokens) != 88:
        raise SystemExit(f"expected 88 canonical codes, got {len(tokens)}")
    revision = git_blob_id(os.path.abspath(__file__))
    manifest = {"version": 1,
                "source": {"commit": revision, "license": "LICENSE.md", "path": GENERATOR_PATH,
                           "repository": REPOSITORY_URL},
                "tokens": tokens}
    write(os.path.join(symbols, "manifest.json"),
          json.dumps(manifest, indent=2, sort_keys=True) + "\n")
    write(os.path.join(symbols, "LICENSE.md"), license_text(revision))

    build_font(os.path.join(font_dir, "mana.woff2"))
    write(os.path.join(font_dir, "NOTICE.md"), NOTICE)


OUTPUTS = (["assets/tavo-mark.svg", "assets/favicon.png", "assets/tavo-icon.png",
            "assets/mana-symbols/manifest.json", "assets/mana-symbols/LICENSE.md",
            "assets/mana/mana.woff2", "assets/mana/NOTICE.md"]
           + [f"assets/mana-symbols/mana-{c}.png" for c in FILE_CODES])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=os.path.join(REPO, "app", "ui"))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    if not args.check:
        generate(args.out)
        return 0
    scratch = tempfile.mkdtemp(prefix="tavo-ui-assets-")
    try:
        generate(scratch)
        differing = []
        for rel in OUTPUTS:
            with open(os.path.join(scratch, rel), "rb") as a:
                fresh = a.read()
            try:
                with open(os.path.join(args.out, rel), "rb") as b:
                    kept = b.read()
            except FileNotFoundError:
                kept = None
            if fresh != kept:
                differing.append(rel)
        for rel in differing:
            print(f"differs: {rel}", file=sys.stderr)
        return 1 if differing else 0
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
