#!/usr/bin/env python3
"""Installation speed of the DOS installer in DOSBox, in emulated time.

A product of a few MB is made from seeded data, packed --best and stored, and installed by
keys in DOSBox with core=normal and fixed cycles (10000 and 30000) in each memory environment
of tests/dos/environments.py where the demo installs. A small resident program (ticklog.com of
tests/dos) notes the BIOS tick count and the timer's phase within the tick (1/65536 of a tick,
about 0.84 us) at the installer's DOS calls: loading runs from its first call to the return of
the last read of its own file; extraction from the first file it creates to the return of the
last write. Host time plays no part: DOSBox's clock is its cycle count.

Beside that, the same product is packed with an older DOS program as the stub (built from the
git revision --baseline in a temporary worktree) and both programs install it in turn, round
after round, in plain real mode (where the older program runs) at the first cycles setting; the
ratio current/baseline of the install time (loading plus extraction) is printed per packing.

Usage: dos_bench.py --build DIR [--work DIR] [--mb N] [--cycles 10000,30000] [--jobs N]
                    [--rounds N] [--baseline REV] [--compare-rounds N] [--compare-only]
Prints a Markdown table on standard output; progress and skip reasons on standard error. Ends
with 0 after a skip (no DOSBox, Xvfb, xdotool or xwd; no DOS program; no memory hosts; for the
comparison alone: no git or no baseline build).
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DOS_TESTS = os.path.join(HERE, "..", "tests", "dos")
sys.path.insert(0, DOS_TESTS)

import dosbox  # noqa: E402
import environments as E  # noqa: E402
import layout as L  # noqa: E402

TIMER_HZ = 1193182                # the timer's input clock
TICKS_PER_SECOND = TIMER_HZ / 65536  # the BIOS tick: about 18.2 a second
DAY = 0x1800B0 * 65536             # the tick count starts again at midnight
BASELINE = "498e2eb"  # the DOS program before the run time's rewrite (plain real mode only)
GOAL = 0.80           # the --best install of the current program against the baseline's
HELPERS = ("calib", "ticklog")
SLOW = 3600  # seconds any one wait may take at the slowest setting


def note(text):
    print(text, file=sys.stderr, flush=True)


def make_product(path, mb, seed=20):
    """Two thirds text of seeded words (compresses well), one third records with a little noise;
    the same bytes for the same seed."""
    r = random.Random(seed)
    words = [bytes(r.choice(b"etaoinshrdlucmfwypvbgkjqxz") for _ in range(r.randint(2, 10)))
             for _ in range(4000)]
    text = bytearray()
    while len(text) < mb * 2 * (1 << 20) // 3:
        line = b" ".join(r.choice(words) for _ in range(r.randint(4, 14)))
        text += line.capitalize() + b".\r\n"
    records = bytearray()
    n = 0
    while len(records) < mb * (1 << 20) // 3:
        records += n.to_bytes(4, "little") + r.choice(words)[:8].ljust(8, b"\0") + r.randbytes(4)
        n += 1
    os.makedirs(path, exist_ok=True)
    for name, data in (("words.txt", text), ("records.dat", records)):
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
    return len(text) + len(records)


def build_helpers(work):
    """The harness's resident tick logger and calibration screen, assembled here (the bench
    build has no tests)."""
    out = os.path.join(work, "helpers")
    os.makedirs(out, exist_ok=True)
    for h in HELPERS:
        src = os.path.join(DOS_TESTS, h + ".s")
        obj, elf = os.path.join(out, h + ".o"), os.path.join(out, h + ".elf")
        subprocess.run(["as", "--32", "-o", obj, src], check=True)
        subprocess.run(["ld", "-m", "elf_i386", "-Ttext", "0x100", "-e", "start", "-o", elf, obj],
                       check=True)
        subprocess.run(["objcopy", "-O", "binary", "-j", ".text", elf, os.path.join(out, h + ".com")],
                       check=True)
    return out


def expect(s, canvas, what, cursor=None):
    s.wait_stable(what, lambda sc: not L.mismatches(sc, canvas, cursor=cursor), deadline=SLOW)


def install_once(installer, env, cycles):
    """One installation in a fresh DOSBox; returns (loading, extraction) in ticks."""
    s = dosbox.Session(memsize=env.memsize, dos=env.dos, hosts=E.hosts_dir(),
                       cpu={"core": "normal", "cycles": "fixed %d" % cycles})
    try:
        shutil.copy(installer, os.path.join(s.c, "ORVNE10D.EXE"))
        s.put_helper("ticklog.com")
        s.start(E.first_commands(env) + ["D:\\TICKLOG.COM", "C:", "cd \\",
                                         *dosbox.recorded("ORVNE10D.EXE", "R1"),
                                         "D:\\TICKLOG.COM W"])
        field = L.directory()
        expect(s, L.frame_with((L.welcome(), 0)), "the welcome box")
        s.key("Return")
        expect(s, L.frame_with((L.agreement_first(), 0)), "agreement page 1")
        s.key("Return")
        expect(s, L.frame_with((L.agreement_last_demo(), 0)), "the last agreement page")
        s.key("Return")
        expect(s, L.frame_with((field, 0)), "the directory dialog",
               cursor=(field.x + 3 + len("C:\\Games\\Orvane"), field.y + 3))
        s.key("Return", "Return")
        expect(s, L.frame_with((L.create_question(), 0)), "the create question")
        s.key("Return")
        expect(s, L.frame_with((L.completion(start_menu=False), None)), "the completion box")
        s.key("Return")
        if s.wait_code_of("R1", deadline=SLOW) != 0:
            raise dosbox.HarnessError("the installer ended with code %s" % s.code_of("R1"))
        if s.wait_exit(deadline=SLOW) != 0:
            raise dosbox.HarnessError("the tick logger found no resident copy")
        raw = s.d_file("TICKS.BIN")
        t = [int.from_bytes(raw[i:i + 4], "little") for i in range(0, 32, 4)]
        phase = [int.from_bytes(raw[32 + i:34 + i], "little") for i in range(0, 12, 2)]
        first, read, _kbd, create, write, _end, reads, writes = t
        if not (first and read and create and write and reads and writes):
            raise dosbox.HarnessError("the tick logger saw no file reads or writes: %s" % t)
        # Ticks with the fraction the timer's phase gives.
        fine = [(x * 65536 + p) for x, p in zip(t[:6], phase)]
        return ((fine[1] - fine[0]) % DAY / 65536, (fine[4] - fine[3]) % DAY / 65536)
    finally:
        s.close()


def seconds(ticks):
    return ticks / TICKS_PER_SECOND


def build_baseline(rev, work):
    """The DOS program of git revision rev, built in a temporary worktree that is removed
    afterwards; returns (path of the program, the revision's short hash) or (None, why)."""
    if shutil.which("git") is None:
        return None, "git is not installed"
    top = subprocess.run(["git", "-C", HERE, "rev-parse", "--show-toplevel"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if top.returncode != 0:
        return None, "%s is not in a git checkout" % HERE
    repo = top.stdout.decode().strip()
    short = subprocess.run(["git", "-C", repo, "rev-parse", "--short", rev + "^{commit}"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if short.returncode != 0:
        return None, "no revision %s in %s" % (rev, repo)
    short = short.stdout.decode().strip()
    tmp = tempfile.mkdtemp(prefix="orv-dos-baseline-")
    tree, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
    out = os.path.join(work, "baseline-%s.exe" % short)
    log = os.path.join(work, "baseline-build.log")
    try:
        with open(log, "w") as f:
            steps = [["git", "-C", repo, "worktree", "add", "--detach", tree, short],
                     ["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                      "-DORV_TESTS=OFF"],
                     ["cmake", "--build", build, "--target", "orvne10d-dos", "-j", "4"]]
            for step in steps:
                if subprocess.run(step, stdout=f, stderr=subprocess.STDOUT).returncode != 0:
                    return None, "building %s failed at `%s` (see %s)" % (short, " ".join(step[:4]), log)
        program = os.path.join(build, "dos", "orvne10d.exe")
        if not os.path.exists(program):
            return None, "building %s made no DOS program (see %s)" % (short, log)
        shutil.copy(program, out)
        return out, short
    finally:
        if os.path.isdir(tree):
            subprocess.run(["git", "-C", repo, "worktree", "remove", "--force", tree],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)


def current_commit():
    """The checkout's short commit, marked when files differ from it; None outside git."""
    if shutil.which("git") is None:
        return None
    head = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if head.returncode != 0:
        return None
    dirty = subprocess.run(["git", "-C", HERE, "status", "--porcelain", "--untracked-files=no"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.strip()
    return head.stdout.decode().strip() + (" with uncommitted changes" if dirty else "")


def pack(arcv, stub, members, work, tag):
    """The product packed --best and stored with the DOS program stub: {kind: path}."""
    packings = {}
    for kind, flag in (("--best", "--best"), ("stored", "--store")):
        out = os.path.join(work, "orv-%s%s.exe" % (tag, kind.strip("-")))
        subprocess.run([arcv, "create", "-f", "--stub", stub, flag, out] + members, check=True,
                       stdout=subprocess.DEVNULL)
        packings[kind] = out
    return packings


def spread(values):
    return "%.3f / %.3f / %.3f" % (min(values), statistics.median(values), max(values))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", default="/tmp/orv-bench/dos")
    ap.add_argument("--mb", type=int, default=4)
    ap.add_argument("--cycles", default="10000,30000")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--baseline", default=BASELINE, metavar="REV",
                    help="git revision of the DOS program compared with (default %s)" % BASELINE)
    # Either program's extraction takes one whole tick more in some rounds (both the same
    # way): more rounds for the comparison keep its median from hanging on a few of them.
    ap.add_argument("--compare-rounds", type=int, default=9)
    ap.add_argument("--compare-only", action="store_true",
                    help="only the comparison's runs (real mode at the first cycles setting)")
    a = ap.parse_args()

    missing = dosbox.missing_tools()
    program = os.path.join(a.build, "dos", "orvne10d.exe")
    arcv = os.path.join(a.build, "arcv")
    why = None
    if missing:
        why = "missing programs (Debian packages: %s)" % " ".join(missing)
    elif not os.path.exists(program) or not os.path.exists(arcv):
        why = "no DOS program or arcv in %s" % a.build
    elif shutil.which("as") is None or shutil.which("ld") is None:
        why = "GNU as and ld are needed for the tick logger"
    else:
        why = E.missing_fixtures()
    print("## DOS installation in DOSBox (emulated time)\n")
    if why:
        print("Skipped: %s.\n" % why)
        print("DOS --best install <= %.2fx of the old program at %s cycles: skipped\n"
              % (GOAL, a.cycles.split(",")[0]))
        note("dos bench: skipped: " + why)
        return 0

    os.makedirs(a.work, exist_ok=True)
    os.environ["ORV_DOS_HELPERS"] = build_helpers(a.work)
    size = make_product(os.path.join(a.work, "product"), a.mb)
    members = [os.path.join(a.work, "product", n) for n in ("words.txt", "records.dat")]
    packings = pack(arcv, program, members, a.work, "")
    baseline, rev = build_baseline(a.baseline, a.work)
    if baseline is None:
        why_not = rev
        print("- no comparison with %s: %s" % (a.baseline, why_not))
        note("dos bench: no comparison with %s: %s" % (a.baseline, why_not))
        old_packings = None
    else:
        old_packings = pack(arcv, baseline, members, a.work, "old-")

    cycles = [int(c) for c in a.cycles.split(",")]
    envs = [e for e in E.ENVIRONMENTS if e.does == E.INSTALLS and e.memsize * 1024 > size * 3 // 1024]
    for e in E.ENVIRONMENTS:
        if e not in envs:
            if e.wanted != E.INSTALLS:
                reason = "the demo is not meant to install there (%s)" % e.wanted
            elif e.does != E.INSTALLS:
                reason = e.pending
            else:
                reason = "%d MB is too little for the product" % e.memsize
            print("- %s skipped: %s" % (e.name, reason))
            note("dos bench: %s skipped: %s" % (e.name, reason))
    real = next((e for e in envs if e.name == "Real"), None)
    if old_packings and real is None:
        why_not = "the plain real-mode environment is not measured"
        print("- no comparison with %s: %s" % (rev, why_not))
        note("dos bench: no comparison: " + why_not)
        old_packings = None
    if a.compare_only and old_packings:
        envs, cycles = [real], cycles[:1]
    # The comparison's runs come first, round by round and program by program in turn; its
    # current program's runs are also the real-mode rows at that cycles setting.
    runs = []
    if old_packings:
        for r in range(a.compare_rounds):
            for k in packings:
                runs += [("new", r, real, cycles[0], k), ("old", r, real, cycles[0], k)]
    runs += [("new", r, e, c, k) for e in envs for c in cycles for k in packings
             for r in range(a.rounds) if not (old_packings and e is real and c == cycles[0])]
    rounds = {}
    paired = {}  # (program, packing) -> {round: (loading, extraction)}
    with concurrent.futures.ProcessPoolExecutor(max_workers=a.jobs) as pool:
        futures = {}
        for prog, r, e, c, k in runs:
            exe = (packings if prog == "new" else old_packings)[k]
            futures[pool.submit(install_once, exe, e, c)] = (prog, r, e.name, c, k)
        for f in concurrent.futures.as_completed(futures):
            prog, r, name, c, k = futures[f]
            key = (name, c, k)
            try:
                got = f.result()
                note("dos bench: %s%s cycles=%d %s: %.2f, %.2f ticks"
                     % ("" if prog == "new" else "baseline ", name, c, k, got[0], got[1]))
            except Exception as x:  # one failed run is reported in its row, the rest go on
                got = None
                note("dos bench: %s%s cycles=%d %s failed: %s"
                     % ("" if prog == "new" else "baseline ", name, c, k, str(x).splitlines()[0]))
            if prog == "new":
                rounds.setdefault(key, []).append(got)
            if old_packings and name == real.name and c == cycles[0]:
                paired.setdefault((prog, k), {})[r] = got
    # The mean of the rounds, phase by phase, with the lowest and highest. A row with a failed
    # round counts as failed.
    results = {}
    for key, got in rounds.items():
        if None in got:
            results[key] = None
        else:
            results[key] = tuple((sum(g[i] for g in got) / len(got), min(g[i] for g in got),
                                  max(g[i] for g in got)) for i in (0, 1))

    print("- run: %s UTC, commit %s" % (time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
                                      current_commit() or "unknown"))
    print("- product: %d bytes from seeded data (%s); packed --best %d bytes, stored %d bytes"
          % (size, ", ".join(os.path.basename(m) for m in members),
             os.path.getsize(packings["--best"]), os.path.getsize(packings["stored"])))
    print("- DOSBox %s, core=normal, cycles fixed; times from the BIOS tick count (%.1f a second)"
          " and the timer's phase within the tick"
          % (subprocess.run(["dosbox", "--version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
             .stdout.decode().split()[2].rstrip(","), TICKS_PER_SECOND))
    print("- loading: the installer's first DOS call to the last read of its file; extraction: the"
          " first file created to the last write; ticks: the mean of %d rounds (lowest-highest);"
          " one tick is 55 ms; ratio: stored over --best%s" % (a.rounds, "" if old_packings else "\n"))
    if old_packings:
        print("- compared with: the DOS program of %s, packed by the same arcv with it as the stub"
              " (--best %d bytes, stored %d bytes); the current program's runs of that comparison are"
              " the %s rows at %d cycles (%d rounds)\n"
              % (rev, os.path.getsize(old_packings["--best"]), os.path.getsize(old_packings["stored"]),
                 real.name, cycles[0], a.compare_rounds))
    print("| environment | cycles | packing | loading ticks | loading s | extraction ticks | "
          "extraction s | extraction KB/s | extraction stored : --best |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|")
    status = 0
    for e in envs:
        for c in cycles:
            for k in packings:
                got = results.get((e.name, c, k))
                if got is None:
                    print("| %s | %d | %s | failed | | | | | |" % (e.name, c, k))
                    status = 1
                    continue
                (load, lo_l, hi_l), (extract, lo_e, hi_e) = got
                rate = size / 1024 / seconds(extract) if extract else float("inf")
                best = results.get((e.name, c, "--best"))
                ratio = "%.2f" % (extract / best[1][0]) if k == "stored" and best and best[1][0] else ""
                print("| %s | %d | %s | %.2f (%.2f-%.2f) | %.3f | %.2f (%.2f-%.2f) | %.3f | %.0f | %s |"
                      % (e.name, c, k, load, lo_l, hi_l, seconds(load), extract, lo_e, hi_e,
                         seconds(extract), rate, ratio))
    print()
    if old_packings:
        status |= compare(paired, packings, rev, cycles[0], a.compare_rounds, real.name)
    else:
        print("DOS --best install <= %.2fx of the old program at %d cycles: skipped (%s)\n"
              % (GOAL, cycles[0], why_not))
    return status


def goal_line(goal, figure, met):
    """Appends a goal of the run to the file bench/run.sh names in BENCH_GOALS."""
    path = os.environ.get("BENCH_GOALS")
    if path:
        with open(path, "a") as f:
            f.write("| DOS | %s | %s | %s |\n" % (goal, figure, "met" if met else "MISSED"))


def compare(paired, packings, rev, cycles, rounds, env):
    """The side-by-side table: per packing the install time (loading plus extraction) of each
    program, median of the rounds, and the ratio current/baseline of each round's pair."""
    print("### The current DOS program against %s (%s, cycles=fixed %d, %d rounds in turn)\n"
          % (rev, env, cycles, rounds))
    print("| packing | install ticks, current (median) | install ticks, %s (median) | "
          "ratio current/%s min / median / max |" % (rev, rev))
    print("|---|---:|---:|---:|")
    medians = {}
    status = 0
    for k in packings:
        new, old = paired.get(("new", k), {}), paired.get(("old", k), {})
        both = [r for r in range(rounds) if new.get(r) and old.get(r)]
        if len(both) < rounds:
            print("| %s | failed | | %d of %d rounds |" % (k, len(both), rounds))
            status = 1
        if not both:
            continue
        n = [sum(new[r]) for r in both]
        o = [sum(old[r]) for r in both]
        ratios = [x / y for x, y in zip(n, o)]
        medians[k] = statistics.median(ratios)
        print("| %s | %.2f (%.2f s) | %.2f (%.2f s) | %s |"
              % (k, statistics.median(n), seconds(statistics.median(n)), statistics.median(o),
                 seconds(statistics.median(o)), spread(ratios)))
    print()
    if "--best" in medians:
        r = medians["--best"]
        print("DOS --best install <= %.2fx of the old program at %d cycles: %s (median %.3f)"
              % (GOAL, cycles, "met" if r <= GOAL else "missed", r))
        best = [x for x in range(rounds) if paired.get(("new", "--best"), {}).get(x)
                and paired.get(("old", "--best"), {}).get(x)]
        ratios = [sum(paired[("new", "--best")][x]) / sum(paired[("old", "--best")][x]) for x in best]
        goal_line("--best install <= %.2fx of the program of %s, cycles=fixed %d" % (GOAL, rev, cycles),
                  "%.3fx (%.3f-%.3f)" % (r, min(ratios), max(ratios)), r <= GOAL)
    else:
        print("DOS --best install <= %.2fx of the old program at %d cycles: not measured (the"
              " runs failed)" % (GOAL, cycles))
    if "stored" in medians:
        print("(stored: median %.3f)" % medians["stored"])
    print()
    return status


if __name__ == "__main__":
    sys.exit(main())
