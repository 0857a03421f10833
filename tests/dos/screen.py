"""Screenshots of DOSBox's 80 x 25 text screen read back as cells (character and attribute).

A glyph table is learned from a calibration screen (calib.s): the 256 characters in a known
attribute give each character's pixel mask, the 16 full blocks give the palette. A cell is
compared by its rendering: the expected character is drawn with the expected colours from the
table and set against the pixels. Characters that render identically therefore compare equal,
which is all a screen can show: space, 0x00 and 0xFF (background only), a full block and a space
on the swapped colours, and glyph pairs that are each other's inverse (0xDC/0xDF, 0xDD/0xDE).
"""

import struct

COLS, ROWS = 80, 25
UNKNOWN = 255  # a pixel whose colour is not in the palette

# Cells of the calibration screen.
CALIB_PLAIN_ROW = 0      # characters 0..255 in 0x0F from (0, 0)
CALIB_SECOND_ROW = 6     # the same in 0x1E from (0, 6)
CALIB_BLOCK_ROW = 12     # 0xDB in attributes 0x00..0x0F
CALIB_BG_ROW = 13        # spaces in attributes 0x00, 0x10, ..., 0x70
CALIB_MARKER_ROW = 24    # 0xDB alternating 0x0C, 0x0A


def read_xwd(data):
    """(width, height, rgb bytes) of an X window dump (xwd) of a 24-bit TrueColor window,
    stored as a ZPixmap with 32 bits per pixel."""

    if len(data) < 100:
        raise ValueError("not a window dump")
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red, green, blue, _bits_rgb,
     _entries, ncolors) = struct.unpack_from(">20I", data)
    if version != 7 or pixmap_format != 2 or bits_per_pixel != 32 or depth < 24 \
            or (red, green, blue) != (0xFF0000, 0xFF00, 0xFF):
        raise ValueError("window dump of a kind this reader does not know")
    start = header_size + 12 * ncolors  # after the window name and the colour map
    if len(data) < start + bytes_per_line * height:
        raise ValueError("window dump cut short")
    rows = b"".join(data[start + y * bytes_per_line:start + y * bytes_per_line + 4 * width]
                    for y in range(height))
    # Least significant byte first: blue, green, red, unused; most significant first: the reverse.
    r, g, b = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
    rgb = bytearray(3 * width * height)
    rgb[0::3], rgb[1::3], rgb[2::3] = rows[r::4], rows[g::4], rows[b::4]
    return width, height, bytes(rgb)


class Image:
    """Pixels as palette indices (UNKNOWN where the colour is not in the palette)."""

    def __init__(self, width, height, rgb, palette):
        self.width, self.height = width, height
        index = {c: i for i, c in enumerate(palette)} if palette else {}
        colours = {}
        out = bytearray(width * height)
        for i in range(width * height):
            c = rgb[3 * i:3 * i + 3]
            k = colours.get(c)
            if k is None:
                k = index.get(bytes(c), UNKNOWN) if palette else None
                if k is None:
                    k = len(colours) if len(colours) < UNKNOWN else UNKNOWN
                colours[c] = k
            out[i] = k
        self.pixels = bytes(out)
        # Without a palette, indices number the colours in order of appearance.
        self.colours = {k: c for c, k in colours.items()}

    def cell(self, col, row, cw, ch):
        """The cell's pixels, row by row."""
        parts = []
        for y in range(row * ch, row * ch + ch):
            start = y * self.width + col * cw
            parts.append(self.pixels[start:start + cw])
        return b"".join(parts)


def _select(value):
    table = bytearray(256)
    table[value] = 1
    return bytes(table)


class GlyphTable:
    def __init__(self, cell_w, cell_h, palette, masks):
        self.cell_w, self.cell_h = cell_w, cell_h
        self.palette = palette          # 16 RGB triples as bytes
        self.masks = masks              # 256 masks: one byte per pixel, 1 = foreground
        self.by_mask = {}
        for ch, m in enumerate(masks):
            self.by_mask.setdefault(m, ch)
        self.full = bytes([1]) * (cell_w * cell_h)
        self._select = [_select(k) for k in range(256)]

    def render(self, ch, attr):
        """The pixels of character ch in attribute attr, as palette indices."""
        fg, bg = attr & 0x0F, (attr >> 4) & 0x0F
        return self.masks[ch].translate(bytes([bg, fg]) + bytes(254))

    def decode(self, pixels):
        """(character, attribute) of a cell, or None when it shows no character of the table.

        A cell of one colour reads as a space on that colour when it can be a background
        (0 to 7, bit 7 of an attribute is never used) and as a full block otherwise. Of two
        readings the one with a printable ASCII character wins."""
        colours = set(pixels)
        if UNKNOWN in colours or len(colours) > 2:
            return None
        if len(colours) == 1:
            k = colours.pop()
            return (0x20, k << 4) if k < 8 else (0xDB, k)
        a, b = sorted(colours)
        found = []
        for fg, bg in ((a, b), (b, a)):
            if bg >= 8:
                continue
            ch = self.by_mask.get(pixels.translate(self._select[fg]))
            if ch is not None:
                found.append((ch, fg | bg << 4))
        if not found:
            return None
        found.sort(key=lambda f: (not 0x20 <= f[0] < 0x7F, f[1]))
        return found[0]


