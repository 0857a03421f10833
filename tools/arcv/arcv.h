// The archive tool's internal interfaces.
#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/pack/encoder.h"

constexpr int EXIT_OK = 0;
constexpr int EXIT_BAD = 1;    // bad or corrupt input, or an I/O failure
constexpr int EXIT_USAGE = 2;  // wrong usage

// ---- Text for the terminal ----
// Prints "arcv: <what>: <cause>" on standard error, control bytes escaped.
void report(const std::string& what, const std::string& cause);
// s with control bytes, bytes that are not UTF-8 and backslashes escaped (\x1B, \\), so that
// a name cannot move the cursor, set a title or change colours.
std::string printable(const std::string& s);
// Columns a printable text takes on a terminal: wide characters count two, combining marks none.
size_t display_width(const std::string& printable_text);
// s followed by blanks up to width columns (left-aligned in a column of that width).
std::string pad_right(const std::string& s, size_t width);

// ---- Host files ----
// Everything that touches the host's file system is behind these functions (host_files.cpp).

// An input's bytes: mapped when it is a regular file, else read in bounded chunks.
struct InputBytes {
  std::span<const uint8_t> bytes;
  std::vector<uint8_t> buffer;  // holds the bytes when they were read rather than mapped
  void* map = nullptr;
  size_t map_size = 0;
  InputBytes() = default;
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;
  InputBytes(InputBytes&& o) noexcept;
  InputBytes& operator=(InputBytes&& o) noexcept;
  ~InputBytes();
};
// Looks at the first bytes of an input while it is read, so that a stream that can never be
// valid stops early: MORE asks for more bytes, DONE (with limit possibly lowered) takes the
// rest up to the limit, FAIL ends the reading with err.
enum InputStep { INPUT_MORE, INPUT_DONE, INPUT_FAIL };
using InputCheck = InputStep (*)(std::span<const uint8_t> head, uint64_t& limit, std::string& err);
// Reads path ("-": standard input). More than limit bytes is an error; too_large names why
// the limit exists. False with err on failure.
bool read_input(const std::string& path, uint64_t limit, const char* too_large, InputBytes& in,
                std::string& err, InputCheck check = nullptr);

struct OutputRules {
  bool force = false;          // an existing file may be replaced
  bool replace_links = false;  // a link or special file at the name is replaced, not written to
};
// Writes the pieces to path ("-": standard output). A new or existing regular file is written
// to a temporary file beside it and renamed into place (an existing one only with force; it
// keeps its permissions). A device or FIFO is written in place. A symbolic link is written
// through to its existing target, unless replace_links, which replaces links and special files
// (with force) by a regular file. A directory is refused.
bool write_output(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                  const OutputRules& rules, std::string& err);
// Files written into one directory together, made durable with a fixed number of syncs. A file
// whose name is free is created under it exclusively, never through a link; one that replaces
// another is written into a private folder inside the directory and renamed over it once the
// data of the whole batch is synced; then the directory is synced. The rules are those of
// write_output with replace_links: a link or special file at a name is replaced only with force.
struct OutputBatch {
  std::string dir;
  std::string stage;  // the private folder, made for the first replacement
  int stage_fd = -1;
  struct Pending {
    std::string target;
    uint64_t index;  // the file's name in the private folder
  };
  std::vector<Pending> pending;
  uint64_t created = 0;
};
bool batch_begin(OutputBatch& b, const std::string& dir, std::string& err);
// Writes one file of the batch under name; false (nothing written for it) with err.
bool batch_write(OutputBatch& b, const std::string& name, const std::vector<std::span<const uint8_t>>& pieces,
                 bool force, std::string& err);
// Makes the batch durable and puts its files in place; each failure goes to failed as the
// path and its cause. False when any file did not reach its place.
bool batch_finish(OutputBatch& b, std::vector<std::pair<std::string, std::string>>& failed);
// From now on every signal that ends the program removes the temporary output files first; a
// mapped input that shrinks while it is read ends the program with a message and exit code 1.
void remove_temporaries_on_signals();
// When a mapped input is no longer the file that was mapped (cut short, grown or written since),
// ends the run as a fault on it would: the temporary output removed, "arcv: FILE: changed while
// it was read", exit code 1. A file cut short within its last mapped page reads as zeros there
// rather than faulting: whatever arcv found wrong in its bytes is asked about here first.
void end_if_inputs_changed();
// Creates dir and any missing parents; true when it exists as a directory afterwards.
bool make_dirs(const std::string& dir, std::string& err);

