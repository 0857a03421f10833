"""The harness itself, on small DOS programs of its own: screens read back as the cells the
program wrote, pointer moves landing where the mouse driver reports them, and a 50-row mode."""

import unittest

import dosbox
import screen as scr


class Harness(unittest.TestCase):
    def setUp(self):
        self.s = dosbox.Session()
        self.addCleanup(self.s.close)

    def test_calibration_screen_reads_back_as_its_cells(self):
        # The table is learned from the white-on-black copy; the yellow-on-blue copy, the colour
        # rows and the marker must read back as what the program wrote.
        self.s.put_helper("calib.com")
        self.s.start(["D:\\CALIB.COM"], calibrate=True)
        sc = self.s.wait_for("the second calibration", lambda sc: sc.shows(24 * 80, 0xDB, 0x0C))
        for ch in range(256):
            index = scr.CALIB_SECOND_ROW * 80 + ch
            self.assertTrue(sc.shows(index, ch, 0x1E), "character %02X in 1E" % ch)
            if ch not in (0x00, 0x20, 0xFF):
                self.assertFalse(sc.shows(index, ch, 0x1F), "character %02X in 1F" % ch)
        # Every glyph is told apart from every other but for the three blank ones.
        masks = {}
        for ch, m in enumerate(self.s.table.masks):
            masks.setdefault(m, []).append(ch)
        self.assertEqual(sorted(g for g in masks.values() if len(g) > 1), [[0x00, 0x20, 0xFF]])
        # Printable characters decode to themselves, colours included.
        self.assertEqual(sc.row_text(scr.CALIB_SECOND_ROW)[32:80], bytes(range(32, 80)).decode("cp437"))
        self.assertEqual({sc.attr(c, scr.CALIB_SECOND_ROW) for c in range(33, 80)}, {0x1E})
        # Glyphs that render alike: space, NUL and 0xFF show the background alone.
        second = scr.CALIB_SECOND_ROW * 80
        for ch in (0x00, 0xFF):
            self.assertEqual(sc.cell(*divmod(second + ch, 80)[::-1]), (0x20, 0x10))
        for col in range(16):
            self.assertEqual(sc.cell(col, scr.CALIB_BLOCK_ROW), (0xDB, col) if col >= 8 else (0x20, col << 4))
        for col in range(8):
            self.assertEqual(sc.cell(col, scr.CALIB_BG_ROW), (0x20, col << 4))
        self.assertEqual([sc.cell(c, 24) for c in range(4)], [(0xDB, 0x0C), (0xDB, 0x0A)] * 2)
        self.s.key("space")
        self.assertEqual(self.s.wait_exit(), 0)

    def test_pointer_moves_land_in_the_drivers_cells(self):
        # mousepos.com shows the driver's x, y and buttons in hex on row 0.
        self.s.put_helper("mousepos.com")
        self.s.start(["D:\\MOUSEPOS.COM"])
        for col, row in [(0, 1), (9, 5), (40, 12), (71, 19), (79, 24)]:
            self.s.pointer_to_cell(col, row)

            def at_cell(sc):
                t = sc.row_text(0)[:14]
                try:
                    x, y = int(t[0:4], 16), int(t[5:9], 16)
                except ValueError:
                    return False
                return (x >> 3, y >> 3) == (col, row)
            self.s.wait_for("driver cell (%d, %d)" % (col, row), at_cell)
        # Buttons: left is bit 0, right bit 1, while held.
        for button, bits in ((1, "0001"), (3, "0002")):
            self.s.press(button)
            self.s.wait_for("buttons %s" % bits, lambda sc: sc.row_text(0)[10:14] == bits)
            self.s.release(button)
            self.s.wait_for("buttons up", lambda sc: sc.row_text(0)[10:14] == "0000")
        self.s.key("Escape")
        self.assertEqual(self.s.wait_exit(), 0)

    def test_text_modes_and_the_probe(self):
        # probe.com records mode, rows minus one and the cursor shape as setmode.com left them,
        # one record per run; the keyboard vector stays, and an empty BIOS buffer reads empty.
        for tail, rows, cursor in (("50 0105", 49, (1, 5)), ("25 0407", 24, (4, 7))):
            with self.subTest(tail=tail):
                s = dosbox.Session()
                try:
                    s.put_helper("setmode.com")
                    s.put_helper("probe.com")
                    s.start(["D:\\PROBE.COM", "D:\\SETMODE.COM " + tail, "D:\\PROBE.COM"],
                            calibrate=False)
                    self.assertEqual(s.wait_exit(), 0)
                    before, after = s.probes()
                    self.assertEqual((after["mode"], after["rows"], after["cursor"]), (3, rows, cursor))
                    self.assertEqual(before["int9"], after["int9"])
                    self.assertNotEqual(after["int9"][0], 0)
                    self.assertFalse(after["keys_waiting"])
                finally:
                    s.close()

    def test_the_probe_sees_a_waiting_key(self):
        self.s.put_helper("probe.com")
        self.s.put_helper("stuffkey.com")
        self.s.start(["D:\\PROBE.COM", "D:\\STUFFKEY.COM", "D:\\PROBE.COM"], calibrate=False)
        self.assertEqual(self.s.wait_exit(), 0)
        self.assertEqual([p["keys_waiting"] for p in self.s.probes()], [False, True])

    def test_exit_codes_come_back_through_the_ladder(self):
        for given, read in ((0x00, 0), (0x01, 1), (0x03, 3), (0xC8, 4), (0xFF, 255)):
            with self.subTest(code=given):
                s = dosbox.Session()
                try:
                    s.put_helper("exitwith.com")
                    s.start(["D:\\EXITWITH.COM %02X" % given], calibrate=False)
                    self.assertEqual(s.wait_exit(), read)
                finally:
                    s.close()


if __name__ == "__main__":
    unittest.main()
