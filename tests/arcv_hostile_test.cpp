// The archive tool against what a careless user or an attacker hands it, each case as a
// process: outputs that are devices, FIFOs, links or existing files, signals while it writes,
// endless and huge inputs under memory limits, names that would take over the terminal, and
// arguments that contradict each other.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/pack/encoder.h"
#include "support/sanitizers.h"
#include "support/installer_file.h"
#include "support/process.h"


namespace {

namespace fs = std::filesystem;

ProcessResult arcv(const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& stdin_data = "") {
  std::vector<std::string> argv = {build_path("arcv")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, cwd, {}, stdin_data);
}

// arcv run by the shell, for pipes, redirections and resource limits around it.
ProcessResult arcv_shell(const std::string& script, const std::string& cwd) {
  return run_process({"/bin/sh", "-c", "A='" + build_path("arcv") + "'; " + script}, cwd);
}

std::vector<uint8_t> text_bytes(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "Line " + std::to_string(i) + ": nothing but the plain truth.\n";
  return bytes_of(s);
}

std::vector<uint8_t> compressed_of(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> m;
  EXPECT_TRUE(member_compress(raw, COMPRESS_FAST, m));
  return m;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::vector<std::string> dir_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An installer file of one stored member of size bytes (zeros, the file sparse), written
// without holding the member in memory.
void sparse_installer(const std::string& path, uint32_t size) {
  InstallerLayout l;
  l.members = {{"big.dat", {}, {}, size}};
  std::vector<uint8_t> head = build_installer(l);
  ASSERT_TRUE(write_file_bytes(path, head));
  fs::resize_file(path, head.size() + size);
}

// ---- Where output goes ----

// What lies at OUT before "arcv decompress [-f] member OUT" runs, and what must be true after.
struct OutputCase {
  const char* what;
  std::function<bool(const TempDir& d, std::string& why)> plant;  // false: cannot here (why)
  bool force;
  int exit_code;
  std::string message;  // part of standard error ("" when it must be empty)
  std::function<void(const TempDir& d)> check;
};

TEST(ArcvOutput, WrittenInPlaceThroughOrRefusedNeverReplaced) {
  const std::vector<uint8_t> plain = text_bytes(200);
  const std::vector<uint8_t> member = compressed_of(plain);
  const std::vector<uint8_t> before = bytes_of("the old contents");
  auto old_file = [&](mode_t mode) {
    return [&before, mode](const TempDir& d, std::string&) {
      return write_file_bytes(d / "out", before) && chmod((d / "out").c_str(), mode) == 0;
    };
  };
  auto holds = [&](const std::string& name, const std::vector<uint8_t>& want) {
    return [name, want](const TempDir& d) { EXPECT_EQ(read_file_bytes(d / name), want) << name; };
  };
  const std::vector<OutputCase> cases = {
      {.what = "no file yet", .plant = [](const TempDir&, std::string&) { return true; },
       .force = false, .exit_code = 0, .message = "",
       .check = [&](const TempDir& d) {
         EXPECT_EQ(read_file_bytes(d / "out"), plain);
         mode_t mask = umask(0);
         umask(mask);
         EXPECT_EQ(mode_of(d / "out") & 07777, 0666 & ~mask);
       }},
      {.what = "an existing file", .plant = old_file(0640), .force = false, .exit_code = 1,
       .message = "arcv: out: already exists; use -f (--force) to overwrite it",
       .check = holds("out", before)},
      {.what = "an existing file, forced", .plant = old_file(0604), .force = true, .exit_code = 0,
       .message = "",
       .check = [&](const TempDir& d) {
         EXPECT_EQ(read_file_bytes(d / "out"), plain);
         EXPECT_EQ(mode_of(d / "out") & 07777, 0604u) << "the replaced file keeps its permissions";
       }},
      {.what = "a link to a file, forced: written through",
       .plant = [&](const TempDir& d, std::string&) {
         fs::create_directory(d / "elsewhere");
         return write_file_bytes(d / "elsewhere/target", before) &&
                chmod((d / "elsewhere/target").c_str(), 0600) == 0 &&
                symlink("elsewhere/target", (d / "out").c_str()) == 0;
       },
       .force = true, .exit_code = 0, .message = "",
       .check = [&](const TempDir& d) {
         EXPECT_TRUE(S_ISLNK(mode_of(d / "out"))) << "the link stays a link";
         EXPECT_EQ(read_file_bytes(d / "elsewhere/target"), plain);
         EXPECT_EQ(mode_of(d / "elsewhere/target") & 07777, 0600u);
         EXPECT_EQ(dir_names(d / "elsewhere"), std::vector<std::string>{"target"});
       }},
      {.what = "a link to a file, not forced",
       .plant = [&](const TempDir& d, std::string&) {
         return write_file_bytes(d / "target", before) && symlink("target", (d / "out").c_str()) == 0;
       },
       .force = false, .exit_code = 1,
       .message = "arcv: out: already exists; use -f (--force) to overwrite it",
       .check = [&](const TempDir& d) {
         EXPECT_TRUE(S_ISLNK(mode_of(d / "out")));
         EXPECT_EQ(read_file_bytes(d / "target"), before);
       }},
      {.what = "a dangling link",
       .plant = [](const TempDir& d, std::string&) { return symlink("nowhere/new", (d / "out").c_str()) == 0; },
       .force = true, .exit_code = 1, .message = "arcv: out: a symbolic link that leads nowhere",
       .check = [](const TempDir& d) {
         EXPECT_TRUE(S_ISLNK(mode_of(d / "out")));
         EXPECT_FALSE(fs::exists(d / "nowhere"));
       }},
      {.what = "a directory",
       .plant = [](const TempDir& d, std::string&) { return fs::create_directory(d / "out"); },
       .force = true, .exit_code = 1, .message = "arcv: out: is a directory",
       .check = [](const TempDir& d) { EXPECT_TRUE(fs::is_directory(d / "out")); }},
      {.what = "a character device (the null device's numbers)",
       .plant = [](const TempDir& d, std::string& why) {
         if (mknod((d / "out").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return true;
         why = std::string("mknod: ") + std::strerror(errno);
         return false;
       },
       .force = false, .exit_code = 0, .message = "",
       .check = [](const TempDir& d) { EXPECT_TRUE(S_ISCHR(mode_of(d / "out"))); }},
      {.what = "a link to a character device",
       .plant = [](const TempDir& d, std::string& why) {
         if (mknod((d / "dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
           why = std::string("mknod: ") + std::strerror(errno);
           return false;
         }
         return symlink("dev", (d / "out").c_str()) == 0;
       },
       .force = true, .exit_code = 0, .message = "",
       .check = [](const TempDir& d) {
         EXPECT_TRUE(S_ISLNK(mode_of(d / "out")));
         EXPECT_TRUE(S_ISCHR(mode_of(d / "dev")));
       }},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    ASSERT_TRUE(write_file_bytes(d / "m.cmp", member));
    std::string why;
    if (!c.plant(d, why)) {
      std::printf("skipped (%s): %s\n", c.what, why.c_str());
      continue;
    }
    std::vector<std::string> args = {"decompress"};
    if (c.force) args.push_back("--force");
    args.insert(args.end(), {"m.cmp", "out"});
    ProcessResult r = arcv(args, d.path);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.message.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    c.check(d);
    // Nothing is left beside the output: no temporary file.
    for (const std::string& n : dir_names(d.path)) EXPECT_EQ(n.find(".arcv-"), std::string::npos) << n;
  }
}

TEST(ArcvOutput, AFifoIsWrittenInPlace) {
  const std::vector<uint8_t> plain = text_bytes(3000);
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "m.cmp", compressed_of(plain)));
  ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0);
  // The reader never blocks: a tool that replaced the FIFO would otherwise leave it waiting.
  int fd = open((d / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> got;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    for (bool writer_seen = false;;) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 20);
      uint8_t buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        got.insert(got.end(), buf, buf + n);
        writer_seen = true;
      } else if ((n == 0 && writer_seen) || (ended && n <= 0)) {
        break;
      }
    }
  });
  ProcessResult r = arcv({"decompress", "m.cmp", "pipe"}, d.path);
  ended = true;
  reader.join();
  close(fd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(got, plain);
  EXPECT_TRUE(S_ISFIFO(mode_of(d / "pipe")));
}

TEST(ArcvOutput, DashIsStandardInputAndOutput) {
  const std::vector<uint8_t> plain = text_bytes(400);
  const std::string plain_text(plain.begin(), plain.end());
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "a.txt", plain));
  ProcessResult r = arcv({"compress", "-", "-"}, d.path, plain_text);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint8_t> member(r.out.begin(), r.out.end());
  ASSERT_EQ(member_expanded_size(std::span<const uint8_t>(member)), static_cast<int32_t>(plain.size()));
  r = arcv({"decompress", "-", "-"}, d.path, r.out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, plain_text);

  // An installer file to standard output and read back from standard input.
  r = arcv({"create", "-", "a.txt"}, d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string installer = r.out;
  for (const char* cmd : {"list", "test"}) {
    r = arcv({cmd, "-"}, d.path, installer);
    EXPECT_EQ(r.exit_code, 0) << cmd << r.err;
    EXPECT_NE(r.out.find("1 member"), std::string::npos) << cmd << r.out;
  }
  r = arcv({"extract", "-", "out"}, d.path, installer);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file_bytes(d / "out/a.txt"), plain);
  // A member needs a name, so standard input cannot be one.
  r = arcv({"create", "x.exe", "-"}, d.path, "data");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("arcv: -: standard input cannot be a member"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(d / "x.exe"));
}

