/*
 * Draws a transfer's progress as one stderr line that rewrites itself, and prints messages gated
 * by arcv_verbosity. A Progress belongs to the caller and goes through progress_begin,
 * progress_update and progress_end in that order. progress_begin decides whether anything is
 * shown; the other two return at once when it is not.
 */
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/arcv/arcv.h"

namespace {

constexpr int BAR_WIDTH = 24;
constexpr double REDRAW_SECONDS = 0.1;

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Rounds to the nearest second before splitting, so 59.6 becomes 60 and prints as 1:00; 3725
// prints as 1:02:05.
std::string clock_text(double seconds) {
  auto s = static_cast<long long>(seconds + 0.5);
  char buf[40];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

void draw(Progress& p, bool final_line) {
  double t = now_seconds();
  double elapsed = t - p.start;
  // An empty total counts as a full bar, avoiding a division by zero. done must not exceed total,
  // since the remaining width is cast to size_t.
  int filled = p.total ? static_cast<int>(static_cast<double>(p.done) * BAR_WIDTH / p.total) : BAR_WIDTH;
  std::string line = "\r" + human_size(p.done) + " of " + human_size(p.total) + " [" +
                     std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(BAR_WIDTH - filled), ' ') + "]";
  // Requiring done > 0 keeps rate above zero for the time-left division.
  if ((elapsed > 0.2 || final_line) && p.done > 0) {
    double rate = static_cast<double>(p.done) / std::max(elapsed, 1e-3);
    line += " " + human_size(static_cast<uint64_t>(rate)) + "/s";
    if (!final_line) line += ", " + clock_text(static_cast<double>(p.total - p.done) / rate) + " left";
  }
  if (final_line) line += ", " + clock_text(elapsed) + " in all";
  else if (!p.label.empty()) line += "  " + printable(p.label);
  // Erases what a longer earlier line left to the right.
  line += "\033[K";
  if (final_line) line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  p.last_draw = t;
}

}  // namespace

std::string human_size(uint64_t bytes) {
  char buf[40];
  // The unit is chosen before rounding: 999999 prints as 1000.0 KB.
  if (bytes >= 1000u * 1000u)
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else if (bytes >= 1000u)
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1e3);
  else
    std::snprintf(buf, sizeof buf, bytes == 1 ? "%llu byte" : "%llu bytes", static_cast<unsigned long long>(bytes));
  return buf;
}

int arcv_verbosity = 1;

void summary(const std::string& line) {
  if (arcv_verbosity >= 2 || (arcv_verbosity == 1 && isatty(STDERR_FILENO)))
    std::fprintf(stderr, "arcv: %s\n", line.c_str());
}

void verbose_line(const std::string& line) {
  if (arcv_verbosity >= 2) std::fprintf(stderr, "arcv: %s\n", line.c_str());
}

void progress_begin(Progress& p, uint64_t total, uint64_t threshold) {
  p = Progress{};
  p.total = total;
  p.on = total > threshold && arcv_verbosity > 0 && isatty(STDERR_FILENO);
  p.start = now_seconds();
  if (p.on) draw(p, false);
}

void progress_update(Progress& p, uint64_t done, const std::string& label) {
  if (!p.on) return;
  bool new_label = label != p.label;
  p.done = done;
  p.label = label;
  // A new label is drawn at once; otherwise redraws are at least REDRAW_SECONDS apart.
  if (new_label || now_seconds() - p.last_draw >= REDRAW_SECONDS) draw(p, false);
}

void progress_end(Progress& p) {
  if (!p.on) return;
  p.done = p.total;
  draw(p, true);
  // A repeated call then prints no second final line.
  p.on = false;
}
