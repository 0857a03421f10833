#!/usr/bin/env python3
"""Draws the README's pictures from screen cells: each docs/screens/NAME.cells (25 lines of 80
cells, four hex digits each: the code page 437 character, then the attribute) becomes
NAME-terminal.svg (as a terminal shows it) and NAME-dosbox.svg (as DOSBox shows it: 9 x 16
character cells in a DOSBox window). The cells come from the tests (readme_screens_test);
`--check` fails when a picture is not the one the cells give."""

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

STYLES = {
    # cell width, cell height, font, window title, title bar colour
    "terminal": (8, 16, "DejaVu Sans Mono, Menlo, Consolas, monospace", "orvne10d - 80 x 25 terminal", "#2e3440"),
    "dosbox": (9, 16, "Px437 IBM VGA 9x16, Perfect DOS VGA 437, Consolas, monospace",
               "DOSBox - ORVNE10D", "#d4d0c8"),
}


def glyph(code):
    if code < 32:
        return LOW[code]
    if code == 0x7F:
        return "\u2302"
    return bytes([code]).decode("cp437")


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
    cw, ch, font, title, bar = STYLES[style]
    top = 24
    w, h = 80 * cw, 25 * ch
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (w, h + top, w, h + top),
           '<rect width="%d" height="%d" fill="%s"/>' % (w, top, bar),
           '<text x="8" y="16" font-family="sans-serif" font-size="12" fill="%s">%s</text>'
           % ("#d8dee9" if style == "terminal" else "#000000", escape(title)),
           '<g font-family="%s" font-size="%d">' % (font, ch - 2)]
    for r, row in enumerate(rows):
        y = top + r * ch
        c = 0
        while c < 80:
            attr = row[c][1]
            end = c
            while end < 80 and row[end][1] == attr:
                end += 1
            out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                       % (c * cw, y, (end - c) * cw, ch, PALETTE[(attr >> 4) & 7]))
            text = "".join(glyph(row[k][0]) for k in range(c, end))
            if text.strip():
                out.append('<text x="%d" y="%d" fill="%s" textLength="%d" lengthAdjust="spacingAndGlyphs" '
                           'xml:space="preserve">%s</text>'
                           % (c * cw, y + ch - 4, PALETTE[attr & 15], (end - c) * cw, escape(text)))
            c = end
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
