"""A product written from scratch, packed with arcv create --product, installed in DOSBox: the
DOS installer in front opens the product's own file name, and every screen shows the
product's own texts; the files land in its directory and its Start-menu folder."""

import os
import subprocess
import tempfile
import unittest

import dosbox
import layout as L
import products as P

NEEDS_DOS_PROGRAM = True

DESCRIPTION = """# Written from scratch for this test.
[product]
title = Starfall Deluxe 2.0
file = starfal.exe
directory = C:\\Apps\\Starfall
name = Starfall
command = STARFALL
notice = Starfall (c) 2026 Northwind Games

[start menu]
skip = notes.txt

[page]
line = Starfall licence, page one.

[page]
line = Page two, the last one.
line =
line = "  an indented clause"
"""

MEMBERS = {"star.pif": b"not much of a pif", "readme.txt": b"Read me.\r\n", "notes.txt": b"Notes.\r\n"}


def packed(description=None):
    """The Starfall installer file (or one with the description file given) made by arcv with
    the build's DOS installer in front."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "starfall.ini"), "w") as f:
            f.write(DESCRIPTION)
        ini = description or os.path.join(d, "starfall.ini")
        names = []
        for name, data in MEMBERS.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
            names.append(os.path.join(d, name))
        out = os.path.join(d, "starfal.exe")
        subprocess.run([P.arcv(), "create", "-q", "--product", ini, out] + names, check=True)
        return P.read(out)


def host_entry(path, name):
    match = [e for e in os.listdir(path) if e.lower() == name.lower()]
    return os.path.join(path, match[0]) if match else None


class ProductFromScratch(unittest.TestCase):
    def setUp(self):
        self.s = dosbox.Session()
        self.addCleanup(self.s.close)

    def screen_shows(self, what, *texts):
        def check(sc):
            rows = sc.rows()
            return all(any(t in r for r in rows) for t in texts)
        return self.s.wait_stable(what, check)

    def test_installs_with_its_own_texts(self):
        with open(os.path.join(self.s.c, "STARFAL.EXE"), "wb") as f:
            f.write(packed())
        os.makedirs(os.path.join(self.s.c, "WINDOWS", "STARTM~1", "PROGRAMS"))
        self.s.start(["C:", "cd \\", "STARFAL.EXE"])
        sc = self.screen_shows("the welcome box", "Starfall Deluxe 2.0 on your computer.")
        self.assertEqual(sc.row_text(0).strip(), "Starfall Deluxe 2.0")
        self.assertEqual(sc.row_text(24).strip(), "Starfall (c) 2026 Northwind Games")
        self.s.key("Return")
        self.screen_shows("page 1", "SOFTWARE AGREEMENT", "Starfall licence, page one.",
                          "(continued on next screen)")
        self.s.key("Return")
        sc = self.screen_shows("the last page", "Page two, the last one.", "  an indented clause", "Accept")
        self.assertFalse(any("(continued on next screen)" in r for r in sc.rows()))
        self.s.key("Return")
        self.screen_shows("the directory dialog", "Install directory:", "C:\\Apps\\Starfall")
        self.s.key("Return")
        self.s.key("Return")
        self.screen_shows("the create question", "Create it?")
        self.s.key("Return")
        self.screen_shows("the Start-menu question", "Add to Windows start menu?")
        self.s.key("Return")
        self.screen_shows("the completion box",
                          "To run Starfall Deluxe 2.0, simply type STARFALL at the command prompt,",
                          "or select it from the Windows start menu under Programs\\Starfall.")
        self.s.key("Return")
        self.assertEqual(self.s.wait_code(), 0)

        apps = host_entry(self.s.c, "APPS")
        self.assertIsNotNone(apps, "C:\\APPS was not created")
        where = host_entry(apps, "STARFALL")
        self.assertIsNotNone(where)
        for name, data in MEMBERS.items():
            self.assertEqual(P.read(host_entry(where, name)), data, name)
        programs = os.path.join(self.s.c, "WINDOWS", "STARTM~1", "PROGRAMS")
        menu = host_entry(programs, "STARFALL")
        self.assertIsNotNone(menu, "no Start-menu folder")
        self.assertEqual({e.lower() for e in os.listdir(menu)}, {"star.pif", "readme.txt"})


    def expect(self, canvas, what):
        try:
            return self.s.wait_stable(what, lambda sc: not L.mismatches(sc, canvas))
        except dosbox.HarnessError as e:
            last = self.s.last
            self.fail("%s\n%s\n%s" % (what, L.describe(L.mismatches(last, canvas)) if last else "", e))

    def test_orvane_descriptions_show_the_screens_cell_for_cell(self):
        """Orvane's demo description gives the built-in demo's screens exactly; the sold one
        thanks the buyer and has three pages."""
        here = os.path.dirname(os.path.abspath(__file__))
        demo = os.path.join(here, "..", "..", "products", "orvane", "demo.ini")
        sold = os.path.join(here, "..", "..", "products", "orvane", "sold.ini")
        with open(os.path.join(self.s.c, "ORVNE10D.EXE"), "wb") as f:
            f.write(packed(demo))
        with open(os.path.join(self.s.c, "SOLD.EXE"), "wb") as f:
            f.write(packed(sold))
        self.s.start(["C:", "cd \\", "ORVNE10D.EXE", "md SOLD", "cd SOLD", "copy C:\\SOLD.EXE ORVNE10D.EXE",
                      "ORVNE10D.EXE"])
        self.expect(L.frame_with((L.welcome(), 0)), "the welcome box")
        self.s.key("Return")
        self.expect(L.frame_with((L.agreement_first(), 0)), "agreement page 1")
        self.s.key("Return")
        self.expect(L.frame_with((L.agreement_last_demo(), 0)), "the last agreement page")
        self.s.key("Escape")
        sc = self.screen_shows("the sold welcome box", "Thank-you for purchasing Orvane Version 1.02!")
        self.assertEqual(sc.row_text(0).strip(), "Orvane Version 1.02")
        self.s.key("Return")
        self.screen_shows("page 1", "- You may not modify, translate, disassemble, decompile or otherwise")
        self.s.key("Return")
        self.screen_shows("page 2", "- You may make one back-up copy of the Software for your own use. You")
        self.s.key("Return")
        self.screen_shows("page 3", "- You may install the Software on one computer at a time. To install",
                          "Accept")
        self.s.key("Escape")
        self.assertEqual(self.s.wait_code(), 0)


if __name__ == "__main__":
    unittest.main()