TEST(ArcvOutput, ExtractReplacesLinksInItsDirectoryOnlyWhenForced) {
  const std::vector<uint8_t> plain = text_bytes(50);
  InstallerLayout l;
  l.members = {{"a.txt", plain, {}, {}}, {"b.txt", compressed_of(plain), {}, {}}};
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "in.exe", build_installer(l)));
  fs::create_directories(d / "out");
  fs::create_directories(d / "outside");
  ASSERT_TRUE(write_file_bytes(d / "outside/victim", bytes_of("keep me")));
  ASSERT_EQ(symlink((d / "outside/victim").c_str(), (d / "out/a.txt").c_str()), 0);
  ASSERT_EQ(symlink((d / "outside/created").c_str(), (d / "out/b.txt").c_str()), 0);

  ProcessResult r = arcv({"extract", "in.exe", "out"}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("arcv: out/a.txt: already exists as a symbolic link; use -f"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("arcv: out/b.txt: already exists as a symbolic link"), std::string::npos) << r.err;
  EXPECT_TRUE(S_ISLNK(mode_of(d / "out/a.txt")));

  r = arcv({"extract", "-f", "in.exe", "out"}, d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const char* n : {"out/a.txt", "out/b.txt"}) {
    EXPECT_TRUE(S_ISREG(mode_of(d / n))) << n;
    EXPECT_EQ(read_file_bytes(d / n), plain) << n;
  }
  EXPECT_EQ(read_file_bytes(d / "outside/victim"), bytes_of("keep me"));
  EXPECT_EQ(dir_names(d / "outside"), std::vector<std::string>{"victim"});
}

