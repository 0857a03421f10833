// Locating the archive behind the executable, its checks and messages, and the rebased directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "archive/archive.h"
#include "archive/member_name.h"
#include "install/stages.h"
#include "platform/fatal.h"
#include "support/child.h"
#include "support/installer_file.h"

namespace {

// Installer images are built from a small layout, kept whole or spoiled in one place, and handed
// to the loader. Runs that may end the process go through open_in, which forks a child and returns
// its exit code and output; archive_parse works on bytes in memory and is called directly. Both
// paths must agree on what is malformed. The full text is compared, so the file name here must
// match the one open_in passes.
const char* const INVALID = "Error: Invalid installation archive file 'orvne10d.exe'\n";

// Sizes 8, 15 and 0 give offsets 0, 8 and 23 and 23 data bytes in all. The second content needs
// its explicit length because of its NUL bytes, and the empty member sits exactly at the end of
// the data, the last offset that is still valid.
InstallerLayout three_members() {
  InstallerLayout l;
  l.pages = 2;
  l.last_page_bytes = 100;
  l.members = {{"readme.txt", bytes_of("Read me."), {}, {}},
               {"ARCVstor.dat", bytes_of(std::string("ARCV\x05\0\0\0 stored", 15)), {}, {}},
               {"empty", {}, {}, {}}};
  return l;
}

// Opens the file in dir as the installer does; the child reports the directory it read.
ChildResult open_in(const TempDir& dir, std::string* summary = nullptr) {
  ChildResult r = run_in_child([&] {
    // Changing directory inside the child leaves the test process where it was and lets messages
    // show the bare file name. Code 90 keeps a setup failure apart from the loader's code 1.
    if (chdir(dir.path.c_str()) != 0) _exit(90);
    InstallArchive a{};
    PlatFile* f = nullptr;
    LoadResult result = open_archive("orvne10d.exe", &a, &f);
    if (result != LOAD_OK) archive_failure_exit(result, "orvne10d.exe");
    // The file position is part of the summary because a successful open must leave the file at
    // the first data byte.
    std::string s = std::to_string(a.entry_count) + " " + std::to_string(a.data_length) + " at " +
                    std::to_string(file_tell(f));
    for (int i = 0; i < a.entry_count; ++i) {
      // Twelve characters and the terminator.
      char name[13];
      member_name(&a, i, name);
      s += std::string(" ") + name + ":" + std::to_string(a.entries[i].offset) + "+" +
           std::to_string(a.entries[i].size);
    }
    printf("%s", s.c_str());
  });
  if (summary) *summary = r.out;
  return r;
}

TEST(OpenArchive, ReadsAndRebasesTheDirectory) {
  TempDir d;
  InstallerLayout l = three_members();
  ASSERT_TRUE(write_file_bytes(d / "orvne10d.exe", build_installer(l)));
  std::string s;
  ChildResult r = open_in(d, &s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Three entries: directory of 60 bytes, data begins at start + 68.
  size_t start = 2 * 512 + 100;
  // 2 * 512 + 100 is 1124, so the data begins at 1192. Member offsets are relative to that point,
  // not to the file.
  EXPECT_EQ(s, "3 23 at " + std::to_string(start + 68) +
                   " readme.txt:0+8 ARCVstor.dat:8+15 empty:23+0");
}

TEST(OpenArchive, ArchiveStartIsPagesTimes512PlusLastPageBytes) {
  // The starts are 42,960, 1536 and 1023. The last-page bytes are added to the full page count,
  // unlike the usual MZ reading, where the last page is already counted; that reading would land
  // 512 bytes too early.
  struct Case {
    uint16_t pages, last;
  } cases[] = {{83, 464}, {3, 0}, {1, 511}};
  for (const Case& c : cases) {
    TempDir d;
    InstallerLayout l = three_members();
    l.pages = c.pages;
    l.last_page_bytes = c.last;
    std::vector<uint8_t> file = build_installer(l);
    // Confirms that the builder itself put the archive there, so a later failure points at the
    // loader.
    ASSERT_EQ(std::memcmp(file.data() + c.pages * 512 + c.last, "ARCV", 4), 0);
    ASSERT_TRUE(write_file_bytes(d / "orvne10d.exe", file));
    std::string s;
    ChildResult r = open_in(d, &s);
    EXPECT_EQ(r.exit_code, 0) << c.pages << "/" << c.last << r.err;
    EXPECT_EQ(s.substr(0, 5), "3 23 ") << c.pages;
  }
  // 83 pages and 464 bytes: the archive is at 42,960, so one placed at 42,448 is not found.
  TempDir d;
  InstallerLayout l = three_members();
  l.pages = 82;
  l.last_page_bytes = 464;  // its archive lies at 42,448
  std::vector<uint8_t> file = build_installer(l);
  // Byte 4 is the low byte of the little-endian page count; 82 and 83 both fit in it, so the high
  // byte stays as it is.
  file[4] = 83;  // the header now claims 83 pages
  ASSERT_TRUE(write_file_bytes(d / "orvne10d.exe", file));
  ChildResult r = open_in(d);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, INVALID);
}

TEST(OpenArchive, MissingFileIsReportedWithItsName) {
  TempDir d;
  ChildResult r = open_in(d);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Could not open installation archive file 'orvne10d.exe'\n");
}

// Every malformed file is refused with the same message and code 1, before member data is read.
TEST(OpenArchive, RejectsMalformedFiles) {
  struct Case {
    const char* what;
    std::function<void(InstallerLayout&)> distort;
  };
  // With the archive at 1124, the truncations leave 6 of 8 header bytes and 30 of 60 directory
  // bytes. Stored offsets count from the archive start, so 10 falls inside the header and
  // directory, which take 68 bytes. The huge size would wrap a 32-bit sum: 68 + 0xFFFFFFF0 gives
  // 52, which looks in range.
  const std::vector<Case> cases = {
      {"ZM signature", [](InstallerLayout& l) { l.signature = "ZM"; }},
      {"MX signature", [](InstallerLayout& l) { l.signature = "MX"; }},
      {"XZ signature", [](InstallerLayout& l) { l.signature = "XZ"; }},
      {"magic in lower case", [](InstallerLayout& l) { l.magic = "ARCv"; }},
      {"magic with a NUL", [](InstallerLayout& l) { l.magic = std::string("ARC\0", 4); }},
      {"entry count 0", [](InstallerLayout& l) { l.count_override = 0; }},
      {"negative entry count", [](InstallerLayout& l) { l.count_override = -1; }},
      {"directory larger than the file", [](InstallerLayout& l) { l.count_override = 1000; }},
      {"huge entry count", [](InstallerLayout& l) { l.count_override = INT32_MAX; }},
      {"short first read", [](InstallerLayout& l) { l.truncate_to = 4; }},
      {"archive start beyond the end", [](InstallerLayout& l) { l.pages = 40; l.truncate_to = 2000; }},
      {"short archive header", [](InstallerLayout& l) { l.truncate_to = 2 * 512 + 100 + 6; }},
      {"short directory", [](InstallerLayout& l) { l.truncate_to = 2 * 512 + 100 + 8 + 30; }},
      {"member past the data", [](InstallerLayout& l) { l.members[2].size_override = 1; }},
      {"member before the data", [](InstallerLayout& l) { l.members[0].offset_override = 10; }},
      {"negative offset", [](InstallerLayout& l) { l.members[1].offset_override = -5; }},
      {"huge size", [](InstallerLayout& l) { l.members[0].size_override = 0xFFFFFFF0u; }},
      {"name with a backslash", [](InstallerLayout& l) { l.members[0].name = "..\\evil.txt"; }},
      {"name with a slash", [](InstallerLayout& l) { l.members[0].name = "a/b"; }},
      {"name with a drive", [](InstallerLayout& l) { l.members[0].name = "C:autoexec"; }},
      {"empty name", [](InstallerLayout& l) { l.members[0].name = ""; }},
      {"dot-dot name", [](InstallerLayout& l) { l.members[0].name = ".."; }},
      {"dot name", [](InstallerLayout& l) { l.members[0].name = "."; }},
      {"control character", [](InstallerLayout& l) { l.members[0].name = "a\nb"; }},
  };
  for (const Case& c : cases) {
    TempDir d;
    // A fresh layout for each case keeps one distortion from hiding behind another.
    InstallerLayout l = three_members();
    c.distort(l);
    ASSERT_TRUE(write_file_bytes(d / "orvne10d.exe", build_installer(l)));
    ChildResult r = open_in(d);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, INVALID) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    // The loader reports the result and leaves nothing open; the same bytes in memory fail the
    // same checks.
    InstallArchive a{};
    // A non-null start value, never dereferenced, so that the null check below proves open_archive
    // cleared the pointer on failure.
    PlatFile* f = reinterpret_cast<PlatFile*>(&a);
    EXPECT_EQ(open_archive((d / "orvne10d.exe").c_str(), &a, &f), LOAD_INVALID) << c.what;
    EXPECT_EQ(f, nullptr) << c.what;
    EXPECT_EQ(a.entries, nullptr) << c.what;
    std::vector<uint8_t> bytes = read_file_bytes(d / "orvne10d.exe");
    ArchiveView v;
    // Only failure is asserted, since the result code differs from case to case;
    // ReportsWhatIsWrong pins down particular codes.
    EXPECT_NE(archive_parse(bytes.data(), bytes.size(), &v), ARCHIVE_OK) << c.what;
  }
}

