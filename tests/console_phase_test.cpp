// The real installer's console phase as a process: its failures, messages, key prompt and codes.
#include <gtest/gtest.h>

#include "support/installer_file.h"
#include "support/process.h"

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

}  // namespace