// Sets the child processes' core file limit to 0 for a scope: a signal that dumps core must
// leave no core file in the directory the test looks at.
struct NoCoreFiles {
  struct rlimit before {};
  NoCoreFiles() {
    getrlimit(RLIMIT_CORE, &before);
    struct rlimit none = before;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &before); }
};

// A signal while the output is being written removes the temporary file; the old output stays.
// Every signal that ends the program by default counts, those that dump core too.
TEST(ArcvOutput, SignalsRemoveTheTemporaryFile) {
  NoCoreFiles no_cores;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ,
                  SIGVTALRM, SIGPROF, SIGABRT, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir d;
    // A large stored member (sparse, nothing to compress) makes the write itself take a while.
    const std::string big = d / "big.bin";
    ASSERT_TRUE(write_file_bytes(big, {}));
    fs::resize_file(big, 600u << 20);
    ASSERT_TRUE(write_file_bytes(d / "out.exe", bytes_of("earlier output")));
    // The child must not inherit an ignored signal from whoever runs the tests.
    struct sigaction dfl {}, old {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, &old);
    PtySession s;
    bool started = s.start({build_path("arcv"), "create", "-f", "--store", "out.exe", "big.bin"}, d.path,
                           80, 25, {}, true);
    sigaction(sig, &old, nullptr);
    ASSERT_TRUE(started);
    bool seen = wait_until([&] {
      for (const std::string& n : dir_names(d.path))
        if (n.rfind("out.exe.arcv-", 0) == 0) return true;
      return false;
    });
    ASSERT_TRUE(seen) << "no temporary file appeared";
    kill(s.pid, sig);
    s.wait_exit(60000);
    ASSERT_TRUE(s.exited);
    if (s.exit_code == 0) {
      std::printf("skipped (%s): the write ended before the signal arrived\n", strsignal(sig));
      continue;
    }
    EXPECT_EQ(s.term_signal, sig);
    EXPECT_EQ(dir_names(d.path), (std::vector<std::string>{"big.bin", "out.exe"}));
    EXPECT_EQ(read_file_bytes(d / "out.exe"), bytes_of("earlier output"));
  }
}

