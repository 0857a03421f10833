// Extraction inside whole headless runs: every member byte for byte, program information
// files adapted, the per-file status box, and the three error exits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "support/install_harness.h"
#include "archive/format.h"
#include "archive/load_testing.h"
#include "install/stages.h"
#include "platform/files.h"
#include "support/faults.h"

namespace {

using namespace harness;


const std::string DIR = "C:\\Games\\Orvane";

std::vector<uint8_t> comp_lookalike() {
  // Begins with "COMP" but byte 16 is not 24: a stored member, written as it stands.
  std::vector<uint8_t> v = bytes_of("COMP");
  std::vector<uint8_t> rest = random_bytes(40, 9);
  v.insert(v.end(), rest.begin(), rest.end());
  v[16] = 23;
  v[17] = 14;
  return v;
}

// A demo-like archive: compressed and stored members, program information files of both
// kinds, names at the edges of the rules.
std::vector<ProductFile> demo_like() {
  std::vector<ProductFile> m = {
      {"orvane.exe", random_bytes(300, 1), false, {}},
      {"orvane.pif", pif_bytes(1), true, {}},
      {"setup.pif", pif_bytes(2), false, {}},
      {"readme.txt", text_bytes("Welcome to the demo.", 200), true, {}},
      {"order.txt", text_bytes("Order form line", 20), false, {}},
      {"contest.txt", text_bytes("Contest rules", 50), true, {}},
      {"levels.dat", text_bytes("level row ####....####", 3000), true, {}},
      {"sound.dat", random_bytes(40000, 2), false, {}},
      {"empty.dat", {}, false, {}},
      {"comp.bin", comp_lookalike(), false, {}},
      {"longname.dat", random_bytes(77, 3), false, {}},  // 12 characters, no NUL in the entry
      {"README.PIF", pif_bytes(3), false, {}},            // not a program information file
      {"NOTES.TXT", bytes_of("notes\r\n"), false, {}},
      {".pif", pif_bytes(4), false, {}},                  // four characters: it is one
  };
  for (ProductFile& x : m) x.expected = x.plain;
  auto find = [&](const std::string& n) -> ProductFile& {
    for (ProductFile& x : m)
      if (x.name == n) return x;
    std::abort();
  };
  find("orvane.pif").expected = adapted(find("orvane.pif").plain, DIR + "\\orvane.exe", DIR,
                                        DIR + "\\orvane.ico");
  find("setup.pif").expected = adapted(find("setup.pif").plain, DIR + "\\setup.exe", DIR,
                                       DIR + "\\setup.ico");
  find(".pif").expected = adapted(find(".pif").plain, DIR + "\\.exe", DIR, DIR + "\\.ico");
  return m;
}

std::vector<std::string> names_of(const std::vector<ProductFile>& m) {
  std::vector<std::string> out;
  for (const ProductFile& x : m) out.push_back(x.name);
  return out;
}

TEST(Extraction, EveryMemberByteForByte) {
  std::vector<ProductFile> m = demo_like();
  Sandbox box;
  RunPlan plan;
  plan.members = archive_of(m);
  plan.prepare = [](const std::string& home, const std::string&) {
    // An older file of the same name is overwritten (and cut to the new length).
    std::filesystem::create_directories(home + "/Games/Orvane");
    write_file_bytes(home + "/Games/Orvane/readme.txt", random_bytes(100000, 5));
  };
  plan.script = [] {
    script_to_directory();
    keys({KEY_ENTER, KEY_ENTER});  // Ok on the existing directory
    keys({KEY_DOWN, KEY_ENTER});  // No to the Start menu
    keys({KEY_ENTER});            // completion
  };
  Outcome o = run_install(box, plan);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  std::string dir = o.home + "/Games/Orvane";
  for (const ProductFile& x : m) {
    SCOPED_TRACE(x.name);
    ASSERT_TRUE(file_exists(dir + "/" + x.name));
    EXPECT_EQ(read_file_bytes(dir + "/" + x.name), x.expected);
  }
  // Nothing else appeared, and the working directory got nothing.
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(n, m.size());
  EXPECT_FALSE(file_exists(o.work + "/readme.txt"));
  // One status box per member, in directory order.
  EXPECT_EQ(o.extracting, names_of(m));
  // The Start-menu question was asked (lower-case .pif members exist) and declined.
  std::vector<Box> boxes = boxes_of(o);
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(boxes[boxes.size() - 3].texts, (std::vector<std::string>{"Add to Windows start menu?"}));
  EXPECT_EQ(boxes[boxes.size() - 3].buttons, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(boxes.back().texts,
            (std::vector<std::string>{
                "Installation complete.", "",
                "To run Orvane Version 1.02 Demo, simply type ORVANE at the command prompt."}));
  EXPECT_FALSE(file_exists(o.home + "/Windows/StartM~1/Programs/Orvane"));
}

TEST(Extraction, StatusBoxShape) {
  // The status box of the last member, seen beneath nothing: a failing write of the last
  // member leaves it on the screen under the "Error" box, which is narrower here.
  Sandbox box;
  RunPlan plan;
  plan.members = {{"a.txt", bytes_of("a"), {}, {}}, {"b", bytes_of("b"), {}, {}}};
  plan.script = [] {
    script_to_extraction();
    keys({KEY_ENTER});  // the error box
    keys({'x'});        // the key prompt
  };
  plan.before_run = [] { fault_inject(FAULT_WRITE, 2); };
  Outcome o = run_install(box, plan);
  ASSERT_EQ(o.exit_code, 1) << o.err;
  EXPECT_EQ(o.extracting, (std::vector<std::string>{"a.txt", "b"}));
  const ScreenSnapshot& s = o.screens.back();
  Box e = find_box(s);
  EXPECT_EQ(e.texts, (std::vector<std::string>{"Error", "", "Could not write file 'b'"}));
  // "Error" box: 28 wide at (26, 10); the status box (16 x 4 at (32, 10)) lies beneath it.
  EXPECT_EQ(e.x, 26);
  EXPECT_EQ(e.w, 28);
}

struct ErrorCase {
  const char* what;
  std::vector<ProductFile> members;
  std::function<void(const std::string& home)> prepare = {};
  std::function<void()> before_run = {};
  std::string message;
  std::vector<std::string> installed;  // complete files before the failing one
  std::string failing;                 // the file being written when it failed
  size_t failing_size;                 // its size afterwards (SIZE_MAX: it must not exist)
  std::vector<std::string> absent = {};
};

TEST(Extraction, ErrorExits) {
  std::vector<ProductFile> base = {
      {"first.txt", text_bytes("one", 30), true, {}},
      {"second.dat", random_bytes(300000, 7), false, {}},
      {"third.txt", text_bytes("three", 30), true, {}},
      {"fourth.pif", pif_bytes(8), false, {}},
  };
  for (ProductFile& x : base) x.expected = x.plain;
  const std::vector<ErrorCase> cases = {
      {.what = "a file that cannot be created", .members = base,
       .prepare = [](const std::string& home) {
         std::filesystem::create_directories(home + "/Games/Orvane/third.txt");
       },
       .message = "Could not create file 'third.txt'", .installed = {"first.txt", "second.dat"},
       .failing = "", .failing_size = SIZE_MAX, .absent = {"fourth.pif"}},
      {.what = "a write that fails", .members = base,
       .before_run = [] { fault_inject(FAULT_WRITE, 3); },
       .message = "Could not write file 'third.txt'", .installed = {"first.txt", "second.dat"},
       .failing = "third.txt", .failing_size = 0, .absent = {"fourth.pif"}},
      // Once every member is written, one sync of their file system puts them on stable
      // storage; when it fails, the last member's write has failed and nothing follows.
      {.what = "the sync after the last member fails", .members = base,
       .before_run = [] { fault_inject(FAULT_SYNC, 1); },
       .message = "Could not write file 'fourth.pif'",
       .installed = {"first.txt", "second.dat", "third.txt"}, .failing = "fourth.pif",
       .failing_size = base[3].expected.size()},
      // Each file is closed before the next is created: a failed close is a failed write,
      // though the bytes reached the file.
      {.what = "a close that fails", .members = base,
       // The installer file's own close comes first.
.before_run = [] { fault_inject(FAULT_CLOSE, 1 + 2); },
       .message = "Could not write file 'second.dat'", .installed = {"first.txt"},
       .failing = "second.dat", .failing_size = base[1].expected.size(),
       .absent = {"third.txt", "fourth.pif"}},
      {.what = "a file-size limit cuts the second member", .members = base,
       .before_run = [] {
         struct rlimit lim = {200000, 200000};
         setrlimit(RLIMIT_FSIZE, &lim);
       },
       .message = "Could not write file 'second.dat'", .installed = {"first.txt"},
       .failing = "second.dat", .failing_size = 200000, .absent = {"third.txt", "fourth.pif"}},
  };
  auto run_case = [](const ErrorCase& c, const std::vector<TestMember>& archive) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    RunPlan plan;
    plan.members = archive;
    if (c.prepare) plan.prepare = [&](const std::string& home, const std::string&) { c.prepare(home); };
    plan.before_run = c.before_run;
    bool dir_exists = static_cast<bool>(c.prepare);
    plan.script = [dir_exists] {
      script_to_directory();
      keys({KEY_ENTER, KEY_ENTER});        // Ok on the default directory
      if (!dir_exists) keys({KEY_ENTER});  // Yes, create it
      keys({KEY_ENTER});                   // dismiss the error box
      keys({'x'});                         // the key prompt on the console
    };
    Outcome o = run_install(box, plan);
    // A failed installation is not reported as a success: the message stays on the console.
    EXPECT_EQ(o.exit_code, 1) << o.err;
    EXPECT_EQ(o.err, c.message + "\nPress any key to exit...\n");
    ASSERT_FALSE(o.screens.empty());
    Box e = find_box(o.screens.back());
    EXPECT_EQ(e.texts, (std::vector<std::string>{"Error", "", c.message}));
    std::string dir = o.home + "/Games/Orvane";
    for (const std::string& n : c.installed) {
      bool found = false;
      for (const ProductFile& x : c.members)
        if (x.name == n) {
          EXPECT_EQ(read_file_bytes(dir + "/" + n), x.expected) << n;
          found = true;
        }
      EXPECT_TRUE(found) << n;
    }
    if (c.failing_size == SIZE_MAX) {
      EXPECT_TRUE(c.failing.empty());
    } else {
      ASSERT_TRUE(file_exists(dir + "/" + c.failing));
      EXPECT_EQ(std::filesystem::file_size(dir + "/" + c.failing), c.failing_size);
    }
    for (const std::string& n : c.absent) EXPECT_FALSE(file_exists(dir + "/" + n)) << n;
    // No Start-menu step and no completion box after an error; the directory is kept.
    for (const Box& b : boxes_of(o)) {
      ASSERT_FALSE(b.texts.empty());
      EXPECT_NE(b.texts[0], "Installation complete.");
      EXPECT_NE(b.texts[0], "Add to Windows start menu?");
    }
    EXPECT_FALSE(file_exists(o.home + "/Windows/StartM~1/Programs/Orvane"));
    EXPECT_EQ(o.cwd_at_exit, std::filesystem::canonical(dir).string());
  };
  for (const ErrorCase& c : cases) run_case(c, archive_of(c.members));

  // A corrupt member in the middle: its checksum differs in one bit.
  ErrorCase c{"a corrupt member in the middle", base, nullptr, nullptr,
              "Installation archive file is corrupt", {"first.txt", "second.dat"}, "third.txt", 0,
              {"fourth.pif"}};
  std::vector<TestMember> archive = archive_of(base);
  ASSERT_GT(member_expanded_size(archive[2].bytes.data()), 0);
  archive[2].bytes[12] ^= 0x10;
  run_case(c, archive);
}

// What the installer writes comes from the member data as loaded: an installer file cut short
// or rewritten once its last chunk is read changes no installed byte and crashes nothing.
void cut_installer(int, int32_t) { (void)truncate("orvne10d.exe", 0); }
void rewrite_installer(int, int32_t) {
  struct stat st;
  if (stat("orvne10d.exe", &st) == 0) write_file_bytes("orvne10d.exe", std::vector<uint8_t>(static_cast<size_t>(st.st_size), 0xA5));
}

TEST(Extraction, InstallerFileChangedAfterLoadingChangesNothing) {
  // Under 16 KiB of member data: one read, whose hook then changes the file.
  std::vector<ProductFile> m = {
      {"a.txt", text_bytes("first line", 100), true, {}},
      {"b.dat", random_bytes(3000, 4), false, {}},
      {"c.txt", text_bytes("third", 200), true, {}},
  };
  for (ProductFile& x : m) x.expected = x.plain;
  struct Case {
    const char* what;
    LoadReadHook hook;
  } cases[] = {{"cut to nothing", cut_installer}, {"every byte rewritten", rewrite_installer}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    RunPlan plan;
    plan.members = archive_of(m);
    plan.before_run = [&] { load_set_read_hook(c.hook); };
    plan.script = [] {
      script_to_extraction();
      keys({KEY_ENTER});  // completion
    };
    Outcome o = run_install(box, plan);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    for (const ProductFile& x : m) EXPECT_EQ(read_file_bytes(o.home + "/Games/Orvane/" + x.name), x.expected) << x.name;
  }
}

TEST(Extraction, ArchiveWithoutCompressedMembers) {
  // No decode buffer at all: every member, the COMP look-alike and the .pif included, is
  // written from the archive's bytes; the .pif adapted in place for both of its copies.
  std::vector<ProductFile> m = {
      {"comp.bin", comp_lookalike(), false, {}},
      {"game.pif", pif_bytes(6), false, {}},
      {"notes.txt", bytes_of("plain text\r\n"), false, {}},
      {"empty.dat", {}, false, {}},
  };
  for (ProductFile& x : m) x.expected = x.plain;
  m[1].expected = adapted(m[1].plain, "C:\\Play\\game.exe", "C:\\Play", "C:\\Play\\game.ico");
  Sandbox box;
  RunPlan plan;
  plan.members = archive_of(m);
  plan.default_dir = "C:\\Play";
  plan.script = [] {
    script_to_extraction();
    keys({KEY_ENTER, KEY_ENTER});  // Yes to the Start menu, completion
  };
  Outcome o = run_install(box, plan);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  for (const ProductFile& x : m) {
    SCOPED_TRACE(x.name);
    EXPECT_EQ(read_file_bytes(o.home + "/Play/" + x.name), x.expected);
  }
  std::string menu = o.home + "/Windows/StartM~1/Programs/Orvane";
  EXPECT_EQ(read_file_bytes(menu + "/game.pif"), m[1].expected);
  EXPECT_EQ(read_file_bytes(menu + "/notes.txt"), m[2].expected);
  EXPECT_FALSE(file_exists(menu + "/comp.bin"));
}

}  // namespace

