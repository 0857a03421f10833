// DOS paths onto the host, and the directory services built on them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/posix/posix.h"
#include "support/faults.h"
#include "support/installer_file.h"

namespace {

struct MapCase {
  const char* dos;
  bool ok;
  const char* host;  // "~" stands for the home directory
};

TEST(DosPathMap, MapsDrivesSeparatorsAndRelativePaths) {
  setenv("HOME", "/home/user", 1);
  const MapCase cases[] = {
      {"C:\\Games\\Orvane", true, "~/Games/Orvane"},
      {"c:/games/orvane", true, "~/games/orvane"},
      {"C:\\Games/Orvane\\", true, "~/Games/Orvane/"},
      {"C:name", true, "~/name"},
      {"C:", true, "~"},
      {"C:\\", true, "~/"},
      {"Z:\\", true, "/"},
      {"z:etc\\passwd", true, "/etc/passwd"},
      {"Z:\\usr\\\\share", true, "/usr/share"},
      {"D:\\", false, ""},
      {"a:\\x", false, ""},
      {"Q:", false, ""},
      {"\\tmp\\x", true, "/tmp/x"},
      {"/tmp/x", true, "/tmp/x"},
      {"sub\\dir", true, "sub/dir"},
      {"name.txt", true, "name.txt"},
      {"1:\\x", true, "1:/x"},  // not a drive letter: an ordinary relative name
      {"", false, ""},
  };
  for (const MapCase& c : cases) {
    std::string host;
    bool ok = dos_path_map(c.dos, host);
    EXPECT_EQ(ok, c.ok) << c.dos;
    if (!c.ok) continue;
    std::string want = c.host;
    if (want[0] == '~') want = "/home/user" + want.substr(1);
    EXPECT_EQ(host, want) << c.dos;
  }
}

TEST(DosPathMap, HomeFallsBackToPasswordDatabase) {
  const char* old = getenv("HOME");
  std::string saved = old ? old : "";
  unsetenv("HOME");
  std::string host;
  ASSERT_TRUE(dos_path_map("C:\\x", host));
  EXPECT_EQ(host.substr(host.size() - 2), "/x");
  EXPECT_EQ(host[0], '/');
  if (old) setenv("HOME", saved.c_str(), 1);
}

// Runs with HOME in a temp directory and restores the current directory afterwards.
class DirServices : public ::testing::Test {
 protected:
  TempDir home;
  std::string saved_cwd;
  void SetUp() override {
    char buf[PATH_MAX];
    saved_cwd = getcwd(buf, sizeof buf);
    setenv("HOME", home.path.c_str(), 1);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_cwd.c_str()), 0); }
  static std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf);
  }
};

TEST_F(DirServices, MakeCreatesExactlyOneLevel) {
  EXPECT_EQ(dir_make("C:\\Games\\Orvane"), -1);  // parent missing
  EXPECT_EQ(dir_make("C:\\Games"), 0);
  EXPECT_EQ(dir_make("C:\\Games"), -1);          // exists
  EXPECT_EQ(dir_make("C:/Games/Orvane"), 0);
  EXPECT_TRUE(file_exists(home / "Games/Orvane"));
  EXPECT_EQ(dir_make("D:\\Games"), -1);          // no such drive
}

TEST_F(DirServices, ChangeDirectoryLeavesEverythingOnFailure) {
  ASSERT_EQ(dir_make("C:\\A"), 0);
  ASSERT_EQ(dir_change("C:\\A"), 0);
  EXPECT_EQ(cwd(), home / "A");
  std::string before = cwd();
  for (const char* bad : {"C:\\missing", "D:\\", "", "nothere"}) {
    EXPECT_EQ(dir_change(bad), -1) << bad;
    EXPECT_EQ(cwd(), before) << bad;
  }
  ASSERT_EQ(dir_make("rel"), 0);  // relative to the current directory
  ASSERT_EQ(dir_change("rel"), 0);
  EXPECT_EQ(cwd(), home / "A/rel");
  ASSERT_EQ(dir_change("C:"), 0);
  EXPECT_EQ(cwd(), home.path);
  ASSERT_EQ(dir_change("Z:\\"), 0);
  EXPECT_EQ(cwd(), "/");
}

TEST_F(DirServices, FilesOpenCreateWriteDelete) {
  ASSERT_EQ(dir_change("C:\\"), 0);
  PlatFile* f = file_open("out.bin", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_write("abc", 3, 1, f), 1u);
  EXPECT_EQ(file_write("", 0, 1, f), 1u);  // nothing to write counts as written
  file_close(f);
  EXPECT_EQ(read_file_bytes(home / "out.bin"), bytes_of("abc"));

  f = file_open("C:\\out.bin", "rb");
  ASSERT_NE(f, nullptr);
  char buf[8];
  EXPECT_EQ(file_read(buf, 2, 2, f), 1u);  // only one whole record of 2 of the 3 bytes
  EXPECT_EQ(file_seek(f, 0, FILE_FROM_END), 0);
  EXPECT_EQ(file_tell(f), 3);
  file_close(f);

  EXPECT_EQ(file_open("missing", "rb"), nullptr);
  EXPECT_EQ(file_open("C:\\", "rb"), nullptr);  // a directory is no file
  EXPECT_EQ(file_open("D:\\x", "wb"), nullptr);
  EXPECT_EQ(file_delete("out.bin"), 0);
  EXPECT_EQ(file_delete("out.bin"), -1);
}

TEST_F(DirServices, InjectedFaultsFailTheNthCall) {
  ASSERT_EQ(dir_change("C:\\"), 0);
  fault_inject(FAULT_WRITE, 2);
  PlatFile* f = file_open("w", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_write("a", 1, 1, f), 1u);
  EXPECT_EQ(file_write("b", 1, 1, f), 0u);
  EXPECT_EQ(file_write("c", 1, 1, f), 1u);
  file_close(f);
  fault_inject(FAULT_MKDIR, 1);
  EXPECT_EQ(dir_make("x"), -1);
  EXPECT_EQ(dir_make("x"), 0);
}

// Console streams: LF becomes CR LF on a terminal only; nothing leaves before a LF or a flush.
TEST(Console, TextStreamsTranslateOnlyOnTerminals) {
  EXPECT_EXIT(
      {
        TempDir d;
        std::string path = d / "out";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        con_puts(CON_OUT, "Loading [  ]\rLoading [");
        if (read_file_bytes(path).size() != 0) process_end(3);  // nothing before the flush
        con_flush(CON_OUT);
        con_puts(CON_OUT, "..]\n");
        bool ok = read_file_bytes(path) == bytes_of("Loading [  ]\rLoading [..]\n");
        process_end(ok ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Console, NewlineReachesARawTerminalAsCrLf) {
  EXPECT_EXIT(
      {
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) process_end(3);
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);  // output processing off, as a keyboard binding might leave it
        tcsetattr(slave, TCSANOW, &raw);
        dup2(slave, 2);
        con_puts(CON_ERR, "Error\nx");
        con_flush(CON_ERR);
        // The bytes may arrive in pieces: read until all eight are there or the side closes.
        char buf[32];
        size_t n = 0;
        while (n < 8) {
          ssize_t got = read(master, buf + n, sizeof buf - n);
          if (got <= 0) break;
          n += size_t(got);
        }
        bool ok = n == 8 && std::string(buf, 8) == "Error\r\nx";
        process_end(ok ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