// The names in dir that are temporary files or folders of arcv's own.
std::vector<std::string> temporaries_in(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& n : dir_names(dir))
    if (n.find(".arcv-") != std::string::npos) found.push_back(n);
  return found;
}

// Whether process pid has path mapped.
bool maps_file(pid_t pid, const std::string& path) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.ends_with(" " + path)) return true;
  return false;
}

// More members than the process may hold files open at once: every input is mapped, and a
// mapping needs no open file of its own.
TEST(ArcvBounds, MoreMembersThanOpenFilesArePacked) {
  TempDir d;
  fs::create_directory(d / "p");
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(write_file_bytes(d / ("p/f" + n + ".txt"), bytes_of("member " + n + "\n")));
  }
  ProcessResult r = arcv_shell("ulimit -n 64 && \"$A\" create -q out.exe p && \"$A\" test out.exe", d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("out.exe: 300 members"), std::string::npos) << r.out;
}

// A file cut short inside the last page that stays mapped reads as zeros up to that page's end
// instead of faulting. arcv blocks on a full error pipe after its line for the first member; the
// installer is cut inside the second, stored member; once the pipe drains that member must not
// be written as zeros: the run ends as for any cut.
TEST(ArcvBounds, AnInputCutWithinItsLastMappedPageIsAnErrorNotZeros) {
  std::vector<uint8_t> second(300);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>('a' + i % 26);
  InstallerLayout l;
  l.members = {{"first.txt", bytes_of("the first member\n")}, {"second.txt", second}};
  std::vector<uint8_t> installer = build_installer(l);
  auto at = std::search(installer.begin(), installer.end(), second.begin(), second.end());
  ASSERT_NE(at, installer.end());
  const size_t start = static_cast<size_t>(at - installer.begin()), end = start + second.size();
  ASSERT_EQ(end, installer.size()) << "the second member ends the file";
  // A cut whose page holds the rest of the member, so that no byte of it faults.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t cut = (end - 1) / page == (start + 100) / page ? start + 100 : (end - 1) / page * page + 1;
  ASSERT_LT(cut, end);

  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "big.exe", installer));
  int err_pipe[2];
  ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  // The pipe filled to the brim, so that arcv's first line to standard error blocks it.
  ASSERT_EQ(fcntl(err_pipe[1], F_SETFL, O_NONBLOCK), 0);
  std::string filler(4096, '.');
  size_t filled = 0;
  for (ssize_t n; (n = write(err_pipe[1], filler.data(), filler.size())) > 0;) filled += static_cast<size_t>(n);
  ASSERT_EQ(fcntl(err_pipe[1], F_SETFL, 0), 0);
  const std::string arcv = build_path("arcv"), dir = d.path;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err_pipe[1], 2);
    if (chdir(dir.c_str()) == 0)
      execl(arcv.c_str(), arcv.c_str(), "extract", "-v", "big.exe", "out", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err_pipe[1]);
  // The first member is written before its line; the second is read only after the line.
  bool first = wait_until([&] { return read_file_bytes(d / "out/first.txt") == bytes_of("the first member\n"); });
  fs::resize_file(d / "big.exe", cut);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(first) << "the first member never came: " << err.substr(filled);
  ASSERT_GE(err.size(), filled);
  err.erase(0, filled);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err, "arcv: out/first.txt: 17 bytes, stored\narcv: big.exe: changed while it was read\n");
  EXPECT_FALSE(file_exists(d / "out/second.txt")) << "written as zeros";
  EXPECT_EQ(temporaries_in(d / "out"), std::vector<std::string>{});
}