def learn(image):
    """A GlyphTable from a screenshot of the calibration screen (an Image without palette);
    raises ValueError when the screenshot is not the complete calibration screen."""
    if image.width % COLS or image.height % ROWS:
        raise ValueError("window of %dx%d is not a grid of 80 x 25 cells" % (image.width, image.height))
    cw, chh = image.width // COLS, image.height // ROWS

    def uniform(col, row):
        cell = set(image.cell(col, row, cw, chh))
        return cell.pop() if len(cell) == 1 else None

    marker = [uniform(c, CALIB_MARKER_ROW) for c in range(COLS)]
    if None in marker or len(set(marker[0::2])) != 1 or len(set(marker[1::2])) != 1 \
            or marker[0] == marker[1]:
        raise ValueError("the calibration marker row is not complete")
    blocks = [uniform(c, CALIB_BLOCK_ROW) for c in range(16)]
    if None in blocks or len(set(blocks)) != 16:
        raise ValueError("the 16 colour blocks are not 16 distinct colours")
    palette = [image.colours[k] for k in blocks]
    # Backgrounds 0..7 must be the first eight palette colours.
    if [uniform(c, CALIB_BG_ROW) for c in range(8)] != blocks[:8]:
        raise ValueError("background colours differ from the foreground palette")
    if marker[0] != blocks[0x0C] or marker[1] != blocks[0x0A]:
        raise ValueError("the marker colours are not light red and light green")
    masks = []
    for ch in range(256):
        col, row = ch % COLS, CALIB_PLAIN_ROW + ch // COLS
        cell = image.cell(col, row, cw, chh)
        if not set(cell) <= {blocks[0], blocks[15]}:
            raise ValueError("character 0x%02X is not drawn white on black" % ch)
        masks.append(cell.translate(_select(blocks[15])))
    return GlyphTable(cw, chh, palette, masks)


class Screen:
    """One screenshot as 80 x 25 cells."""

    def __init__(self, image, table):
        self.table = table
        self.image = image
        cw, chh = table.cell_w, table.cell_h
        self.pixels = [image.cell(i % COLS, i // COLS, cw, chh) for i in range(COLS * ROWS)]
        self.cells = [table.decode(p) for p in self.pixels]

    @classmethod
    def from_rgb(cls, width, height, rgb, table):
        if width != COLS * table.cell_w or height != ROWS * table.cell_h:
            raise ValueError("screenshot of %dx%d is not an 80 x 25 text screen" % (width, height))
        return cls(Image(width, height, rgb, table.palette), table)

    def cell(self, col, row):
        return self.cells[row * COLS + col]

    def char(self, col, row):
        c = self.cell(col, row)
        return None if c is None else c[0]

    def attr(self, col, row):
        c = self.cell(col, row)
        return None if c is None else c[1]

    def row_text(self, row):
        """The characters of a row as text (code page 437; unreadable cells as '?'). A blank
        under the blinking text cursor of the console (light grey on black) reads as a blank."""
        out = []
        for col in range(COLS):
            c = self.cell(col, row)
            if c is None and self.cursor_at(col, row, 0x20, 0x07):
                c = (0x20, 0x07)
            out.append("?" if c is None else bytes([c[0]]).decode("cp437"))
        return "".join(out).replace("\x00", " ")

    def rows(self):
        return [self.row_text(r) for r in range(ROWS)]

    def find(self, text):
        """(column, row) of the first occurrence of text, or None."""
        for r in range(ROWS):
            c = self.row_text(r).find(text)
            if c >= 0:
                return c, r
        return None

    def has(self, text):
        return self.find(text) is not None

    def shows(self, index, ch, attr, pointer=False, cursor=False):
        """Whether cell number index shows ch in attr. With pointer, the mouse driver's text
        pointer (attribute bits 0-2 and 4-6 inverted) counts as well; with cursor, the text
        cursor (whole pixel rows in the foreground colour) may stand on it."""
        got = self.pixels[index]
        forms = [attr]
        if pointer:
            forms.append((attr & 0x77) ^ 0x77)
        for a in forms:
            want = self.table.render(ch, a)
            if got == want:
                return True
            if cursor and self._cursor_over(got, want, a & 0x0F):
                return True
        return False

    def _cursor_over(self, got, want, fg):
        w = self.table.cell_w
        differs = False
        for y in range(self.table.cell_h):
            g, e = got[y * w:(y + 1) * w], want[y * w:(y + 1) * w]
            if g != e:
                if g != bytes([fg]) * w:
                    return False
                differs = True
        return differs

    def cursor_at(self, col, row, ch, attr):
        """Whether the text cursor is drawn over (col, row), which otherwise shows ch in attr."""
        index = row * COLS + col
        want = self.table.render(ch, attr)
        return self._cursor_over(self.pixels[index], want, attr & 0x0F)

    def dump(self):
        """Text and attributes for failure messages."""
        lines = []
        for r in range(ROWS):
            attrs = " ".join("??" if self.attr(c, r) is None else "%02X" % self.attr(c, r)
                             for c in range(COLS))
            lines.append("%2d |%s|" % (r, self.row_text(r)))
            lines.append("   %s" % attrs)
        return "\n".join(lines)
