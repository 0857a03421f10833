// The archive tool as its users run it: every command as a process, its output, refusals and
// exit codes, and the installer files it writes read back with the installer's own rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/archive.h"
#include "tools/pack/encoder.h"
#include "support/installer_file.h"
#include "support/process.h"

namespace {

// The working directory is the test's own temporary one, so tests pass short relative names and
// can match messages such as "arcv: a.exe: ..." word for word. args holds what follows the program
// name, one element for each argument.
ProcessResult arcv(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {build_path("arcv")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, cwd);
}

// The lines differ just in their number, so the text compresses well at any size. A line takes 48
// bytes plus the word and the digits: 100 lines of "small" make 100 x 53 + 190 = 5490 bytes, the
// 5.5 KB that the progress test looks for.
std::vector<uint8_t> text_bytes(int lines, const char* word) {
  std::string s;
  for (int i = 0; i < lines; ++i)
    s += "Line " + std::to_string(i) + ": " + word + " the quick brown fox jumps over the dog.\n";
  return bytes_of(s);
}

// A member made with the codec, to be archived as a plain file.
std::vector<uint8_t> compressed_of(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> m;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one. After a failure the test goes on with whatever is in
  // m.
  EXPECT_TRUE(member_compress(raw, COMPRESS_FAST, m));
  return m;
}

// An installer file read back: its members as the installer sees them.
struct Installer {
  // The defaults describe a file that was not read: a failing check and no start. A caller must
  // look at check before it uses the other two fields.
  ArchiveCheck check = ARCHIVE_SHORT_FILE;
  int64_t archive_start = -1;
  std::vector<TestMember> members;
};
// Parses the file with the archive code itself, then copies each name and each run of bytes out of
// it. Nothing in the result points into the file buffer, which ends with this function.
Installer read_installer(const std::string& path) {
  Installer r;
  std::vector<uint8_t> file = read_file_bytes(path);
  ArchiveView v;
  r.check = archive_parse(file.data(), file.size(), &v);
  // On a failed check the view is not touched: members stays empty and archive_start stays -1.
  if (r.check != ARCHIVE_OK) return r;
  r.archive_start = v.archive_start;
  for (int32_t i = 0; i < v.entry_count; ++i) {
    ArchiveEntry e;
    // The entry is copied out byte by byte, so the table may lie at any offset in the file,
    // whatever alignment ArchiveEntry wants.
    std::memcpy(&e, v.raw_entries + i, sizeof e);
    const uint8_t* p = v.data + archive_view_offset(&v, i);
    // A name that fills all 12 bytes has no terminator, hence strnlen with the limit.
    // "abcdefgh.txt" among the sample files is exactly that long.
    r.members.push_back({std::string(e.name, strnlen(e.name, 12)), {p, p + e.size}});
  }
  return r;
}

// What the installer writes for a member: decoded when it is compressed, else its bytes.
bool installed_bytes(const TestMember& m, std::vector<uint8_t>& out) {
  int32_t size = member_expanded_size(std::span<const uint8_t>(m.bytes));
  // No positive expanded size means that the bytes do not count as a compressed member, so they
  // are passed on unchanged. This path cannot fail.
  if (size <= 0) {
    out = m.bytes;
    return true;
  }
  // The decoder gets a buffer of exactly the size the header declares, and success means that it
  // filled all of it. On false, out may hold part of the data.
  out.assign(static_cast<size_t>(size), 0);
  return decode_member(out, m.bytes) == size;
}

// The input files most tests archive, by name.
std::map<std::string, std::vector<uint8_t>> sample_files() {
  // The map keeps the names in byte order, which is the order the tests expect of members taken
  // from a directory. Tests can therefore walk the map and the archive side by side.
  std::map<std::string, std::vector<uint8_t>> f;
  f["readme.txt"] = text_bytes(300, "readme");
  // Random bytes do not shrink, so this file has to end up stored at each level. The number 1 is
  // the seed, which keeps runs alike.
  f["random.bin"] = random_bytes(5000, 1);
  f["empty"] = {};
  f["tiny"] = bytes_of("hi");
  // 8 + 1 + 3 = 12 characters, the longest name that a member can have.
  f["abcdefgh.txt"] = text_bytes(40, "twelve");
  f["zeros.dat"] = std::vector<uint8_t>(70000, 0);
  // Files whose bytes could be taken for a compressed member: they must survive any level.
  f["looks.cmp"] = compressed_of(text_bytes(20, "inner"));
  std::vector<uint8_t> bent = f["looks.cmp"];
  // Byte 16 is the header byte that hand_member sets to 24. With another value here the file still
  // starts like a member, yet its header no longer fits.
  bent[16] = 23;
  f["bent.cmp"] = bent;
  return f;
}

// The ASSERT leaves this function alone, not the test that called it. After a failed write the
// test runs on and fails later on the missing file.
void write_files(const std::string& dir, const std::map<std::string, std::vector<uint8_t>>& files) {
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : files) ASSERT_TRUE(write_file_bytes(dir + "/" + name, bytes));
}

std::vector<std::string> dir_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // directory_iterator promises no order, so the names are sorted before tests compare them.
  // Subdirectories are listed by name but not entered.
  std::sort(names.begin(), names.end());
  return names;
}

// The DOS installer that arcv carries as its default stub; empty when it was not built.
std::vector<uint8_t> dos_installer() {
  if (!*ORV_DOS_INSTALLER) return {};
  return read_file_bytes(ORV_DOS_INSTALLER);
}

// Where the archive begins behind the default stub: the header's pages x 512 + bytes in the
// last page of the DOS installer, or 512 behind the small stub.
int64_t default_archive_start() {
  std::vector<uint8_t> dos = dos_installer();
  if (dos.empty()) return 512;
  // Both fields are little-endian. The sum counts the last page in full and then adds its bytes
  // again: 3 pages with 100 bytes in the last give 3 x 512 + 100 = 1636, although the program
  // itself ends at 2 x 512 + 100 = 1124.
  return (dos[4] | (dos[5] << 8)) * 512 + (dos[2] | (dos[3] << 8));
}

