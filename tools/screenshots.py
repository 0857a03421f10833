#!/usr/bin/env python3
"""Draws the README's pictures from screen cells: each docs/screens/NAME.cells (25 lines of 80
cells, four hex digits each: the code page 437 character, then the attribute) becomes
NAME-terminal.svg (as a terminal shows it) and NAME-dosbox.svg (as DOSBox shows it: 8 x 16
character cells, 640 x 400, in a DOSBox window). The cells come from the tests
(readme_screens_test); `--check` fails when a picture is not the one the cells give.

Every glyph sits at its own cell whatever font the viewer has: each character is its own text
element at its cell, and the line, block and shade characters (0xB0-0xDF) are drawn as
rectangles on the 8 x 16 pixel grid of a VGA character, so boxes join up as on a PC."""

import os
import sys
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
SCREENS = os.path.join(HERE, "..", "docs", "screens")

# The 16 colours of the PC's colour text mode.
PALETTE = ["#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
           "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"]
# Glyphs of codes 1 to 31, which a code page 437 decoder takes for control characters.
LOW = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
       "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")

CW, CH = 8, 16  # character cell in pixels
TOP = 24  # height of the window's title bar
STYLES = {
    # font, font size, font weight, window title, title bar colour, title colour
    "terminal": ("'DejaVu Sans Mono', Menlo, Consolas, monospace", 13, "normal",
                 "orvne10d - 80 x 25 terminal", "#2e3440", "#d8dee9"),
    "dosbox": ("'Px437 IBM VGA 8x16', 'Perfect DOS VGA 437', 'DejaVu Sans Mono', Consolas, monospace", 13,
               "bold", "DOSBox - ORVNE10D", "#d4d0c8", "#000000"),
}

# Arms of the line characters 0xB3-0xDA: up, down, left, right; 1 a single line, 2 a double one.
ARMS = ("1100 1110 1120 2210 0210 0120 2220 2200 0220 2020 2010 1020 0110 1001 1011 0111 1101 0011 "
        "1111 1102 2201 2002 0202 2022 0222 2202 0022 2222 1022 2011 0122 0211 2001 1002 0102 0201 "
        "2211 1122 1010 0101").split()
# Pixel columns of a vertical line (single, then the two of a double) and pixel rows of a
# horizontal one, in an 8 x 16 character; vertical lines are two pixels wide as on a VGA.
VLINES = {1: [(3, 5)], 2: [(2, 4), (5, 7)]}
HLINES = {1: [(7, 8)], 2: [(5, 6), (7, 8)]}
# Rows of the shade characters 0xB0-0xB2 (even rows, odd rows).
SHADES = {0xB0: (0x11, 0x44), 0xB1: (0x55, 0xAA), 0xB2: (0xDD, 0x77)}


def glyph(code):
    if code < 32:
        return LOW[code]
    if code == 0x7F:
        return "\u2302"
    return bytes([code]).decode("cp437")


