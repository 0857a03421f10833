"""The installer files the DOSBox tests run: the demo installer of the build, and variants made
from it (a corrupt member, a large archive, an archive with a wrong magic)."""

import os
import struct
import subprocess

DEMO_MEMBERS = ["orvane.exe", "orvane.pif", "orvane.ico", "setup.exe", "setup.pif", "setup.ico",
                "readme.txt", "order.txt", "contest.txt", "levels.dat", "sprites.dat", "music.dat",
                "sounds.dat"]
START_MENU_MEMBERS = {"orvane.pif", "setup.pif", "readme.txt", "order.txt", "contest.txt"}


def build_dir():
    return os.environ.get("ORV_BUILD_DIR", "")


def dos_program():
    return os.path.join(build_dir(), "dos", "orvne10d.exe")


def demo_installer():
    return os.path.join(build_dir(), "demo", "orvne10d.exe")


def arcv():
    return os.path.join(build_dir(), "arcv")


def missing_dos_build():
    """Why the DOS installer cannot be run, or None."""
    if not os.path.exists(dos_program()):
        return "the DOS program has not been built (%s)" % dos_program()
    if not os.path.exists(demo_installer()):
        return "the demo installer has not been built (%s)" % demo_installer()
    return None


def front_problem(installer, program):
    """Why the installer file does not begin with the DOS program (the image up to its end as
    the MZ header gives it, then the archive), or None."""
    start = archive_start(program)
    if len(installer) < start or installer[:len(program)] != program[:start]:
        return "%s does not begin with the DOS program %s" % (demo_installer(), dos_program())
    if installer[len(program):start].strip(b"\0"):
        return "%s holds other bytes between the DOS program and the archive" % demo_installer()
    if installer[start:start + 4] != b"ARCV":
        return "%s has no archive right behind the DOS program" % demo_installer()
    return None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def demo_file(name):
    return read(os.path.join(build_dir(), "demo", "files", name))


def pif_for(name, directory):
    """The demo's program information file with its three paths naming directory."""
    p = bytearray(demo_file(name))
    base = name[:-3]

    def put(at, text):
        b = text.encode("ascii") + b"\0"
        p[at:at + len(b)] = b
    put(0x24, directory + "\\" + base + "exe")
    put(0x65, directory)
    put(0x273, directory + "\\" + base + "ico")
    return bytes(p)


def installed_bytes(name, directory):
    return pif_for(name, directory) if name.endswith(".pif") else demo_file(name)


def archive_start(exe):
    """Where the archive of an installer file begins: pages x 512 + bytes in the last page."""
    last, pages = struct.unpack_from("<HH", exe, 2)
    return pages * 512 + last


def directory_of(installer):
    """[(name, size, offset from the archive start)] of an installer file."""
    start = archive_start(installer)
    if installer[start:start + 4] != b"ARCV":
        raise ValueError("no archive behind the program")
    count = struct.unpack_from("<i", installer, start + 4)[0]
    out = []
    for i in range(count):
        name, size, offset = struct.unpack_from("<12sII", installer, start + 8 + 20 * i)
        out.append((name.split(b"\0")[0].decode("ascii"), size, offset))
    return out


def is_compressed(member):
    if len(member) < 19 or member[:4] != b"COMP":
        return False
    packed, expanded = struct.unpack_from("<ii", member, 4)
    return packed >= 19 and expanded >= 1 and member[16] == 24 and member[17] == 14


def with_corrupt_member(installer, name):
    """The installer with the checksum of compressed member name changed."""
    start = archive_start(installer)
    out = bytearray(installer)
    for member, size, offset in directory_of(installer):
        if member == name:
            at = start + offset
            if not is_compressed(out[at:at + size]):
                raise ValueError("%s is not a compressed member" % name)
            out[at + 12] ^= 0x5A
            return bytes(out)
    raise KeyError(name)


def compressed_members(installer):
    start = archive_start(installer)
    return [m for m, size, offset in directory_of(installer)
            if is_compressed(installer[start + offset:start + offset + size])]


def with_archive(program, members, magic=b"ARCV"):
    """The DOS program followed by an archive of stored members [(name, bytes)]."""
    start = archive_start(program)
    head = bytearray(program[:start]) + bytes(max(0, start - len(program)))
    offset = 8 + 20 * len(members)
    directory = b""
    for name, data in members:
        directory += struct.pack("<12sII", name.encode("ascii"), len(data), offset)
        offset += len(data)
    return bytes(head) + magic + struct.pack("<i", len(members)) + directory + \
        b"".join(d for _, d in members)


def with_invalid_opcode_at(installer, symbol):
    """The installer with an invalid opcode (UD2) where the DOS program's function symbol
    begins: the code segment follows the 32-byte header from its offset 0."""
    listing = subprocess.run(["nm", os.path.join(build_dir(), "dos", "orvne10d.elf")],
                             check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == symbol and parts[1] in "Tt":
            at = 32 + int(parts[0], 16)
            return installer[:at] + b"\x0f\x0b" + installer[at + 2:]
    raise KeyError(symbol)
