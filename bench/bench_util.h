// Shared pieces of the benchmark programs: clocks, best-of timing, files, child processes and
// the table printer. Every figure the programs print is set against a peer measured in the
// same run on the same bytes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

double now_seconds();
// Cores this process may run on (its affinity mask, as taskset leaves it).
unsigned usable_cores();

// Runs every step once per round, round after round, so that noise hits all steps alike;
// returns the best time of each step in seconds.
std::vector<double> best_of_rounds(int rounds, const std::vector<std::function<void()>>& steps);
// The same rounds, keeping every time: seconds[step][round].
std::vector<std::vector<double>> times_of_rounds(int rounds, const std::vector<std::function<void()>>& steps);

// The spread of one figure over the rounds of a run; a goal is judged by the median.
struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread spread_of(std::vector<double> values);
// Per round, a / b (peer time over ours gives a speed ratio), then its spread.
Spread ratio_spread(const std::vector<double>& a, const std::vector<double>& b);
// "1.02x (0.98-1.05)": the median, then min and max.
std::string ratio_range(const Spread& s);

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out);
// The regular files inside a tar archive (ustar or GNU: 512-byte headers, octal sizes, long
// names in entries of their own), as (offset, length) of their contents; empty files left out.
std::vector<std::pair<size_t, size_t>> tar_file_extents(const std::vector<uint8_t>& tar);
bool write_whole_file(const std::string& path, const uint8_t* bytes, size_t len);
// Removes a tree (like rm -rf); returns false when something stayed.
bool remove_tree(const std::string& path);
bool make_dirs(const std::string& path);
// The names of the regular files directly inside dir, sorted.
std::vector<std::string> list_dir(const std::string& dir);

// Result of one child process.
struct ChildRun {
  bool ok = false;         // exited with code 0
  int exit_code = -1;      // or -signal
  double seconds = 0;      // wall time from fork to reaping
  long peak_rss_kb = 0;    // ru_maxrss of the child and its reaped descendants
};
// Runs argv in cwd (empty: ours) with stdin from /dev/null, stdout to stdout_path (empty:
// /dev/null) and stderr to stderr_path (empty: inherited).
ChildRun run_child(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& stdout_path = "", const std::string& stderr_path = "");
// Starts a small helper process that runs every later child: children then fork from a
// process without the benchmark's data, since peak RSS carries over through fork and exec.
bool launcher_start();
// Runs a shell command line the same way.
ChildRun run_shell(const std::string& command, const std::string& cwd);
// The path of this program, for running it again as a child.
std::string self_path();

// A table printed as Markdown, with padded columns so that it reads on a console too.
struct Table {
  std::string title;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> notes;  // printed under the table
};
void print_table(const Table& t);

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string mb(double bytes);            // "37.3"
std::string ratio(double x);             // "1.23x"
std::string percent(double fraction);    // "31.4%"
std::string yes_no(bool met);            // "met" / "MISSED"

}  // namespace bench