TEST(ArcvCreate, EveryMemberComesBackAtEveryLevel) {
  // Not const, because files[m.name] below uses operator[], which a const map does not have.
  auto files = sample_files();
  for (const char* level : {"--store", "--fast", "--best", ""}) {
    TempDir d;
    write_files(d / "in", files);
    ASSERT_TRUE(write_file_bytes(d / "first.txt", text_bytes(10, "first")));
    std::vector<std::string> args = {"create"};
    // The empty string stands for no option at all, so the last round covers the tool's default
    // level.
    if (*level) args.push_back(level);
    args.insert(args.end(), {"out.exe", "first.txt", "in"});
    ProcessResult r = arcv(args, d.path);
    ASSERT_EQ(r.exit_code, 0) << level << r.err;
    EXPECT_EQ(r.err, "") << level;

    Installer ins = read_installer(d / "out.exe");
    ASSERT_EQ(ins.check, ARCHIVE_OK) << level;
    EXPECT_EQ(ins.archive_start, default_archive_start()) << level;
    // The file given first, then the directory's files sorted by name.
    std::vector<std::string> names;
    for (const TestMember& m : ins.members) names.push_back(m.name);
    // Inputs keep the order of the command line and just the contents of a directory are sorted:
    // first.txt leads although "abcdefgh.txt" sorts before it.
    std::vector<std::string> expected = {"first.txt"};
    for (const auto& [name, bytes] : files) expected.push_back(name);
    EXPECT_EQ(names, expected) << level;

    for (const TestMember& m : ins.members) {
      std::vector<uint8_t> out;
      ASSERT_TRUE(installed_bytes(m, out)) << level << " " << m.name;
      // One branch makes a temporary and the other names a map element, so the conditional yields
      // a new vector. Binding it to a const reference keeps it alive until the end of the loop
      // body.
      const std::vector<uint8_t>& original =
          m.name == "first.txt" ? text_bytes(10, "first") : files[m.name];
      EXPECT_EQ(out, original) << level << " " << m.name;
      bool compressed = member_expanded_size(std::span<const uint8_t>(m.bytes)) > 0;
      // These two must be wrapped in a compressed member even with --store. Archived as it is,
      // looks.cmp would be expanded by the installer, and the user would get the inner text in
      // place of the file.
      if (m.name == "looks.cmp" || m.name == "bent.cmp")
        EXPECT_TRUE(compressed) << level << " " << m.name << " must not be stored";
      else if (std::string(level) == "--store")
        EXPECT_FALSE(compressed) << m.name;
      else if (m.name == "random.bin" || m.name == "tiny" || m.name == "empty")
        EXPECT_FALSE(compressed) << level << " " << m.name;
      else
        EXPECT_TRUE(compressed) << level << " " << m.name;
      if (compressed) {
        // Offset 12 holds the checksum of the expanded bytes. A zero there means "not checked", so
        // a zero written by create would silently switch off the test of that member.
        EXPECT_NE(get32(m.bytes.data() + 12), 0u) << "checksum set: " << m.name;
      }
    }
  }
}

TEST(ArcvCreate, BestIsNeverLargerThanFast) {
  TempDir d;
  write_files(d / "in", sample_files());
  ASSERT_EQ(arcv({"create", "--fast", "fast.exe", "in"}, d.path).exit_code, 0);
  ASSERT_EQ(arcv({"create", "--best", "best.exe", "in"}, d.path).exit_code, 0);
  Installer fast = read_installer(d / "fast.exe"), best = read_installer(d / "best.exe");
  // Both archives come from the same directory in the same order, so equal counts let the loop
  // compare member i with member i.
  ASSERT_EQ(fast.members.size(), best.members.size());
  size_t fast_total = 0, best_total = 0;
  for (size_t i = 0; i < fast.members.size(); ++i) {
    // Checked member by member, since a gain on one file could hide a loss on another in the
    // totals.
    EXPECT_LE(best.members[i].bytes.size(), fast.members[i].bytes.size()) << best.members[i].name;
    fast_total += fast.members[i].bytes.size();
    best_total += best.members[i].bytes.size();
  }
  // The levels reach the encoder: on this much text the best level finds a smaller stream.
  EXPECT_LT(best_total, fast_total);
}

// Runs the DOS program of an MZ file far enough to see what it prints: enough of the 8086 for
// a stub that sets DS, prints with INT 21h function 09h and ends with function 4Ch.
struct DosRun {
  // Set just when the program ends through function 4Ch. In the other outcomes error says why the
  // run stopped, and printed keeps what came out before that.
  bool ok = false;
  std::string printed, error;
  int exit_code = -1;
};
// Loads the image as the MZ header describes it and then interprets one instruction for each turn
// of the loop. Whatever the few known opcodes do not cover ends the run with an error, so an
// altered stub fails loudly and is not half understood.
DosRun run_dos_stub(const std::vector<uint8_t>& file) {
  DosRun r;
  // Reads a little-endian word without a bounds check. The calls come after the size test below,
  // and the highest offset used is 22, within the 28 bytes it guarantees.
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(file[at] | (file[at + 1] << 8)); };
  // The comma expression sets the error first and then returns the whole result. The early exits
  // below are written the same way.
  if (file.size() < 28 || file[0] != 'M' || file[1] != 'Z') return r.error = "no MZ header", r;
  // The header length is counted in paragraphs of 16 bytes, the image length in pages of 512.
  size_t header = u16(8) * 16u, last = u16(2), pages = u16(4);
  // Zero bytes in the last page mean that the page is full: 2 pages and 0 end at 1024, 3 pages and
  // 100 end at 1124. This is the end of the program, not the start of the archive, which follows a
  // different sum.
  size_t image_end = last ? (pages - 1) * 512 + last : pages * 512;
  if (image_end > file.size() || header > image_end) return r.error = "image outside the file", r;
  // One mebibyte, all that a 20-bit real-mode address can reach.
  std::vector<uint8_t> mem(1 << 20, 0);
  // The program segment prefix takes 256 bytes, or 0x10 paragraphs, right in front of the image.
  const uint16_t load = 0x1000, psp = load - 0x10;
  std::copy(file.begin() + static_cast<long>(header), file.begin() + static_cast<long>(image_end),
            mem.begin() + load * 16);
  // The header gives CS relative to the load segment. DS starts at the prefix, as under DOS, so a
  // stub that prints without setting DS first reads the wrong memory and fails here too.
  uint16_t cs = static_cast<uint16_t>(load + u16(22)), ip = u16(20), ds = psp, ax = 0, dx = 0;
  std::vector<uint16_t> stack;
  // Segment x 16 + offset, cut to 20 bits: the address wraps at one mebibyte as on the 8086, and
  // no access can leave mem.
  auto at = [&](uint16_t seg, uint16_t off) -> uint8_t& { return mem[(seg * 16u + off) & 0xFFFFF]; };
  // The limit ends a stub that loops for ever. A straight run that prints a line and exits needs
  // far fewer steps.
  for (int steps = 0; steps < 100; ++steps) {
    uint8_t op = at(cs, ip++);
    // Takes the 16-bit operand behind the opcode, low byte first, and moves ip past it, so that
    // the next turn starts at the next instruction.
    auto imm16 = [&] {
      uint16_t v = static_cast<uint16_t>(at(cs, ip) | (at(cs, static_cast<uint16_t>(ip + 1)) << 8));
      ip = static_cast<uint16_t>(ip + 2);
      return v;
    };
    // The opcodes in this chain are push cs, push ds, pop ds, mov ax, mov dx, mov ah, mov al and
    // int 21h. Push cs followed by pop ds is the usual way for a stub to reach text that lies
    // beside its code.
    if (op == 0x0E) stack.push_back(cs);
    else if (op == 0x1E) stack.push_back(ds);
    else if (op == 0x1F && !stack.empty()) { ds = stack.back(); stack.pop_back(); }
    else if (op == 0xB8) ax = imm16();
    else if (op == 0xBA) dx = imm16();
    else if (op == 0xB4) ax = static_cast<uint16_t>((ax & 0xFF) | (at(cs, ip++) << 8));
    else if (op == 0xB0) ax = static_cast<uint16_t>((ax & 0xFF00) | at(cs, ip++));
    else if (op == 0xCD && at(cs, ip) == 0x21) {
      // The condition above looked at the interrupt number without consuming it, so it is skipped
      // here.
      ++ip;
      // The function number is in AH, the upper half of AX. Function 09h prints from DS:DX up to a
      // '$', which is not printed itself.
      if ((ax >> 8) == 0x09) {
        uint16_t p = dx;
        for (int n = 0; at(ds, p) != '$'; ++n, ++p) {
          // Without this limit a text that lacks its '$' would be followed through the whole
          // segment.
          if (n > 500) return r.error = "no '$' after the text", r;
          r.printed += static_cast<char>(at(ds, p));
        }
      } else if ((ax >> 8) == 0x4C) {
        // Function 4Ch takes the exit code from AL, the lower half of AX.
        r.exit_code = ax & 0xFF;
        r.ok = true;
        return r;
      } else {
        return r.error = "unexpected DOS function", r;
      }
    } else {
      // A pop ds with nothing on the stack ends up here as well, because its condition demands a
      // stack that is not empty.
      return r.error = "unexpected instruction", r;
    }
  }
  return r.error = "does not end", r;
}