namespace {

using namespace harness;

// Members that share bytes of the member data: each is written as the archive holds it,
// whatever another member's adaptation does, in the install directory and in the Start menu.
TEST(Extraction, MembersSharingBytesWithAProgramInformationFile) {
  const std::string d = "C:\\Games\\Orvane";
  const std::vector<uint8_t> b_plain = text_bytes("shared bytes", 12);
  const std::vector<uint8_t> b_stream = compressed(b_plain);
  // The compressed b.txt lies inside the stored a.pif, across its program field.
  std::vector<uint8_t> pif = pif_bytes(9);
  constexpr size_t B_AT = 0x20;
  ASSERT_LT(B_AT + b_stream.size(), pif.size());
  std::copy(b_stream.begin(), b_stream.end(), pif.begin() + B_AT);
  const std::vector<uint8_t> large_plain = text_bytes("a longer document line", 2000);
  auto adapted_as = [&](const std::string& stem) {
    return adapted(pif, d + "\\" + stem + ".exe", d, d + "\\" + stem + ".ico");
  };
  struct Want {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  // Without and with a compressed member large enough for its decode buffer to be the copy
  // a stored program information file is adapted in.
  for (bool large_member : {false, true}) {
    SCOPED_TRACE(large_member ? "decode buffer holds the copy" : "a copy of its own");
    const int32_t count = large_member ? 6 : 5;
    const auto base = static_cast<int32_t>(archive_data_base(count));
    const auto pif_size = static_cast<uint32_t>(pif.size());
    // Entries: a.pif, b.txt inside it, then c.pif, raw.dat and z.pif on the very same bytes.
    std::vector<TestMember> members = {
        {"a.pif", pif, {}, {}},
        {"b.txt", {}, base + static_cast<int32_t>(B_AT), static_cast<uint32_t>(b_stream.size())},
        {"c.pif", {}, base, pif_size},
        {"raw.dat", {}, base, pif_size},
        {"z.pif", {}, base, pif_size},
    };
    std::vector<Want> want = {{"a.pif", adapted_as("a")}, {"b.txt", b_plain}, {"c.pif", adapted_as("c")},
                              {"raw.dat", pif}, {"z.pif", adapted_as("z")}};
    if (large_member) {
      members.push_back({"large.dat", compressed(large_plain), {}, {}});
      want.push_back({"large.dat", large_plain});
    }
    Sandbox box;
    RunPlan plan;
    plan.members = members;
    plan.script = [] {
      script_to_extraction();
      keys({KEY_ENTER, KEY_ENTER});  // Yes to the Start menu, completion
    };
    Outcome o = run_install(box, plan);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const std::string menu = o.home + "/Windows/StartM~1/Programs/Orvane/";
    for (const Want& w : want) {
      SCOPED_TRACE(w.name);
      EXPECT_EQ(read_file_bytes(o.home + "/Games/Orvane/" + w.name), w.bytes);
      bool copied = name_has_ending(w.name.c_str(), ".pif") || name_has_ending(w.name.c_str(), ".txt");
      EXPECT_EQ(file_exists(menu + w.name), copied);
      if (copied) {
        EXPECT_EQ(read_file_bytes(menu + w.name), w.bytes);
      }
    }
  }
}

}  // namespace
