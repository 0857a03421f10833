// Whole headless runs against what a careless user or an attacker may leave where the installer
// writes: links, FIFOs, devices, sockets and second names of other files, in the install
// directory and in the Start-menu folder, and an installer file that is not a regular file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include "support/install_harness.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

std::vector<ProductFile> members() {
  return {
      {"game.exe", random_bytes(3000, 1), false},
      {"levels.dat", text_bytes("level ####....####", 400), true},
      {"readme.txt", text_bytes("Read me", 60), true},
      {"notes.txt", bytes_of("stored notes\r\n"), false},
      {"game.pif", pif_bytes(1), false},
  };
}

// What may be lying at a member's name before the installer writes it.
enum Kind { LINK_TO_FILE, DANGLING_LINK, LINK_TO_DIR, FIFO, DEVICE, SOCKET, HARD_LINK };

// Puts the hostile entry at path; outside is a directory beyond the install tree that must
// stay exactly as it was. False (with why) when this machine cannot make it.
bool plant(Kind k, const std::string& path, const std::string& outside, std::string& why) {
  switch (k) {
    case LINK_TO_FILE:
      return write_file_bytes(outside + "/victim", bytes_of("keep me")) &&
             symlink((outside + "/victim").c_str(), path.c_str()) == 0;
    case DANGLING_LINK:
      return symlink((outside + "/created").c_str(), path.c_str()) == 0;
    case LINK_TO_DIR:
      return symlink(outside.c_str(), path.c_str()) == 0;
    case FIFO:
      return mkfifo(path.c_str(), 0666) == 0;
    case DEVICE:
      // A node of the null device's numbers, made here and owned by the test.
      if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return true;
      why = std::string("mknod: ") + std::strerror(errno);
      return false;
    case SOCKET: {
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      if (path.size() >= sizeof a.sun_path) {
        why = "socket path too long";
        close(s);
        return false;
      }
      std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
      bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
      return ok;
    }
    case HARD_LINK:
      return write_file_bytes(outside + "/victim", bytes_of("keep me")) &&
             link((outside + "/victim").c_str(), path.c_str()) == 0;
  }
  return false;
}

// The outside directory as it must be after every run: only what plant made there.
void expect_outside_untouched(Kind k, const std::string& outside) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
  if (k == LINK_TO_FILE || k == HARD_LINK) {
    EXPECT_EQ(names, std::vector<std::string>{"victim"});
    EXPECT_EQ(read_file_bytes(outside + "/victim"), bytes_of("keep me"));
  } else {
    EXPECT_TRUE(names.empty()) << names.size() << " files appeared outside, first " << names[0];
  }
}

