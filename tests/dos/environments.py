"""The memory environments the DOS installer meets, as DOSBox settings plus the host programs
loaded before it (the fixtures of ORV_DOS_HOSTS, by default /work/shared/dos-hosts), and what
the installer does in each today.

`does` is what the current program does with the demo there; `wanted` what it must do, and
`pending` says why the two still differ. Where `does` is INSTALLS, every case of
test_environments.py runs; elsewhere the installing cases skip with `pending` and the case
`today` checks what `does` says. The run time's rewrite flips a row when its code works there.
"""

import collections
import os
import re

INSTALLS = "installs"
OUT_OF_MEMORY = "out of memory"  # "Fatal Error: Out of memory", a key, code 1
NO_WAY_IN = "no way in"          # "Could not allocate required memory", code 0

NO_XMS = {"xms": "false", "ems": "false"}

Env = collections.namedtuple("Env", [
    "name",      # the test class's name
    "dos",       # DOSBox [dos] settings
    "memsize",   # MB of memory
    "first",     # host programs run first, from E: (the fixture directory)
    "machine",   # what PROBE.COM must report: v86, vcpi, dpmi, xms (True or False each)
    "does",      # what the demo does here today
    "wanted",    # what it must do
    "pending",   # why does differs from wanted, or None
    "small",     # what a 100 KB product does here today (None: not tried here)
    "small_pending",
])


def _env(name, dos, first, machine, does, wanted=INSTALLS, pending=None, memsize=16,
         small=None, small_pending=None):
    v86, vcpi, dpmi, xms = machine
    return Env(name, dos, memsize, first, {"v86": v86, "vcpi": vcpi, "dpmi": dpmi, "xms": xms},
               does, wanted, pending, small, small_pending)


#            name          [dos]   first programs                        v86    vcpi   dpmi   xms
ENVIRONMENTS = [
    _env("Real",         {},     [],                                  (False, False, False, True),
         INSTALLS),
    _env("RealNoXms",    NO_XMS, [],                                  (False, False, False, False),
         OUT_OF_MEMORY, wanted=OUT_OF_MEMORY,  # the demo needs about 1.5 MB
         small=INSTALLS),
    _env("Dpmi",         {},     ["HDPMI32 -r"],                      (False, False, True, True),
         INSTALLS),
    _env("DpmiFourMb",   {},     ["HDPMI32 -r"],                      (False, False, True, True),
         INSTALLS, memsize=4),
    _env("Vcpi",         NO_XMS, ["JEMMEX LOAD"],                     (True, True, False, True),
         INSTALLS),
    _env("VcpiFourMb",   NO_XMS, ["JEMMEX LOAD"],                     (True, True, False, True),
         INSTALLS, memsize=4),
    _env("VcpiDpmi",     NO_XMS, ["JEMMEX LOAD", "HDPMI32 -r"],       (True, True, True, True),
         INSTALLS),
    _env("WindowsBox",   NO_XMS, ["JEMMEX LOAD", "HDPMI32 -r", "NOVCPI"], (True, False, True, True),
         INSTALLS),
    _env("Neither",      NO_XMS, ["JEMMEX LOAD", "NOVCPI"],           (True, False, False, True),
         NO_WAY_IN, wanted=NO_WAY_IN),
]


def hosts_dir():
    return os.environ.get("ORV_DOS_HOSTS") or "/work/shared/dos-hosts"


FIXTURES = ["HDPMI32.EXE", "JEMMEX.EXE", "NOVCPI.COM", "PROBE.COM", "DPMICLI.COM"]


def missing_fixtures():
    """Why the host programs cannot be used, or None."""
    where = hosts_dir()
    if not os.path.isdir(where):
        return "no DOS memory hosts at %s (set ORV_DOS_HOSTS)" % where
    gone = [f for f in FIXTURES if not os.path.exists(os.path.join(where, f))]
    if gone:
        return "%s lacks %s" % (where, " ".join(gone))
    return None


def first_commands(env):
    return ["E:\\" + c for c in env.first]


def parse_probe(text):
    """What PROBE.COM's report says: v86, vcpi, dpmi, xms, a20 (bools) and xms_free (KB, or
    None without XMS)."""
    found = {
        "v86": "(V86 mode)" in text,
        "dpmi": bool(re.search(r"DPMI 2F/1687: AX=0000 present", text)),
        "vcpi": bool(re.search(r"VCPI 67/DE00: .*-> present", text)),
        "xms": bool(re.search(r"XMS 2F/4300: .* present", text)),
    }
    m = re.search(r"totalfreeKB=([0-9A-F]+)", text)
    found["xms_free"] = int(m.group(1), 16) if m else None
    m = re.search(r"A20=([0-9A-F]+)", text)
    found["a20"] = int(m.group(1), 16) if m else None
    if "END" not in text:
        raise ValueError("an unfinished PROBE.COM report:\n" + text)
    return found


def parse_dpmicli(text):
    """The DPMI host's largest free block in bytes as DPMICLI.COM reports it, or None when the
    client did not get through."""
    if "DPMI client OK" not in text:
        return None
    m = re.search(r"largest free bytes=([0-9A-Fa-f]+)", text)
    return int(m.group(1), 16) if m else None
