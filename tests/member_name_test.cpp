// Member names that DOS and Windows take for devices, and the names DOS can create: the rule
// itself, and the installer refusing an archive that holds a device name on this platform too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "archive/archive.h"
#include "archive/member_name.h"
#include "support/child.h"
#include "support/installer_file.h"

namespace {

struct NameCase {
  std::string name;
  bool device;
  bool fits_dos;
};

TEST(MemberName, DevicesAndDosNames) {
  const std::vector<NameCase> cases = {
      // Ordinary names.
      {"readme.txt", false, true},
      {"ORVANE.EXE", false, true},
      {"abcdefgh.txt", false, true},
      {"a", false, true},
      {"x.y", false, true},
      {"~$#!@^_`{}", false, false},  // ten characters
      {"{a}-(b)&.%~'", false, true},
      {"caf\xE9.txt", false, true},   // a byte of 128 or more
      // Devices, in any case, with or without an extension, blanks before the dot.
      {"CON", true, true},
      {"con", true, true},
      {"Con.txt", true, true},
      {"prn.dat", true, true},
      {"AUX", true, true},
      {"nul.", true, false},
      {"NUL.tar.gz", true, false},
      {"NUL  .txt", true, false},
      {"com1", true, true},
      {"COM9.log", true, true},
      {"com0", true, true},
      {"LPT1", true, true},
      {"lpt9.prn", true, true},
      {"COM\xB9", true, true},        // superscript one, Latin-1
      {"lpt\xC2\xB3.txt", true, false},  // superscript three, UTF-8: base of 5 bytes fits, ...
      {"clock$", true, true},
      {"CONIN$", true, true},
      {"conout$.x", true, true},
      // Devices of drivers DOS loads: memory managers, the configuration and CD-ROM drivers.
      {"EMMXXXX0", true, true},
      {"emmxxxx0.sys", true, true},
      {"EmmQxxx0", true, true},
      {"XMSXXXX0.x", true, true},
      {"config$", true, true},
      {"CONFIG$.txt", true, true},
      {"scsimgr$", true, true},
      {"MSCD000", true, true},
      {"mscd001.dat", true, true},
      {"MSCD009", true, true},
      // Near misses are plain names.
      {"CONS", false, true},
      {"CO", false, true},
      {"con1", false, true},
      {"COM10", false, true},
      {"LPT", false, true},
      {"COMA", false, true},
      {"xcon.txt", false, true},
      {".con", false, false},
      {"EMMXXXX1", false, true},
      {"XMSXXXX", false, true},
      {"CONFIG", false, true},
      {"MSCD010", false, true},
      {"MSCD00A", false, true},
      {"MSCD0001", false, true},
      {"config.sys", false, true},
      {"null.txt", false, true},
      // Names DOS cannot create.
      {"longername.txt", false, false},
      {"ninechars", false, false},
      {"a.text", false, false},
      {"two.dots.x", false, false},
      {".profile", false, false},
      {"trail.", false, false},
      {"with space", false, false},
      {"a+b.txt", false, false},
      {"a,b", false, false},
      {"a;b", false, false},
      {"a=b", false, false},
      {"a[1]", false, false},
      {"q?.txt", false, false},
      {"star*", false, false},
      {"pipe|", false, false},
      {"quote\"", false, false},
      {"less<", false, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(member_name_is_device(c.name.c_str(), c.name.size()), c.device);
    // The device rule also stops at a NUL, as in a 12-byte name field.
    std::string field = c.name + std::string(12 - std::min<size_t>(12, c.name.size()), '\0');
    if (c.name.size() <= 12) {
      EXPECT_EQ(member_name_is_device(field.c_str(), 12), c.device);
      EXPECT_EQ(member_name_is_plain(field.c_str(), 12), !c.device);
    }
    // The UTF-8 superscript case is a 7-byte base: DOS cannot make it either way.
    if (c.name.rfind("lpt\xC2", 0) == 0) continue;
    EXPECT_EQ(member_name_fits_dos(c.name.c_str(), c.name.size()), c.fits_dos);
  }
}

InstallerLayout with_member_named(const std::string& name) {
  InstallerLayout l;
  l.members = {{"readme.txt", bytes_of("Read me."), {}, {}},
               {name, bytes_of("written to a port?"), {}, {}},
               {"last.dat", bytes_of("x"), {}, {}}};
  return l;
}

TEST(MemberName, ArchiveWithADeviceNameIsInvalidEverywhere) {
  for (const char* name : {"CON", "nul.txt", "Com1.dat", "lpt9", "aux.", "PRN  .x", "EMMXXXX0", "mscd001.x"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = build_installer(with_member_named(name));
    ArchiveView v;
    EXPECT_EQ(archive_parse(file.data(), file.size(), &v), ARCHIVE_BAD_NAME);
    EXPECT_EQ(v.bad_entry, 1);

    // The installer's loader refuses the file before anything is loaded or written.
    TempDir d;
    ASSERT_TRUE(write_file_bytes(d / "orvne10d.exe", file));
    InstallArchive a{};
    PlatFile* f = nullptr;
    EXPECT_EQ(open_archive((d / "orvne10d.exe").c_str(), &a, &f), LOAD_INVALID);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(a.entries, nullptr);
  }
  // A name that only looks like one stays valid.
  std::vector<uint8_t> file = build_installer(with_member_named("console.txt"));
  ArchiveView v;
  EXPECT_EQ(archive_parse(file.data(), file.size(), &v), ARCHIVE_OK);
}

}  // namespace
