// The archive tool's internal interfaces.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/encoder.h"

constexpr int EXIT_OK = 0;
constexpr int EXIT_BAD = 1;    // bad or corrupt input, or an I/O failure
constexpr int EXIT_USAGE = 2;  // wrong usage

// Prints "arcv: <what>: <cause>" on standard error.
void report(const std::string& what, const std::string& cause);

// ---- Host files ----
// Reads a whole file; on failure returns false with the cause (strerror text) in err.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out, std::string& err);
// Writes the pieces, one after the other, into a temporary file beside path, then renames it
// over path; on failure nothing is left behind and err holds the cause.
bool write_file_atomic(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                       std::string& err);
// Creates dir and any missing parents; true when it exists as a directory afterwards.
bool make_dirs(const std::string& dir, std::string& err);

// ---- The built-in DOS stub ----
// The DOS installer when it was built with the tools, else small_dos_stub().
std::vector<uint8_t> builtin_dos_stub();
// A small MZ program that prints a line saying the installer runs from a terminal, then ends.
std::vector<uint8_t> small_dos_stub();

// ---- Member inspection ----
// The stored member looks like a compressed member whose header was damaged in one field;
// what names the damage. Such bytes are never stored by create.
bool resembles_damaged_header(std::span<const uint8_t> member, std::string* what);
// Walks the token stream of a member with a valid header without writing anything; returns ""
// when it is sound, else what is wrong, beginning with the kind of problem.
std::string check_member_stream(std::span<const uint8_t> member);
// Checks and decodes a compressed member into out; returns "" on success, else the problem.
std::string decode_checked(std::span<const uint8_t> member, std::vector<uint8_t>& out);

// ---- Progress on a terminal ----
struct Progress {
  bool on = false;
  uint64_t total = 0;
  uint64_t done = 0;
  double start = 0;
  double last_draw = -1;
  std::string label;
};
// Switches the bar on when standard error is a terminal and total exceeds the threshold.
void progress_begin(Progress& p, uint64_t total, uint64_t threshold);
void progress_update(Progress& p, uint64_t done, const std::string& label);
void progress_end(Progress& p);
// "12.3 MB", "950 KB", "12 bytes".
std::string human_size(uint64_t bytes);

// ---- Commands ----
struct CreateOptions {
  std::string stub_path;  // empty: the built-in stub
  int level = COMPRESS_BEST;  // 0 stores every member
  std::string output;
  std::vector<std::string> inputs;
};
int run_create(const CreateOptions& opt);