TEST(ArcvCreate, BuiltInStubIsTheDosInstallerWhenItWasBuilt) {
  std::vector<uint8_t> dos = dos_installer();
  // This test and the one for the small built-in stub exclude each other: one of the two is
  // skipped, depending on whether the DOS installer was built.
  if (dos.empty()) GTEST_SKIP() << "the DOS installer was not built";
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "a.txt", text_bytes(5, "a")));
  ASSERT_EQ(arcv({"create", "out.exe", "a.txt"}, d.path).exit_code, 0);
  std::vector<uint8_t> file = read_file_bytes(d / "out.exe");
  size_t at = static_cast<size_t>(default_archive_start());
  // Keeps the subtraction below from wrapping, since both values are unsigned.
  ASSERT_GE(at, dos.size());
  // Its load image ends a page before the archive when the last page is partly used.
  EXPECT_LE(at - dos.size(), 512u);
  // Ensures that the ranges compared below, and the four bytes of the magic, lie inside the file.
  ASSERT_GE(file.size(), at + 4);
  EXPECT_TRUE(std::equal(dos.begin(), dos.end(), file.begin()));
  // The gap between the installer and the archive must be zeros. With 1124 bytes of program and a
  // start at 1636 it would be 512 bytes long.
  EXPECT_TRUE(std::all_of(file.begin() + static_cast<long>(dos.size()),
                          file.begin() + static_cast<long>(at), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::string(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4), "ARCV");
  Installer ins = read_installer(d / "out.exe");
  EXPECT_EQ(ins.check, ARCHIVE_OK);
}

// An MZ file whose header leads to a "PE" signature: a stub for Windows, not for DOS.
std::vector<uint8_t> windows_stub() {
  std::vector<uint8_t> stub(1024, 0);
  // Two pages and nothing in the last one declare 1024 bytes, exactly the size of the vector.
  stub[0] = 'M', stub[1] = 'Z', stub[4] = 2;
  // The dword at 0x3C is the offset of the "PE" signature. The bytes after this one are already
  // zero, so it reads as 0x80.
  stub[0x3C] = 0x80;
  std::memcpy(&stub[0x80], "PE\0\0", 4);
  return stub;
}

// DOS cuts long names to 8 + 3, so two members could install as one file: with the DOS
// installer in front, --long-names is refused and the message says what stub it needs.
TEST(ArcvCreate, LongNamesNeedAStubThatIsNotForDos) {
  std::vector<uint8_t> dos = dos_installer();
  if (dos.empty()) GTEST_SKIP() << "the DOS installer was not built";
  TempDir d;
  // The two names fit the 12 bytes of an entry, but their bases have nine characters. Cut to 8 +
  // 3, both become "abcdefgh.tx", the very clash the refusal prevents.
  ASSERT_TRUE(write_file_bytes(d / "abcdefgh1.tx", bytes_of("first")));
  ASSERT_TRUE(write_file_bytes(d / "abcdefgh2.tx", bytes_of("second")));
  ASSERT_TRUE(write_file_bytes(d / "dos.exe", dos));
  ASSERT_TRUE(write_file_bytes(d / "win.exe", windows_stub()));
  const std::string why = "a product with long names needs a stub that is not for DOS";
  // The first round takes the DOS installer as the default stub, the second names a copy of it
  // with --stub. The refusal must depend on what the stub is and not on how it was chosen.
  for (std::vector<std::string> stub : {std::vector<std::string>{}, std::vector<std::string>{"--stub", "dos.exe"}}) {
    std::vector<std::string> args = {"create", "--long-names"};
    args.insert(args.end(), stub.begin(), stub.end());
    args.insert(args.end(), {"out.exe", "abcdefgh1.tx", "abcdefgh2.tx"});
    ProcessResult r = arcv(args, d.path);
    // Asking for long names with this stub counts as wrong usage, hence 2. A bad member name gives
    // 1, as the run without --long-names shows below.
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("is the DOS installer, and DOS cuts long names to 8 + 3 characters"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(d / "out.exe"));
  }
  // Without --long-names the DOS installer is the stub as ever; with a Windows stub, long names pass.
  ProcessResult r = arcv({"create", "--stub", "dos.exe", "dos8.exe", "abcdefgh1.tx"}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot be created on DOS"), std::string::npos) << r.err;
  r = arcv({"create", "--long-names", "--stub", "win.exe", "out.exe", "abcdefgh1.tx", "abcdefgh2.tx"}, d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Both names must come back in full, so the archive really keeps them apart.
  r = arcv({"list", "out.exe"}, d.path);
  EXPECT_NE(r.out.find("abcdefgh1.tx"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("abcdefgh2.tx"), std::string::npos) << r.out;
}

TEST(ArcvCreate, BuiltInStubIsADosProgramThatSaysWhereToRunTheInstaller) {
  if (!dos_installer().empty()) GTEST_SKIP() << "the default stub is the DOS installer";
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "a.txt", text_bytes(5, "a")));
  ASSERT_EQ(arcv({"create", "out.exe", "a.txt"}, d.path).exit_code, 0);
  std::vector<uint8_t> file = read_file_bytes(d / "out.exe");
  DosRun run = run_dos_stub(file);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.printed, "This installer runs from a terminal.\r\n");
  // Nothing was installed, so the stub must not report success to whoever started it.
  EXPECT_NE(run.exit_code, 0);
  // The load image ends where the archive begins.
  ASSERT_GE(file.size(), 516u);
  EXPECT_EQ(std::string(file.begin() + 512, file.begin() + 516), "ARCV");
}

TEST(ArcvCreate, OwnStubIsPaddedToTheOffsetItsHeaderDeclares) {
  struct Case {
    uint16_t pages, last;
    size_t stub_size;
  } cases[] = {{3, 100, 1124}, {2, 0, 1024}, {1, 511, 100}};
  for (const Case& c : cases) {
    TempDir d;
    // Random content makes a changed or shifted byte visible. The page count doubles as the seed,
    // so each case has its own bytes.
    std::vector<uint8_t> stub = random_bytes(c.stub_size, c.pages);
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[2] = static_cast<uint8_t>(c.last);
    stub[3] = static_cast<uint8_t>(c.last >> 8);
    stub[4] = static_cast<uint8_t>(c.pages);
    stub[5] = 0;
    ASSERT_TRUE(write_file_bytes(d / "stub.exe", stub));
    ASSERT_TRUE(write_file_bytes(d / "a.txt", text_bytes(5, "a")));
    ProcessResult r = arcv({"create", "--stub", "stub.exe", "out.exe", "a.txt"}, d.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<uint8_t> file = read_file_bytes(d / "out.exe");
    size_t start = c.pages * 512u + c.last;
    ASSERT_GT(file.size(), start);
    // The stub must be copied unchanged, header fields included. That differs from a Windows
    // program, whose page fields are rewritten.
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), file.begin())) << c.pages;
    EXPECT_TRUE(std::all_of(file.begin() + static_cast<long>(stub.size()),
                            file.begin() + static_cast<long>(start), [](uint8_t b) { return b == 0; }));
    Installer ins = read_installer(d / "out.exe");
    EXPECT_EQ(ins.check, ARCHIVE_OK);
    EXPECT_EQ(ins.archive_start, static_cast<int64_t>(start));
  }
}