// An input cut short while arcv reads it from its mapping: a message naming the file and exit
// code 1, never a bus error, and no output or temporary file left. Packing is caught while it
// reads the mapped pages itself, storing while the system copies them into the output, and
// test and extract while they read the installer file.
TEST(ArcvBounds, AnInputThatShrinksWhileReadIsAnErrorNotACrash) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* input;
    bool wait_for_temporary;  // cut when the output is being written, not when the file is mapped
    std::string message;
  };
  const std::vector<Case> cases = {
      {.what = "packing, compressed", .args = {"create", "--fast", "out.exe", "big.bin"},
       .input = "big.bin", .wait_for_temporary = false,
       .message = "arcv: big.bin: changed while it was read\n"},
      {.what = "packing, stored", .args = {"create", "--store", "out.exe", "big.bin"},
       .input = "big.bin", .wait_for_temporary = true,
       .message = "arcv: out.exe: big.bin: changed while it was read\n"},
      {.what = "testing", .args = {"test", "big.exe"}, .input = "big.exe",
       .wait_for_temporary = false, .message = "arcv: big.exe: changed while it was read\n"},
      {.what = "extracting", .args = {"extract", "big.exe", "out"}, .input = "big.exe",
       .wait_for_temporary = false, .message = "arcv: big.exe: changed while it was read\n"},
  };
  // Text that the fast level packs slowly enough to be caught, and an installer file of it.
  std::vector<uint8_t> raw = random_bytes(96u << 20, 7, 16);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(member_compress(std::span<const uint8_t>(raw.data(), 32u << 20), COMPRESS_FAST, packed));
  InstallerLayout l;
  l.members = {{"big.dat", packed, {}, {}}};
  std::vector<uint8_t> installer = build_installer(l);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool caught = false;
    // A run that ends before the cut proves nothing and is tried again, a few times at most.
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      TempDir d;
      const std::string input = d / c.input;
      if (std::string(c.input) == "big.bin") {
        ASSERT_TRUE(write_file_bytes(input, raw));
        if (c.wait_for_temporary) fs::resize_file(input, 1200u << 20);  // a sparse tail to write
      } else {
        ASSERT_TRUE(write_file_bytes(input, installer));
      }
      PtySession s;
      std::vector<std::string> argv = {build_path("arcv")};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      ASSERT_TRUE(s.start(argv, d.path, 80, 25, {}, true));
      bool ready = wait_until([&] {
        if (c.wait_for_temporary) return !temporaries_in(d.path).empty();
        return maps_file(s.pid, input);
      }, 20000);
      if (!ready) {
        s.wait_exit(60000);
        continue;
      }
      fs::resize_file(input, 100);
      s.wait_exit(60000);
      ASSERT_TRUE(s.exited);
      if (s.exit_code == 0) continue;  // it had read everything before the cut
      caught = true;
      EXPECT_EQ(s.term_signal, 0) << strsignal(s.term_signal);
      EXPECT_EQ(s.exit_code, 1);
      EXPECT_EQ(s.err, c.message);
      EXPECT_EQ(temporaries_in(d.path), std::vector<std::string>{});
      EXPECT_FALSE(file_exists(d / "out.exe"));
      if (fs::exists(d / "out")) {
        EXPECT_EQ(dir_names(d / "out"), std::vector<std::string>{}) << "the member cut short is removed";
      }
    }
    if (!caught) std::printf("skipped (%s): every run ended before its input was cut\n", c.what);
  }
}

// The system calls of a run of arcv that strace saw, one per line; empty when strace is not
// there (the caller skips).
std::vector<std::string> traced_calls(const std::vector<std::string>& args, const std::string& cwd,
                                      const std::string& calls, ProcessResult& r) {
  // The leak check of a sanitized build cannot run under a tracer.
  const std::string script =
      "command -v strace >/dev/null || exit 77; "
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
      "exec strace -f -qq -o trace.txt -e trace=" + calls + " \"$@\"";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", build_path("arcv")};
  argv.insert(argv.end(), args.begin(), args.end());
  r = run_process(argv, cwd);
  std::vector<std::string> lines;
  std::ifstream in(cwd + "/trace.txt");
  for (std::string line; std::getline(in, line);)
    if (line.find("+++") == std::string::npos && line.find("---") == std::string::npos) lines.push_back(line);
  fs::remove(cwd + "/trace.txt");
  return lines;
}

