"""The DOS installer in DOSBox: whole installations by keys and by the mouse, the Start-menu
step, leaving, the console endings and the text mode given back, with every screen compared
cell by cell with what it must show."""

import os
import random
import subprocess
import time
import unittest

import dosbox
import layout as L
import products as P

NEEDS_DOS_PROGRAM = True

INSTALLER = "ORVNE10D.EXE"
PROMPT = "Press any key to exit..."
DEFAULT_DIR = "C:\\Games\\Orvane"


def host_path(root, dos_path):
    """The host path of a DOS path under drive root (DOS names are case-insensitive), or None."""
    here = root
    for part in [p for p in dos_path.replace("/", "\\").split("\\") if p and p[-1:] != ":"]:
        match = [e for e in os.listdir(here) if e.upper() == part.upper()] if os.path.isdir(here) else []
        if not match:
            return None
        here = os.path.join(here, match[0])
    return here


def listing(path):
    return {e.lower() for e in os.listdir(path)}


class InstallerTest(unittest.TestCase):
    def setUp(self):
        self.s = dosbox.Session()
        self.addCleanup(self.s.close)

    def start(self, installer=None, programs=True, before=(), after=(), hold=False, elsewhere=False):
        """Runs the installer from C:\\ with the demo installer file (or the given bytes; False
        for none), with or without the Start-menu Programs folder. With elsewhere the DOS program
        itself is run from C:\\BIN, so that the file in C:\\ need not be a program."""
        if installer is None:
            installer = P.read(P.demo_installer())
            # The installer file of the build is itself the DOS installer.
            problem = P.front_problem(installer, P.read(P.dos_program()))
            if problem:
                self.fail(problem)
        if installer is not False:
            with open(os.path.join(self.s.c, INSTALLER), "wb") as f:
                f.write(installer)
        if programs:
            os.makedirs(os.path.join(self.s.c, "WINDOWS", "STARTM~1", "PROGRAMS"))
        for h in ("setmode.com", "probe.com"):
            self.s.put_helper(h)
        run = INSTALLER
        if elsewhere:
            os.makedirs(os.path.join(self.s.c, "BIN"))
            with open(os.path.join(self.s.c, "BIN", INSTALLER), "wb") as f:
                f.write(P.read(P.dos_program()))
            run = "C:\\BIN\\" + INSTALLER
        # probe.com records the machine's state right before the installer and after it.
        self.s.start(list(before) + ["D:\\PROBE.COM", "C:", "cd \\", run],
                     after=list(after) + ["D:\\PROBE.COM"], hold=hold)

    def given_back(self, keys=True):
        """Checks that the installer left the machine as it found it: the text mode, rows and
        cursor shape, its own keyboard interrupt vector, and (with keys) an empty BIOS keyboard
        buffer, so that no key typed during the run reaches the prompt. Returns the state after."""
        dosbox._poll("the probe after the installer", lambda: len(self.s.probes()) >= 2)
        before, after = self.s.probes()[:2]
        self.assertEqual(after["mode"], 3)
        self.assertEqual((after["rows"], after["cursor"]), (before["rows"], before["cursor"]))
        self.assertEqual(after["int9"], before["int9"], "the keyboard vector was not given back")
        if keys:
            self.assertFalse(after["keys_waiting"], "keys were left in the BIOS keyboard buffer")
        return after

    def expect(self, canvas, what, cursor=None):
        """Waits until the screen shows canvas exactly (the pointer may stand on one cell; the text
        cursor may blink at cursor); fails with the differing cells."""
        def matches(sc):
            return not L.mismatches(sc, canvas, cursor=cursor)
        try:
            return self.s.wait_stable(what, matches)
        except dosbox.HarnessError as e:
            last = self.s.last
            detail = L.describe(L.mismatches(last, canvas, cursor=cursor)) if last else ""
            self.fail("%s\n%s\n%s" % (what, detail, e))

    def expect_notice_centred(self, sc):
        text = sc.row_text(24).strip()
        self.assertTrue(text, "the notice row is empty")
        self.assertLessEqual(len(text), 80)
        self.assertEqual(sc.row_text(24).index(text), (80 - len(text)) // 2)
        for col in range(80):
            self.assertEqual(sc.attr(col, 24) >> 4, 7)

    def box_screen(self, box, focus=0):
        return L.frame_with((box, focus))

    def through_agreement_by_keys(self):
        self.expect(self.box_screen(L.welcome()), "the welcome box")
        self.s.key("Return")
        self.expect(self.box_screen(L.agreement_first()), "agreement page 1")
        self.s.key("Return")
        self.expect(self.box_screen(L.agreement_last_demo()), "the last agreement page")
        self.s.key("Return")
        return self.expect(self.box_screen(L.directory()), "the directory dialog", cursor=self.field_end())

    @staticmethod
    def field_end(text=DEFAULT_DIR):
        box = L.directory()
        return box.x + 3 + len(text), box.y + 3

    def click_label(self, box, label, focus_index):
        """Clicks a button: presses on its label, holds until it has the focus, releases."""
        col, row = box.place(label)
        canvas = self.box_screen(box, focus_index)
        self.s.click(col + len(label) // 2, row, until=lambda sc: not L.mismatches(sc, canvas))

    def tap_label(self, box, label, button=1):
        """Taps a button's label: a zero-length click."""
        col, row = box.place(label)
        self.s.tap(col + len(label) // 2, row, button)

    def installed(self, directory=DEFAULT_DIR):
        """Checks every member in directory, byte for byte, the .pif files naming directory."""
        where = host_path(self.s.c, directory)
        self.assertIsNotNone(where, "%s was not created" % directory)
        self.assertEqual(listing(where), set(P.DEMO_MEMBERS))
        for name in P.DEMO_MEMBERS:
            with self.subTest(member=name):
                self.assertEqual(P.read(host_path(where, name)), P.installed_bytes(name, directory))

    def menu_folder(self):
        return host_path(self.s.c, "WINDOWS\\STARTM~1\\PROGRAMS\\Orvane")


class Installs(InstallerTest):
    def test_whole_install_by_keys_with_the_start_menu(self):
        self.start(after=["cd >D:\\CWD.TXT"], hold=True)
        sc = self.through_agreement_by_keys()
        self.expect_notice_centred(sc)
        box = L.directory()
        self.assertEqual((box.width, box.height, box.x, box.y), (57, 8, 11, 8))
        # The field has the focus and the cursor stands after its text.
        col, row = self.field_end()
        self.s.wait_for("the cursor after the field's text",
                        lambda sc: sc.cursor_at(col, row, 0x20, L.FIELD))
        self.s.key("Return")  # on to Ok
        self.expect(self.box_screen(box, 1), "Ok focused")
        self.s.key("Return")
        self.expect(self.box_screen(L.create_question()), "the create question")
        self.s.key("Return")
        self.expect(self.box_screen(L.start_menu_question()), "the Start-menu question")
        self.s.key("Return")
        done = L.completion(start_menu=True)
        self.assertEqual((done.width, done.x), (78, 1))
        self.expect(self.box_screen(done, None), "the completion box with the Start-menu line")
        self.s.key("Return")
        self.assertEqual(self.s.wait_code(), 0)

        self.installed()
        menu = self.menu_folder()
        self.assertIsNotNone(menu, "no Start-menu folder")
        self.assertEqual(listing(menu), P.START_MENU_MEMBERS)
        for name in P.START_MENU_MEMBERS:
            self.assertEqual(P.read(host_path(menu, name)), P.installed_bytes(name, DEFAULT_DIR), name)
        # The current directory is left at the install directory; the machine as it was found.
        after = self.given_back()
        self.assertEqual(after["rows"], 24)
        self.assertEqual(self.s.d_file("CWD.TXT").decode("ascii").strip().upper(), "C:\\GAMES\\ORVANE")

    def test_whole_install_by_the_mouse(self):
        self.start()
        welcome = L.welcome()
        self.expect(self.box_screen(welcome), "the welcome box")
        self.click_label(welcome, "Continue", 0)
        page = L.agreement_first()
        self.expect(self.box_screen(page), "agreement page 1")
        self.click_label(page, "Continue", 0)
        last = L.agreement_last_demo()
        self.expect(self.box_screen(last), "the last agreement page")
        self.click_label(last, "Accept", 0)
        box = L.directory()
        self.expect(self.box_screen(box), "the directory dialog", cursor=self.field_end())
        self.click_label(box, "Ok", 1)
        question = L.create_question()
        self.expect(self.box_screen(question), "the create question")
        self.click_label(question, "Yes", 0)
        menu = L.start_menu_question()
        self.expect(self.box_screen(menu), "the Start-menu question")
        self.click_label(menu, "No", 1)
        self.expect(self.box_screen(L.completion(start_menu=False), None), "the completion box")
        # A message box: a left click anywhere dismisses it.
        self.s.click(5, 3)
        self.assertEqual(self.s.wait_exit(), 0)
        self.installed()
        self.assertIsNone(self.menu_folder())
        self.given_back()

    def test_no_start_menu_question_without_the_programs_folder(self):
        self.start(programs=False)
        self.through_agreement_by_keys()
        self.s.key("Return", "Return")
        self.expect(self.box_screen(L.create_question()), "the create question")
        self.s.key("Return")
        done = L.completion(start_menu=False)
        self.assertEqual(done.width, 78)
        self.expect(self.box_screen(done, None), "the completion box without the Start-menu line")
        self.s.key("Escape")
        self.assertEqual(self.s.wait_exit(), 0)
        self.installed()
        self.assertIsNone(host_path(self.s.c, "WINDOWS"))

    def test_typed_directory_is_created_with_its_parents(self):
        self.start()
        self.through_agreement_by_keys()
        self.s.key(*["BackSpace"] * len(DEFAULT_DIR))
        typed = "c:\\Apps/Fun\\Orvane"
        self.s.type(typed)
        self.expect(self.box_screen(L.directory(typed)), "the typed directory", cursor=self.field_end(typed))
        self.s.key("Return", "Return")
        self.expect(self.box_screen(L.create_question(typed)), "the create question")
        self.s.key("Return")
        self.expect(self.box_screen(L.start_menu_question()), "the Start-menu question")
        self.s.key("Down", "Return")
        self.expect(self.box_screen(L.completion(start_menu=False), None), "the completion box")
        self.s.key("Return")
        self.assertEqual(self.s.wait_exit(), 0)
        self.installed(typed)
        self.assertIsNone(host_path(self.s.c, "GAMES"))


    def test_a_product_of_several_megabytes(self):
        # Far beyond conventional memory: a member that expands to 3 MB from about 2 MB, and
        # 1 MB of noise that stays stored; both installed byte for byte.
        r = random.Random(7)
        words = [bytes(r.choice(b"abcdefghijklmnop") for _ in range(r.randint(2, 9)))
                 for _ in range(3000)]
        text = bytearray()
        while len(text) < (3 << 20) + 12345:
            text += r.choice(words) + b" "
        members = {"words.dat": bytes(text[:(3 << 20) + 12345]), "noise.bin": r.randbytes(1 << 20)}
        src = os.path.join(self.s.root, "src")
        os.makedirs(src)
        for name, data in members.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        made = os.path.join(self.s.root, "big.exe")
        subprocess.run([P.arcv(), "create", made] + [os.path.join(src, n) for n in members], check=True,
                       stdout=subprocess.DEVNULL)
        installer = P.read(made)
        self.assertEqual(P.compressed_members(installer), ["words.dat"])
        self.start(installer=installer, programs=False)
        self.through_agreement_by_keys()
        self.s.key("Return", "Return")
        self.expect(self.box_screen(L.create_question()), "the create question")
        self.s.key("Return")
        self.expect(self.box_screen(L.completion(start_menu=False), None), "the completion box")
        self.s.key("Return")
        self.assertEqual(self.s.wait_exit(), 0)
        where = host_path(self.s.c, DEFAULT_DIR)
        self.assertEqual(listing(where), set(members))
        for name, data in members.items():
            self.assertTrue(P.read(host_path(where, name)) == data, name)
        self.given_back()


class QuickClicks(InstallerTest):
    def test_a_tap_before_the_completion_box_does_not_dismiss_it(self):
        # STALL.COM holds the directory's creation for two seconds: the create question is
        # gone and the completion box not yet there when the tap comes. The driver counts the
        # click, but the box starts by flushing the keys, and the click goes with them.
        self.s.put_helper("stall.com")
        self.start(programs=False, before=["D:\\STALL.COM"])
        self.through_agreement_by_keys()
        self.s.key("Return", "Return")
        self.expect(self.box_screen(L.create_question()), "the create question")
        self.s.key("Return")
        between = L.frame_with()
        self.expect(between, "the screen between the question and the completion box")
        # Inside the box to come, on its empty line: a click anywhere would dismiss it.
        done = L.completion(start_menu=False)
        self.s.tap(40, done.y + 2)
        self.assertFalse(dosbox._poll("a screen", self.s.screen).has("Installation complete."),
                         "the box came before the tap: the test proves nothing")
        self.expect(self.box_screen(done, None), "the completion box")
        # A poll or two (a tick each) would have taken the click: it stays, and the run goes on.
        time.sleep(1)
        self.assertIsNone(self.s.exit_code(), "the tap made before the box dismissed it")
        self.assertTrue(dosbox._poll("a screen", self.s.screen).has("Installation complete."),
                        "the completion box went away")
        self.s.key("Return")
        self.assertEqual(self.s.wait_exit(), 0)
        self.installed()
        self.given_back()


class Leaving(InstallerTest):
    def test_esc_on_the_welcome_box(self):
        self.start()
        self.expect(self.box_screen(L.welcome()), "the welcome box")
        self.s.key("Escape")
        self.assertEqual(self.s.wait_exit(), 0)
        self.assertEqual(listing(self.s.c), {INSTALLER.lower(), "windows"})
        self.given_back()

    def test_the_exit_question(self):
        self.start()
        self.through_agreement_by_keys()
        self.s.type("X")
        kept = DEFAULT_DIR + "X"
        self.expect(self.box_screen(L.directory(kept)), "the typed character", cursor=self.field_end(kept))
        self.s.key("Escape")
        question = L.exit_question()
        self.expect(self.box_screen(question), "the exit question")
        self.s.key("Down")
        self.expect(self.box_screen(question, 1), "No focused")
        self.s.key("Return")
        # No: the directory dialog again, with the text as it was left.
        self.expect(self.box_screen(L.directory(kept)), "the directory dialog again", cursor=self.field_end(kept))
        self.s.key("Escape")
        self.expect(self.box_screen(question), "the exit question again")
        # Press on No, move to Yes with the button held, release there: Yes.
        col, row = question.place("No")
        self.s.pointer_to_cell(col, row)
        self.s.press(1)
        try:
            self.expect(self.box_screen(question, 1), "No focused by the pressed button")
            col, row = question.place("Yes")
            self.s.pointer_to_cell(col, row)
            self.expect(self.box_screen(question, 0), "the focus following the pointer to Yes")
        finally:
            self.s.release(1)
        self.assertEqual(self.s.wait_exit(), 0)
        self.assertEqual(listing(self.s.c), {INSTALLER.lower(), "windows"})


class Endings(InstallerTest):
    def console_rows(self, sc, count):
        return [sc.row_text(r).rstrip() for r in range(count)]

    def test_console_endings_with_the_key_prompt(self):
        program = P.read(P.dos_program())
        opening = "Error: Could not open installation archive file 'orvne10d.exe'"
        invalid = "Error: Invalid installation archive file 'orvne10d.exe'"
        cases = [
            ("no installer file", False, opening),
            ("no DOS program in front", b"ZM" + P.with_archive(program, [("a.txt", b"a")])[2:], invalid),
            ("a wrong magic", P.with_archive(program, [("a.txt", b"a")], magic=b"ARCW"), invalid),
            ("no entries", P.with_archive(program, []), invalid),
        ]
        for what, installer, message in cases:
            with self.subTest(what):
                s = self.s = dosbox.Session()
                try:
                    self.start(installer=installer, elsewhere=True)
                    sc = s.wait_stable(PROMPT)
                    self.assertEqual(self.console_rows(sc, 3), [message, PROMPT, ""])
                    # It waits for the key.
                    self.assertTrue(s.running())
                    self.assertIsNone(s.exit_code())
                    s.key("q")
                    self.assertEqual(s.wait_exit(), 1)
                    self.given_back()
                finally:
                    s.close()

    def test_key_while_loading_is_a_user_abort(self):
        # 6 MB of member data in 24 reads; keys come from the start, and the first one after
        # the loading has discarded earlier keys ends it after the read in progress.
        program = P.read(P.dos_program())
        big = P.with_archive(program, [("big.dat", bytes(6 << 20))])
        self.start(installer=big, hold=True)
        end = time.monotonic() + dosbox.DEADLINE
        while self.s.exit_code() is None and time.monotonic() < end:
            self.s.key("x")
        self.assertEqual(self.s.wait_code(), 0)
        sc = self.s.wait_stable("User abort")
        bar, message, after = self.console_rows(sc, 3)
        self.assertTrue(bar.startswith("Loading [") and bar.endswith("]") and len(bar) == 9 + 24 + 1, bar)
        marks = bar[9:-1]
        self.assertRegex(marks, r"^\.+ +$", "the bar must be unfinished")
        self.assertEqual(message, "User abort")
        self.assertFalse(sc.has(PROMPT))
        # Keys keep coming after the end here, so only the vector is checked.
        self.given_back(keys=False)

    def test_a_key_waiting_before_the_start_is_discarded(self):
        # A key in the BIOS keyboard buffer before the installer starts neither aborts the
        # loading nor reaches the prompt afterwards.
        self.s.put_helper("stuffkey.com")
        self.start(before=["D:\\STUFFKEY.COM"])
        self.expect(self.box_screen(L.welcome()), "the welcome box")
        self.s.key("Escape")
        self.assertEqual(self.s.wait_exit(), 0)
        self.assertTrue(self.s.probes()[0]["keys_waiting"], "no key was waiting at the start")
        self.given_back()

    def test_extraction_errors_end_in_an_error_box(self):
        # A corrupt member in the middle, and a member that cannot be created because a
        # directory of its name stands in the install directory: the members before it stay
        # installed, nothing after it is written, no Start-menu folder.
        demo = P.read(P.demo_installer())
        packed = P.compressed_members(demo)
        self.assertTrue(packed, "the demo has no compressed member")
        corrupt, blocked = packed[len(packed) // 2], "contest.txt"
        cases = [
            ("a corrupt member", corrupt, P.with_corrupt_member(demo, corrupt),
             "Installation archive file is corrupt", b""),
            ("a file that cannot be created", blocked, demo, "Could not create file '%s'" % blocked, None),
        ]
        for what, bad, installer, message, left in cases:
            with self.subTest(what):
                s = self.s = dosbox.Session()
                try:
                    if left is None:
                        os.makedirs(os.path.join(s.c, "GAMES", "ORVANE", bad.upper()))
                    self.start(installer=installer)
                    self.through_agreement_by_keys()
                    self.s.key("Return", "Return")
                    if left is not None:
                        self.expect(self.box_screen(L.create_question()), "the create question")
                        self.s.key("Return")
                    self.expect(self.box_screen(L.error_box(message), None), "the error box")
                    # A failed installation: the message comes again on the console given back,
                    # and the installer waits for a key before it ends with code 1.
                    self.s.key("Return")
                    sc = self.s.wait_stable(PROMPT)
                    self.assertEqual(self.console_rows(sc, 3), [message, PROMPT, ""])
                    self.assertTrue(self.s.running())
                    self.assertIsNone(self.s.exit_code())
                    self.s.key("space")
                    self.assertEqual(self.s.wait_exit(), 1)
                    self.given_back()
                    where = host_path(self.s.c, DEFAULT_DIR)
                    before = P.DEMO_MEMBERS[:P.DEMO_MEMBERS.index(bad)]
                    self.assertEqual(listing(where), set(before) | {bad})
                    for name in before:
                        self.assertEqual(P.read(host_path(where, name)),
                                         P.installed_bytes(name, DEFAULT_DIR), name)
                    if left is not None:
                        self.assertEqual(P.read(host_path(where, bad)), left)
                    self.assertIsNone(self.menu_folder())
                finally:
                    s.close()


class TextMode(InstallerTest):
    def test_the_users_text_mode_is_given_back(self):
        # Started from 50 rows on a VGA, 43 on an EGA, or from 25 rows, each with a cursor shape
        # of the user's: the installer runs in 80 x 25 and leaves the rows and the shape as it
        # found them.
        for machine, tail, rows, cursor in (("svga_s3", "50 0105", 49, (1, 5)),
                                            ("svga_s3", "25 0407", 24, (4, 7)),
                                            ("ega", "43 0105", 42, (1, 5))):
            with self.subTest(machine=machine, tail=tail):
                s = self.s = dosbox.Session(machine)
                try:
                    self.start(before=["D:\\SETMODE.COM " + tail], hold=True)
                    self.expect(self.box_screen(L.welcome()), "the welcome box in 25 rows")
                    s.key("Escape")
                    self.assertEqual(s.wait_code(), 0)
                    after = self.given_back()
                    self.assertEqual((after["rows"], after["cursor"]), (rows, cursor))
                finally:
                    s.close()


if __name__ == "__main__":
    unittest.main()
