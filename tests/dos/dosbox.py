"""DOSBox sessions for the tests: a private Xvfb, DOSBox with a generated configuration, keys and
the mouse through xdotool, and the screen read back as cells (screen.py).

Drive C: is a fresh directory holding what the test puts there (the installer file); drive D:
holds the harness's own files: the batch file that runs the test's commands and writes the exit
code through an `if errorlevel` ladder, the calibration and probe programs, and their results.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import time

import screen as scr

TOOLS = {
    "dosbox": "dosbox",
    "Xvfb": "xvfb",
    "xdotool": "xdotool",
    "xwd": "x11-apps",
}

DEADLINE = float(os.environ.get("ORV_DOS_DEADLINE", "90"))  # seconds for any one wait


def missing_tools():
    """Debian packages whose programs are not on PATH."""
    return sorted({pkg for prog, pkg in TOOLS.items() if shutil.which(prog) is None})


def helper_dir():
    """Where the build put the small DOS programs of the harness (calib.com and friends)."""
    return os.environ.get("ORV_DOS_HELPERS", "")


class HarnessError(AssertionError):
    pass


def _poll(what, check, deadline=DEADLINE, describe=None):
    """Calls check until it returns something other than None or False; raises with what (and
    the describe text of the last state) when the deadline passes."""
    end = time.monotonic() + deadline
    while True:
        got = check()
        if got is not None and got is not False:
            return got
        if time.monotonic() > end:
            extra = describe() if describe else ""
            raise HarnessError("timed out after %.0f s waiting for %s\n%s" % (deadline, what, extra))
        time.sleep(0.05)


class Xvfb:
    """An X server of this test alone; the display number is derived from the process id."""

    def __init__(self, workdir):
        self.proc = None
        pid = os.getpid()
        log = open(os.path.join(workdir, "xvfb.log"), "wb")
        for attempt in range(64):
            number = 200 + (pid * 17 + attempt * 7919) % 30000
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            proc = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-noreset", "-nolisten", "tcp", "-screen", "0", "800x600x24"],
                stdout=log, stderr=log, stdin=subprocess.DEVNULL)
            self.display = ":%d" % number
            env = dict(os.environ, DISPLAY=self.display)

            def ready():
                if proc.poll() is not None:
                    return "gone"
                r = subprocess.run(["xdotool", "getdisplaygeometry"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                return r.returncode == 0

            if _poll("Xvfb on %s" % self.display, ready) is True:
                self.proc = proc
                return
        raise HarnessError("no free X display for Xvfb (see %s)" % log.name)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


CONFIG = """[sdl]
fullscreen=false
output=surface
autolock=false
usescancodes=true
[dosbox]
machine={machine}
memsize={memsize}
[cpu]
{cpu}
[dos]
{dos}
[render]
frameskip=0
aspect=false
scaler=none
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "{c}"
mount d "{d}"
{mounts}call D:\\RUN.BAT
exit
"""

# Exit codes the ladder tells apart; 4 stands for 4 to 254.
LADDER = (255, 4, 3, 2, 1)


def _batch(commands, after, hold):
    lines = ["@echo off"]
    lines += commands
    for code in LADDER:
        lines.append("if errorlevel %d goto rc%d" % (code, code))
    lines.append("echo rc 0 >D:\\RC.TXT")
    lines.append("goto done")
    for code in LADDER:
        lines.append(":rc%d" % code)
        lines.append("echo rc %d >D:\\RC.TXT" % code)
        lines.append("goto done")
    lines.append(":done")
    lines += after
    if hold:
        # Keeps the console on the screen for the test to read, whatever keys come.
        lines += [":hold", "pause >NUL", "goto hold"]
    return "\r\n".join(lines) + "\r\n"


def recorded(command, tag):
    """Batch lines that run command and write its exit code to D:\\RC<tag>.TXT (the same
    ladder), so that one session can run several programs and tell their codes apart."""
    lines = [command]
    for code in LADDER:
        lines.append("if errorlevel %d goto %s_%d" % (code, tag, code))
    lines.append("echo rc 0 >D:\\RC%s.TXT" % tag)
    lines.append("goto %s_end" % tag)
    for code in LADDER:
        lines += [":%s_%d" % (tag, code), "echo rc %d >D:\\RC%s.TXT" % (code, tag),
                  "goto %s_end" % tag]
    lines.append(":%s_end" % tag)
    return lines


class Session:
    """One DOSBox run. c and d are the host directories of drives C: and D:."""

    def __init__(self, machine="svga_s3", memsize=16, dos=None, cpu=None, hosts=None):
        self.machine = machine  # DOSBox's machine: a VGA (svga_s3) or an EGA (ega)
        self.memsize = memsize  # MB of memory
        self.dos = dict(dos or {})  # [dos] settings (xms, ems)
        self.cpu = dict(cpu or {})  # [cpu] settings (core, cycles)
        self.hosts = hosts  # a host directory mounted read-only as E: (the memory hosts)
        self.root = tempfile.mkdtemp(prefix="orv-dos-")
        self.c = os.path.join(self.root, "c")
        self.d = os.path.join(self.root, "d")
        os.makedirs(self.c)
        os.makedirs(self.d)
        os.makedirs(os.path.join(self.root, "home"))
        self.xvfb = None
        self.proc = None
        self.window = None
        self.table = None
        self.last = None
        self.env = None
        self.pointer = None

    # --- set-up -------------------------------------------------------------------------------

    def put_helper(self, name):
        """Copies one of the harness's DOS programs onto D:."""
        src = os.path.join(helper_dir(), name)
        shutil.copy(src, os.path.join(self.d, name.upper()))

    def start(self, commands, after=(), calibrate=True, hold=False):
        """Starts DOSBox running the DOS commands (the exit code of the last one is recorded),
        then the commands of after. With calibrate, a calibration screen comes first and teaches
        the reader the glyphs; with hold, DOSBox stays open at the end, so that the output can
        be read."""
        pre = []
        if calibrate:
            self.put_helper("calib.com")
            pre.append("D:\\CALIB.COM")
        with open(os.path.join(self.d, "RUN.BAT"), "w", newline="") as f:
            f.write(_batch(pre + list(commands), list(after), hold))
        conf = os.path.join(self.root, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(
                c=self.c, d=self.d, machine=self.machine, memsize=self.memsize,
                cpu="\n".join("%s=%s" % kv for kv in self.cpu.items()),
                dos="\n".join("%s=%s" % kv for kv in self.dos.items()),
                mounts='mount e "%s"\n' % self.hosts if self.hosts else ""))
        self.xvfb = Xvfb(self.root)
        self.env = dict(os.environ, DISPLAY=self.xvfb.display, HOME=os.path.join(self.root, "home"),
                        SDL_AUDIODRIVER="dummy")
        self.env.pop("SDL_VIDEODRIVER", None)
        log = open(os.path.join(self.root, "dosbox.log"), "wb")
        self.proc = subprocess.Popen(["dosbox", "-conf", conf], env=self.env, cwd=self.root,
                                     stdout=log, stderr=log, stdin=subprocess.DEVNULL)

        def window():
            if self.proc.poll() is not None:
                raise HarnessError("DOSBox ended at once (see %s)" % log.name)
            r = self._xdo(["search", "--class", "dosbox"], check=False)
            ids = r.split()
            return ids[0] if ids else None

        self.window = _poll("the DOSBox window", window)
        self._pointer_inside()
        if calibrate:
            def calibrated():
                img = self._grab(None)
                if img is None:
                    return None
                try:
                    return scr.learn(img)
                except ValueError:
                    return None
            self.table = _poll("the calibration screen", calibrated)
            # The window has the size of the calibration screen now (350 lines on an EGA).
            self._pointer_inside()
            self.key("space")

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.xvfb:
            self.xvfb.stop()
        if os.environ.get("ORV_DOS_KEEP"):
            print("session kept in", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    # --- X helpers ----------------------------------------------------------------------------

    def _xdo(self, args, check=True):
        # Bounded, so that a call waiting for a window that never comes fails instead of hanging.
        r = subprocess.run(["timeout", "60", "xdotool"] + args, env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
        if check and r.returncode != 0:
            raise HarnessError("xdotool %s failed: %s" % (" ".join(args), r.stderr.decode()))
        return r.stdout.decode()

    def _grab(self, palette):
        """The window's pixels as an Image, or None when the window cannot be read right now."""
        xwd = subprocess.run(["xwd", "-id", self.window, "-silent"], env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if xwd.returncode != 0 or not xwd.stdout:
            return None
        try:
            w, h, rgb = scr.read_xwd(xwd.stdout)
        except ValueError:
            return None
        return scr.Image(w, h, rgb, palette)

    # --- the screen ---------------------------------------------------------------------------

    def screen(self):
        """The current screen as cells, or None while it is not an 80 x 25 text screen."""
        img = self._grab(self.table.palette)
        if img is None or img.width != scr.COLS * self.table.cell_w \
                or img.height != scr.ROWS * self.table.cell_h:
            return None
        self.last = scr.Screen(img, self.table)
        return self.last

    def describe(self):
        return self.last.dump() if self.last else "(no screen read yet)"

    def wait_for(self, what, check=None, deadline=DEADLINE):
        """Polls the screen until check(screen) holds (by default: the text what is shown);
        returns the screen. Raises with the last screen when the deadline passes."""
        if check is None:
            check = lambda s: s.has(what)

        def probe():
            s = self.screen()
            if s is not None and check(s):
                return s
            self._still_running(what)
            return None
        return _poll(repr(what), probe, deadline, self.describe)

    def _still_running(self, what):
        # A DOSBox that has ended shows nothing more: fail at once instead of at the deadline.
        if self.proc.poll() is not None:
            raise HarnessError("DOSBox ended (recorded exit code: %s) while waiting for %r\n%s"
                               % (self.exit_code(), what, self.describe()))

    def wait_stable(self, what, check=None, deadline=DEADLINE):
        """Like wait_for, and then until two screenshots in a row are the same, so that a screen
        is not judged while it is still being drawn."""
        if check is None:
            check = lambda s: s.has(what)
        first = self.wait_for(what, check, deadline)

        def settled():
            nonlocal first
            s = self.screen()
            if s is None:
                self._still_running(what)
                return None
            if s.pixels == first.pixels and check(s):
                return s
            first = s
            return None
        return _poll("a settled screen with %r" % what, settled, deadline, self.describe)

    # --- keys and the mouse -------------------------------------------------------------------

    def key(self, *names):
        """Presses and releases keys (X key names: Return, Escape, Down, BackSpace, ...)."""
        self._xdo(["key", "--delay", "80"] + list(names))

    def type(self, text):
        self._xdo(["type", "--delay", "80", text])

    # In 80 x 25 text mode DOSBox gives the mouse driver x = window x * 9 / 8 and y = window y / 2
    # (8 driver units per cell), so the driver's columns are narrower than the drawn cells.
    def pointer_to_cell(self, col, row):
        """Moves the pointer to where the mouse driver reports (col, row) in text cells."""
        x = round((col + 0.5) * 64 / 9)
        y = row * 16 + 8
        self._move_pointer(x, y)

    def _pointer_inside(self):
        # Keys go to the window under the pointer (there is no window manager): keep it inside,
        # near the bottom right corner, whatever size the window has now.
        geometry = dict(line.split("=", 1) for line in
                        self._xdo(["getwindowgeometry", "--shell", self.window]).split())
        self._move_pointer(int(geometry["WIDTH"]) - 10, int(geometry["HEIGHT"]) - 10, check=False)

    def _move_pointer(self, x, y, check=True):
        # xdotool's --sync waits for the pointer to move, which it never does when it stands at
        # the target already.
        if self.pointer == (x, y):
            return
        self._xdo(["mousemove", "--sync", str(x), str(y)], check=check)
        self.pointer = (x, y)

    def press(self, button=1):
        self._xdo(["mousedown", str(button)])

    def release(self, button=1):
        self._xdo(["mouseup", str(button)])

    def click(self, col, row, button=1, until=None):
        """Moves to the cell, presses, holds until until(screen) holds (or, without until, for
        long enough that a polling program sees the button down), then releases."""
        self.pointer_to_cell(col, row)
        self.press(button)
        try:
            if until is not None:
                self.wait_for("the pressed button's effect", until)
            else:
                time.sleep(0.4)  # a hold, not a wait for a result: the press must span a poll
        finally:
            self.release(button)

    def tap(self, col, row, button=1):
        """Moves to the cell and clicks with no hold (a touchpad's tap): one xdotool call sends
        the press and the release back to back, so that a polling program never sees the button
        down."""
        self.pointer_to_cell(col, row)
        self._xdo(["mousedown", str(button), "mouseup", str(button)])

    # --- the end ------------------------------------------------------------------------------

    def exit_code(self):
        """The recorded exit code of the commands, or None while they run."""
        try:
            with open(os.path.join(self.d, "RC.TXT")) as f:
                return int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            return None

    def code_of(self, tag):
        """The exit code recorded for the command of recorded(command, tag), or None."""
        try:
            with open(os.path.join(self.d, "RC%s.TXT" % tag)) as f:
                return int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            return None

    def wait_code_of(self, tag, deadline=DEADLINE):
        """Waits until the command of recorded(command, tag) has ended; returns its code."""
        def done():
            if self.proc.poll() is not None and self.code_of(tag) is None:
                raise HarnessError("DOSBox ended without recording the code of %s" % tag)
            return self.code_of(tag) is not None
        _poll("the end of %s" % tag, done, deadline, self.describe)
        return self.code_of(tag)

    def wait_file(self, name, deadline=DEADLINE):
        """Waits until D:\\name exists and is no longer growing; returns its bytes."""
        last = [None]

        def done():
            try:
                data = self.d_file(name)
            except OSError:
                self._still_running(name)
                return None
            if data == last[0]:
                return data
            last[0] = data
            return None
        return _poll(name, done, deadline, self.describe)

    def wait_code(self, deadline=DEADLINE):
        """Waits until the commands have ended (DOSBox may still hold); returns the exit code."""
        def done():
            if self.proc.poll() is not None and self.exit_code() is None:
                raise HarnessError("DOSBox ended without recording an exit code")
            return self.exit_code() is not None
        _poll("the end of the DOS commands", done, deadline, self.describe)
        return self.exit_code()

    def wait_exit(self, deadline=DEADLINE):
        """Waits for DOSBox to end; returns the exit code the batch file recorded."""
        try:
            self.proc.wait(deadline)
        except subprocess.TimeoutExpired:
            raise HarnessError("DOSBox did not end within %.0f s\n%s" % (deadline, self.describe()))
        try:
            with open(os.path.join(self.d, "RC.TXT")) as f:
                return int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            raise HarnessError("no exit code was recorded")

    def running(self):
        return self.proc.poll() is None

    def probes(self):
        """The records probe.com appended to D:\\PROBE.BIN, in order, as dicts: mode, rows
        (minus one), cursor (first, last scan line), int9 (segment, offset), keys_waiting (BIOS
        keyboard buffer head differs from its tail), exceptions (the vectors 0, 6 and 13 as
        (segment, offset)), ticks (the BIOS tick count) and conventional (the largest free
        block of conventional memory, in paragraphs)."""
        try:
            data = self.d_file("PROBE.BIN")
        except OSError:
            return []
        out = []
        for at in range(0, len(data) - len(data) % 32, 32):
            mode, rows, first, last, off, seg, head, tail = struct.unpack_from("<4B4H", data, at)
            vectors = struct.unpack_from("<6H", data, at + 12)
            ticks, paragraphs = struct.unpack_from("<IH", data, at + 24)
            out.append({"mode": mode, "rows": rows, "cursor": (first, last), "int9": (seg, off),
                        "keys_waiting": head != tail,
                        "exceptions": [(vectors[i + 1], vectors[i]) for i in (0, 2, 4)],
                        "ticks": ticks, "conventional": paragraphs})
        return out

    def d_file(self, name):
        with open(os.path.join(self.d, name), "rb") as f:
            return f.read()