// extract makes its files durable as a batch: the data with one sync, then the names with one
// sync of the directory, however many members there are; no file is synced on its own. Every
// member is in place afterwards and nothing of the batch is left.
TEST(ArcvOutput, ExtractSyncsAFixedNumberOfTimes) {
  const std::string syncs = "fsync,fdatasync,syncfs,sync,sync_file_range,msync";
  std::vector<size_t> counts;
  for (int members : {3, 300}) {
   for (bool replacing : {false, true}) {  // new names, then names that are taken
    SCOPED_TRACE(members);
    SCOPED_TRACE(replacing ? "replacing files" : "new files");
    TempDir d;
    fs::create_directories(d / "in");
    fs::create_directories(d / "out");
    for (int i = 0; i < members; ++i) {
      ASSERT_TRUE(write_file_bytes(d / ("in/f" + std::to_string(i) + ".txt"), text_bytes(1 + i % 7)));
      if (replacing) {
        ASSERT_TRUE(write_file_bytes(d / ("out/f" + std::to_string(i) + ".txt"), bytes_of("old")));
      }
    }
    ASSERT_EQ(arcv({"create", "--fast", "p.exe", "in"}, d.path).exit_code, 0);
    ProcessResult r;
    std::vector<std::string> calls = traced_calls({"extract", "-f", "p.exe", "out"}, d.path, syncs, r);
    if (r.exit_code == 77) GTEST_SKIP() << "strace is not installed";
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string shown;
    for (const std::string& c : calls) shown += c + "\n";
    EXPECT_LE(calls.size(), 2u) << shown;
    EXPECT_GE(calls.size(), 1u) << "the files are made durable";
    counts.push_back(calls.size());
    for (int i = 0; i < members; ++i) {
      std::string name = "f" + std::to_string(i) + ".txt";
      EXPECT_EQ(read_file_bytes(d / ("out/" + name)), read_file_bytes(d / ("in/" + name))) << name;
    }
    EXPECT_EQ(dir_names(d / "out").size(), static_cast<size_t>(members));
   }
  }
  for (size_t n : counts) EXPECT_EQ(n, counts[0]) << "the number of syncs does not grow with the members";
}

// A signal during extract removes the file being written, whether it is new (written under its
// name) or replaces another (written aside, in a folder of arcv's own); a file it was to
// replace stays as it was.
TEST(ArcvOutput, ExtractInterruptedLeavesNoPartOfAFile) {
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
    TempDir d;
    sparse_installer(d / "big.exe", 1200u << 20);
    fs::create_directories(d / "out");
    ASSERT_TRUE(write_file_bytes(d / "out/keep.txt", bytes_of("here before")));
    if (replacing) {
      ASSERT_TRUE(write_file_bytes(d / "out/big.dat", bytes_of("old big")));
    }
    PtySession s;
    std::vector<std::string> argv = {build_path("arcv"), "extract", "big.exe", "out"};
    if (replacing) argv.insert(argv.begin() + 2, "-f");
    ASSERT_TRUE(s.start(argv, d.path, 80, 25, {}, true));
    bool seen = wait_until([&] {
      std::error_code ec;
      if (!replacing) return fs::file_size(d / "out/big.dat", ec) > 0 && !ec;
      for (const std::string& n : temporaries_in(d / "out"))
        if (!fs::is_empty(fs::path(d / "out") / n, ec)) return true;
      return false;
    });
    ASSERT_TRUE(seen) << "no member was being written";
    kill(s.pid, SIGTERM);
    s.wait_exit(60000);
    ASSERT_TRUE(s.exited);
    if (s.exit_code == 0) {
      std::printf("skipped: the extract ended before the signal arrived\n");
      continue;
    }
    EXPECT_EQ(s.term_signal, SIGTERM);
    EXPECT_EQ(dir_names(d / "out"),
              replacing ? (std::vector<std::string>{"big.dat", "keep.txt"}) : std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read_file_bytes(d / "out/keep.txt"), bytes_of("here before"));
    if (replacing) {
      EXPECT_EQ(read_file_bytes(d / "out/big.dat"), bytes_of("old big"));
    }
  }
}

// ---- Inputs without bounds ----

TEST(ArcvBounds, EndlessAndHugeInputsEndWithAMessage) {
  struct Case {
    const char* what;
    std::string script;
    std::string message;
  };
  // An MZ header and the head of an archive, then zeros without end.
  InstallerLayout l;
  l.members = {{"a.dat", {}, {}, {}}};
  std::vector<uint8_t> head = build_installer(l);
  const std::vector<Case> cases = {
      {"the zero device as an installer file", "$A list /dev/zero",
       "arcv: /dev/zero: not a valid installer file: not an MZ executable"},
      {"endless zeros as a member", "$A decompress /dev/zero out",
       "arcv: /dev/zero: not a compressed member"},
      {"a file with more member data than the offsets can address", "$A list huge.exe",
       "arcv: huge.exe: 2684355100 bytes, too large for an installer file: its member data would pass "
       "the 2 GiB"},
      {"a file too large for a member", "$A compress huge.bin out",
       "arcv: huge.bin: 2684354560 bytes, too large for a compressed member"},
      {"a file too large for an archive member", "$A create out.exe huge.bin",
       "arcv: huge.bin: 2684354560 bytes, too large for an archive member"},
  };
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "huge.exe", head));
  fs::resize_file(d / "huge.exe", head.size() + (2560ull << 20));
  ASSERT_TRUE(write_file_bytes(d / "huge.bin", {}));
  fs::resize_file(d / "huge.bin", 2560ull << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = arcv_shell(c.script, d.path);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_FALSE(file_exists(d / "out"));
    EXPECT_FALSE(file_exists(d / "out.exe"));
  }
}