// A Windows program in front (its header leads to a "PE" signature): the page fields, which
// the Windows loader ignores, are set to put the archive right behind the whole program,
// whatever they declared before; every other byte stays as it was.
TEST(ArcvCreate, WindowsProgramStubDeclaresItsWholeLength) {
  struct Case {
    uint16_t pages, last;  // as the linker left them
    size_t size;
  } cases[] = {{3, 0x90, 5000}, {40, 0, 5000}, {0, 0, 1536}};
  for (const Case& c : cases) {
    TempDir d;
    std::vector<uint8_t> stub = random_bytes(c.size, c.pages);
    stub[0] = 'M', stub[1] = 'Z';
    stub[2] = static_cast<uint8_t>(c.last), stub[3] = 0;
    stub[4] = static_cast<uint8_t>(c.pages), stub[5] = 0;
    const size_t pe = 0x80;
    stub[0x3C] = pe, stub[0x3D] = 0, stub[0x3E] = 0, stub[0x3F] = 0;
    std::memcpy(&stub[pe], "PE\0\0", 4);
    ASSERT_TRUE(write_file_bytes(d / "prog.exe", stub));
    ASSERT_TRUE(write_file_bytes(d / "a.txt", text_bytes(5, "a")));
    ProcessResult r = arcv({"create", "--stub", "prog.exe", "out.exe", "a.txt"}, d.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<uint8_t> file = read_file_bytes(d / "out.exe");
    ASSERT_GT(file.size(), c.size + 4);
    // The fields follow the archive's sum, pages x 512 + last, and not the usual MZ count. 5000
    // bytes become 9 pages and 392, since 9 x 512 + 392 = 5000; 1536 bytes become 3 and 0.
    EXPECT_EQ(file[2] | (file[3] << 8), static_cast<int>(c.size % 512)) << c.pages;
    EXPECT_EQ(file[4] | (file[5] << 8), static_cast<int>(c.size / 512)) << c.pages;
    EXPECT_EQ(std::string(file.begin() + static_cast<long>(c.size), file.begin() + static_cast<long>(c.size) + 4), "ARCV");
    // Puts the old page fields back into the copy in memory, so that one comparison covers all the
    // other bytes of the program.
    std::copy(stub.begin() + 2, stub.begin() + 6, file.begin() + 2);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), file.begin())) << c.pages;
    Installer ins = read_installer(d / "out.exe");
    EXPECT_EQ(ins.check, ARCHIVE_OK);
    EXPECT_EQ(ins.archive_start, static_cast<int64_t>(c.size));
  }
}