TEST(OpenArchive, NamesOfTwelveCharactersAreReadWhole) {
  TempDir d;
  InstallerLayout l = three_members();
  // Eight characters, a dot and three more fill the 12 places of the name buffer, leaving just the
  // terminator.
  l.members[0].name = "abcdefgh.txt";
  l.members[1].name = "..hidden";  // starts with dots but is a plain name
  ASSERT_TRUE(write_file_bytes(d / "orvne10d.exe", build_installer(l)));
  std::string s;
  ChildResult r = open_in(d, &s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(s.find(" abcdefgh.txt:0+8 ..hidden:8+15"), std::string::npos) << s;
}

TEST(OpenArchive, TenEntriesPutTheDataAt208) {
  InstallerLayout l;
  for (int i = 0; i < 10; ++i) l.members.push_back({"m" + std::to_string(i), bytes_of("x"), {}, {}});
  std::vector<uint8_t> file = build_installer(l);
  ArchiveView v;
  ASSERT_EQ(archive_parse(file.data(), file.size(), &v), ARCHIVE_OK);
  // 8 header bytes and 10 entries of 20 bytes make 208; the default layout starts its archive at
  // 512.
  EXPECT_EQ(v.data - file.data(), 512 + 208);
  EXPECT_EQ(v.data_length, 10);
  EXPECT_EQ(v.raw_entries[0].offset, 208);
  // The view keeps raw offsets as stored and archive_view_offset takes off the 208: the last
  // member, stored as 217, comes out as 9.
  EXPECT_EQ(archive_view_offset(&v, 0), 0);
  EXPECT_EQ(archive_view_offset(&v, 9), 9);
}

TEST(ArchiveParse, ReportsWhatIsWrong) {
  InstallerLayout good = three_members();
  std::vector<uint8_t> file = build_installer(good);
  ArchiveView v;
  // Three bytes would hold the signature, yet the length is judged first.
  EXPECT_EQ(archive_parse(file.data(), 3, &v), ARCHIVE_SHORT_FILE);
  InstallerLayout l = good;
  l.signature = "ZM";
  file = build_installer(l);
  EXPECT_EQ(archive_parse(file.data(), file.size(), &v), ARCHIVE_NOT_MZ);
  // Starting again from the good layout removes the previous distortion, which could otherwise be
  // the one reported.
  l = good;
  l.magic = "ARCX";
  file = build_installer(l);
  EXPECT_EQ(archive_parse(file.data(), file.size(), &v), ARCHIVE_BAD_MAGIC);
  l = good;
  l.members[2].name = "x/y";
  file = build_installer(l);
  EXPECT_EQ(archive_parse(file.data(), file.size(), &v), ARCHIVE_BAD_NAME);
  // bad_entry counts from 0, so this is the third member.
  EXPECT_EQ(v.bad_entry, 2);
  l = good;
  // The member starts at 8, and 8 + 100 runs past the 23 data bytes.
  l.members[1].size_override = 100;
  file = build_installer(l);
  EXPECT_EQ(archive_parse(file.data(), file.size(), &v), ARCHIVE_BAD_ENTRY);
  EXPECT_EQ(v.bad_entry, 1);
}

TEST(ArchiveRelease, FreesAllBlocksAndIsRepeatable) {
  InstallArchive a{};
  // Two entries of 20 bytes. Ownership passes to the archive, so the test does not free the blocks
  // itself.
  a.entries = static_cast<ArchiveEntry*>(alloc_or_die(2, 20));
  a.data = static_cast<uint8_t*>(alloc_or_die(10, 1));
  archive_release(&a);
  EXPECT_EQ(a.entries, nullptr);
  EXPECT_EQ(a.data, nullptr);
  // This pointer was null from the start, so releasing a partly filled archive is covered too.
  EXPECT_EQ(a.decode_buffer, nullptr);
  // The second call relies on the pointers having been cleared; stale ones would be freed twice.
  archive_release(&a);
}

}  // namespace