#ifndef ORV_ASAN
// Memory is measured as a limit on the process: a data limit counts what the program
// allocates, not the pages of a file it maps. (Not under the address sanitizer, whose shadow
// memory the limit would count.)
TEST(ArcvBounds, AllocationFailureIsAnErrorAndStoredMembersAreNotCopied) {
  TempDir d;
  InstallerLayout l;
  l.members = {{"a.dat", {}, {}, {}}};
  ASSERT_TRUE(write_file_bytes(d / "head.exe", build_installer(l)));
  // A stream that claims to be an installer file and never ends: reading it needs more memory
  // than the limit allows, which is a message and exit code 1, not an abort.
  ProcessResult r = arcv_shell("ulimit -d 300000; cat head.exe /dev/zero 2>/dev/null | $A list -", d.path);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "arcv: out of memory\n");

  // Packing a large file that needs more memory than allowed: a message naming the file.
  ASSERT_TRUE(write_file_bytes(d / "z.bin", {}));
  fs::resize_file(d / "z.bin", 1u << 30);
  for (const char* cmd : {"create --fast z.exe z.bin", "create --best z.exe z.bin", "compress --best z.bin z.exe"}) {
    SCOPED_TRACE(cmd);
    r = arcv_shell(std::string("ulimit -d 300000; $A ") + cmd, d.path);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "arcv: z.bin: out of memory\n");
    EXPECT_FALSE(file_exists(d / "z.exe"));
  }

  // 1.5 GiB stored member: test and list look at it where it lies.
  sparse_installer(d / "big.exe", 1536u << 20);
  r = arcv_shell("ulimit -d 300000; $A test big.exe", d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "big.exe: 1 member: 0 compressed members decoded and verified, 1 stored member not "
            "verifiable (the format keeps no checksum for stored members)\n");
  r = arcv_shell("ulimit -d 300000; $A list big.exe", d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1610612736   1610612736  stored      -"), std::string::npos) << r.out;
}
#endif

// ---- Output a user can trust ----

TEST(ArcvHonest, CreateLeavesItsOwnOutputOut) {
  TempDir d;
  fs::create_directories(d / "in");
  ASSERT_TRUE(write_file_bytes(d / "in/a.txt", text_bytes(10)));
  ASSERT_EQ(arcv({"create", "in/out.exe", "in"}, d.path).exit_code, 0);
  // The second run finds its own earlier output among the inputs, under any name.
  ASSERT_EQ(link((d / "in/out.exe").c_str(), (d / "in/same.exe").c_str()), 0);
  ProcessResult r = arcv({"create", "-f", "in/out.exe", "in"}, d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("arcv: in/out.exe: the output file itself, left out"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("arcv: in/same.exe: the output file itself, left out"), std::string::npos) << r.err;
  r = arcv({"list", "in/out.exe"}, d.path);
  EXPECT_NE(r.out.find("a.txt"), std::string::npos);
  EXPECT_EQ(r.out.find("out.exe"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 member "), std::string::npos) << r.out;
}

TEST(ArcvHonest, UsageErrorsSayWhatWasExpected) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"create", "--store", "--fast", "out.exe", "a.txt"},
       "arcv: options '--store' and '--fast' contradict each other: give one level"},
      {{"create", "--best", "--fast", "out.exe", "a.txt"}, "options '--best' and '--fast' contradict"},
      {{"compress", "--fast", "--best", "a.txt", "a.cmp"}, "options '--fast' and '--best' contradict"},
      {{"create", "dir", "out.exe"},
       "arcv: create needs OUTPUT first, then the INPUTs; 'dir' is a directory, not a file to write"},
      {{"create", "out.exe"}, "create needs OUTPUT, the installer file to write, then at least one INPUT"},
      {{"list"}, "list needs exactly one FILE, the installer file"},
      {{"compress", "a.txt"}, "compress needs IN, the file to pack, and OUT, the member to write"},
      {{"decompress", "a.cmp"}, "decompress needs IN, a compressed member, and OUT, the file to write"},
      {{"extract", "a.exe", "-"}, "extract writes into a directory, not to '-'"},
      {{"list", "-f", "a.exe"}, "option '--force' belongs to commands that write files"},
      {{"extract", "--long-names", "a.exe"}, "unknown option '--long-names'"},
  };
  TempDir d;
  fs::create_directories(d / "dir");
  ASSERT_TRUE(write_file_bytes(d / "dir/a.txt", bytes_of("a")));
  ASSERT_TRUE(write_file_bytes(d / "a.txt", bytes_of("a")));
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ProcessResult r = arcv(c.args, d.path);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nTry 'arcv --help'.\n")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(d / "out.exe"));
  }
}

