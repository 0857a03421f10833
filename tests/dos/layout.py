"""What the installer's screens must show, cell by cell: the frame (shaded background, title and
notice rows) and centred boxes laid out and drawn by the installer's rules, to compare with a
screen read back from DOSBox."""

from screen import COLS, ROWS

SHADE, BACKGROUND = 0xB1, 0x08
BAR = 0x77
BAR_TEXT = 0x70
BOX = 0x17
TEXT = 0x1F
FOCUSED = 0x4F
FIELD = 0x30
SHADOW = 0x00

TITLE = "Orvane Version 1.02 Demo"

TEXT_ITEM, BUTTON_ITEM, INPUT_ITEM = 0, 1, 2


class AnyText:
    """A text line whose wording is product data: only its place and colour are fixed."""


class Canvas:
    """80 x 25 expected cells; each is (character, attribute), or a predicate on the screen cell
    (screen, index) for cells whose content is not fixed."""

    def __init__(self):
        self.cells = [(0x20, 0x00)] * (COLS * ROWS)

    def put(self, col, row, ch, attr):
        # Runs pass column 79 into the next row, as the text memory does.
        self.cells[row * COLS + col] = (ch, attr)

    def fill(self, col, row, ch, count, attr):
        start = row * COLS + col
        for i in range(start, start + count):
            self.cells[i] = (ch, attr)

    def text(self, col, row, s, attr):
        start = row * COLS + col
        for i, b in enumerate(s.encode("cp437")):
            self.cells[start + i] = (b, attr)

    def frame(self, title=TITLE):
        """The install sequence's frame: shade everywhere, the two bars, the title centred. The
        notice row is checked on its own (its wording is product data)."""
        self.fill(0, 0, SHADE, COLS * ROWS, BACKGROUND)
        self.fill(0, 0, 0x20, COLS, BAR)
        self.fill(0, 24, 0x20, COLS, BAR)
        self.text((COLS - len(title)) // 2, 0, title, BAR_TEXT)
        for col in range(COLS):
            self.cells[24 * COLS + col] = _notice_cell
        return self


def _notice_cell(screen, index):
    c = screen.cells[index]
    return c is not None and (c[1] == BAR_TEXT or c[1] >> 4 == 7 and c[0] in (0x20, 0xDB))


def _product_text_cell(screen, index, pointer=False):
    # White text on blue, or a blank of the box (a blank shows no foreground); with pointer,
    # the same under the mouse pointer, which inverts colour bits 0-2 and 4-6.
    c = screen.cells[index]
    if c is None:
        return False
    text, blank_bg = (TEXT, 1) if not pointer else ((TEXT & 0x77) ^ 0x77, 6)
    return c[1] == text or c[1] >> 4 == blank_bg and c[0] == 0x20


class Box:
    """A centred box built like the installer builds its dialogs."""

    def __init__(self):
        self.items = []        # (kind, text, extra)
        self.width = 2
        self.height = 2

    def _add(self, kind, text, min_width, extra=None):
        row = self.height - 1
        self.height += 1
        self.width = max(self.width, min_width)
        if self.items and self.items[-1][0] != kind:
            row += 1
            self.height += 1
        self.items.append((kind, text, extra, row))
        return self

    def line(self, text):
        width = 75 if isinstance(text, AnyText) else len(text) + 4
        return self._add(TEXT_ITEM, text, width)

    def button(self, label):
        return self._add(BUTTON_ITEM, label, len(label) + 8)

    def field(self, text, max_len):
        return self._add(INPUT_ITEM, text, max_len + 6, max_len)

    @property
    def x(self):
        return (COLS - self.width) // 2

    @property
    def y(self):
        return (ROWS - self.height) // 2

    def place(self, label):
        """(column, row) of a button's label or a text line."""
        for kind, text, extra, row in self.items:
            if text == label:
                if kind == BUTTON_ITEM:
                    return self.x + (self.width - len(text)) // 2, self.y + row
                return self.x + 2, self.y + row
        raise KeyError(label)

    def draw(self, canvas, focus=0):
        """Draws the box with the focus on focusable item number focus (None: no focus)."""
        x, y, w, h = self.x, self.y, self.width, self.height
        canvas.put(x - 1, y, 0x20, BOX)
        canvas.put(x, y, 0xC9, BOX)
        canvas.fill(x + 1, y, 0xCD, w - 2, BOX)
        canvas.put(x + w - 1, y, 0xBB, BOX)
        canvas.put(x + w, y, 0x20, BOX)
        for r in range(y + 1, y + h - 1):
            canvas.put(x - 1, r, 0x20, BOX)
            canvas.put(x, r, 0xBA, BOX)
            canvas.fill(x + 1, r, 0x20, w - 2, BOX)
            canvas.put(x + w - 1, r, 0xBA, BOX)
            canvas.put(x + w, r, 0x20, BOX)
            canvas.fill(x + w + 1, r, 0x20, 2, SHADOW)
        r = y + h - 1
        canvas.put(x - 1, r, 0x20, BOX)
        canvas.put(x, r, 0xC8, BOX)
        canvas.fill(x + 1, r, 0xCD, w - 2, BOX)
        canvas.put(x + w - 1, r, 0xBC, BOX)
        canvas.put(x + w, r, 0x20, BOX)
        canvas.fill(x + w + 1, r, 0x20, 2, SHADOW)
        canvas.fill(x + 1, y + h, 0x20, w + 2, SHADOW)
        n = 0
        for kind, text, extra, row in self.items:
            if kind == TEXT_ITEM:
                if isinstance(text, AnyText):
                    start = (y + row) * COLS + x + 2
                    for i in range(start, start + w - 4):
                        canvas.cells[i] = _product_text_cell
                else:
                    canvas.text(x + 2, y + row, text, TEXT)
                continue
            if kind == BUTTON_ITEM:
                attr = FOCUSED if n == focus else BOX
                canvas.fill(x + 1, y + row, 0x20, w - 2, attr)
                canvas.text(x + (w - len(text)) // 2, y + row, text, attr)
            else:
                canvas.fill(x + 2, y + row, 0x20, extra + 2, FIELD)
                canvas.text(x + 3, y + row, text, FIELD)
            n += 1
        return canvas


def mismatches(screen, canvas, pointer=True, cursor=None):
    """Cells where the screen differs from the canvas, as (column, row, expected, got). The mouse
    pointer may stand on one cell (drawn with inverted colours); cursor, a (column, row), may
    show the text cursor."""
    out = []
    pointer_seen = False
    for i, want in enumerate(canvas.cells):
        col, row = i % COLS, i // COLS
        if callable(want):
            ok = want(screen, i)
            if not ok and pointer and not pointer_seen and want is _product_text_cell \
                    and want(screen, i, pointer=True):
                ok = pointer_seen = True
        else:
            on_cursor = cursor is not None and cursor == (col, row)
            ok = screen.shows(i, want[0], want[1], cursor=on_cursor)
            if not ok and pointer and not pointer_seen and screen.shows(i, want[0], want[1], pointer=True,
                                                                         cursor=on_cursor):
                ok = pointer_seen = True
        if not ok:
            out.append((col, row, want if not callable(want) else "(product text)", screen.cells[i]))
    return out


def describe(found, limit=20):
    lines = ["%d cells differ:" % len(found)]
    for col, row, want, got in found[:limit]:
        w = want if isinstance(want, str) else "%02X/%02X" % want
        g = "unreadable" if got is None else "%02X/%02X" % got
        lines.append("  (%d, %d): expected %s, got %s" % (col, row, w, g))
    return "\n".join(lines)


def frame_with(*boxes_and_focus):
    c = Canvas().frame()
    for box, focus in boxes_and_focus:
        box.draw(c, focus)
    return c


def welcome():
    return (Box().line("This install program will install")
            .line(TITLE + " on your computer.").button("Continue").button("Exit"))


def agreement_first():
    b = Box().line("SOFTWARE AGREEMENT").line("").line(AnyText()).line("")
    b.line(AnyText()).line(AnyText()).line("")
    for _ in range(4):
        b.line(AnyText())
    return b.line("").line("(continued on next screen)").button("Continue").button("Exit")


def directory(text="C:\\Games\\Orvane"):
    return Box().line("Install directory:").field(text, 51).button("Ok").button("Cancel")


def create_question(text="C:\\Games\\Orvane"):
    return (Box().line("The directory").line(text).line("does not exist.  Create it?")
            .button("Yes").button("No"))


def start_menu_question():
    return Box().line("Add to Windows start menu?").button("Yes").button("No")


def exit_question():
    return (Box().line("Install has not been completed.").line("Are you sure you want to exit?")
            .button("Yes").button("No"))


def error_box(message, detail=None):
    b = Box().line("Error").line("").line(message)
    return b.line(detail) if detail is not None else b


def completion(start_menu):
    first = "To run %s, simply type ORVANE at the command prompt" % TITLE
    b = Box().line("Installation complete.").line("")
    if start_menu:
        return b.line(first + ",").line("or select it from the Windows start menu under Programs\\Orvane.")
    return b.line(first + ".")


def agreement_last_demo():
    b = Box().line("SOFTWARE AGREEMENT (continued)").line("")
    for _ in range(4):
        b.line(AnyText())
    b.line("")
    for _ in range(3):
        b.line(AnyText())
    return b.button("Accept").button("Back").button("Exit")