TEST(HostileNames, EveryMemberBecomesARegularFileInItsDirectory) {
  struct Case {
    const char* what;
    Kind kind;
    bool in_start_menu;  // planted in the Start-menu folder instead of the install directory
    std::string name;
  };
  const std::vector<Case> cases = {
      {.what = "a link to a file outside", .kind = LINK_TO_FILE, .in_start_menu = false,
       .name = "game.exe"},
      {.what = "a link to a file outside, compressed member", .kind = LINK_TO_FILE,
       .in_start_menu = false, .name = "levels.dat"},
      {.what = "a dangling link", .kind = DANGLING_LINK, .in_start_menu = false,
       .name = "notes.txt"},
      {.what = "a link to a directory outside", .kind = LINK_TO_DIR, .in_start_menu = false,
       .name = "readme.txt"},
      {.what = "a FIFO", .kind = FIFO, .in_start_menu = false, .name = "levels.dat"},
      {.what = "a character device", .kind = DEVICE, .in_start_menu = false, .name = "game.exe"},
      {.what = "a socket", .kind = SOCKET, .in_start_menu = false, .name = "notes.txt"},
      {.what = "a second name of a file outside", .kind = HARD_LINK, .in_start_menu = false,
       .name = "game.exe"},
      {.what = "Start menu: a link to a file outside", .kind = LINK_TO_FILE, .in_start_menu = true,
       .name = "readme.txt"},
      {.what = "Start menu: a dangling link", .kind = DANGLING_LINK, .in_start_menu = true,
       .name = "game.pif"},
      {.what = "Start menu: a FIFO", .kind = FIFO, .in_start_menu = true, .name = "notes.txt"},
      {.what = "Start menu: a second name of a file outside", .kind = HARD_LINK,
       .in_start_menu = true, .name = "readme.txt"},
  };
  const std::vector<ProductFile> m = members();
  const std::string dir_dos = "C:\\Games\\Orvane";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::string dir = box.home + "/Games/Orvane";
    std::string menu = box.home + "/Windows/StartM~1/Programs/Orvane";
    std::string outside = box.root / "outside";
    fs::create_directories(outside);
    fs::create_directories(dir);
    fs::create_directories(menu);
    std::string why;
    if (!plant(c.kind, (c.in_start_menu ? menu : dir) + "/" + c.name, outside, why)) {
      // Only a device node needs a privilege the machine may not grant.
      ASSERT_EQ(c.kind, DEVICE) << why;
      std::printf("skipped (%s): %s\n", c.what, why.c_str());
      continue;
    }
    RunPlan plan;
    plan.members = archive_of(m);
    plan.script = [] {
      script_to_directory();
      keys({KEY_ENTER, KEY_ENTER});  // field to Ok, Ok: the directory exists
      keys({KEY_ENTER, KEY_ENTER});  // Yes to the Start menu, completion
    };
    Outcome o = run_install(box, plan);
    ASSERT_EQ(o.exit_code, 0) << o.err;
    ASSERT_FALSE(o.screens.empty());
    EXPECT_EQ(find_box(o.screens.back()).texts[0], "Installation complete.");
    for (const ProductFile& x : m) {
      SCOPED_TRACE(x.name);
      std::vector<uint8_t> want = x.plain;
      if (x.name == "game.pif")
        want = adapted(x.plain, dir_dos + "\\game.exe", dir_dos, dir_dos + "\\game.ico");
      struct stat st;
      ASSERT_EQ(lstat((dir + "/" + x.name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(read_file_bytes(dir + "/" + x.name), want);
      if (x.name.ends_with(".txt") || x.name.ends_with(".pif")) {
        ASSERT_EQ(lstat((menu + "/" + x.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file_bytes(menu + "/" + x.name), want);
      }
    }
    expect_outside_untouched(c.kind, outside);
  }
}

TEST(HostileNames, ADirectoryInTheWayIsCouldNotCreate) {
  // Nothing is removed that the installer cannot replace by a file: a directory, even an
  // empty one, stays and the member fails.
  Sandbox box;
  std::string dir = box.home + "/Games/Orvane";
  fs::create_directories(dir + "/notes.txt");
  RunPlan plan;
  plan.members = archive_of(members());
  plan.script = [] {
    script_to_directory();
    keys({KEY_ENTER, KEY_ENTER});  // field to Ok, Ok: the directory exists
    keys({KEY_ENTER});  // the error box
    keys({'x'});        // the key prompt
  };
  Outcome o = run_install(box, plan);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "Could not create file 'notes.txt'\nPress any key to exit...\n");
  EXPECT_TRUE(fs::is_directory(dir + "/notes.txt"));
}

TEST(HostileNames, NamesDosCannotCreateStillInstallHere) {
  // Only device names are refused everywhere; the DOS name rules are the packer's, and a POSIX
  // installer writes such names as they stand.
  Sandbox box;
  RunPlan plan;
  plan.members = {{"Read Me.text", bytes_of("long"), {}, {}}, {"a.b.c", bytes_of("dots"), {}, {}},
                  {"x+y=z", compressed(text_bytes("plus", 30)), {}, {}}};
  plan.script = [] {
    script_to_extraction();
    keys({KEY_ENTER});  // completion
  };
  Outcome o = run_install(box, plan);
  ASSERT_EQ(o.exit_code, 0) << o.err;
  ASSERT_FALSE(o.screens.empty());
  EXPECT_EQ(find_box(o.screens.back()).texts[0], "Installation complete.");
  std::string dir = box.home + "/Games/Orvane";
  EXPECT_EQ(read_file_bytes(dir + "/Read Me.text"), bytes_of("long"));
  EXPECT_EQ(read_file_bytes(dir + "/a.b.c"), bytes_of("dots"));
  EXPECT_EQ(read_file_bytes(dir + "/x+y=z"), text_bytes("plus", 30));
}

TEST(HostileNames, InstallerFileThatIsNotARegularFileIsNotOpened) {
  struct Case {
    const char* what;
    std::function<void(const std::string& work, const std::string& real)> prepare;
    bool installs;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const std::string& w, const std::string&) { ASSERT_EQ(mkfifo((w + "/orvne10d.exe").c_str(), 0666), 0); }, false},
      {"a link to a FIFO",
       [](const std::string& w, const std::string&) {
         ASSERT_EQ(mkfifo((w + "/pipe").c_str(), 0666), 0);
         ASSERT_EQ(symlink("pipe", (w + "/orvne10d.exe").c_str()), 0);
       },
       false},
      {"a directory", [](const std::string& w, const std::string&) { fs::create_directory(w + "/orvne10d.exe"); }, false},
      {"a link to a regular installer file",
       [](const std::string& w, const std::string& real) {
         ASSERT_EQ(symlink(real.c_str(), (w + "/orvne10d.exe").c_str()), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    RunPlan plan;
    plan.members = archive_of(members());
    plan.prepare = [&](const std::string&, const std::string& work) {
      std::string real = box.root / "real.exe";
      fs::rename(work + "/orvne10d.exe", real);
      c.prepare(work, real);
    };
    plan.script = [installs = c.installs] {
      if (installs) {
        script_to_extraction();
        keys({KEY_DOWN, KEY_ENTER, KEY_ENTER});  // No to the Start menu, completion
      } else {
        keys({'x'});  // the key prompt
      }
    };
    Outcome o = run_install(box, plan);
    if (c.installs) {
      EXPECT_EQ(o.exit_code, 0) << o.err;
      EXPECT_EQ(read_file_bytes(box.home + "/Games/Orvane/game.exe"), members()[0].plain);
    } else {
      EXPECT_FALSE(o.term_signal) << "the installer did not end by itself";
      EXPECT_EQ(o.exit_code, 1);
      EXPECT_EQ(o.err,
                "Error: Could not open installation archive file 'orvne10d.exe'\nPress any key to exit...\n");
    }
  }
}

}  // namespace