// Every refusal names the culprit and its cause, and leaves no output, not even a temporary
// file, and an earlier output untouched.
TEST(ArcvCreate, RefusalsWriteNothing) {
  struct Case {
    const char* what;
    // Fills a fresh directory for the case. It runs before out.exe is written, so what it creates
    // is part of the listing taken before the tool starts.
    std::function<void(const TempDir&)> setup;
    // The inputs, with --stub and its value where the case needs one. The loop adds the command
    // and the output name.
    std::vector<std::string> args;
    // Looked for anywhere in the error output, so a case may give just the telling part of the
    // line.
    std::string message;
  };
  // Makes the setup for the common case of one small file. The inner lambda keeps a copy of the
  // pointer, which stays valid because the names are string literals.
  auto file = [](const char* name) {
    return [name](const TempDir& d) { ASSERT_TRUE(write_file_bytes(d / name, bytes_of("data"))); };
  };
  const std::vector<Case> cases = {
      {.what = "name of 13 bytes", .setup = file("abcdefghi.txt"), .args = {"abcdefghi.txt"},
       .message = "arcv: abcdefghi.txt: member name 'abcdefghi.txt' is longer than 12 bytes"},
      {.what = "backslash (shown doubled)", .setup = file("a\\b.txt"), .args = {"a\\b.txt"},
       .message = "'a\\\\b.txt' is not a plain file name"},
      {.what = "drive colon", .setup = file("c:x.txt"), .args = {"c:x.txt"},
       .message = "'c:x.txt' is not a plain file name"},
      {.what = "control character", .setup = file("a\tb"), .args = {"a\tb"},
       .message = "is not a plain file name"},
      {.what = "too long inside a directory",
       .setup = [](const TempDir& d) {
         std::filesystem::create_directories(d / "in");
         // A good file beside the bad one: a single bad name has to stop the whole archive.
         ASSERT_TRUE(write_file_bytes(d / "in/ok.txt", bytes_of("x")));
         ASSERT_TRUE(write_file_bytes(d / "in/muchtoolong.txt", bytes_of("x")));
       },
       .args = {"in"},
       .message = "arcv: in/muchtoolong.txt: member name 'muchtoolong.txt' is longer than 12 bytes"},
      {.what = "same name twice",
       .setup = [](const TempDir& d) {
         // Members carry no directory, so one/a.txt and two/a.txt would both become a.txt. The
         // message blames the file that comes second on the command line.
         std::filesystem::create_directories(d / "one");
         std::filesystem::create_directories(d / "two");
         ASSERT_TRUE(write_file_bytes(d / "one/a.txt", bytes_of("1")));
         ASSERT_TRUE(write_file_bytes(d / "two/a.txt", bytes_of("2")));
       },
       .args = {"one", "two"},
       .message = "arcv: two/a.txt: member name 'a.txt' is already taken by one/a.txt"},
      {.what = "device name", .setup = file("con.txt"), .args = {"con.txt"},
       .message = "arcv: con.txt: member name 'con.txt' is a device on DOS and Windows"},
      {.what = "device name in upper case", .setup = file("LPT1"), .args = {"LPT1"},
       .message = "member name 'LPT1' is a device"},
      {.what = "memory manager's device", .setup = file("EMMXXXX0"), .args = {"EMMXXXX0"},
       .message = "arcv: EMMXXXX0: member name 'EMMXXXX0' is a device on DOS and Windows"},
      {.what = "memory manager's device, other case and an extension",
       .setup = file("emmqxxx0.sys"), .args = {"emmqxxx0.sys"},
       .message = "member name 'emmqxxx0.sys' is a device"},
      {.what = "extended memory driver's device", .setup = file("XmsXxxx0.dat"),
       .args = {"XmsXxxx0.dat"}, .message = "is a device"},
      {.what = "configuration device", .setup = file("config$"), .args = {"config$"},
       .message = "member name 'config$' is a device"},
      {.what = "SCSI manager's device", .setup = file("SCSIMGR$.X"), .args = {"SCSIMGR$.X"},
       .message = "member name 'SCSIMGR$.X' is a device"},
      {.what = "CD-ROM driver's device", .setup = file("mscd001.txt"), .args = {"mscd001.txt"},
       .message = "member name 'mscd001.txt' is a device"},
      {.what = "CD-ROM driver's device, last number", .setup = file("MSCD009"),
       .args = {"MSCD009"}, .message = "member name 'MSCD009' is a device"},
      {.what = "a folder inside the product folder",
       .setup = [](const TempDir& d) {
         std::filesystem::create_directories(d / "in/data");
         ASSERT_TRUE(write_file_bytes(d / "in/a.txt", bytes_of("x")));
         ASSERT_TRUE(write_file_bytes(d / "in/data/b.txt", bytes_of("y")));
       },
       .args = {"in"},
       .message = "arcv: in/data: a folder inside the product folder; an installer file holds no folders, so a "
       "product with one cannot be installed"},
      {.what = "an empty folder inside the product folder",
       .setup = [](const TempDir& d) {
         // The folder holds nothing that could be lost, yet it is refused too, because the archive
         // could not recreate it.
         std::filesystem::create_directories(d / "in/empty");
         ASSERT_TRUE(write_file_bytes(d / "in/a.txt", bytes_of("x")));
       },
       .args = {"in"}, .message = "arcv: in/empty: a folder inside the product folder"},
      {.what = "base longer than 8", .setup = file("longname1.tx"), .args = {"longname1.tx"},
       .message = "arcv: longname1.tx: member name 'longname1.tx' cannot be created on DOS"},
      {.what = "extension longer than 3", .setup = file("a.text"), .args = {"a.text"},
       .message = "member name 'a.text' cannot be created on DOS"},
      {.what = "two dots", .setup = file("a.b.c"), .args = {"a.b.c"},
       .message = "member name 'a.b.c' cannot be created on DOS"},
      {.what = "character DOS forbids", .setup = file("a+b.txt"), .args = {"a+b.txt"},
       .message = "member name 'a+b.txt' cannot be created on DOS"},
      {.what = "blank", .setup = file("a b.txt"), .args = {"a b.txt"},
       .message = "member name 'a b.txt' cannot be created on DOS"},
      {.what = "same name but for case",
       .setup = [](const TempDir& d) {
         std::filesystem::create_directories(d / "one");
         std::filesystem::create_directories(d / "two");
         ASSERT_TRUE(write_file_bytes(d / "one/A.TXT", bytes_of("1")));
         ASSERT_TRUE(write_file_bytes(d / "two/a.txt", bytes_of("2")));
       },
       .args = {"one", "two"},
       .message = "arcv: two/a.txt: member name 'a.txt' is already taken by one/A.TXT (DOS does not tell upper "
       "from lower case)"},
      {.what = "existing output without --force", .setup = file("a.txt"), .args = {"a.txt"},
       .message = "arcv: out.exe: already exists; use -f (--force) to overwrite it"},
      {.what = "missing input", .setup = file("a.txt"), .args = {"a.txt", "nothere.txt"},
       .message = "arcv: nothere.txt: No such file or directory"},
      {.what = "empty directory",
       .setup = [](const TempDir& d) { std::filesystem::create_directories(d / "in"); },
       .args = {"in"}, .message = "arcv: out.exe: no files to put into the archive"},
      {.what = "stub not MZ",
       .setup = [](const TempDir& d) {
         ASSERT_TRUE(write_file_bytes(d / "a.txt", bytes_of("x")));
         // Long enough for a header, but it starts with "ZZ" and not "MZ", so the signature alone
         // must cause the refusal.
         ASSERT_TRUE(write_file_bytes(d / "stub.exe", std::vector<uint8_t>(600, 'Z')));
       },
       .args = {"--stub", "stub.exe", "a.txt"}, .message = "arcv: stub.exe: not an MZ executable"},
      {.what = "stub longer than its header says",
       .setup = [](const TempDir& d) {
         ASSERT_TRUE(write_file_bytes(d / "a.txt", bytes_of("x")));
         std::vector<uint8_t> stub(700, 0);
         // 1 x 512 + 44 = 556, while the stub has 700 bytes. The archive would have to start
         // inside the stub.
         stub[0] = 'M', stub[1] = 'Z', stub[2] = 44, stub[4] = 1;  // declares 556 bytes
         ASSERT_TRUE(write_file_bytes(d / "stub.exe", stub));
       },
       .args = {"--stub", "stub.exe", "a.txt"},
       .message = "arcv: stub.exe: 700 bytes, more than the 556"},
  };
  for (const Case& c : cases) {
    TempDir d;
    c.setup(d);
    // The output exists in each case and no case passes --force. The case's own cause must still
    // be named, and the message about the existing file is the expected one in a single case.
    ASSERT_TRUE(write_file_bytes(d / "out.exe", bytes_of("earlier output")));
    // Taken after out.exe is written and before the tool runs, so a temporary file left behind
    // shows up as an extra name.
    std::vector<std::string> names_before = dir_names(d.path);
    // Options first, then OUTPUT, then the inputs.
    std::vector<std::string> args = {"create"};
    std::vector<std::string> inputs;
    for (size_t i = 0; i < c.args.size(); ++i) {
      // The option takes the next element as its value. The extra ++i keeps that value from being
      // counted as an input as well.
      if (c.args[i] == "--stub") {
        args.push_back(c.args[i]);
        args.push_back(c.args[++i]);
      } else {
        inputs.push_back(c.args[i]);
      }
    }
    args.push_back("out.exe");
    args.insert(args.end(), inputs.begin(), inputs.end());
    ProcessResult r = arcv(args, d.path);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(read_file_bytes(d / "out.exe"), bytes_of("earlier output")) << c.what;
    EXPECT_EQ(dir_names(d.path), names_before) << c.what;
  }
}

TEST(ArcvCreate, OutputThatCannotBeWrittenIsAnError) {
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "a.txt", bytes_of("x")));
  ProcessResult r = arcv({"create", "no/such/dir/out.exe", "a.txt"}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  // The whole error output is compared: one line, with the path as it was typed.
  EXPECT_EQ(r.err, "arcv: no/such/dir/out.exe: No such file or directory\n");
}

// Splits a listing line into its whitespace-separated words.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  // The stream extraction skips runs of blanks, so the comparisons below do not depend on column
  // widths.
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

TEST(ArcvList, OneLinePerMemberThenTotals) {
  TempDir d;
  auto files = sample_files();
  write_files(d / "in", files);
  ASSERT_EQ(arcv({"create", "out.exe", "in"}, d.path).exit_code, 0);
  Installer ins = read_installer(d / "out.exe");
  ProcessResult r = arcv({"list", "out.exe"}, d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // One line for each member, plus the heading and the totals.
  ASSERT_EQ(lines.size(), files.size() + 2) << r.out;
  EXPECT_EQ(words(lines[0]), (std::vector<std::string>{"Name", "Archived", "Expanded", "Method",
                                                       "Checksum"}));
  long long archived = 0, expanded = 0;
  for (size_t i = 0; i < ins.members.size(); ++i) {
    const TestMember& m = ins.members[i];
    const std::vector<uint8_t>& original = files[m.name];
    bool compressed = member_expanded_size(std::span<const uint8_t>(m.bytes)) > 0;
    // A stored member carries no checksum, and list shows none for it.
    char sum[16] = "-";
    // The checksum covers the expanded bytes, so it can be computed from the original file. "0x"
    // and eight digits take 10 characters, which fits in sum.
    if (compressed) std::snprintf(sum, sizeof sum, "0x%08X", member_checksum(original.data(), original.size()));
    EXPECT_EQ(words(lines[i + 1]),
              (std::vector<std::string>{m.name, std::to_string(m.bytes.size()),
                                        std::to_string(original.size()),
                                        compressed ? "compressed" : "stored", sum}));
    // The archived size of a member includes its own header, but the total leaves out the stub and
    // the entry table.
    archived += static_cast<long long>(m.bytes.size());
    expanded += static_cast<long long>(original.size());
  }
  char ratio[32];
  // Archived size as a percentage of the expanded size, so smaller is better: 25 bytes for 100
  // show as 25.0%. The factor 100.0 comes first and makes the division one of doubles.
  std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * archived / expanded);
  EXPECT_EQ(words(lines.back()),
            (std::vector<std::string>{std::to_string(files.size()), "members",
                                      std::to_string(archived), std::to_string(expanded), "ratio",
                                      ratio}));
}

