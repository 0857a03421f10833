/*
 * Forks, points the child's standard streams at files in a temporary folder, and polls for its end
 * until the time limit. The parent then turns the wait status and those files into the result.
 */
#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/installer_file.h"

ChildResult run_in_child(const std::function<void()>& fn, int timeout_ms) {
  TempDir capture;
  std::string out_path = capture / "out", err_path = capture / "err";
  ChildResult r;
  // Output still buffered here would be copied by fork and written a second time by the child.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(o, 1);
    dup2(e, 2);
    fn();
    fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (ms > timeout_ms) {
      kill(pid, SIGKILL);
      // Reaps the killed child, so status reports SIGKILL and exit_code stays -1.
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  r.out = read_file_text(out_path);
  r.err = read_file_text(err_path);
  return r;
}
