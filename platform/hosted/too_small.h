// The notice that stands in for the 80 x 25 grid while the user's window is smaller, shared by
// the bindings whose window can be resized: wordings tried from the fullest to the shortest.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One wording: pieces that stay together on one line, in reading order.
using TooSmallWording = std::vector<std::string>;

// "C x R" (spaced) or "CxR", the window's size as the notices give it.
std::string too_small_size(int cols, int rows, bool spaced);
// The offer to leave after one Esc, worded the same by every binding, for a cols x rows window.
std::vector<TooSmallWording> too_small_leave_wordings(int cols, int rows);
// The first wording whose lines fit cols x rows; when none does, the last one cut to fit.
std::vector<std::string> too_small_fit(const std::vector<TooSmallWording>& wordings, int cols, int rows);

// The keys typed while the notice stands in for the grid (set-1 bytes): no key reaches the
// driver, but releases are appended to passed (it must not keep a key held). With offer, Escape
// moves the offer to leave from 0 (none) to 1 (asked) to 2 (accepted), and any other key but
// Shift, Ctrl or Alt alone takes an open offer back to 0; without, only the releases count.
void too_small_keys(std::span<const uint8_t> scan, int* offer, std::vector<uint8_t>& passed);