TEST(ArcvList, UncheckedMemberAndBadFiles) {
  TempDir d;
  std::vector<uint8_t> m = compressed_of(text_bytes(30, "x"));
  put32(m.data() + 12, 0);  // checksum 0: not checked
  InstallerLayout l;
  l.members = {{"nocheck.txt", m, {}, {}}};
  ASSERT_TRUE(write_file_bytes(d / "a.exe", build_installer(l)));
  ProcessResult r = arcv({"list", "a.exe"}, d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // "none" is for a compressed member whose checksum field is zero. A stored member shows "-", so
  // the two can be told apart.
  EXPECT_NE(r.out.find("compressed  none"), std::string::npos) << r.out;

  l.magic = "ARCX";
  ASSERT_TRUE(write_file_bytes(d / "b.exe", build_installer(l)));
  // The three commands that read an installer file must refuse it in the same words, both for a
  // bad magic and for a missing file.
  for (const char* cmd : {"list", "test", "extract"}) {
    r = arcv({cmd, "b.exe"}, d.path);
    EXPECT_EQ(r.exit_code, 1) << cmd;
    EXPECT_EQ(r.err, "arcv: b.exe: not a valid installer file: no archive header (magic is not ARCV)\n")
        << cmd;
    r = arcv({cmd, "missing.exe"}, d.path);
    EXPECT_EQ(r.exit_code, 1) << cmd;
    EXPECT_EQ(r.err, "arcv: missing.exe: No such file or directory\n") << cmd;
  }
}

// An installer file made by hand with a member named after a DOS driver's device: list, test
// and extract refuse it as the installer would, and extract writes nothing.
TEST(ArcvList, DriverDeviceNamesAreRefusedLikeConAndNul) {
  // The list mixes upper and lower case, extensions and digits, because none of these makes a
  // device name harmless.
  for (const char* name : {"EMMXXXX0", "emmqxxx0.exe", "XMSXXXX0.1", "Config$", "SCSIMGR$", "MSCD000",
                           "mscd007.txt"}) {
    SCOPED_TRACE(name);
    InstallerLayout l;
    l.members = {{"readme.txt", bytes_of("Read me."), {}, {}}, {name, bytes_of("to a driver?"), {}, {}}};
    TempDir d;
    ASSERT_TRUE(write_file_bytes(d / "a.exe", build_installer(l)));
    for (const char* cmd : {"list", "test", "extract"}) {
      // extract gets a directory to write to, so the check after the loop can see whether it was
      // created at all.
      ProcessResult r = std::string(cmd) == "extract" ? arcv({cmd, "a.exe", "out"}, d.path) : arcv({cmd, "a.exe"}, d.path);
      EXPECT_EQ(r.exit_code, 1) << cmd;
      // Entries are counted from 1 in the message, so the second member is entry 2.
      EXPECT_NE(r.err.find("(entry 2, '" + std::string(name) + "', a device on DOS and Windows)"),
                std::string::npos)
          << cmd << ": " << r.err;
      // One bad name refuses the whole file: the good readme.txt before it is neither listed nor
      // extracted.
      EXPECT_EQ(r.out, "") << cmd;
    }
    EXPECT_FALSE(std::filesystem::exists(d / "out"));
  }
}

// A hand-made compressed member: opening literals, then tokens, with a correct header.
std::vector<uint8_t> hand_member(const std::vector<uint8_t>& opening,
                                 const std::vector<uint8_t>& tokens,
                                 const std::vector<uint8_t>& expanded) {
  // The header has 19 bytes: the magic at 0, the packed size at 4, the expanded size at 8, the
  // checksum at 12 and three single bytes from 16. The opening literals follow, then the tokens.
  std::vector<uint8_t> m(19, 0);
  std::memcpy(m.data(), "COMP", 4);
  m[16] = 24;
  m[17] = 14;
  // The count of opening literals is stored less one, so 8 is written as 7. The opening must have
  // 1 to 256 bytes; an empty one would wrap round to 255.
  m[18] = static_cast<uint8_t>(opening.size() - 1);
  m.insert(m.end(), opening.begin(), opening.end());
  m.insert(m.end(), tokens.begin(), tokens.end());
  // The packed size leaves out the first 8 bytes of the member, so it can be set just after the
  // inserts. With 8 opening bytes and 8 of tokens it is 19 + 8 + 8 - 8 = 27.
  put32(m.data() + 4, static_cast<uint32_t>(m.size() - 8));
  put32(m.data() + 8, static_cast<uint32_t>(expanded.size()));
  put32(m.data() + 12, member_checksum(expanded.data(), expanded.size()));
  return m;
}

const char* const STORED_NOTE = "note: stored, though it looks like a compressed member whose header is damaged";

TEST(ArcvTest, NamesEachDamagedMemberAndWhatIsWrong) {
  // "abcdefgh", ten more 'h' (match, length 10, distance 1), then the literals "xyz".
  const std::vector<uint8_t> good_out = bytes_of("abcdefghhhhhhhhhhhxyz");
  const std::vector<uint8_t> good =
      hand_member(bytes_of("abcdefgh"), {0x08, 0x00, 0x00, 0x00, 0x02, 'x', 'y', 'z'}, good_out);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string problem;  // what the line must say after the member's name
  };
  // The offsets count from the start of good, which has 35 bytes: the tokens begin at 19 + 8 = 27
  // and the literals "xyz" at 32. A cut to 29 bytes thus ends inside the match, and its packed
  // size is set to 29 - 8 = 21 so that the header agrees with the shorter member.
  const std::vector<Case> cases = {
      {"checksum", [](auto& m) { m[13] ^= 0x10; }, "checksum mismatch: stored 0x"},
      {"packedplus", [](auto& m) { put32(m.data() + 4, get32(m.data() + 4) + 1); },
       "truncated stream"},
      {"packedminus", [](auto& m) { put32(m.data() + 4, get32(m.data() + 4) - 1); }, "truncated stream"},
      {"cutmatch", [](auto& m) { m.resize(29); put32(m.data() + 4, 21); }, "truncated stream"},
      {"sizeplus", [](auto& m) { put32(m.data() + 8, get32(m.data() + 8) + 1); }, "truncated stream"},
      {"sizeminus", [](auto& m) { put32(m.data() + 8, get32(m.data() + 8) - 1); }, "input left over"},
      // Stored members to the installer, which writes them unchanged: a note, not a problem.
      {"magic", [](auto& m) { m[1] = 'o'; }, STORED_NOTE},
      {"tokenbits", [](auto& m) { m[16] = 25; }, STORED_NOTE},
      {"negsize", [](auto& m) { m[11] = 0x80; }, STORED_NOTE},
      // Bytes behind the stream's end: the installer decodes the stream and ignores them.
      {"trailing", [](auto& m) { m.push_back(0x55); }, "note: 1 byte behind the end of the stream"},
      {"farmatch", [](auto& m) { m[29] = 0x01; }, "bad match"},  // distance 65 > 8 decoded
      {"matchlength", [](auto& m) { m[27] = 0x09; }, ""},        // any line: output changes
  };
  InstallerLayout l;
  // The sound member comes first and must stay out of the report. It also shifts the cases by one,
  // hence the i + 1 further down.
  l.members.push_back({"good", good, {}, {}});
  for (const Case& c : cases) {
    std::vector<uint8_t> m = good;
    c.damage(m);
    l.members.push_back({c.name, m, {}, {}});
  }
  // Starts with the magic but is plain text behind it. It must pass without a note, so the first
  // four letters alone are not enough for one.
  l.members.push_back({"stored.txt", bytes_of("COMPlete nonsense, stored as it is"), {}, {}});
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "a.exe", build_installer(l)));
  ProcessResult r = arcv({"test", "a.exe"}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  // One line for each damaged member and none for the two sound ones. The loop below relies on
  // this to match line i with case i.
  ASSERT_EQ(lines.size(), cases.size()) << r.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Just the start of the line is compared. That leaves room for the checksum values behind "0x"
    // and lets the case with an empty problem accept any wording.
    std::string prefix = std::string("arcv: a.exe: ") + cases[i].name + ": " + cases[i].problem;
    EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix) << lines[i];
    // test and the installer agree: a problem exactly where the installer would fail the member.
    std::vector<uint8_t> installed;
    bool installs = installed_bytes(l.members[i + 1], installed);
    bool noted = lines[i].find(": note: ") != std::string::npos;
    // Equality works both ways: a note for a member the installer would fail is as wrong as a
    // problem reported for one it would write.
    EXPECT_EQ(noted, installs) << lines[i];
  }
  EXPECT_EQ(r.out, "");

  // The undamaged archive passes.
  l.members.resize(1);
  l.members.push_back({"stored.txt", bytes_of("COMPlete nonsense, stored as it is"), {}, {}});
  ASSERT_TRUE(write_file_bytes(d / "b.exe", build_installer(l)));
  r = arcv({"test", "b.exe"}, d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "b.exe: 2 members: 1 compressed member decoded and verified, 1 stored member not "
            "verifiable (the format keeps no checksum for stored members)\n");
}