def line_rects(code):
    """The pixel rectangles (x0, y0, x1, y1) of line character `code` in an 8 x 16 cell."""
    up, down, left, right = (int(d) for d in ARMS[code - 0xB3])
    arm = {"u": up, "d": down, "l": left, "r": right}
    opposite = {"u": "d", "d": "u", "l": "r", "r": "l"}
    rects = []

    def lines(a):
        return (VLINES if a in "ud" else HLINES).get(arm[a], [])

    def reach(a, to):
        """How far along its axis arm `a` goes to cover the perpendicular line `to` = (lo, hi)."""
        return to[1] if a in "ul" else to[0]

    # Each line of an arm runs from the cell's edge towards the middle. Where it ends depends
    # on the perpendicular arm on its side: it meets that arm's nearer line in a corner; with
    # none there it runs straight on into the opposite arm, or else bends round to meet the
    # farther line of the arm on the other side (the outer line of a double corner). A single
    # line faces both sides and goes as far as either asks.
    centre = {"u": 8, "d": 8, "l": 4, "r": 4}
    for a in "udlr":
        if not arm[a]:
            continue
        own = lines(a)
        sides = ["l", "r"] if a in "ud" else ["u", "d"]
        ends = []
        for i, line in enumerate(own):
            facing = [sides[i]] if len(own) == 2 else sides
            candidates = []
            for p in facing:
                far = opposite[p]
                if arm[p]:
                    pl = lines(p)
                    candidates.append(reach(a, pl[0] if a in "ul" else pl[-1]))
                elif arm[opposite[a]]:
                    candidates.append(centre[a])
                elif arm[far]:
                    pl = lines(far)
                    candidates.append(reach(a, pl[-1] if a in "ul" else pl[0]))
                else:
                    candidates.append(centre[a])
            if len(own) == 1 and arm[opposite[a]]:
                candidates.append(centre[a])
            if a in "ul":
                ends.append(max(candidates))
            else:
                ends.append(min(candidates))
        for line, end in zip(own, ends):
            if a == "u":
                rects.append((line[0], 0, line[1], end))
            elif a == "d":
                rects.append((line[0], end, line[1], CH))
            elif a == "l":
                rects.append((0, line[0], end, line[1]))
            else:
                rects.append((end, line[0], 8, line[1]))
    return rects


def bitmap(code):
    """The character's pixels as 16 rows of 8 booleans, or None if a font draws it."""
    rows = [[False] * 8 for _ in range(CH)]
    if code in SHADES:
        for y in range(CH):
            bits = SHADES[code][y & 1]
            rows[y] = [bool(bits & (0x80 >> x)) for x in range(8)]
    elif 0xB3 <= code <= 0xDA:
        for x0, y0, x1, y1 in line_rects(code):
            for y in range(y0, y1):
                for x in range(x0, x1):
                    rows[y][x] = True
    elif 0xDB <= code <= 0xDF:
        x0, y0, x1, y1 = {0xDB: (0, 0, 8, 16), 0xDC: (0, 7, 8, 16), 0xDD: (0, 0, 4, 16),
                          0xDE: (4, 0, 8, 16), 0xDF: (0, 0, 8, 7)}[code]
        for y in range(y0, y1):
            rows[y][x0:x1] = [True] * (x1 - x0)
    else:
        return None
    return rows


def merged(rects):
    """Rectangles (x, y, w, h, key) with each joined to the same one in the row above it."""
    out = []
    open_ = {}
    for x, y, w, h, key in sorted(rects, key=lambda r: (r[1], r[0])):
        prev = open_.get((x, w, key))
        if prev is not None and prev[1] + prev[3] == y:
            prev[3] += h
        else:
            prev = [x, y, w, h, key]
            out.append(prev)
            open_[(x, w, key)] = prev
    return out


def runs(cells):
    """Yields (start, end, value) for the runs of equal values in a row."""
    c = 0
    while c < len(cells):
        end = c
        while end < len(cells) and cells[end] == cells[c]:
            end += 1
        yield c, end, cells[c]
        c = end


def read_cells(path):
    rows = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if len(line) != 320:
                raise ValueError("%s: a row of %d hex digits, not 320" % (path, len(line)))
            rows.append([(int(line[i:i + 2], 16), int(line[i + 2:i + 4], 16)) for i in range(0, 320, 4)])
    if len(rows) != 25:
        raise ValueError("%s: %d rows, not 25" % (path, len(rows)))
    return rows


