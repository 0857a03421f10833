#!/usr/bin/env python3
"""Runs one DOSBox test (module.Class.method) for CTest. Exits 77, which CTest counts as
skipped, with the reason on standard output when a tool or a DOS build the test needs is
missing."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dosbox  # noqa: E402
import products  # noqa: E402

SKIP = 77
NOT_YET = "not yet: "
FAIL = 1


def skip(reason):
    """Skips with the reason; with ORV_REQUIRE_DOSBOX=1 (CI) a skip is a failure."""
    if os.environ.get("ORV_REQUIRE_DOSBOX") == "1":
        print("FAILED: ORV_REQUIRE_DOSBOX=1 and the test cannot run: " + reason)
        return FAIL
    print("SKIPPED: " + reason)
    return SKIP


def listing():
    """Every test of the test_*.py files beside this one, one module.Class.method a line."""
    names = []
    for f in sorted(os.listdir(HERE)):
        if f.startswith("test_") and f.endswith(".py"):
            suite = unittest.defaultTestLoader.loadTestsFromName(f[:-3])
            stack = [suite]
            while stack:
                for t in stack.pop():
                    if isinstance(t, unittest.TestSuite):
                        stack.append(t)
                    else:
                        names.append(t.id())
    return sorted(names)


def main():
    if len(sys.argv) != 2:
        print("usage: run.py module.Class.method | --list")
        return 2
    name = sys.argv[1]
    if name == "--list":
        print("\n".join(listing()))
        return 0
    missing = dosbox.missing_tools()
    if missing:
        return skip("missing programs; install the Debian packages: " + " ".join(missing))
    helpers = dosbox.helper_dir()
    if not helpers or not os.path.exists(os.path.join(helpers, "calib.com")):
        return skip("the harness's DOS programs were not built (GNU as, ld and objcopy "
                    "from binutils are needed)")
    module = __import__(name.split(".")[0])
    if getattr(module, "NEEDS_DOS_PROGRAM", False):
        why = products.missing_dos_build()
        if why:
            return skip(why)
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if result.skipped and result.wasSuccessful() and not result.failures:
        reasons = [reason for _, reason in result.skipped]
        if all(r.startswith(NOT_YET) for r in reasons):
            # A case the DOS program does not pass yet, marked so in its table: a skip even
            # where DOSBox is required.
            print("SKIPPED: " + "; ".join(reasons))
            return SKIP
        return skip("; ".join(reasons))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
