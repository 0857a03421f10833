// Member files on POSIX against a racer: whatever another process puts at a member's name
// while the installer creates it (a second name of a file elsewhere, a symbolic link), the
// installer writes only a file of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/files.h"
#include "support/installer_file.h"

namespace {

struct RaceCase {
  const char* what;
  bool hard;  // link(victim, name) rather than symlink(victim, name)
};

// The racer puts a name for the victim in the way and takes it away again, as fast as it can,
// while the installer's file service creates and writes the member over and over. Bounded in
// time; on a fault the victim's bytes change within milliseconds.
TEST(MemberFilesRace, ALinkSwappedInIsNeverWrittenThrough) {
  const RaceCase cases[] = {{"a second name (hard link)", true}, {"a symbolic link", false}};
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    char buf[PATH_MAX];
    std::string saved = getcwd(buf, sizeof buf);
    setenv("HOME", home.path.c_str(), 1);
    std::string dir = home / "Games";
    std::string outside = home / "outside";
    ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
    std::string victim = outside + "/victim";
    const std::vector<uint8_t> keep = bytes_of("keep me, I live elsewhere");
    ASSERT_TRUE(write_file_bytes(victim, keep));
    ASSERT_EQ(dir_change("C:\\Games"), 0);
    std::string name = dir + "/a.txt";

    std::atomic<bool> stop{false};
    std::thread racer([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        int r = c.hard ? link(victim.c_str(), name.c_str()) : symlink(victim.c_str(), name.c_str());
        (void)r;
        unlink(name.c_str());
      }
    });
    const std::vector<uint8_t> member = bytes_of("member bytes");
    int created = 0, refused = 0;
    bool victim_changed = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end && !victim_changed) {
      for (int i = 0; i < 200; ++i) {
        PlatFile* f = file_open("a.txt", "wb");
        if (!f) {
          ++refused;
          continue;
        }
        ++created;
        EXPECT_EQ(file_write(member.data(), member.size(), 1, f), 1u);
        file_close(f);
      }
      struct stat st;
      victim_changed = stat(victim.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != keep.size() ||
                       read_file_bytes(victim) != keep;
    }
    stop.store(true);
    racer.join();
    EXPECT_FALSE(victim_changed) << "the victim outside was written through its " << c.what;
    EXPECT_EQ(read_file_bytes(victim), keep);
    // The racer only gets in the way: most creations still succeed.
    EXPECT_GT(created, refused) << created << " created, " << refused << " refused";
    ASSERT_EQ(chdir(saved.c_str()), 0);
  }
}

// What the racer leaves is settled by one more creation: the member alone, a file of its own.
TEST(MemberFiles, WhatIsInTheWayMakesRoomForANewFile) {
  TempDir home;
  char buf[PATH_MAX];
  std::string saved = getcwd(buf, sizeof buf);
  setenv("HOME", home.path.c_str(), 1);
  std::string name = home / "a.txt";
  std::string other = home / "other";
  ASSERT_TRUE(write_file_bytes(other, bytes_of("a longer file that stays as it is")));
  ASSERT_EQ(link(other.c_str(), name.c_str()), 0);
  ASSERT_EQ(dir_change("C:\\"), 0);
  PlatFile* f = file_open("a.txt", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_write("new", 3, 1, f), 1u);
  EXPECT_EQ(file_close(f), 0);
  struct stat st;
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(read_file_bytes(name), bytes_of("new"));
  EXPECT_EQ(read_file_bytes(other), bytes_of("a longer file that stays as it is"));
  // An earlier file of the member's own is replaced the same way, shorter or not.
  f = file_open("a.txt", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_write("x", 1, 1, f), 1u);
  EXPECT_EQ(file_close(f), 0);
  EXPECT_EQ(read_file_bytes(name), bytes_of("x"));
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

}  // namespace