def svg(rows, style):
    font, size, weight, title, bar, title_colour = STYLES[style]
    cw = CW
    w, h = 80 * cw, 25 * CH
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">' % (w, h + TOP, w, h + TOP),
           '<rect width="%d" height="%d" fill="%s"/>' % (w, TOP, bar),
           '<text x="8" y="16" font-family="sans-serif" font-size="12" fill="%s">%s</text>'
           % (title_colour, escape(title))]

    # Backgrounds, and shade characters as rectangles filled with their pattern.
    backs, shades = [], []
    for r, row in enumerate(rows):
        y = TOP + r * CH
        for c, end, bg in runs([(a >> 4) & 7 for _, a in row]):
            backs.append((c * cw, y, (end - c) * cw, CH, PALETTE[bg]))
        for c, end, key in runs([(ch, a & 15) if ch in SHADES else None for ch, a in row]):
            if key is not None:
                shades.append((c * cw, y, (end - c) * cw, CH, "url(#s%02X%X)" % key))
    patterns = sorted({k[4][5:-1] for k in shades})
    if patterns:
        out.append("<defs>")
        for p in patterns:
            code, fg = int(p[1:3], 16), int(p[3], 16)
            path = "".join("M%d %dh%dv1h-%dz" % (x0, y, x1 - x0, x1 - x0)
                           for y, bits in enumerate(bitmap(code))
                           for x0, x1, on in runs(bits) if on)
            out.append('<pattern id="%s" patternUnits="userSpaceOnUse" x="0" y="%d" width="%d" height="%d">'
                       '<path fill="%s" d="%s"/></pattern>' % (p, TOP, cw, CH, PALETTE[fg], path))
        out.append("</defs>")
    # (crisp edges: no seams between the rectangles; the lines below stay smooth, so that a
    # picture shown smaller keeps its one-pixel lines)
    out.append('<g shape-rendering="crispEdges">')
    for x, y, rw, rh, fill in merged(backs) + merged(shades):
        out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>' % (x, y, rw, rh, fill))
    out.append('</g>')

    # Line and block characters: their pixels, joined into rectangles, one path a colour.
    pixels = {}
    for r, row in enumerate(rows):
        for c, (ch, a) in enumerate(row):
            bits = None if ch in SHADES else bitmap(ch)
            if bits:
                for y, line in enumerate(bits):
                    spans = pixels.setdefault(a & 15, {}).setdefault(TOP + r * CH + y, [])
                    spans.extend((c * cw + x0, c * cw + x1) for x0, x1, on in runs(line) if on)
    for fg in sorted(pixels):
        rects = []
        for y, spans in pixels[fg].items():
            spans.sort()
            joined = []
            for x0, x1 in spans:
                if joined and joined[-1][1] >= x0:
                    joined[-1][1] = max(joined[-1][1], x1)
                else:
                    joined.append([x0, x1])
            rects.extend((x0, y, x1 - x0, 1, fg) for x0, x1 in joined)
        out.append('<path fill="%s" d="%s"/>' % (PALETTE[fg], "".join(
            "M%d %dh%dv%dh-%dz" % (x, y, rw, rh, rw) for x, y, rw, rh, _ in merged(rects))))

    # Text: one element a character, at the left of its cell (a list of x positions in one
    # element would be shorter, but not every renderer places the characters by it).
    out.append('<g font-family="%s" font-size="%d" font-weight="%s">' % (font, size, weight))
    inset = max(0.0, (cw - 0.6 * size) / 2)  # centres a usual monospace glyph in its cell
    for r, row in enumerate(rows):
        drawn = [(a & 15) if bitmap(ch) is None and ch not in (0, 32, 255) else None for ch, a in row]
        for c, end, fg in runs(drawn):
            if fg is None:
                continue
            out.append('<g fill="%s" transform="translate(0 %d)">%s</g>' % (
                PALETTE[fg], TOP + r * CH + 12, "".join(
                    '<text x="%g">%s</text>' % (round(k * cw + inset, 1), escape(glyph(row[k][0])))
                    for k in range(c, end) if row[k][0] not in (0, 32, 255))))
    out.append("</g></svg>")
    return "\n".join(out) + "\n"


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for name in sorted(os.listdir(SCREENS)):
        if not name.endswith(".cells"):
            continue
        rows = read_cells(os.path.join(SCREENS, name))
        for style in STYLES:
            target = os.path.join(SCREENS, "%s-%s.svg" % (name[:-6], style))
            picture = svg(rows, style)
            if check:
                current = open(target, encoding="utf-8").read() if os.path.exists(target) else ""
                if current != picture:
                    stale.append(target)
            else:
                with open(target, "w", encoding="utf-8") as f:
                    f.write(picture)
    if stale:
        print("out of date (run tools/screenshots.py): " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
