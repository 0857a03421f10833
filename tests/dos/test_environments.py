"""The DOS installer in each memory environment of environments.py: the host programs are
loaded first, PROBE.COM shows that they are active, and the installer runs several times in one
DOS session, by keys and by the mouse, into an error and out of memory, with the machine
checked after each run: the same free XMS and host memory, the text mode, the cursor, the
keyboard and exception vectors, an empty key buffer, keys that reach DOS, and where a DPMI host
is loaded, another DPMI program that still runs."""

import os
import struct

import dosbox
import environments as E
import layout as L
import products as P
import test_installer as T

NEEDS_DOS_PROGRAM = True

INSTALLER = T.INSTALLER
DEFAULT_DIR = T.DEFAULT_DIR
PROMPT = T.PROMPT
OUT_OF_MEMORY = "Fatal Error: Out of memory"
NO_MEMORY_AT_START = "Could not allocate required memory"
NOT_YET = "not yet: "  # a skip that stays a skip where DOSBox is required (run.py)


def stored_product(size, seed=1):
    """An installer file of the DOS program with one stored member of size bytes."""
    period = bytes((i * 131 + seed) & 0xFF for i in range(256))
    data = (period * (size // 256 + 1))[:size]
    return P.with_archive(P.read(P.dos_program()), [("data.bin", data)]), data


class Environment(T.InstallerTest):
    # Each row gets the cases that apply to it (see the end of the file).
    env = None  # set by each subclass below

    def setUp(self):
        why = E.missing_fixtures()
        if why:
            self.skipTest(why)
        self.s = None
        self.checkpoints = 0

    def session(self):
        s = self.s = dosbox.Session(memsize=self.env.memsize, dos=self.env.dos, hosts=E.hosts_dir())
        self.addCleanup(s.close)
        for h in ("probe.com", "readkey.com"):
            s.put_helper(h)
        return s

    def needs_installing(self):
        if self.env.does != E.INSTALLS:
            self.skipTest("%s%s: the demo does not install here yet: %s"
                          % (NOT_YET, self.env.name, self.env.pending))

    # --- the batch file -------------------------------------------------------------------

    def checkpoint(self):
        """Commands that record the machine's state: the project's probe, PROBE.COM and, with a
        DPMI host, DPMICLI.COM; numbered in order."""
        n = self.checkpoints
        self.checkpoints += 1
        lines = ["D:\\PROBE.COM", "E:\\PROBE.COM >D:\\HOST%d.TXT" % n]
        if self.env.machine["dpmi"]:
            if n == 0:
                # The host keeps a little memory after its first client: the base is the second.
                lines.append("E:\\DPMICLI.COM >NUL")
            lines.append("E:\\DPMICLI.COM >D:\\DPMI%d.TXT" % n)
        return lines

    def run_installer(self, tag, where="\\"):
        return ["C:", "cd " + where] + dosbox.recorded(INSTALLER, tag)

    def begin(self, runs, installers, programs=False):
        """Starts a session: the hosts, a checkpoint, then for each (tag, directory) an
        installer run from that directory of C: and a checkpoint; at the end a program that
        waits for a key through DOS. installers maps C: directories to installer bytes."""
        s = self.session()
        for where, data in installers.items():
            os.makedirs(os.path.join(s.c, where), exist_ok=True)
            with open(os.path.join(s.c, where, INSTALLER), "wb") as f:
                f.write(data)
        if programs:
            os.makedirs(os.path.join(s.c, "WINDOWS", "STARTM~1", "PROGRAMS"))
        commands = E.first_commands(self.env) + self.checkpoint()
        for tag, where in runs:
            commands += self.run_installer(tag, "\\" + where) + self.checkpoint()
        commands += ["cd >D:\\CWD.TXT", "D:\\READKEY.COM"]
        s.start(commands)
        return s

    # --- the machine afterwards -----------------------------------------------------------

    def host_report(self, n):
        return E.parse_probe(self.s.wait_file("HOST%d.TXT" % n).decode("ascii", "replace"))

    def dpmi_report(self, n):
        return E.parse_dpmicli(self.s.wait_file("DPMI%d.TXT" % n).decode("ascii", "replace"))

    def machine_as_found(self, count, keys=True):
        """Checks each checkpoint after the first against the first: the hosts still active,
        the same free XMS and A20, the DPMI host's free memory not shrinking and a DPMI
        program that runs, and the project's probe: mode, rows, cursor, keyboard and exception
        vectors, an empty BIOS key buffer."""
        dosbox._poll("the probe records", lambda: len(self.s.probes()) >= count)
        probes = self.s.probes()
        first = self.host_report(0)
        for key, wanted in self.env.machine.items():
            self.assertEqual(first[key], wanted, "PROBE.COM: %s is not as %s needs:\n%s"
                             % (key, self.env.name, self.s.d_file("HOST0.TXT").decode("ascii", "replace")))
        dpmi_free = self.dpmi_report(0) if self.env.machine["dpmi"] else None
        if self.env.machine["dpmi"]:
            self.assertIsNotNone(dpmi_free, "DPMICLI.COM did not run before the installer")
        for n in range(1, count):
            with self.subTest(checkpoint=n):
                report = self.host_report(n)
                for key in ("v86", "vcpi", "dpmi", "xms", "xms_free", "a20"):
                    self.assertEqual(report[key], first[key], "%s after run %d" % (key, n))
                if dpmi_free is not None:
                    free = self.dpmi_report(n)
                    self.assertIsNotNone(free, "DPMICLI.COM failed after run %d" % n)
                    if n == 1:
                        # The host keeps the page tables it made to map the installer's block
                        # (one 4 KB table per 4 MB) for later clients; nothing else may stay.
                        tables = (dpmi_free + (4 << 20) - 1) // (4 << 20) + 1
                        self.assertGreaterEqual(free, dpmi_free - tables * 4096,
                                                "the DPMI host's free memory shrank")
                        after_first = free
                    else:
                        self.assertGreaterEqual(free, after_first,
                                                "the DPMI host's free memory shrank from run to run")
                before, after = probes[0], probes[n]
                self.assertEqual(after["mode"], 3)
                for key in ("rows", "cursor", "int9", "exceptions"):
                    self.assertEqual(after[key], before[key], "%s after run %d" % (key, n))
                self.assertGreaterEqual(after["conventional"], before["conventional"],
                                        "conventional memory was kept after run %d" % n)
                if keys:
                    self.assertFalse(after["keys_waiting"], "keys were left in the BIOS buffer")

    def keys_reach_dos(self):
        s = self.s
        dosbox._poll("the key reader", lambda: len(s.probes()) >= self.checkpoints)
        s.key("k")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.d_file("KEYS.TXT"), b"k", "the key did not reach DOS")

    def nothing_written(self, s, where=""):
        base = os.path.join(s.c, where)
        self.assertEqual(T.listing(base), {INSTALLER.lower()}, "something was written")

    def out_of_memory(self, tag):
        sc = self.s.wait_stable(PROMPT)
        self.assertEqual([sc.row_text(r).rstrip() for r in range(25) if sc.row_text(r).strip()][-2:],
                         [OUT_OF_MEMORY, PROMPT])
        self.s.key("space")
        self.assertEqual(self.s.wait_code_of(tag), 1)

    # --- the cases ------------------------------------------------------------------------

    def test_today(self):
        # What the demo does here when it does not install: checked, so that a change shows.
        s = self.begin([("R1", "")], {"": P.read(P.demo_installer())})
        if self.env.does == E.OUT_OF_MEMORY:
            self.out_of_memory("R1")
        else:
            sc = s.wait_stable(NO_MEMORY_AT_START)
            self.assertFalse(sc.has(PROMPT))
            self.assertEqual(s.wait_code_of("R1"), 0)
        self.nothing_written(s)
        self.machine_as_found(2)
        self.keys_reach_dos()
        if self.env.pending and self.env.does != self.env.wanted:
            print("%s: today %s; wanted: %s (%s)" % (self.env.name, self.env.does,
                                                    self.env.wanted, self.env.pending))

    def test_small_product(self):
        # 100 KB of member data: fits conventional memory, so it needs no XMS.
        if self.env.small != E.INSTALLS:
            self.skipTest("%s%s: a 100 KB product does not install here yet: %s"
                          % (NOT_YET, self.env.name, self.env.small_pending))
        installer, data = stored_product(100 << 10)
        s = self.begin([("R1", "")], {"": installer})
        self.through_agreement_by_keys()
        s.key("Return", "Return")
        self.expect(self.box_screen(L.create_question()), "the create question")
        s.key("Return")
        self.expect(self.box_screen(L.completion(start_menu=False), None), "the completion box")
        s.key("Return")
        self.assertEqual(s.wait_code_of("R1"), 0)
        where = T.host_path(s.c, DEFAULT_DIR)
        self.assertEqual(T.listing(where), {"data.bin"})
        self.assertTrue(P.read(T.host_path(where, "data.bin")) == data)
        self.machine_as_found(2)
        self.keys_reach_dos()

    def test_runs_esc_exit_question_and_install_by_keys(self):
        # Three runs in one DOS session: Esc on the welcome box, Yes to the exit question, then
        # a whole install by keys with the Start menu.
        self.needs_installing()
        s = self.begin([("R1", ""), ("R2", ""), ("R3", "")], {"": P.read(P.demo_installer())},
                       programs=True)
        self.expect(self.box_screen(L.welcome()), "the welcome box")
        s.key("Escape")
        self.assertEqual(s.wait_code_of("R1"), 0)

        self.through_agreement_by_keys()
        s.key("Escape")
        question = L.exit_question()
        self.expect(self.box_screen(question), "the exit question")
        s.key("Down")
        self.expect(self.box_screen(question, 1), "No focused")
        s.key("Return")
        self.expect(self.box_screen(L.directory()), "the directory dialog again", cursor=self.field_end())
        s.key("Escape")
        self.expect(self.box_screen(question), "the exit question again")
        s.key("Return")
        self.assertEqual(s.wait_code_of("R2"), 0)
        self.assertEqual(T.listing(s.c), {INSTALLER.lower(), "windows"})

        self.through_agreement_by_keys()
        s.key("Return")
        self.expect(self.box_screen(L.directory(), 1), "Ok focused")
        s.key("Return")
        self.expect(self.box_screen(L.create_question()), "the create question")
        s.key("Return")
        self.expect(self.box_screen(L.start_menu_question()), "the Start-menu question")
        s.key("Return")
        self.expect(self.box_screen(L.completion(start_menu=True), None), "the completion box")
        s.key("Return")
        self.assertEqual(s.wait_code_of("R3"), 0)
        self.installed()
        menu = self.menu_folder()
        self.assertIsNotNone(menu, "no Start-menu folder")
        self.assertEqual(T.listing(menu), P.START_MENU_MEMBERS)
        for name in P.START_MENU_MEMBERS:
            self.assertEqual(P.read(T.host_path(menu, name)), P.installed_bytes(name, DEFAULT_DIR), name)
        self.machine_as_found(4)
        self.keys_reach_dos()
        self.assertEqual(s.d_file("CWD.TXT").decode("ascii").strip().upper(), "C:\\GAMES\\ORVANE")

    def test_install_by_the_mouse(self):
        self.needs_installing()
        s = self.begin([("R1", "")], {"": P.read(P.demo_installer())})
        for box, label, focus in ((L.welcome(), "Continue", 0), (L.agreement_first(), "Continue", 0),
                                  (L.agreement_last_demo(), "Accept", 0)):
            self.expect(self.box_screen(box), label)
            self.click_label(box, label, focus)
        box = L.directory()
        self.expect(self.box_screen(box), "the directory dialog", cursor=self.field_end())
        self.click_label(box, "Ok", 1)
        question = L.create_question()
        self.expect(self.box_screen(question), "the create question")
        self.click_label(question, "Yes", 0)
        self.expect(self.box_screen(L.completion(start_menu=False), None), "the completion box")
        s.click(5, 3)
        self.assertEqual(s.wait_code_of("R1"), 0)
        self.installed()
        self.machine_as_found(2)
        self.keys_reach_dos()

    def test_install_by_taps(self):
        # Zero-length clicks (a touchpad's taps): the press and the release reach the mouse
        # driver together, between two polls of the dialog, and each still chooses the button
        # it lands on; a right tap cancels as Esc does.
        self.needs_installing()
        s = self.begin([("R1", "")], {"": P.read(P.demo_installer())})
        for box, label in ((L.welcome(), "Continue"), (L.agreement_first(), "Continue"),
                           (L.agreement_last_demo(), "Accept")):
            self.expect(self.box_screen(box), label)
            self.tap_label(box, label)
        box = L.directory()
        self.expect(self.box_screen(box), "the directory dialog", cursor=self.field_end())
        self.tap_label(box, "Ok", button=3)
        question = L.exit_question()
        self.expect(self.box_screen(question), "the exit question")
        self.tap_label(question, "No")
        self.expect(self.box_screen(box), "the directory dialog again", cursor=self.field_end())
        self.tap_label(box, "Ok")
        question = L.create_question()
        self.expect(self.box_screen(question), "the create question")
        self.tap_label(question, "Yes")
        self.expect(self.box_screen(L.completion(start_menu=False), None), "the completion box")
        s.tap(5, 3)
        self.assertEqual(s.wait_code_of("R1"), 0)
        self.installed()
        self.machine_as_found(2)
        self.keys_reach_dos()

    def test_processor_exception(self):
        # The program faulting where main begins (memory and handlers in place): the message,
        # code 1, nothing written, and the machine as before.
        self.needs_installing()
        faulty = P.with_invalid_opcode_at(P.read(P.demo_installer()), "main")
        s = self.begin([("R1", "")], {"": faulty})
        s.wait_stable("Processor exception 06")
        self.assertEqual(s.wait_code_of("R1"), 1)
        self.nothing_written(s)
        self.machine_as_found(2)
        self.keys_reach_dos()

    def test_too_large_then_a_damaged_member(self):
        # A product larger than the machine's memory ends before anything is written; then
        # in the same session, a corrupt member ends in the error box.
        self.needs_installing()
        big, _ = stored_product((self.env.memsize + 1) << 20)
        demo = P.read(P.demo_installer())
        packed = P.compressed_members(demo)
        corrupt = packed[len(packed) // 2]
        s = self.begin([("R1", "BIG"), ("R2", "")], {"BIG": big, "": P.with_corrupt_member(demo, corrupt)})
        self.out_of_memory("R1")
        self.nothing_written(s, "BIG")
        self.assertIsNone(T.host_path(s.c, "GAMES"))

        message = "Installation archive file is corrupt"
        self.through_agreement_by_keys()
        s.key("Return", "Return")
        self.expect(self.box_screen(L.create_question()), "the create question")
        s.key("Return")
        self.expect(self.box_screen(L.error_box(message), None), "the error box")
        s.key("Return")
        sc = s.wait_stable(PROMPT)
        self.assertEqual([sc.row_text(r).rstrip() for r in range(3)], [message, PROMPT, ""])
        s.key("space")
        self.assertEqual(s.wait_code_of("R2"), 1)
        where = T.host_path(s.c, DEFAULT_DIR)
        before = P.DEMO_MEMBERS[:P.DEMO_MEMBERS.index(corrupt)]
        self.assertEqual(T.listing(where), set(before) | {corrupt})
        for name in before:
            self.assertEqual(P.read(T.host_path(where, name)), P.installed_bytes(name, DEFAULT_DIR), name)
        self.assertEqual(P.read(T.host_path(where, corrupt)), b"")
        self.machine_as_found(3)
        self.keys_reach_dos()


class TickLog(T.InstallerTest):
    """The DOS-call logger the speed benchmark times the installer with (bench/dos_bench.py)."""

    def test_the_phases_come_in_order_and_apart(self):
        installer, data = stored_product(1 << 20, seed=3)
        self.s.put_helper("ticklog.com")
        with open(os.path.join(self.s.c, INSTALLER), "wb") as f:
            f.write(installer)
        self.s.start(["D:\\TICKLOG.COM", "C:", "cd \\"] + dosbox.recorded(INSTALLER, "R1")
                     + ["D:\\TICKLOG.COM W"])
        self.through_agreement_by_keys()
        self.s.key("Return", "Return")
        self.expect(self.box_screen(L.create_question()), "the create question")
        self.s.key("Return")
        self.expect(self.box_screen(L.completion(start_menu=False), None), "the completion box")
        self.s.key("Return")
        self.assertEqual(self.s.wait_code_of("R1"), 0)
        self.assertEqual(self.s.wait_exit(), 0, "the logger found no resident copy")
        self.assertTrue(P.read(T.host_path(self.s.c, DEFAULT_DIR + "\\data.bin")) == data)
        got = struct.unpack("<8I6H", self.s.d_file("TICKS.BIN"))
        t, phase = got[:8], got[8:]
        self.assertTrue(all(t), t)
        # Relative to the first call (the count starts again at midnight, 0x1800B0 a day).
        first, read, kbd, create, write, end = [(x - t[0]) % 0x1800B0 for x in t[:6]]
        reads, writes = t[6:]
        # The keyboard handler is attached before the loading, which a key may end.
        self.assertTrue(first <= kbd <= read <= create <= write <= end, t)
        # The dialogs took seconds between loading and extraction: many ticks apart.
        self.assertGreater(create - read, 10)
        # The finer clock: the same order, strictly, and a phase that moves (a counter read
        # wrongly as a constant would give whole ticks only).
        fine = [((x - t[0]) % 0x1800B0) * 65536 + p for x, p in zip(t[:6], phase)]
        self.assertTrue(fine[0] < fine[2] < fine[1] < fine[3] < fine[4] < fine[5], (t, phase))
        self.assertNotEqual((fine[1] - fine[0]) % 65536, 0, (t, phase))
        self.assertGreater(reads, 1)
        self.assertGreater(writes, 0)


INSTALLING = ("test_runs_esc_exit_question_and_install_by_keys", "test_install_by_the_mouse",
              "test_install_by_taps",
              "test_processor_exception",
              "test_too_large_then_a_damaged_member")


def _cases(env):
    """The test class of one row: the installing cases where the demo must install (they
    skip while it does not yet), today's check where it does not, the 100 KB product where
    the row names it."""
    hidden = {}
    if env.wanted != E.INSTALLS:
        hidden.update({name: None for name in INSTALLING})
    if env.does == E.INSTALLS:
        hidden["test_today"] = None
    if env.small is None:
        hidden["test_small_product"] = None
    return type(env.name, (Environment,), dict(hidden, env=env))


for _env in E.ENVIRONMENTS:
    globals()[_env.name] = _cases(_env)
del _env, Environment
