// Product descriptions: Orvane's two editions as descriptions give exactly the built-in product;
// arcv refuses every kind of mistake with the file, line and field; the description sits in
// front of the archive where every reader of the archive reads past it; the installer refuses
// a damaged one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "entry/product_testing.h"
#include "install/install.h"
#include "support/installer_file.h"
#include "support/process.h"

namespace {

// Runs the built arcv with the given arguments and with cwd as its working directory, so a test
// can pass bare names such as desc.ini or x.exe that resolve inside its own TempDir.
ProcessResult arcv(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {build_path("arcv")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, cwd);
}

std::string source_path(const std::string& rel) { return std::string(ORV_SOURCE_DIR) + "/" + rel; }

// The description body a file carries, found through the locator in front of its archive.
std::vector<uint8_t> carried_body(const std::vector<uint8_t>& file) {
  // mz_archive_start gets a bare pointer and no length, so a file shorter than the MZ header has
  // to be turned away first.
  if (file.size() < MZ_HEADER_BYTES) return {};
  int64_t start = mz_archive_start(file.data());
  if (start < 18 || start > static_cast<int64_t>(file.size())) return {};
  // The locator is the last DESCRIPTION_LOCATOR_BYTES bytes before the archive, so it is found by
  // counting back from the archive start; the range check above keeps that start within the file.
  const uint8_t* loc = file.data() + start - DESCRIPTION_LOCATOR_BYTES;
  // Without the magic there is no description, and the empty result is what tells a plain archive
  // from one that carries a product.
  if (std::memcmp(loc + DESCRIPTION_MAGIC_FIELD, DESCRIPTION_MAGIC, 4) != 0) return {};
  uint32_t at = le32_get(loc + DESCRIPTION_OFFSET_FIELD), len = le32_get(loc + DESCRIPTION_LENGTH_FIELD);
  // The offset counts from the start of the file, not from the locator.
  return {file.begin() + at, file.begin() + at + len};
}

struct Packed {
  ProcessResult run;
  std::vector<uint8_t> file;
};

// Builds out.exe in d with a three-byte readme.txt as its single member. The description path goes
// to arcv as given and arcv runs inside d, so a relative path works and also comes back unchanged
// in the error messages. Options in extra go in front of the output name.
Packed pack(TempDir& d, const std::string& description, const std::vector<std::string>& extra = {}) {
  write_file_bytes(d / "readme.txt", {'h', 'i', '\n'});
  std::vector<std::string> args = {"create", "-f", "--product", description};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(d / "out.exe");
  args.push_back(d / "readme.txt");
  Packed p;
  p.run = arcv(args, d.path);
  if (p.run.exit_code == 0) p.file = read_file_bytes(d / "out.exe");
  return p;
}

// Compares the texts by content, not by pointer, and goes on after a difference so that one run
// shows all fields that disagree. archive_file is not among them; the caller checks that name in
// the body itself.
void expect_same_product(const ProductInfo& a, const ProductInfo& b) {
  EXPECT_STREQ(a.title, b.title);
  EXPECT_STREQ(a.default_dir, b.default_dir);
  EXPECT_STREQ(a.name, b.name);
  EXPECT_STREQ(a.command, b.command);
  EXPECT_EQ(a.purchased, b.purchased);
  EXPECT_STREQ(a.footer_notice, b.footer_notice);
  EXPECT_STREQ(a.agreement, b.agreement);
  EXPECT_STREQ(a.start_menu_skip, b.start_menu_skip);
}

TEST(ProductDescription, OrvaneEditionsInTheTreeAreTheBuiltInProduct) {
  struct Case {
    const char* file;
    bool sold;
  } cases[] = {{"products/orvane/demo.ini", false}, {"products/orvane/sold.ini", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir d;
    Packed p = pack(d, source_path(c.file));
    ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
    std::vector<uint8_t> body = carried_body(p.file);
    ASSERT_FALSE(body.empty());
    ProductInfo got{};
    const char* why = "";
    ASSERT_TRUE(product_decode_description(body.data(), body.size(), &got, &why)) << why;
    char title[64];
    // The body begins with one version byte, then the title and its NUL, then the file name. The
    // check that follows therefore skips 1 + strlen(title) + 1 bytes to reach the name.
    expect_same_product(got, c.sold ? product_sold_edition(title) : product_demo_edition(title));
    // The second text is the installer file's name.
    EXPECT_STREQ(reinterpret_cast<const char*>(body.data()) + 1 + std::strlen(got.title) + 1, "orvne10d.exe");
  }
}

// A description written from scratch, for the layout and mistake tests.
const char* const STARFALL =
    "# A product of our own\n"
    "[product]\n"
    "title = Starfall Deluxe 2.0\n"       // line 3
    "edition = demo\n"                     // 4
    "file = starfal.exe\n"                 // 5
    "directory = C:\\Apps\\Starfall\n"     // 6
    "name = Starfall\n"                    // 7
    "command = STARFALL\n"                 // 8
    "notice = Starfall (c) 2026 Northwind Games. Caf\xC3\xA9 edition.\n"  // 9
    "[start menu]\n"                       // 10
    "skip = notes.txt\n"                   // 11
    "[page]\n"                             // 12
    "line = Starfall licence, page one.\n" // 13
    "line =\n"                             // 14
    "line = \"  indented \xE2\x94\x80\xE2\x94\x80 text\"\n"  // 15
    "[page]\n"                             // 16
    "file = last.txt\n";                   // 17

// Returns STARFALL with line n, counted from 1, replaced. An empty replacement removes the line
// with its newline, so later lines move up by one; a replacement holding a newline puts in two
// lines and moves them down. Text is copied out at each newline, so this relies on STARFALL ending
// in one.
std::string with_line(int n, const std::string& replacement) {
  std::string out, line;
  int at = 0;
  for (const char* p = STARFALL; *p; ++p) {
    line += *p;
    if (*p == '\n') {
      ++at;
      out += at == n ? replacement + (replacement.empty() ? "" : "\n") : line;
      line.clear();
    }
  }
  return out;
}

void write_text(const std::string& path, const std::string& text) {
  write_file_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(ProductDescription, FromScratchSitsInFrontOfTheArchiveWhereEveryReaderReadsPastIt) {
  TempDir d;
  write_text(d / "desc.ini", STARFALL);
  // The CRLF ends and the blank last line are there to be normalised: the agreement expected below
  // ends in a single "Accept or leave.\n".
  write_text(d / "last.txt", "Accept or leave.\r\n\r\n");
  Packed p = pack(d, d / "desc.ini");
  ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
  EXPECT_NE(p.run.err.find("out.exe: note: the installer opens its file as 'starfal.exe'; ship it under that name"),
            std::string::npos)
      << p.run.err;

  // The archive as every reader finds it: at the page boundary the header declares.
  ArchiveView v;
  ASSERT_EQ(archive_parse(p.file.data(), p.file.size(), &v), ARCHIVE_OK);
  // A last-page field of 0 means in an MZ header that the last 512-byte page is full. Together
  // with the multiple of 512 this shows that the description was padded into the image and that
  // the archive follows with no gap.
  EXPECT_EQ(v.archive_start % 512, 0);
  EXPECT_EQ(le16_get(p.file.data() + MZ_LAST_PAGE_FIELD), 0);
  ASSERT_EQ(v.entry_count, 1);
  // The member's bytes stand here as they were written, since so small a member is stored and not
  // compressed.
  EXPECT_EQ(std::vector<uint8_t>(v.data, v.data + 3), (std::vector<uint8_t>{'h', 'i', '\n'}));

  std::vector<uint8_t> body = carried_body(p.file);
  ProductInfo got{};
  ASSERT_TRUE(product_decode_description(body.data(), body.size(), &got, nullptr));
  EXPECT_STREQ(got.title, "Starfall Deluxe 2.0");
  EXPECT_STREQ(got.default_dir, "C:\\Apps\\Starfall");
  EXPECT_STREQ(got.name, "Starfall");
  EXPECT_STREQ(got.command, "STARFALL");
  EXPECT_EQ(got.purchased, 0);
  // UTF-8 in, code page 437 out: e acute is 0x82, the light horizontal line 0xC4.
  EXPECT_STREQ(got.footer_notice, "Starfall (c) 2026 Northwind Games. Caf\x82 edition.");
  // Lines end in \n and pages are parted by \f. The bare "line =" gives the empty line, and the
  // quotes keep the two leading blanks that would otherwise be trimmed.
  EXPECT_STREQ(got.agreement, "Starfall licence, page one.\n\n  indented \xC4\xC4 text\n\fAccept or leave.\n");
  EXPECT_STREQ(got.start_menu_skip, "notes.txt\n");

  // The DOS installer in front opens the product's file by the name arcv wrote into its slot.
  std::string slot(DESCRIPTION_SLOT_MARK, sizeof DESCRIPTION_SLOT_MARK);
  // This front part holds the installer program as well as the description. It is a std::string
  // with an explicit length because both it and the mark may contain NUL bytes.
  std::string front(p.file.begin(), p.file.begin() + v.archive_start);
  size_t at = front.find(slot);
  // The slot belongs to the DOS installer, so it is checked just where that program has been
  // built; elsewhere the search result is left unused.
  if (std::filesystem::exists(build_path("dos/orvne10d.exe"))) {
    ASSERT_NE(at, std::string::npos);
    EXPECT_STREQ(front.c_str() + at + slot.size(), "starfal.exe");
    // The mark must occur once, or the name could have been written into the wrong place.
    EXPECT_EQ(front.find(slot, at + 1), std::string::npos);
  }

  // list names the product before the members.
  ProcessResult l = arcv({"list", d / "out.exe"}, d.path);
  ASSERT_EQ(l.exit_code, 0) << l.err;
  // rfind with position 0 tests for a prefix without searching the rest of the output. The notice,
  // held as code page 437 in the body, has to come back as UTF-8 here.
  EXPECT_EQ(l.out.rfind("Product:    Starfall Deluxe 2.0 (demo edition)\n"
                        "File:       starfal.exe\n"
                        "Directory:  C:\\Apps\\Starfall\n"
                        "Start menu: Programs\\Starfall (without notes.txt)\n"
                        "Command:    STARFALL\n"
                        "Notice:     Starfall (c) 2026 Northwind Games. Caf\xC3\xA9 edition.\n"
                        "Agreement:  2 pages\n\nName",
                        0),
            0u)
      << l.out;
  // A file without a description lists its members only, as before.
  ProcessResult plain = arcv({"create", "-f", d / "plain.exe", d / "readme.txt"}, d.path);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(arcv({"list", d / "plain.exe"}, d.path).out.rfind("Name", 0), 0u);
  EXPECT_TRUE(carried_body(read_file_bytes(d / "plain.exe")).empty());
}

// Covers a byte order mark, CRLF ends, and section names, keys and edition values in mixed case. A
// semicolon after a blank starts a comment, but inside quotes or directly after a character, as in
// x;y, it belongs to the value; so does the # in "Game #2".
TEST(ProductDescription, CommentsQuotesAndCaseAsDocumented) {
  TempDir d;
  write_text(d / "desc.ini",
             "\xEF\xBB\xBF; a comment\r\n"
             "[Product]\r\n"
             "  Title = Game #2 ; the second\r\n"
             "EDITION = Sold\r\n"
             "file = game2.exe\r\n"
             "directory = C:\\G2\r\n"
             "name = Game2\r\n"
             "command = G2\r\n"
             "notice = \"  A; B  \" ; quoted\r\n"
             "[page]\r\n"
             "line = x;y\r\n");
  Packed p = pack(d, d / "desc.ini");
  ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
  std::vector<uint8_t> body = carried_body(p.file);
  ProductInfo got{};
  ASSERT_TRUE(product_decode_description(body.data(), body.size(), &got, nullptr));
  EXPECT_STREQ(got.title, "Game #2");
  EXPECT_EQ(got.purchased, 1);
  EXPECT_STREQ(got.footer_notice, "  A; B  ");
  EXPECT_STREQ(got.agreement, "x;y\n");
  // There is no [start menu] section at all, which gives an empty list and not an error.
  EXPECT_STREQ(got.start_menu_skip, "");
}

TEST(ProductDescription, EveryKindOfMistakeIsNamedWithItsLineAndField) {
  // 72 characters, one more than an agreement line takes.
  const std::string long71(72, 'x');
  struct Case {
    int line;  // the line of STARFALL replaced (0: appended at the end)
    std::string text;
    std::string message;
  } cases[] = {
      {3, "title = " + std::string(41, 'T'), "desc.ini:3: title: 41 characters; the welcome and completion boxes show 1 to 40"},
      {3, "title =", "desc.ini:3: title: 0 characters"},
      {3, "", "desc.ini: title: missing in [product]"},
      {5, "file = starfalls.ex", "desc.ini:5: file: 'starfalls.ex' cannot be created on DOS"},
      {5, "file = con.exe", "desc.ini:5: file: 'con.exe' is a device on DOS and Windows"},
      {5, "file = a/b.exe", "desc.ini:5: file: 'a/b.exe' is not a plain name"},
      {6, "directory = C:\\" + std::string(49, 'd'), "desc.ini:6: directory: 52 characters; the directory field shows 1 to 51"},
      {7, "name = Star Fall", "desc.ini:7: name: 'Star Fall' cannot be created on DOS"},
      {8, "command = STARFALLSTART", "desc.ini:8: command: 13 characters; the completion box shows 1 to 12"},
      {9, "notice = " + std::string(81, 'n'), "desc.ini:9: notice: 81 characters; the bottom row shows at most 80"},
      {4, "edition = full", "desc.ini:4: edition: 'full': demo or sold"},
      {4, "edition = demo\nedition = sold", "desc.ini:5: edition: given twice (first on line 4)"},
      {4, "colour = blue", "desc.ini:4: colour: unknown key in [product]"},
      {10, "[extras]", "desc.ini:10: section: unknown section [extras]"},
      {10, "[start menu", "desc.ini:10: section: '[start menu' lacks its closing ']'"},
      {11, "skip = a very long name.txt", "desc.ini:11: skip: 20 characters; a member name takes 1 to 12"},
      {13, "line = " + long71, "desc.ini:13: page 1: 72 characters; an agreement line takes at most 71"},
      {13, "line = Caf\xE2\x82\xAC", "desc.ini:13: line: the character U+20AC '\xE2\x82\xAC' has no code page 437 form"},
      {13, "line = tab\there", "desc.ini:13: line: the character U+0009 (a control character) has no code page 437 form"},
      {13, "line = bad \xFF byte", "desc.ini:13: line: not UTF-8 (byte 5)"},
      {13, "just words", "desc.ini:13: line: neither a [section] nor key = value"},
      {13, "file = last.txt", "desc.ini:14: line: a page is either a file or lines, not both"},
      {17, "file = missing.txt", "desc.ini:17: page file: "},
      {0, "line = more", "desc.ini:18: line: a page is either a file or lines, not both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir d;
    std::string text = c.line ? with_line(c.line, c.text) : std::string(STARFALL) + c.text + "\n";
    write_text(d / "desc.ini", text);
    write_text(d / "last.txt", "Accept or leave.\n");
    // A relative path, because the expected messages begin with desc.ini and not with the
    // temporary directory.
    Packed p = pack(d, "desc.ini");
    EXPECT_EQ(p.run.exit_code, 1);
    EXPECT_NE(p.run.err.find("arcv: " + c.message), std::string::npos) << p.run.err;
    // A refused description must not leave an output file behind.
    EXPECT_FALSE(file_exists(d / "out.exe"));
  }
}

TEST(ProductDescription, PageLimitsFollowTheBoxes) {
  // The first of two pages holds 13 lines of its own, the last page 14; a page file's line
  // is named in the page file, and a page without lines or a tenth page is refused.
  auto page_file = [](int lines, const std::string& last) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "line " + std::to_string(i + 1) + "\n";
    return s + last;
  };
  // An empty message means that packing must succeed, so the first case sits exactly on both
  // limits and the next two go one line over, first on page 1 and then on page 2.
  struct Case {
    int first_lines, last_lines;
    std::string extra_last, message;
  } cases[] = {
      {.first_lines = 13, .last_lines = 14, .extra_last = "", .message = ""},
      {.first_lines = 14, .last_lines = 14, .extra_last = "",
       .message = "desc.ini:12: page 1: 14 lines; the first page holds at most 13 between the bars"},
      {.first_lines = 13, .last_lines = 15, .extra_last = "",
       .message = "desc.ini:14: page 2: 15 lines; the last page holds at most 14 between the bars"},
      {.first_lines = 13, .last_lines = 3, .extra_last = "\xC3\xA9\xE2\x82\xAC\n",
       .message = "last.txt:4: agreement line: the character U+20AC"},
      {.first_lines = 0, .last_lines = 3, .extra_last = "",
       .message = "desc.ini:12: page 1: has no lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir d;
    std::string text = with_line(13, "file = first.txt");
    text = text.substr(0, text.find("line =\n")) + "[page]\nfile = last.txt\n";
    write_text(d / "desc.ini", text);
    write_text(d / "first.txt", page_file(c.first_lines, ""));
    write_text(d / "last.txt", page_file(c.last_lines, c.extra_last));
    Packed p = pack(d, "desc.ini");
    if (c.message.empty()) {
      EXPECT_EQ(p.run.exit_code, 0) << p.run.err;
    } else {
      EXPECT_EQ(p.run.exit_code, 1);
      EXPECT_NE(p.run.err.find(c.message), std::string::npos) << p.run.err;
    }
  }
  TempDir d;
  std::string text = STARFALL;
  for (int i = 0; i < 9; ++i) text += "[page]\nline = more\n";
  // Takes out the "file = last.txt" line, 16 characters with its newline, along with the [page]
  // above it, as last.txt does not exist in this directory. One page of STARFALL remains, and the
  // nine added make ten, one over the limit.
  write_text(d / "desc.ini", text.substr(0, text.find("[page]\nfile")) + text.substr(text.find("file = last.txt\n") + 16));
  Packed p = pack(d, "desc.ini");
  EXPECT_EQ(p.run.exit_code, 1);
  EXPECT_NE(p.run.err.find("page: more than 9 agreement pages"), std::string::npos) << p.run.err;
}

// Replaces the first from in the bytes with to (a failure when from is not there).
void replace(std::vector<uint8_t>& b, const std::string& from, const std::string& to) {
  std::string s(b.begin(), b.end());
  size_t at = s.find(from);
  if (at == std::string::npos) {
    // A text that is not found is reported here, so a case cannot quietly run on an undamaged
    // body.
    ADD_FAILURE() << "no '" << from << "' to replace";
    return;
  }
  s.replace(at, from.size(), to);
  b.assign(s.begin(), s.end());
}

TEST(ProductDescription, InstallerRefusesADamagedDescription) {
  // Each damage is one the format check sees, never one that reaches a screen.
  TempDir d;
  write_text(d / "desc.ini", STARFALL);
  write_text(d / "last.txt", "Accept or leave.\n");
  Packed p = pack(d, "desc.ini");
  ASSERT_EQ(p.run.exit_code, 0) << p.run.err;
  std::vector<uint8_t> body = carried_body(p.file);
  ProductInfo got{};
  // The untouched body must decode first; only then does a refusal below show that the damage
  // caused it.
  ASSERT_TRUE(product_decode_description(body.data(), body.size(), &got, nullptr));
  // Each apply edits its own copy of the good body. Byte 0 is the version and byte 1 the first
  // character of the title. The long title comes from adding 22 letters to the 19 of "Starfall
  // Deluxe 2.0".
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
  } damages[] = {
      {"another version", [](std::vector<uint8_t>& b) { b[0] = 2; }},
      {"cut short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
      {"a byte behind the last text", [](std::vector<uint8_t>& b) { b.push_back(0); }},
      {"a control character in the title", [](std::vector<uint8_t>& b) { b[1] = '\x1B'; }},
      {"a title of 41 characters",
       [](std::vector<uint8_t>& b) { b.insert(b.begin() + 1, 41 - std::strlen("Starfall Deluxe 2.0"), 'T'); }},
      {"an edition of 2", [](std::vector<uint8_t>& b) {
         std::string s(b.begin(), b.end());
         // The edition is the one-character text "0" between two NULs, and + 1 steps over the
         // first NUL to the digit. The literal is split in two because "\00" would be read as a
         // single octal escape.
         b[s.find(std::string("\0" "0\0", 3)) + 1] = '2';
       }},
      {"an agreement line of 72 characters", [](std::vector<uint8_t>& b) {
         std::string s(b.begin(), b.end());
         size_t at = s.find("page one.");
         // "Starfall licence, page one." has 27 characters, so 45 more in the middle of it make a
         // line of 72.
         b.insert(b.begin() + static_cast<long>(at), 72 - std::strlen("Starfall licence, page one."), 'x');
       }},
      {"an empty page", [](std::vector<uint8_t>& b) {
         std::string s(b.begin(), b.end());
         // Doubling the form feed leaves a page with nothing between its two separators.
         b.insert(b.begin() + static_cast<long>(s.find('\f')), '\f');
       }},
      // The names the installer deletes, enters or names files by stay plain names.
      {"a Start-menu name leading out of the folder", [](std::vector<uint8_t>& b) { replace(b, "notes.txt", "..\\ab.bat"); }},
      {"a Start-menu name that is a device", [](std::vector<uint8_t>& b) { replace(b, "notes.txt", "NUL.txt"); }},
      {"a Start-menu folder of ..", [](std::vector<uint8_t>& b) {
         // The NULs on both sides limit the match to the whole text "Starfall", the name field,
         // and pass over the title and the directory, which also contain that word. The explicit
         // lengths are needed because a plain literal would end at its first NUL.
         replace(b, std::string("\0Starfall\0", 10), std::string("\0..\0", 4));
       }},
      {"a Start-menu folder that is a device", [](std::vector<uint8_t>& b) {
         replace(b, std::string("\0Starfall\0", 10), std::string("\0CON\0", 5));
       }},
  };
  for (const Damage& dmg : damages) {
    SCOPED_TRACE(dmg.what);
    std::vector<uint8_t> b = body;
    dmg.apply(b);
    ProductInfo q{};
    EXPECT_FALSE(product_decode_description(b.data(), b.size(), &q, nullptr));
  }
  // arcv test and list refuse the file whose description is damaged.
  std::vector<uint8_t> f = p.file;
  int64_t start = mz_archive_start(f.data());
  // Follows the locator to the first byte of the body, its version, and changes that byte inside
  // an otherwise intact file.
  f[le32_get(f.data() + start - DESCRIPTION_LOCATOR_BYTES + DESCRIPTION_OFFSET_FIELD)] = 9;
  write_file_bytes(d / "bad.exe", f);
  for (const char* cmd : {"test", "list"}) {
    ProcessResult r = arcv({cmd, "bad.exe"}, d.path);
    EXPECT_EQ(r.exit_code, 1) << cmd;
    EXPECT_NE(r.err.find("bad.exe: its product description is damaged: an unknown version"), std::string::npos)
        << r.err;
  }
  // Whatever the damage, taking a body apart stays inside it (run under the sanitizers too).
  uint32_t seed = 1;
  // The fixed seed and the wrapping 32-bit arithmetic give the same 3000 bodies on each run, so a
  // failure can be repeated.
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> b = body;
    // Changes 1 to 4 bytes depending on the round; the position comes from the upper 24 bits of
    // the seed and the new value from its top 8.
    for (int k = 0; k < 1 + round % 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      size_t at = (seed >> 8) % b.size();
      b[at] = static_cast<uint8_t>(seed >> 24);
    }
    // Every seventh round, starting with round 0, also cuts the body to a length from 0 to one
    // below its size.
    if (round % 7 == 0) b.resize((seed >> 4) % b.size());
    ProductInfo q{};
    // Some changes leave a valid description, for example another letter in a text. Such a body
    // may decode, but the title limit of 40 must still hold.
    if (product_decode_description(b.data(), b.size(), &q, nullptr)) {
      EXPECT_LE(std::strlen(q.title), 40u);
    }
  }
}

TEST(ArcvFinish, VersionVerboseAndQuiet) {
  TempDir d;
  // 3000 equal bytes compress well and are reported as 3.0 KB, which shows a KB of 1000 bytes;
  // with 1024 it would read 2.9. The one-byte b.txt covers the stored case.
  write_file_bytes(d / "a.txt", std::vector<uint8_t>(3000, 'a'));
  write_file_bytes(d / "b.txt", {'b'});
  ProcessResult v = arcv({"-V"}, d.path);
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, arcv({"--version"}, d.path).out);
  EXPECT_EQ(v.out.rfind("arcv ", 0), 0u);
  // Off a terminal: silent, unless -v, which adds a line per member and the summary.
  ProcessResult plain = arcv({"create", "x.exe", "a.txt", "b.txt"}, d.path);
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.err, "");
  ProcessResult loud = arcv({"create", "-v", "-f", "x.exe", "a.txt", "b.txt"}, d.path);
  EXPECT_EQ(loud.exit_code, 0);
  EXPECT_NE(loud.err.find("arcv: a.txt: 3.0 KB, compressed to "), std::string::npos) << loud.err;
  EXPECT_NE(loud.err.find("arcv: b.txt: 1 byte, stored\n"), std::string::npos) << loud.err;
  EXPECT_NE(loud.err.find("arcv: x.exe: 2 members, 3.0 KB packed into "), std::string::npos) << loud.err;
  ProcessResult out = arcv({"extract", "--verbose", "x.exe", "out"}, d.path);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_NE(out.err.find("arcv: x.exe: 2 members, "), std::string::npos) << out.err;
  EXPECT_NE(out.err.find(" expanded to 3.0 KB in out\n"), std::string::npos) << out.err;
  // -q: not even the note that a FIFO in an input directory is left out.
  std::filesystem::create_directories(d / "in");
  // The FIFO gives arcv something to leave out: the first run must mention it, and the second,
  // with -q, must succeed without a word.
  ASSERT_EQ(mkfifo((d / "in/pipe").c_str(), 0600), 0);
  write_file_bytes(d / "in/c.txt", {'c'});
  EXPECT_NE(arcv({"create", "y.exe", "in"}, d.path).err.find("not a regular file, left out"), std::string::npos);
  ProcessResult quiet = arcv({"create", "-q", "-f", "y.exe", "in"}, d.path);
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
  // A usage error is exit code 2.
  EXPECT_EQ(arcv({"create", "--product"}, d.path).exit_code, 2);
  EXPECT_EQ(arcv({"list", "--product", "p.ini", "x.exe"}, d.path).exit_code, 2);
}

TEST(ProductDescription, ProgramSlotMarkIsTheFormatsOwn) {
  // arcv finds the slot by searching for the format's mark, so the mark compiled into the program
  // has to match it byte for byte.
  EXPECT_EQ(std::memcmp(product_file_slot.mark, DESCRIPTION_SLOT_MARK, sizeof DESCRIPTION_SLOT_MARK), 0);
  char name[17];
  // No arcv has written into this test program's slot, so the name read from it must still be the
  // demo edition's own.
  product_image_file(name);
  char title[64];
  EXPECT_STREQ(name, product_demo_edition(title).archive_file);
}

}  // namespace