// What a path names, links followed.
enum FileKind { KIND_REGULAR, KIND_DIRECTORY, KIND_OTHER };
struct FileInfo {
  FileKind kind = KIND_OTHER;
  uint64_t size = 0;
  uint64_t device = 0, inode = 0;  // the file's identity
};
bool file_info(const std::string& path, FileInfo& info, std::string& err);
// The identity of the file an output path names ("-": standard output); false when none.
bool output_identity(const std::string& path, FileInfo& info);
// The names in a directory, "." and ".." left out, in no particular order.
bool list_directory(const std::string& dir, std::vector<std::string>& names, std::string& err);
// The path of a name inside dir.
std::string join_path(const std::string& dir, const std::string& name);

// ---- The built-in DOS stub ----
// The DOS installer when it was built with the tools, else small_dos_stub().
std::vector<uint8_t> builtin_dos_stub();
// Whether stub (padded or not) is the DOS installer that arcv carries.
bool stub_is_dos_installer(std::span<const uint8_t> stub);
// A small MZ program that prints a line saying the installer runs from a terminal, then ends.
std::vector<uint8_t> small_dos_stub();
// Whether the MZ file is a Windows program (its header points at a "PE" signature).
bool mz_is_windows_program(std::span<const uint8_t> stub);
// Sets the page fields so that the archive offset they declare is offset; false when the
// fields cannot express it (32 MiB and more).
bool mz_set_archive_offset(std::vector<uint8_t>& stub, int64_t offset);

// ---- Member inspection ----
// The stored member looks like a compressed member whose header was damaged in one field;
// what names the damage. Such bytes are never stored by create.
bool resembles_damaged_header(std::span<const uint8_t> member, std::string* what);
// Walks the token stream of a member with a valid header without writing anything; returns ""
// when it is sound, else what is wrong, beginning with the kind of problem.
std::string check_member_stream(std::span<const uint8_t> member);
// Checks and decodes a compressed member into out; returns "" on success, else the problem.
// Bytes behind the stream's end are ignored, as the installer ignores them; trailing (when
// given) receives their number.
std::string decode_checked(std::span<const uint8_t> member, std::vector<uint8_t>& out,
                           int64_t* trailing = nullptr);
// Set when an allocation failed on a thread that cannot report it itself; the run then ends
// with an out-of-memory error.
extern std::atomic<bool> out_of_memory;
// The encoder's job runner: parallel_for, with an allocation failure in a job recorded in
// out_of_memory instead of ending the program.
void run_jobs_guarded(int64_t count, int threads, void (*job)(void* context, int64_t k), void* context);

// ---- How much arcv says ----
// 0 (-q): errors only; 1: notes, and on a terminal the progress bar and a summary line;
// 2 (-v): the summary also when standard error is not a terminal, and a line per member.
extern int arcv_verbosity;
// Prints "arcv: <line>" on standard error as a summary: on a terminal, or always with -v.
void summary(const std::string& line);
// Prints "arcv: <line>" on standard error with -v only.
void verbose_line(const std::string& line);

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

// ---- Product descriptions (product.cpp) ----
// Reads the description at path, checks every field against what the installer's screens show
// (messages name the file, line and field) and encodes its body; file_name receives the
// installer file's name it gives. False when anything is wrong, every problem reported.
bool product_load(const std::string& path, bool long_names, std::vector<uint8_t>& body, std::string& file_name);
// Puts body behind the program in front (stub, padded to where its header places the archive),
// with its locator, zeros up to a page boundary and the page fields set there; writes
// file_name into the program's file-name slot when it has one.
bool product_attach(std::vector<uint8_t>& stub, const std::vector<uint8_t>& body, const std::string& file_name,
                    std::string& err);
// The product an installer file carries, as lines for list; none when it carries no
// description, problem set when its description is damaged.
std::vector<std::string> product_summary(std::span<const uint8_t> file, std::string& problem);

// ---- Commands ----
struct CreateOptions {
  std::string stub_path;  // empty: the built-in stub
  std::string product_path;  // empty: no description, the installer shows its own product
  int level = COMPRESS_BEST;  // 0 stores every member
  bool force = false;         // an existing OUTPUT may be replaced
  bool long_names = false;    // names DOS cannot create are allowed
  std::string output;
  std::vector<std::string> inputs;
};
int run_create(const CreateOptions& opt);
