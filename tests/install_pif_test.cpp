// Adapting program information files to the install directory.
#include <gtest/gtest.h>

#include "support/install_harness.h"

namespace {

using namespace harness;

// The field bytes as they must read: text, NUL, then whatever the field held before.
std::string field(const std::vector<uint8_t>& p, size_t at, size_t width) {
  std::string s;
  for (size_t i = 0; i < width && p[at + i]; ++i) s += static_cast<char>(p[at + i]);
  return s;
}

TEST(AdaptPif, FieldsForDirectoriesAndNames) {
  const std::string d51 = "C:\\" + std::string(48, 'd');
  ASSERT_EQ(d51.size(), 51u);
  struct Case {
    std::string dir, name, program, startup, icon;
  };
  const std::vector<Case> cases = {
      {.dir = "C:\\Games\\Orvane", .name = "orvane.pif",
       .program = "C:\\Games\\Orvane\\orvane.exe", .startup = "C:\\Games\\Orvane",
       .icon = "C:\\Games\\Orvane\\orvane.ico"},
      {.dir = "C:\\Games\\Orvane", .name = "setup.pif", .program = "C:\\Games\\Orvane\\setup.exe",
       .startup = "C:\\Games\\Orvane", .icon = "C:\\Games\\Orvane\\setup.ico"},
      {.dir = "C:\\Games", .name = "a.pif", .program = "C:\\Games\\a.exe", .startup = "C:\\Games",
       .icon = "C:\\Games\\a.ico"},
      // The separator is always added, also after a root or a trailing separator.
      {.dir = "D:\\", .name = "orvane.pif", .program = "D:\\\\orvane.exe", .startup = "D:\\",
       .icon = "D:\\\\orvane.ico"},
      {.dir = "c:/games/orvane/", .name = "orvane.pif", .program = "c:/games/orvane/\\orvane.exe",
       .startup = "c:/games/orvane/", .icon = "c:/games/orvane/\\orvane.ico"},
      {.dir = "rel", .name = ".pif", .program = "rel\\.exe", .startup = "rel", .icon = "rel\\.ico"},
      // 51 characters: the program name (62 and its NUL) fills its 63-byte field exactly.
      {.dir = d51, .name = "orvane.pif", .program = d51 + "\\orvane.exe", .startup = d51,
       .icon = d51 + "\\orvane.ico"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " " + c.name);
    std::vector<uint8_t> p = pif_bytes(7);
    const std::vector<uint8_t> before = p;
    adapt_pif(p.data(), p.size(), c.name.c_str(), c.dir.c_str());
    // Every byte other than the three texts and their NULs is unchanged, the checksum byte
    // and the window title included.
    EXPECT_EQ(p, adapted(before, c.program, c.startup, c.icon));
    EXPECT_EQ(p[1], before[1]);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 2, p.begin() + 32),
              std::vector<uint8_t>(before.begin() + 2, before.begin() + 32));
  }
  std::vector<uint8_t> p = pif_bytes(7);
  adapt_pif(p.data(), p.size(), "orvane.pif", d51.c_str());
  EXPECT_EQ(p[0x24 + 62], 0);
  EXPECT_EQ(p[0x24 + 63], pif_bytes(7)[0x24 + 63]);  // the byte after the field
}

TEST(AdaptPif, TextsLongerThanTheirFieldsAreCut) {
  struct Case {
    size_t dir_len;
    std::string name;
  };
  const std::vector<Case> cases = {{60, "longname.pif"}, {63, "a.pif"}, {70, "longname.pif"},
                                   {200, "orvane.pif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir_len);
    std::string dir = "C:\\" + std::string(c.dir_len - 3, 'q');
    std::string base = c.name.substr(0, c.name.size() - 3);
    std::string program = dir + "\\" + base + "exe", icon = dir + "\\" + base + "ico";
    std::vector<uint8_t> p = pif_bytes(3);
    const std::vector<uint8_t> before = p;
    adapt_pif(p.data(), p.size(), c.name.c_str(), dir.c_str());
    struct Field {
      size_t at, width;
      std::string text;
    };
    for (const Field& f : {Field{0x24, 63, program}, Field{0x65, 64, dir}, Field{0x273, 80, icon}}) {
      std::string want = f.text.substr(0, std::min(f.text.size(), f.width - 1));
      EXPECT_EQ(field(p, f.at, f.width), want) << f.at;
      EXPECT_EQ(p[f.at + want.size()], 0) << f.at;
      // Bytes of the field behind the NUL and every byte after the field keep their values.
      for (size_t i = f.at + want.size() + 1; i < f.at + f.width + 1; ++i) ASSERT_EQ(p[i], before[i]) << i;
    }
    std::vector<uint8_t> rest = p;
    std::vector<uint8_t> orig = before;
    for (const Field& f : {Field{0x24, 63, ""}, Field{0x65, 64, ""}, Field{0x273, 80, ""}})
      for (size_t i = f.at; i < f.at + f.width; ++i) rest[i] = orig[i] = 0;
    EXPECT_EQ(rest, orig);
  }
}

TEST(AdaptPif, ShortBuffersAreLeftAlone) {
  for (size_t len : {size_t{0}, size_t{36}, size_t{0x65 + 64}, size_t{706}}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> p = pif_bytes(5);
    const std::vector<uint8_t> before = p;
    adapt_pif(p.data(), len, "orvane.pif", "C:\\Games\\Orvane");
    EXPECT_EQ(p, before);
  }
  // 707 bytes are enough: the icon field ends exactly at the end.
  const std::vector<uint8_t> full = pif_bytes(5);
  std::vector<uint8_t> p(full.begin(), full.begin() + 707);
  std::vector<uint8_t> q = p;
  adapt_pif(p.data(), p.size(), "orvane.pif", "C:\\Games\\Orvane");
  EXPECT_EQ(field(p, 0x273, 80), "C:\\Games\\Orvane\\orvane.ico");
  EXPECT_EQ(field(p, 0x24, 63), "C:\\Games\\Orvane\\orvane.exe");
  EXPECT_NE(p, q);
}

}  // namespace
