#!/usr/bin/env python3
"""Lists the tests the last ctest run in BUILD skipped, each with the reason it gave (CTest
itself shows only that they did not run). Usage: tests/skipped.py BUILD"""

import os
import re
import sys


def skipped(log_text):
    """(name, reason) for every skipped test in a LastTest.log."""
    out = []
    for block in re.split(r"\n(?=\d+/\d+ Testing: )", log_text):
        head = re.match(r"\d+/\d+ Testing: (\S+)", block)
        if not head:
            continue
        output = block.split("Output:\n", 1)[-1].split("<end of output>", 1)[0]
        reasons = []
        lines = output.splitlines()
        for i, line in enumerate(lines):
            if line.startswith("SKIPPED: "):
                reasons.append(line[len("SKIPPED: "):])
            elif line.endswith(": Skipped") and i + 1 < len(lines) and lines[i + 1].strip():
                reasons.append(lines[i + 1].strip())
        gtest_skip = "Skip regular expression found" in block
        code_skip = re.search(r"Skipped|SKIP_RETURN_CODE", block.split("<end of output>", 1)[-1])
        if gtest_skip or code_skip or reasons and "SKIPPED: " in output:
            out.append((head.group(1), "; ".join(reasons) or "(no reason given)"))
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 2
    log = os.path.join(sys.argv[1], "Testing", "Temporary", "LastTest.log")
    if not os.path.exists(log):
        print("no test run in %s" % sys.argv[1])
        return 1
    with open(log, errors="replace") as f:
        found = skipped(f.read())
    for name, reason in found:
        print("skipped: %s: %s" % (name, reason))
    if not found:
        print("no test was skipped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
