// The real installer's console phase as a process: its failures, messages, key prompt and codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include "archive/format.h"
#include "archive/member.h"
#include "support/installer_file.h"
#include "support/process.h"
#include "support/sanitizers.h"

namespace {

const char* const PROMPT = "Press any key to exit...";

// Runs the installer in dir with a terminal on standard input and pipes for its output,
// answers the key prompt with a key, and returns the session after it ended.
void run_to_prompt(const TempDir& dir, PtySession& s) {
  ASSERT_TRUE(s.start({build_path("orvne10d")}, dir.path, 80, 25, {}, true));
  ASSERT_TRUE(s.wait_for(PROMPT)) << "stderr so far: " << s.err;
  s.pump(100);
  EXPECT_FALSE(s.exited) << "the installer must wait for a key";
  s.send("x");
  EXPECT_EQ(s.wait_exit(), 1);
}

TEST(ConsolePhase, MissingInstallerFile) {
  TempDir d;
  PtySession s;
  run_to_prompt(d, s);
  EXPECT_EQ(s.err, std::string("Error: Could not open installation archive file 'orvne10d.exe'\n") +
                       PROMPT + "\n");
  EXPECT_EQ(s.out, "");
}

TEST(ConsolePhase, InvalidInstallerFile) {
  TempDir d;
  InstallerLayout l;
  l.magic = "ARCX";
  l.members = {{"a.txt", bytes_of("a"), {}, {}}};
  ASSERT_TRUE(write_file_bytes(d / "orvne10d.exe", build_installer(l)));
  PtySession s;
  run_to_prompt(d, s);
  EXPECT_EQ(s.err,
            std::string("Error: Invalid installation archive file 'orvne10d.exe'\n") + PROMPT + "\n");
}

TEST(ConsolePhase, NoTerminalForTheKeyboard) {
  TempDir d;
  ProcessResult r = run_process({build_path("orvne10d")}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: Could not initialize keyboard\n");
  EXPECT_EQ(r.out, "");
}

TEST(ConsolePhase, LoadsThenNeedsATerminalDisplay) {
  // Standard output is a pipe, so after loading the text display cannot be set up.
  TempDir d;
  InstallerLayout l;
  l.members = {{"a.txt", bytes_of("hello"), {}, {}}};
  ASSERT_TRUE(write_file_bytes(d / "orvne10d.exe", build_installer(l)));
  PtySession s;
  run_to_prompt(d, s);
  EXPECT_EQ(s.out, "Loading [ ]\rLoading [.]\n");
  EXPECT_EQ(s.err, std::string("Error: Could not initialize text display\n") + PROMPT + "\n");
}

// A valid member that expands to 1.5 GB in an installer file of a few megabytes, under an
// address-space limit of 300 MB: the memory is refused while loading, so the run ends with the
// out-of-memory message and code 1 on the console, and the screen never opens.
TEST(ConsolePhase, MemoryRefusedWhileLoadingIsOutOfMemoryBeforeTheScreen) {
#ifdef ORV_ASAN
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
#endif
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";
  const int32_t claim = 1500 << 20;
  // The shortest header-only member whose stream could produce the claim: loading checks the
  // claim against that bound only.
  std::vector<uint8_t> member(COMP_HEADER_BYTES, 'x');
  auto put = [&](size_t packed) {
    member.assign(packed + 8 > COMP_HEADER_BYTES ? packed + 8 : COMP_HEADER_BYTES, 'x');
    comp_header_write(member.data(), {{'C', 'O', 'M', 'P'}, static_cast<int32_t>(packed), claim, 0, 24, 14, 0});
  };
  size_t packed = 1024;
  for (put(packed); member_output_bound(member) < claim; put(packed)) packed += packed / 4;
  TempDir d;
  InstallerLayout l;
  l.members = {{"a.txt", bytes_of("hello"), {}, {}}, {"huge.dat", member, {}, {}}};
  ASSERT_TRUE(write_file_bytes(d / "orvne10d.exe", build_installer(l)));
  ASSERT_LT(read_file_bytes(d / "orvne10d.exe").size(), size_t{16} << 20);
  PtySession s;
  ASSERT_TRUE(s.start({"/usr/bin/prlimit", "--as=" + std::to_string(300 << 20), build_path("orvne10d")}, d.path,
                      80, 25, {}, true));
  ASSERT_TRUE(s.wait_for(PROMPT)) << "stderr so far: " << s.err;
  s.send("x");
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_NE(s.err.find("Fatal Error: Out of memory\n"), std::string::npos) << s.err;
  EXPECT_EQ(s.err.find("Could not initialize text display"), std::string::npos) << s.err;
  // Only the bar reached standard output: no screen was set up.
  EXPECT_EQ(s.out.rfind("Loading [", 0), 0u) << s.out;
  EXPECT_EQ(s.out.find('\x1b'), std::string::npos) << s.out;
}

}  // namespace
