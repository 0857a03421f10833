#!/usr/bin/env python3
"""Keeps the portable core portable.

includes ROOT     every #include of the core folders and of the seam's common code names a header
                  of the seam's contract (platform/*.h), a core header of a folder it may depend on
                  (entry -> install -> archive, tui -> input -> seam) or a standard header a
                  freestanding build has; every quoted #include of a platform's folder
                  (platform/<name>/) names a contract header, one of that folder's own or one of
                  the hosted bindings' shared code (platform/hosted/); the contract's folder holds
                  headers only; every binding folder has the files of the common plan (PLAN and
                  its own <name>.h); exit 1 and one line per slip.
self-test         runs the include check on small trees with a slip each and on a clean one.
freestanding ROOT CLANG
                  compiles each core source for a 16-bit freestanding target (syntax only);
                  exit 77 (skipped) when the compiler or the 32-bit library headers are missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The core's folders and the seam's folders come from the one description of the core's
# sources, which the builds read as well.
DESCRIPTION = "cmake/core_sources.cmake"
SET_LINE = re.compile(r"^\s*set\((ORV_\w+)((?:\s+[\w./*]+)+)\s*\)", re.M)


def description(root):
    """The lists of the core's source description under root (CMake set() lines)."""
    with open(os.path.join(root, DESCRIPTION), encoding="utf-8") as f:
        return {m.group(1): m.group(2).split() for m in SET_LINE.finditer(f.read())}


HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
_lists = description(SOURCE_ROOT)
CORE = tuple(_lists["ORV_CORE_FOLDERS"])
# The seam: its contract (the headers of platform/ itself), the common code behind it (part of
# the core) and the code the hosted bindings share (not part of the core).
GLUE = _lists["ORV_CORE_SEAM"][0]
COMMON = _lists["ORV_CORE_COMMON"][0]
HOSTED = _lists["ORV_HOSTED"][0]
# The tools' folder: its shared code (the packer's encoder, the thread runner) and each tool.
TOOLS = "tools"
# Standard headers a freestanding build can have (the DOS runtime supplies mem*/str*).
ALLOWED_STD = {
    "cstdint", "cstddef", "cstring", "span", "string_view", "atomic", "algorithm", "limits",
    "type_traits", "utility", "array", "initializer_list", "cstdarg", "climits", "new",
}
# The core folders each folder may include (besides the seam): dependencies point one way.
# The final exit in entry/ gives back the screen, the mouse and the keyboard itself.
MAY_INCLUDE = {
    "entry": {"entry", "install", "tui", "input"},
    "install": {"install", "archive", "tui", "input"},
    "archive": {"archive"},
    "tui": {"tui", "input"},
    "input": {"input"},
    GLUE: set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def sources(root):
    """Core and glue sources, as paths relative to root."""
    found = []
    for folder in CORE + (GLUE, COMMON):
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        # Of platform/ only the contract's own files: the folders under it are checked apart.
        walk = [(base, [], os.listdir(base))] if folder == GLUE else os.walk(base)
        for dirpath, _, files in walk:
            for name in sorted(files):
                rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                if not name.endswith((".h", ".cpp")):
                    continue
                found.append(rel)
    return sorted(found)


def slip(root, rel, kind, name):
    """Why this include is not allowed, or None."""
    if kind == "<":
        return None if name in ALLOWED_STD else "not a freestanding standard header"
    top = name.split("/")[0]
    if top == TOOLS:
        return "a header of the tools"
    if top == GLUE:
        if name.count("/") != 1:
            return "not a header of the seam's contract"
        return None if os.path.isfile(os.path.join(root, name)) else "no such seam header"
    if top in CORE:
        if not os.path.isfile(os.path.join(root, name)):
            return "no such core header"
        return None if top in MAY_INCLUDE[rel.split("/")[0]] else "against the direction of the layers"
    return "outside the core and the seam"


def platform_sources(root):
    """The sources of each platform's own folder (platform/<name>/...), relative to root."""
    found = []
    base = os.path.join(root, GLUE)
    if not os.path.isdir(base):
        return found
    for name in sorted(os.listdir(base)):
        if not os.path.isdir(os.path.join(base, name)) or f"{GLUE}/{name}" == COMMON:
            continue
        for dirpath, _, files in os.walk(os.path.join(base, name)):
            for file in sorted(files):
                if file.endswith((".h", ".cpp")):
                    found.append(os.path.relpath(os.path.join(dirpath, file), root).replace(os.sep, "/"))
    return sorted(found)


def platform_slip(root, rel, kind, name):
    """Why this include of a platform's folder is not allowed, or None: the system's own
    headers are its business; quoted ones are the seam's or the folder's own."""
    if kind == "<":
        return None
    own = "/".join(rel.split("/")[:2]) + "/"
    if name.startswith(own):
        return None if os.path.isfile(os.path.join(root, name)) else "no such header in its own folder"
    if name.split("/")[0] == GLUE and name.count("/") == 1:
        return None if os.path.isfile(os.path.join(root, name)) else "no such seam header"
    if name.startswith(HOSTED + "/") and name.count("/") == 2:
        return None if os.path.isfile(os.path.join(root, name)) else "no such header of the hosted bindings"
    if name.split("/")[0] == GLUE:
        return "another platform's folder"
    if name.split("/")[0] in CORE:
        return "a platform reaching into the core"
    return "outside the seam and its own folder"


# The file plan every binding folder follows: the same piece in the same file on every platform,
# and the folder's own header named after it.
PLAN = ("state.h", "binding.cpp", "system.cpp", "files.cpp", "memory.cpp", "display.cpp", "input.cpp")


def binding_folders(root):
    """The binding folders under platform/: every folder but the common and the hosted code."""
    base = os.path.join(root, GLUE)
    if not os.path.isdir(base):
        return []
    return [f"{GLUE}/{name}" for name in sorted(os.listdir(base))
            if os.path.isdir(os.path.join(base, name)) and f"{GLUE}/{name}" not in (COMMON, HOSTED)]


def check_plan(root):
    """One line for each file of the plan that a binding folder lacks."""
    slips = []
    for folder in binding_folders(root):
        own = folder.split("/")[-1] + ".h"
        for name in (own,) + PLAN:
            if not os.path.isfile(os.path.join(root, folder, name)):
                slips.append(f"{folder}/: no {name} (every binding has the same file plan)")
    return slips


def check_includes(root):
    slips = []
    base = os.path.join(root, GLUE)
    if os.path.isdir(base):
        for name in sorted(os.listdir(base)):
            if os.path.isfile(os.path.join(base, name)) and not name.endswith(".h"):
                slips.append(f"{GLUE}/{name}: code among the seam's contract (it goes to {COMMON}/)")
    checked = [(rel, slip) for rel in sources(root)] + [(rel, platform_slip) for rel in platform_sources(root)]
    for rel, rule in checked:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                why = rule(root, rel, m.group(1), m.group(2))
                if why:
                    slips.append(f"{rel}:{number}: {line.strip()} ({why})")
    return slips


def self_test():
    clean = {
        "input/keyboard.h": '#include <cstdint>\n#include "platform/binding.h"\n',
        "tui/screen.cpp": '#include "input/keyboard.h"\n#include <span>\n',
        "tui/screen.h": "#include <cstdint>\n",
        "platform/binding.h": "#include <cstdint>\n",
        "platform/files.h": "#include <cstddef>\n",
        "platform/keyboard.h": "#include <atomic>\n",
        "platform/posix/files.cpp": '#include <unistd.h>\n#include "platform/posix/posix.h"\n'
                                    '#include "platform/binding.h"\n'  # its system, its folder, the seam
                                    '#include "platform/hosted/cp437.h"\n',  # and the hosted bindings' code
        "platform/common/system.cpp": '#include "platform/files.h"\n#include <cstddef>\n',
        "platform/hosted/cp437.h": "#include <cstdint>\n",
        "platform/hosted/cp437.cpp": '#include "platform/hosted/cp437.h"\n#include <string>\n',
        "platform/posix/posix.h": "#include <string>\n",
        "platform/dos/binding.cpp": '#include "platform/keyboard.h"\n',
        "tools/pack/encoder.h": "#include <vector>\n",       # the tools' folder: not checked
    }
    slips = {
        "an operating-system header": ("install/copy.cpp", "#include <unistd.h>\n"),
        "an allocating standard header": ("tui/list.h", "  #  include <vector>\n"),
        "iostreams": ("entry/log.cpp", "#include <iostream>\n"),
        "a platform's own header": ("input/keys.cpp", '#include "platform/posix/terminal.h"\n'),
        "the archive including the thread runner": ("archive/pack.cpp", '#include "tools/pack/parallel.h"\n'),
        "a header of a tool": ("install/run.cpp", '#include "tools/arcv/arcv.h"\n'),
        "a missing seam header": ("tui/box.cpp", '#include "platform/windows.h"\n'),
        "the glue including an OS header": ("platform/common/system.cpp", "#include <fcntl.h>\n"),
        "a core file including the packer's encoder": ("install/x.cpp", '#include "tools/pack/encoder.h"\n'),
        "the glue including the tools' code": ("platform/common/fatal.cpp", '#include "tools/pack/parallel.h"\n'),
        "the archive including an allocating header": ("archive/load.cpp", "#include <vector>\n"),
        "the archive reaching the keyboard": ("archive/load.cpp", '#include "input/keyboard.h"\n'),
        "the keyboard reaching up to the screen": ("input/mouse.cpp", '#include "tui/screen.h"\n'),
        "the glue reaching into the core": ("platform/common/fatal.cpp", '#include "input/keyboard.h"\n'),
        "a platform's folder reaching into the core": ("platform/dos/binding.cpp", '#include "input/keyboard.h"\n'),
        "a platform's folder including another's": ("platform/win32/keys.cpp",
                                                    '#include "platform/posix/posix.h"\n'),
        "a platform's folder including a tool's header": ("platform/posix/term.cpp", '#include "tools/arcv/arcv.h"\n'),
        "a missing header of a platform's own folder": ("platform/posix/term.h", '#include "platform/posix/nothing.h"\n'),
        "the core reaching the hosted bindings' code": ("tui/box.cpp", '#include "platform/hosted/cp437.h"\n'),
        "the common code reaching the hosted code": ("platform/common/fatal.cpp", '#include "platform/hosted/cp437.h"\n'),
        "the hosted code including a binding's folder": ("platform/hosted/cp437.cpp",
                                                         '#include "platform/posix/posix.h"\n'),
        "the hosted code reaching into the core": ("platform/hosted/cp437.cpp", '#include "tui/screen.h"\n'),
        "a missing header of the hosted code": ("platform/win32/con.cpp", '#include "platform/hosted/nothing.h"\n'),
    }
    failures = []

    def tree(extra):
        root = tempfile.mkdtemp(prefix="core_headers_")
        for rel, text in {**clean, **extra}.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return root

    root = tree({})
    if check_includes(root):
        failures.append(f"clean tree reported: {check_includes(root)}")
    shutil.rmtree(root)
    for what, (rel, text) in slips.items():
        root = tree({rel: '#include <cstdint>\n' + text})
        found = check_includes(root)
        shutil.rmtree(root)
        if len(found) != 1 or not found[0].startswith(f"{rel}:2: "):
            failures.append(f"{what}: expected one slip at {rel}:2, got {found}")
    # The file plan: the clean tree's binding folders follow it; one file missing is one slip.
    plan_tree = {f"platform/{name}/{file}": "\n" for name in ("posix", "dos")
                 for file in (f"{name}.h",) + PLAN}
    root = tree(plan_tree)
    found = check_plan(root)
    if found:
        failures.append(f"the file plan: clean tree reported {found}")
    os.remove(os.path.join(root, "platform/dos/input.cpp"))
    found = check_plan(root)
    shutil.rmtree(root)
    if found != ["platform/dos/: no input.cpp (every binding has the same file plan)"]:
        failures.append(f"the file plan: expected the missing platform/dos/input.cpp, got {found}")
    # Code among the contract's headers is a slip of the folder, not of an include.
    root = tree({"platform/fatal.cpp": "#include <cstdint>\n"})
    found = check_includes(root)
    shutil.rmtree(root)
    if len(found) != 1 or not found[0].startswith("platform/fatal.cpp: code among the seam's contract"):
        failures.append(f"a source file among the contract's headers: expected one slip, got {found}")
    for f in failures:
        print("self-test:", f)
    print("self-test:", "failed" if failures else f"{len(slips) + 2} slips caught, clean trees pass")
    return 1 if failures else 0


def freestanding(root, clang):
    clang_path = shutil.which(clang)
    if not clang_path:
        print(f"skipped: {clang} not found")
        return 77
    bits = [d for d in ("/usr/include/i386-linux-gnu/c++/12", "/usr/include/x86_64-linux-gnu/c++/12/32")
            if os.path.isfile(os.path.join(d, "bits/c++config.h"))]
    if not os.path.isdir("/usr/include/c++/12") or not bits:
        print("skipped: the 32-bit libstdc++ 12 headers are missing (lib32stdc++-12-dev)")
        return 77
    flags = ["-std=c++20", "-m16", "-ffreestanding", "-fno-exceptions", "-fno-rtti", "-fsyntax-only",
             "-Wall", "-Wextra", "-nostdinc++", "-isystem", "/usr/include/c++/12", "-isystem", bits[0],
             "-idirafter", "/usr/include/x86_64-linux-gnu", "-I", root]
    failed = 0
    units = [rel for rel in sources(root) if rel.endswith(".cpp")]
    for rel in units:
        r = subprocess.run([clang_path, *flags, os.path.join(root, rel)], capture_output=True, text=True)
        if r.returncode != 0 or r.stderr.strip():
            failed += 1
            print(f"{rel}:\n{r.stderr}")
    print(f"{len(units) - failed} of {len(units)} core sources compile freestanding for -m16")
    return 1 if failed else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "includes":
        found = check_includes(argv[2]) + check_plan(argv[2])
        for line in found:
            print(line)
        print(f"{len(found)} include or file-plan slips" if found else "core includes and the bindings' file plan are clean")
        return 1 if found else 0
    if len(argv) == 2 and argv[1] == "self-test":
        return self_test()
    if len(argv) == 4 and argv[1] == "freestanding":
        return freestanding(argv[2], argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