// One byte changed anywhere in a compressed member is reported, unless the member still
// expands to exactly the original bytes.
TEST(ArcvTest, CatchesAChangedByteAnywhereInACompressedMember) {
  TempDir d;
  std::vector<uint8_t> raw = text_bytes(6, "flip");
  ASSERT_TRUE(write_file_bytes(d / "flip.txt", raw));
  ASSERT_EQ(arcv({"create", "one.exe", "flip.txt"}, d.path).exit_code, 0);
  // at(0) throws if the archive could not be read, which ends the test here and not with an access
  // outside the vector.
  std::vector<uint8_t> member = read_installer(d / "one.exe").members.at(0).bytes;
  ASSERT_GT(member_expanded_size(std::span<const uint8_t>(member)), 0);

  InstallerLayout l;
  // Runs parallel to l.members: one answer from the codec for each altered copy, to be compared
  // with what the tool says.
  std::vector<bool> harmless;
  // The lowest bit, the highest bit and all bits of each byte in turn, header included.
  for (uint8_t mask : {0x01, 0x80, 0xFF}) {
    for (size_t at = 0; at < member.size(); ++at) {
      std::vector<uint8_t> m = member;
      m[at] ^= mask;
      char name[32];
      // Names have to be unique and fit 12 bytes. "m01_" and at most five digits make 9, and the
      // remainder changes nothing while the member is shorter than 100000 bytes.
      std::snprintf(name, sizeof name, "m%02X_%zu", mask, at % 100000);
      l.members.push_back({name, m, {}, {}});
      std::vector<uint8_t> out;
      // Harmless means that the copy still counts as compressed and expands to the original text.
      // A changed byte that turns it into a stored member does not qualify.
      harmless.push_back(member_expanded_size(std::span<const uint8_t>(m)) > 0 &&
                         installed_bytes({name, m}, out) && out == raw);
    }
  }
  ASSERT_TRUE(write_file_bytes(d / "flipped.exe", build_installer(l)));
  ProcessResult r = arcv({"test", "flipped.exe"}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  size_t reported = 0;
  for (size_t i = 0; i < l.members.size(); ++i) {
    bool named = r.err.find("arcv: flipped.exe: " + l.members[i].name + ": ") != std::string::npos;
    // Either kind of line counts as a report here, a problem or a note, since both begin with the
    // member's name.
    EXPECT_EQ(named, !harmless[i]) << l.members[i].name;
    reported += named;
  }
  // As many lines as reported members, so no member is named twice and no other message slips in.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(reported));
}

TEST(ArcvExtract, WritesEveryMemberDecoded) {
  auto files = sample_files();
  TempDir d;
  write_files(d / "in", files);
  ASSERT_EQ(arcv({"create", "out.exe", "in"}, d.path).exit_code, 0);
  // Into a new directory (made with its parents), and into the current one.
  ProcessResult r = arcv({"extract", "out.exe", "new/deeper"}, d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::filesystem::create_directories(d / "here");
  // Without a directory argument the members go into the current directory, so the tool is started
  // inside "here" and finds the archive one level up.
  r = arcv({"extract", "../out.exe"}, d / "here");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* dir : {"new/deeper", "here"}) {
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : files) {
      expected.push_back(name);
      EXPECT_EQ(read_file_bytes(d / dir + "/" + name), bytes) << dir << "/" << name;
    }
    // The directory must hold these names and nothing else, such as a leftover temporary file.
    EXPECT_EQ(dir_names(d / dir), expected) << dir;
  }
}

TEST(ArcvExtract, DamagedMemberIsReportedAndTheOthersAreWritten) {
  std::vector<uint8_t> raw = text_bytes(50, "damaged");
  std::vector<uint8_t> m = compressed_of(raw);
  // Damages the very end of the member, so the decoder has already produced most of the text when
  // the fault shows.
  m[m.size() - 1] ^= 0x40;
  InstallerLayout l;
  l.members = {{"a.txt", bytes_of("first"), {}, {}}, {"bad.txt", m, {}, {}},
               {"c.txt", compressed_of(raw), {}, {}}};
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "a.exe", build_installer(l)));
  ProcessResult r = arcv({"extract", "a.exe", "out"}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  // rfind with position 0 looks at the start of the string alone, so this tests for a prefix.
  EXPECT_EQ(r.err.rfind("arcv: a.exe: bad.txt: ", 0), 0u) << r.err;
  // bad.txt must not be there even in part, while c.txt, which comes after it, still has to be
  // written.
  EXPECT_EQ(dir_names(d / "out"), (std::vector<std::string>{"a.txt", "c.txt"}));
  EXPECT_EQ(read_file_bytes(d / "out/c.txt"), raw);
}

