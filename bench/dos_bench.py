#!/usr/bin/env python3
"""Installation speed of the DOS installer in DOSBox, in emulated time.

A product of a few MB is made from seeded data, packed --best and stored, and installed by
keys in DOSBox with core=normal and fixed cycles (10000 and 30000) in each memory environment
of tests/dos/environments.py where the demo installs. A small resident program (ticklog.com of
tests/dos) notes the BIOS tick count at the installer's DOS calls: loading runs from its first
call to the return of the last read of its own file; extraction from the first file it creates
to the return of the last write. Host time plays no part: DOSBox's clock is its cycle count.

Usage: dos_bench.py --build DIR [--work DIR] [--mb N] [--cycles 10000,30000] [--jobs N]
                    [--rounds N]
Prints a Markdown table on standard output; progress and skip reasons on standard error. Ends
with 0 after a skip (no DOSBox, Xvfb, xdotool or xwd; no DOS program; no memory hosts).
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DOS_TESTS = os.path.join(HERE, "..", "tests", "dos")
sys.path.insert(0, DOS_TESTS)

import dosbox  # noqa: E402
import environments as E  # noqa: E402
import layout as L  # noqa: E402

TICKS_PER_SECOND = 1193182 / 65536  # the BIOS timer: about 18.2 a second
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
        t = [int.from_bytes(s.d_file("TICKS.BIN")[i:i + 4], "little") for i in range(0, 32, 4)]
        first, read, _kbd, create, write, _end, reads, writes = t
        if not (first and read and create and write and reads and writes):
            raise dosbox.HarnessError("the tick logger saw no file reads or writes: %s" % t)
        day = 0x1800B0  # the count starts again at midnight
        return (read - first) % day, (write - create) % day
    finally:
        s.close()


def seconds(ticks):
    return ticks / TICKS_PER_SECOND


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", default="/tmp/orv-bench/dos")
    ap.add_argument("--mb", type=int, default=4)
    ap.add_argument("--cycles", default="10000,30000")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--rounds", type=int, default=5)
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
        note("dos bench: skipped: " + why)
        return 0

    os.makedirs(a.work, exist_ok=True)
    os.environ["ORV_DOS_HELPERS"] = build_helpers(a.work)
    size = make_product(os.path.join(a.work, "product"), a.mb)
    members = [os.path.join(a.work, "product", n) for n in ("words.txt", "records.dat")]
    packings = {}
    for kind, flag in (("--best", "--best"), ("stored", "--store")):
        out = os.path.join(a.work, "orv-%s.exe" % kind.strip("-"))
        subprocess.run([arcv, "create", "-f", "--stub", program, flag, out] + members, check=True,
                       stdout=subprocess.DEVNULL)
        packings[kind] = out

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
    runs = [(e, c, k) for e in envs for c in cycles for k in packings for _ in range(a.rounds)]
    rounds = {}
    with concurrent.futures.ProcessPoolExecutor(max_workers=a.jobs) as pool:
        futures = {pool.submit(install_once, packings[k], e, c): (e.name, c, k) for e, c, k in runs}
        for f in concurrent.futures.as_completed(futures):
            key = futures[f]
            try:
                got = f.result()
                rounds.setdefault(key, []).append(got)
                note("dos bench: %s cycles=%d %s: %s ticks" % (key[0], key[1], key[2], got))
            except Exception as x:  # one failed run is reported in its row, the rest go on
                rounds.setdefault(key, []).append(None)
                note("dos bench: %s cycles=%d %s failed: %s" % (key + (str(x).splitlines()[0],)))
    # The mean of the rounds, phase by phase, with the lowest and highest count: each session
    # starts at another phase of the tick, so the mean resolves less than a tick. A row with a
    # failed round counts as failed.
    results = {}
    for key, got in rounds.items():
        if None in got:
            results[key] = None
        else:
            results[key] = tuple((sum(g[i] for g in got) / len(got), min(g[i] for g in got),
                                  max(g[i] for g in got)) for i in (0, 1))

    print("- product: %d bytes from seeded data (%s); packed --best %d bytes, stored %d bytes"
          % (size, ", ".join(os.path.basename(m) for m in members),
             os.path.getsize(packings["--best"]), os.path.getsize(packings["stored"])))
    print("- DOSBox %s, core=normal, cycles fixed; times from the BIOS tick count (%.1f a second)"
          % (subprocess.run(["dosbox", "--version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
             .stdout.decode().split()[2].rstrip(","), TICKS_PER_SECOND))
    print("- loading: the installer's first DOS call to the last read of its file; extraction: the"
          " first file created to the last write; ticks: the mean of %d rounds (lowest-highest);"
          " one tick is 55 ms; ratio: stored over --best\n" % a.rounds)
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
                print("| %s | %d | %s | %.1f (%d-%d) | %.2f | %.1f (%d-%d) | %.2f | %.0f | %s |"
                      % (e.name, c, k, load, lo_l, hi_l, seconds(load), extract, lo_e, hi_e,
                         seconds(extract), rate, ratio))
    print()
    return status


if __name__ == "__main__":
    sys.exit(main())