// Names as the terminal shows them: the bytes of an installer file are anyone's, so no name
// may carry an escape sequence to the terminal, and columns follow display widths.
TEST(ArcvHonest, NamesAreEscapedAndColumnsAlignByDisplayWidth) {
  struct Name {
    std::string bytes;   // in the archive
    std::string shown;   // in the listing
    size_t width;        // columns it takes there
  };
  const std::vector<Name> names = {
      {"plain.txt", "plain.txt", 9},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt", 7},               // two-byte letters
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", 8},  // wide characters
      {"csi\xC2\x9B" "31m", "csi\\xC2\\x9B31m", 14},                         // C1 control, UTF-8
      {"raw\x9B" "2J", "raw\\x9B2J", 9},                                    // not UTF-8
  };
  InstallerLayout l;
  for (const Name& n : names) l.members.push_back({n.bytes, bytes_of("x"), {}, {}});
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "a.exe", build_installer(l)));
  ProcessResult r = arcv({"list", "a.exe"}, d.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (char c : r.out) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
  EXPECT_EQ(r.out.find('\x9B'), std::string::npos);
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  ASSERT_EQ(lines.size(), names.size() + 2) << r.out;
  // Every line's second column ends at the same terminal column as the heading's.
  auto column_end = [](const std::string& line, size_t name_bytes, size_t name_width) {
    size_t at = line.find_first_not_of(' ', name_bytes);
    size_t end = line.find(' ', at);
    return name_width + (end - name_bytes);
  };
  size_t heading = column_end(lines[0], 4, 4);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].shown);
    ASSERT_EQ(lines[i + 1].rfind(names[i].shown, 0), 0u) << lines[i + 1];
    EXPECT_EQ(column_end(lines[i + 1], names[i].shown.size(), names[i].width), heading) << lines[i + 1];
  }

  // A name the archive check refuses is escaped in the message too.
  InstallerLayout bad;
  bad.members = {{"t\x1b]0;pwned\x07", bytes_of("x"), {}, {}}};
  ASSERT_TRUE(write_file_bytes(d / "bad.exe", build_installer(bad)));
  for (const char* cmd : {"list", "test", "extract"}) {
    r = std::string(cmd) == "extract" ? arcv({cmd, "bad.exe", "out"}, d.path) : arcv({cmd, "bad.exe"}, d.path);
    EXPECT_EQ(r.exit_code, 1) << cmd;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << cmd;
    EXPECT_NE(r.err.find("'t\\x1B]0;pwned\\x07'"), std::string::npos) << cmd << r.err;
  }
  // So is a file name from the command line.
  r = arcv({"list", "\x1b]0;title\x07"}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "arcv: \\x1B]0;title\\x07: No such file or directory\n");
}

TEST(ArcvHonest, LongNamesOptionAllowsNamesDosCannotCreateButNeverDevices) {
  TempDir d;
  ASSERT_TRUE(write_file_bytes(d / "Read Me.text", bytes_of("long")));
  ASSERT_TRUE(write_file_bytes(d / "aux.dat", bytes_of("device")));
  // Long names need a stub that is not for DOS: here a Windows program's header.
  std::vector<uint8_t> stub(1024, 0);
  stub[0] = 'M', stub[1] = 'Z', stub[4] = 2, stub[0x3C] = 0x80;
  std::memcpy(&stub[0x80], "PE\0\0", 4);
  ASSERT_TRUE(write_file_bytes(d / "win.exe", stub));
  ProcessResult r = arcv({"create", "out.exe", "Read Me.text"}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("--long-names allows it"), std::string::npos) << r.err;
  r = arcv({"create", "--long-names", "--stub", "win.exe", "out.exe", "Read Me.text"}, d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = arcv({"extract", "out.exe", "x"}, d.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file_bytes(d / "x/Read Me.text"), bytes_of("long"));
  r = arcv({"create", "-f", "--long-names", "--stub", "win.exe", "out.exe", "aux.dat"}, d.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("member name 'aux.dat' is a device on DOS and Windows"), std::string::npos) << r.err;
}

}  // namespace