TEST(ArcvMember, CompressAndDecompressRoundTrip) {
  // Text and a long run that shrink, random bytes that do not, and a very short input. The
  // compress command makes a member of each, even where create would have stored the file as it
  // is.
  const std::vector<std::vector<uint8_t>> inputs = {
      text_bytes(500, "round"), random_bytes(20000, 9), std::vector<uint8_t>(100000, 'z'),
      bytes_of("exactly twenty bytes"), random_bytes(300, 4)};
  for (size_t i = 0; i < inputs.size(); ++i) {
    TempDir d;
    ASSERT_TRUE(write_file_bytes(d / "in", inputs[i]));
    size_t sizes[2] = {};
    int k = 0;
    for (const char* level : {"--fast", "--best"}) {
      // The second level writes over the in.cmp of the first, hence -f. The decompress call below
      // needs --force for the same reason.
      ProcessResult r = arcv({"compress", "-f", level, "in", "in.cmp"}, d.path);
      ASSERT_EQ(r.exit_code, 0) << i << level << r.err;
      std::vector<uint8_t> m = read_file_bytes(d / "in.cmp");
      sizes[k++] = m.size();
      // The codec reads the member back without the tool's help.
      ASSERT_EQ(member_expanded_size(std::span<const uint8_t>(m)), static_cast<int32_t>(inputs[i].size()));
      std::vector<uint8_t> out(inputs[i].size());
      EXPECT_EQ(decode_member(out, m), static_cast<int32_t>(inputs[i].size())) << i << level;
      EXPECT_EQ(out, inputs[i]) << i << level;
      r = arcv({"decompress", "--force", "in.cmp", "back"}, d.path);
      ASSERT_EQ(r.exit_code, 0) << i << level << r.err;
      EXPECT_EQ(read_file_bytes(d / "back"), inputs[i]) << i << level;
    }
    // Index 0 is the fast level and index 1 the best, in the order of the loop above.
    EXPECT_LE(sizes[1], sizes[0]) << i;
  }
}

TEST(ArcvMember, BadInputsAreRefused) {
  std::vector<uint8_t> good = compressed_of(text_bytes(40, "bad"));
  std::vector<uint8_t> flipped = good;
  // Changes two bits in the middle of the member. Which error this leads to depends on the stream,
  // so its case expects no more than the file name.
  flipped[good.size() / 2] ^= 0x21;
  // The header still declares the full length, so the missing last byte must be reported as a
  // truncated stream.
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<uint8_t> in;
    std::string message;
  };
  const std::vector<Case> cases = {
      {.what = "empty file", .args = {"compress", "in", "out"}, .in = {},
       .message = "arcv: in: 0 bytes are too few"},
      {.what = "three bytes", .args = {"compress", "--fast", "in", "out"}, .in = bytes_of("abc"),
       .message = "arcv: in: 3 bytes are too few"},
      {.what = "not a member", .args = {"decompress", "in", "out"}, .in = text_bytes(3, "plain"),
       .message = "arcv: in: not a compressed member"},
      {.what = "short", .args = {"decompress", "in", "out"}, .in = bytes_of("COMP"),
       .message = "arcv: in: too short"},
      {.what = "changed byte", .args = {"decompress", "in", "out"}, .in = flipped,
       .message = "arcv: in: "},
      {.what = "cut short", .args = {"decompress", "in", "out"}, .in = cut,
       .message = "arcv: in: truncated stream"},
  };
  for (const Case& c : cases) {
    TempDir d;
    ASSERT_TRUE(write_file_bytes(d / "in", c.in));
    ProcessResult r = arcv(c.args, d.path);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.what << ": " << r.err;
    // A refusal leaves no output behind, not even for the two damaged streams, where the fault may
    // show after decoding has begun.
    EXPECT_FALSE(file_exists(d / "out")) << c.what;
  }
  TempDir d;
  ProcessResult r = arcv({"compress", "missing", "out"}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "arcv: missing: No such file or directory\n");
}

TEST(ArcvUsage, WrongUsageIsExitTwoHelpAndVersionAreZero) {
  // No command, an unknown one, too few or too many arguments, an unknown option, an option
  // without its value, and options that belong to another command.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"unpack", "a"},
      {"create", "out.exe"},
      {"create", "--tiny", "out.exe", "a"},
      {"create", "out.exe", "a", "--stub"},
      {"list"},
      {"list", "a", "b"},
      {"test", "--fast", "a"},
      {"extract"},
      {"extract", "a", "b", "c"},
      {"compress", "--store", "a", "b"},
      {"compress", "a"},
      {"decompress", "a", "b", "c"},
      {"list", "--stub", "s", "a"},
  };
  // The directory stays empty and none of the named files exist. Exit code 2 and not 1 therefore
  // shows that the command line is judged before any file is opened.
  TempDir d;
  for (const auto& args : wrong) {
    ProcessResult r = arcv(args, d.path);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_NE(r.err.find("Try 'arcv --help'."), std::string::npos) << shown << r.err;
    EXPECT_EQ(r.out, "") << shown;
  }
  ProcessResult r = arcv({"--help"}, d.path);
  EXPECT_EQ(r.exit_code, 0);
  for (const char* cmd : {"create", "list", "test", "extract", "compress", "decompress"})
    EXPECT_NE(r.out.find(std::string("  ") + cmd + " "), std::string::npos) << cmd;
  // --help behind a command prints the same general text, although the command's own arguments are
  // missing.
  EXPECT_EQ(arcv({"create", "--help"}, d.path).out, r.out);
  r = arcv({"--version"}, d.path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("arcv ", 0), 0u);
}

TEST(ArcvCreate, ProgressBarOnlyOnATerminalForLargeInputs) {
  TempDir d;
  // Two files of 3 x 1048576 bytes make 6291456 bytes, shown as 6.3 MB because the tool counts in
  // powers of ten.
  ASSERT_TRUE(write_file_bytes(d / "big1.bin", random_bytes(3 << 20, 1)));
  ASSERT_TRUE(write_file_bytes(d / "big2.bin", random_bytes(3 << 20, 2)));
  ASSERT_TRUE(write_file_bytes(d / "small.txt", text_bytes(100, "small")));
  PtySession s;
  ASSERT_TRUE(s.start({build_path("arcv"), "create", "--store", "big.exe", "big1.bin", "big2.bin"},
                      d.path));
  EXPECT_EQ(s.wait_exit(60000), 0) << s.output;
  EXPECT_NE(s.output.find("of 6.3 MB ["), std::string::npos) << s.output;
  EXPECT_NE(s.output.find("MB/s"), std::string::npos) << s.output;
  EXPECT_NE(s.output.find("in all"), std::string::npos) << s.output;

  // A small input on a terminal, or a large one without: no bar. On a terminal the run ends
  // with its one-line summary, which -q leaves out too.
  PtySession small;
  ASSERT_TRUE(small.start({build_path("arcv"), "create", "small.exe", "small.txt"}, d.path));
  EXPECT_EQ(small.wait_exit(), 0);
  EXPECT_EQ(small.output.find(" ["), std::string::npos) << small.output;
  EXPECT_EQ(small.output.rfind("arcv: small.exe: 1 member, 5.5 KB packed into ", 0), 0u) << small.output;
  // The first newline is also the last character, so the output is exactly one line.
  EXPECT_EQ(small.output.find('\n'), small.output.size() - 1) << small.output;
  PtySession quiet;
  // small.exe exists from the run before, so -f is needed. Without it the refusal would be printed
  // and the output would not be empty.
  ASSERT_TRUE(quiet.start({build_path("arcv"), "create", "-q", "-f", "small.exe", "small.txt"}, d.path));
  EXPECT_EQ(quiet.wait_exit(), 0);
  EXPECT_EQ(quiet.output, "");
  PtySession unpack;
  ASSERT_TRUE(unpack.start({build_path("arcv"), "extract", "small.exe", "out"}, d.path));
  EXPECT_EQ(unpack.wait_exit(), 0);
  EXPECT_EQ(unpack.output.rfind("arcv: small.exe: 1 member, ", 0), 0u) << unpack.output;
  EXPECT_NE(unpack.output.find(" expanded to 5.5 KB in out"), std::string::npos) << unpack.output;
  // The same large input as in the first run, but through a plain process: neither the bar nor the
  // summary may reach the error output.
  ProcessResult r = arcv({"create", "--store", "big2.exe", "big1.bin", "big2.bin"}, d.path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
