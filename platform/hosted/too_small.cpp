/*
 * Wraps the notice for a window too small for the grid and interprets the keys typed meanwhile.
 * The leave wordings run from longest to shortest because too_small_fit takes the first that fits.
 * too_small_keys keeps no state: the caller holds offer and passed between calls.
 */
#include "platform/hosted/too_small.h"

std::string too_small_size(int cols, int rows, bool spaced) {
  return std::to_string(cols) + (spaced ? " x " : "x") + std::to_string(rows);
}

std::vector<TooSmallWording> too_small_leave_wordings(int cols, int rows) {
  const std::string now = too_small_size(cols, rows, true);
  return {
      {"Leave", "the", "installer?", "Press", "Esc", "again", "to", "leave,", "any", "other", "key", "to", "wait",
       "for", "80 x 25", "(now " + now + ")."},
      {"Leave?", "Esc", "again:", "yes.", "Other", "key:", "no."},
      {"Leave?", "Esc:", "yes"},
      {"Esc:", "leave"},
  };
}

void too_small_keys(std::span<const uint8_t> scan, int* offer, std::vector<uint8_t>& passed) {
  size_t i = 0, n = scan.size();
  while (i < n) {
    size_t len = scan[i] == 0xE0 ? 2 : scan[i] == 0xE1 ? 3 : 1;
    if (i + len > n) len = n - i;
    // A sequence is a release only when every byte after its prefix has bit 7 set: E0 9D is passed
    // whole, while E1 1D 45 is a press.
    bool release = true;
    for (size_t j = i + (len > 1 ? 1 : 0); j < i + len; ++j)
      if (scan[j] < 0x80) release = false;
    if (release) {
      passed.insert(passed.end(), scan.begin() + static_cast<std::ptrdiff_t>(i),
                    scan.begin() + static_cast<std::ptrdiff_t>(i + len));
    } else if (offer) {
      int code = scan[i + len - 1] & 0x7F;
      // Shift, Ctrl and Alt alone (as the keyboard protocols report them) withdraw nothing.
      bool modifier = len <= 2 && (code == 0x2A || code == 0x36 || code == 0x1D || code == 0x38);
      // Only an unprefixed 01 is Escape. Once offer is 2, no later key changes it.
      if (len == 1 && scan[i] == 0x01)
        *offer = *offer == 0 ? 1 : 2;
      else if (!modifier && *offer == 1)
        *offer = 0;
    }
    i += len;
  }
}

// Fills lines greedily, counting the joining space. At 11 x 2 the leave wordings fall through to
// the third: "Leave? Esc:" (6 + 1 + 4 = 11), then "yes".
std::vector<std::string> too_small_fit(const std::vector<TooSmallWording>& wordings, int cols, int rows) {
  // At least 1 each, so the resize calls below never get a negative size.
  int width = cols < 1 ? 1 : cols, height = rows < 1 ? 1 : rows;
  std::vector<std::string> lines;
  for (const TooSmallWording& words : wordings) {
    lines.clear();
    bool fits = true;
    for (const std::string& w : words) {
      if (static_cast<int>(w.size()) > width) fits = false;
      if (!lines.empty() && static_cast<int>(lines.back().size() + 1 + w.size()) <= width)
        lines.back() += " " + w;
      else
        lines.push_back(w);
    }
    if (fits && static_cast<int>(lines.size()) <= height) return lines;
  }
  // Smaller still: the shortest wording, cut to what the window holds.
  if (static_cast<int>(lines.size()) > height) lines.resize(static_cast<size_t>(height));
  for (std::string& l : lines)
    if (static_cast<int>(l.size()) > width) l.resize(static_cast<size_t>(width));
  return lines;
}
