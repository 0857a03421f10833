// arcv: the tool a product's maker uses to build installer files and to look inside them.
#include <algorithm>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/member_name.h"
#include "tools/pack/parallel.h"
#include "tools/arcv/arcv.h"
#include "platform/system.h"

namespace {

const char* const VERSION = "arcv 1.0";

const char* const USAGE =
    "Usage: arcv COMMAND [OPTIONS] ARGUMENTS\n"
    "Builds and inspects installer files: a DOS stub followed by an installation archive.\n"
    "\n"
    "Commands:\n"
    "  create [-f] [--stub FILE] [--product FILE] [--store|--fast|--best] [--long-names]\n"
    "         OUTPUT INPUT...\n"
    "      Write an installer file. Each INPUT is a file (the member is named after it)\n"
    "      or a directory (its regular files, sorted by name). A member is compressed\n"
    "      when that makes it smaller (--best, the default, or --fast), else stored;\n"
    "      --store stores every member that can be stored. --stub puts FILE, an MZ\n"
    "      executable, in front instead of the built-in stub. Names must be ones DOS can\n"
    "      create (8 + 3) unless --long-names; device names (CON, NUL, COM1...) never.\n"
    "      --product FILE: the product's description (title, directory, agreement...),\n"
    "      which the installer shows instead of its own product (docs/packing.md).\n"
    "  list FILE\n"
    "      The product the file describes, if it carries a description; then one line\n"
    "      per member: name, bytes in the archive, expanded bytes, stored or compressed,\n"
    "      and the checksum that a compressed member carries; then the totals.\n"
    "  test FILE\n"
    "      Check the container, decode and verify every compressed member.\n"
    "  extract [-f] FILE [DIR]\n"
    "      Write every member, decoded, under its name into DIR (default: .).\n"
    "  compress [-f] [--fast|--best] IN OUT\n"
    "      Write the file IN as one compressed member OUT.\n"
    "  decompress [-f] IN OUT\n"
    "      Write the expanded bytes of the compressed member IN to OUT.\n"
    "\n"
    "  -              as FILE or IN: standard input; as OUTPUT or OUT: standard output\n"
    "  -f, --force    replace existing output files\n"
    "  -q, --quiet    no progress bar, summary or notes on inputs left out\n"
    "  -v, --verbose  a line per member, and the summary also off a terminal\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "On a terminal, create and extract end with a one-line summary on standard error.\n"
    "Exit status: 0 success, 1 bad or corrupt input or an I/O failure, 2 wrong usage.\n";

// Returns the exit status so that a caller can report and leave in one statement. The text often
// quotes words from the command line, which is why it passes through printable before it reaches
// the terminal.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "arcv: %s\nTry 'arcv --help'.\n", printable(what).c_str());
  return EXIT_USAGE;
}

// The given flags are kept apart from the values because '--stub=' yields an empty string, just as
// leaving the option out does. run needs the difference to refuse the first and accept the second.
struct Args {
  std::vector<std::string> options;  // "--name" or "--name=value" as given
  std::vector<std::string> positional;
  std::string stub;
  bool stub_given = false;
  std::string product;
  bool product_given = false;
  bool force = false;
};

// Options may stand anywhere before "--"; --stub takes the next word as its value; "-" alone
// is an argument (standard input or output).
bool split_args(int argc, char** argv, Args& a, std::string& error) {
  bool options_done = false;
  // Starts behind argv[1], which run takes as the command word.
  for (int i = 2; i < argc; ++i) {
    std::string w = argv[i];
    if (!options_done && w == "--") {
      options_done = true;
    } else if (!options_done && w.size() > 1 && w[0] == '-') {
      if (w == "--stub") {
        if (i + 1 >= argc) {
          error = "option '--stub' needs a file name";
          return false;
        }
        // The next word is taken whatever it looks like, so '--stub -f' names a file '-f' and does
        // not set force. The increment also keeps the loop from reading that word a second time.
        a.stub = argv[++i];
        a.stub_given = true;
      } else if (w.rfind("--stub=", 0) == 0) {
        a.stub = w.substr(7);
        a.stub_given = true;
      } else if (w == "--product") {
        if (i + 1 >= argc) {
          error = "option '--product' needs a file name";
          return false;
        }
        a.product = argv[++i];
        a.product_given = true;
      } else if (w.rfind("--product=", 0) == 0) {
        a.product = w.substr(10);
        a.product_given = true;
      } else if (w == "-f" || w == "--force") {
        a.force = true;
      } else if (w == "-q" || w == "--quiet") {
        // Verbosity is one setting shared by the whole tool and is assigned at once, so of several
        // -q and -v options the last one wins.
        arcv_verbosity = 0;
      } else if (w == "-v" || w == "--verbose") {
        arcv_verbosity = 2;
      } else {
        // Not judged here, since which options are valid depends on the command. take_options or
        // no_options in run refuses the unknown ones later, so a new command has to call one of
        // them or such words pass silently.
        a.options.push_back(w);
      }
    } else {
      a.positional.push_back(w);
    }
  }
  return true;
}

// Takes the level options among allowed (and --long-names where allowed); two different
// levels are a usage error, anything unknown too.
bool take_options(const Args& a, bool allow_store, bool allow_long_names, int& level,
                  bool* long_names, std::string& error) {
  std::string chosen;
  for (const std::string& o : a.options) {
    int l;
    if (o == "--best") l = COMPRESS_BEST;
    else if (o == "--fast") l = COMPRESS_FAST;
    else if (o == "--store" && allow_store) l = 0;
    else if (o == "--long-names" && allow_long_names) {
      *long_names = true;
      // Skips the level bookkeeping below, so --long-names never contradicts a level. long_names
      // is written only when allow_long_names is set, which is why compress may pass a null
      // pointer.
      continue;
    } else {
      error = "unknown option '" + o + "'";
      return false;
    }
    // Repeating the same level is accepted: '--fast --fast' passes, '--fast --best' is refused.
    // When no level is given, the loop never assigns level and the caller's default stands.
    if (!chosen.empty() && chosen != o) {
      error = "options '" + chosen + "' and '" + o + "' contradict each other: give one level";
      return false;
    }
    chosen = o;
    level = l;
  }
  return true;
}

// The largest installer file the format can describe: the furthest archive start an MZ header
// can declare, the largest directory and 2 GiB of member data.
constexpr uint64_t MAX_START = 65535ull * 512 + 65535;
// Needs 64-bit arithmetic: the start is 33,619,455 and the whole sum 4,328,586,730, just past what
// 32 bits hold. The division and multiplication by 20 round the directory down to whole entries,
// here 2,147,483,620 bytes.
constexpr uint64_t MAX_INSTALLER = MAX_START + 8 + (uint64_t{INT32_MAX} - 8) / 20 * 20 + INT32_MAX;

// Looks at an installer file's headers as they arrive: a stream that is no installer stops at
// once, and one that is reads no more than its directory and 2 GiB of member data.
InputStep installer_head(std::span<const uint8_t> head, uint64_t& limit, std::string& err) {
  // Each test first makes sure that the bytes it reads have arrived and asks for more otherwise.
  // The order matters: the signature needs 2 bytes, the archive start needs the whole MZ header,
  // and the magic and count can be found only once that start is known.
  if (head.size() < 2) return INPUT_MORE;
  if (!mz_signature_ok(head.data())) {
    err = std::string("not a valid installer file: ") + archive_check_text(ARCHIVE_NOT_MZ);
    return INPUT_FAIL;
  }
  if (head.size() < MZ_HEADER_BYTES) return INPUT_MORE;
  auto start = static_cast<uint64_t>(mz_archive_start(head.data()));
  if (head.size() < start + ARCHIVE_HEADER_BYTES) return INPUT_MORE;
  if (std::memcmp(head.data() + start, ARCHIVE_MAGIC, 4) != 0) {
    err = std::string("not a valid installer file: ") + archive_check_text(ARCHIVE_BAD_MAGIC);
    return INPUT_FAIL;
  }
  int32_t count = le32_get_signed(head.data() + start + ARCHIVE_COUNT_FIELD);
  if (count <= 0) {
    err = std::string("not a valid installer file: ") + archive_check_text(ARCHIVE_BAD_COUNT);
    return INPUT_FAIL;
  }
  // The limit is only ever lowered. It becomes the program in front, plus the headers and
  // directory for this count, plus 2 GiB less one byte of member data. The count was checked to be
  // positive above, so the directory size is computed from a sensible number.
  limit = std::min<uint64_t>(limit, start + static_cast<uint64_t>(archive_data_base(count)) + INT32_MAX);
  return INPUT_DONE;
}

// Reads an installer file and checks its container; reports and returns false when it is not one.
bool open_installer(const std::string& path, InputBytes& file, ArchiveView& view) {
  std::string err;
  if (!read_input(path, MAX_INSTALLER,
                  "too large for an installer file: its member data would pass the 2 GiB that the format's "
                  "offsets can address", file, err,
                  installer_head)) {
    report(path, err);
    return false;
  }
  // The head check saw only the first fields; this call judges the complete file. The view works
  // through pointers to the archive's bytes, so a caller has to keep file alive and unchanged for
  // as long as it uses view.
  ArchiveCheck c = archive_parse(file.bytes.data(), file.bytes.size(), &view);
  if (c != ARCHIVE_OK) {
    std::string cause = std::string("not a valid installer file: ") + archive_check_text(c);
    // bad_entry counts from 0 and the message from 1, so index 2 is shown as entry 3. A negative
    // value means that the fault belongs to no single entry, and the cause then stands alone.
    if (view.bad_entry >= 0) {
      cause += " (entry " + std::to_string(view.bad_entry + 1);
      if (c == ARCHIVE_BAD_NAME) {
        ArchiveEntry e;
        // The entry is copied out before use because its place in the file depends on where the
        // archive starts, which need not suit the alignment of the struct.
        std::memcpy(&e, view.raw_entries + view.bad_entry, sizeof e);
        // A name that fills its field has no terminating zero, so the length search is bounded by
        // the field size. entry_name below does the same.
        std::string name(e.name, strnlen(e.name, sizeof e.name));
        cause += ", '" + name + "'";
        if (member_name_is_device(e.name, sizeof e.name)) cause += ", a device on DOS and Windows";
      }
      cause += ")";
    }
    // Comes before the verdict is printed, as it does ahead of the other findings about file
    // content here. Keep that order when adding another one.
    end_if_inputs_changed();
    report(path, cause);
    return false;
  }
  return true;
}

std::string entry_name(const ArchiveView& v, int32_t n) {
  ArchiveEntry e;
  std::memcpy(&e, v.raw_entries + n, sizeof e);
  return std::string(e.name, strnlen(e.name, sizeof e.name));
}

// Returns a window into the archive, not a copy. n has to lie between 0 and entry_count - 1, and
// the offset and size are not checked again here, so the view must come from an open_installer
// call that succeeded.
std::span<const uint8_t> entry_bytes(const ArchiveView& v, int32_t n) {
  ArchiveEntry e;
  std::memcpy(&e, v.raw_entries + n, sizeof e);
  return {v.data + archive_view_offset(&v, n), e.size};
}

// One member as the installer takes it: decoded when its header is valid, else written as it
// stands. problem is set when the installer would fail it; note tells what the installer
// passes over without complaint. decoded receives the expanded bytes of a compressed member.
struct MemberVerdict {
  bool compressed = false;
  std::string problem;
  std::string note;
};
// Shared by cmd_test and cmd_extract, so both reach the same verdict. A header that is not valid
// is no problem in itself: the member then counts as stored and gets at most a note. With a null
// decoded the bytes go to a scratch buffer that is freed on return.
MemberVerdict judge_member(std::span<const uint8_t> m, std::vector<uint8_t>* decoded) {
  MemberVerdict v;
  if (member_expanded_size(m) > 0) {
    v.compressed = true;
    std::vector<uint8_t> scratch;
    int64_t trailing = 0;
    // decode_checked gives an empty string on success, and trailing has a meaning only then. That
    // is why the note about extra bytes is made only when problem is empty.
    v.problem = decode_checked(m, decoded ? *decoded : scratch, &trailing);
    if (v.problem.empty() && trailing > 0)
      v.note = std::to_string(trailing) + (trailing == 1 ? " byte" : " bytes") +
               " behind the end of the stream, which the installer ignores";
    return v;
  }
  std::string what;
  if (resembles_damaged_header(m, &what))
    v.note = "stored, though it looks like a compressed member whose header is damaged (" + what +
             "); the installer writes it unchanged";
  return v;
}

int cmd_list(const std::string& path) {
  InputBytes file;
  ArchiveView v;
  if (!open_installer(path, file, v)) return EXIT_BAD;
  std::string problem;
  std::vector<std::string> product = product_summary(file.bytes, problem);
  // Checked before the first line goes to standard output, so a damaged description leaves no
  // partial listing behind.
  if (!problem.empty()) {
    end_if_inputs_changed();
    report(path, problem);
    return EXIT_BAD;
  }
  for (const std::string& line : product) std::printf("%s\n", line.c_str());
  if (!product.empty()) std::printf("\n");
  std::vector<std::string> names;
  // The names are collected in a pass of their own because the column has to be as wide as the
  // longest one before the heading is printed. The width is measured on the printable form, the
  // one that is shown, and is never below 12.
  size_t width = 12;
  for (int32_t i = 0; i < v.entry_count; ++i) {
    names.push_back(printable(entry_name(v, i)));
    width = std::max(width, display_width(names.back()));
  }
  std::printf("%s %12s %12s  %-10s  %s\n", pad_right("Name", width).c_str(), "Archived", "Expanded",
              "Method", "Checksum");
  long long archived = 0, expanded = 0;
  for (int32_t i = 0; i < v.entry_count; ++i) {
    std::span<const uint8_t> m = entry_bytes(v, i);
    int32_t size = member_expanded_size(m);
    bool packed = size > 0;
    // A stored member counts its own size in both totals, so it pulls the ratio towards 100%.
    long long full = packed ? size : static_cast<long long>(m.size());
    // Only a compressed member carries a checksum; the format keeps none for stored ones.
    char check[16] = "-";
    if (packed) {
      CompHeader h{};
      uint32_t sum = comp_header_read(m, h) ? h.checksum : 0;
      // A checksum field of 0 is shown as 'none' and not as a number; a header that cannot be read
      // ends up the same way.
      if (sum == 0) std::snprintf(check, sizeof check, "none");
      else std::snprintf(check, sizeof check, "0x%08X", sum);
    }
    std::printf("%s %12lld %12lld  %-10s  %s\n", pad_right(names[static_cast<size_t>(i)], width).c_str(),
                static_cast<long long>(m.size()), full, packed ? "compressed" : "stored", check);
    archived += static_cast<long long>(m.size());
    expanded += full;
  }
  end_if_inputs_changed();
  std::string count = std::to_string(v.entry_count) + (v.entry_count == 1 ? " member" : " members");
  char ratio[32] = "-";
  // Guards the division when every member is empty; the ratio then stays '-'. For example, 250
  // archived bytes that expand to 1000 print 25.0%.
  if (expanded > 0)
    std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * static_cast<double>(archived) / static_cast<double>(expanded));
  std::printf("%s %12lld %12lld  ratio %s\n", pad_right(count, width).c_str(), archived, expanded, ratio);
  return EXIT_OK;
}

int cmd_test(const std::string& path) {
  InputBytes file;
  ArchiveView v;
  if (!open_installer(path, file, v)) return EXIT_BAD;
  std::string damaged;
  // Only the damage message matters here. The summary lines are dropped, and a file without a
  // description leaves damaged empty and passes.
  product_summary(file.bytes, damaged);
  if (!damaged.empty()) {
    end_if_inputs_changed();
    report(path, damaged);
    return EXIT_BAD;
  }
  int bad = 0, verified = 0, stored = 0;
  for (int32_t i = 0; i < v.entry_count; ++i) {
    MemberVerdict verdict = judge_member(entry_bytes(v, i), nullptr);
    // A member that is simply in order prints nothing by itself. Notes are reported but do not
    // count as bad, so a file with notes alone still ends with success.
    if (!verdict.problem.empty() || !verdict.note.empty()) end_if_inputs_changed();
    if (!verdict.note.empty()) report(path + ": " + entry_name(v, i), "note: " + verdict.note);
    if (!verdict.problem.empty()) {
      report(path + ": " + entry_name(v, i), verdict.problem);
      ++bad;
    } else if (verdict.compressed) {
      ++verified;
    } else {
      ++stored;
    }
  }
  end_if_inputs_changed();
  // The loop runs through all members before this test, so one run names each bad one. The success
  // line is printed only when there was none.
  if (bad) return EXIT_BAD;
  std::printf("%s: %d %s: %d compressed %s decoded and verified", printable(path).c_str(),
              v.entry_count, v.entry_count == 1 ? "member" : "members", verified,
              verified == 1 ? "member" : "members");
  if (stored > 0)
    std::printf(", %d stored %s not verifiable (the format keeps no checksum for stored members)",
                stored, stored == 1 ? "member" : "members");
  std::printf("\n");
  return EXIT_OK;
}

// A member that fails is reported and skipped while the others are still written; the exit status
// keeps the failure. Only a bad container, or a directory that cannot be made or opened for the
// batch, ends the command early.
int cmd_extract(const std::string& path, const std::string& dir, bool force) {
  InputBytes file;
  ArchiveView v;
  if (!open_installer(path, file, v)) return EXIT_BAD;
  std::string err;
  if (!make_dirs(dir, err)) {
    report(dir, err);
    return EXIT_BAD;
  }
  int status = EXIT_OK;
  // One buffer serves all members and is filled anew by judge_member. bytes below may point into
  // it, so each member has to be handed to batch_write before the next one is judged.
  std::vector<uint8_t> out;
  // A link in DIR must not send a member elsewhere; the members are synced together at the end.
  OutputBatch batch;
  if (!batch_begin(batch, dir, err)) {
    report(dir, err);
    return EXIT_BAD;
  }
  uint64_t archived = 0, expanded = 0;
  int written = 0;
  for (int32_t i = 0; i < v.entry_count; ++i) {
    std::string name = entry_name(v, i);
    std::span<const uint8_t> m = entry_bytes(v, i);
    MemberVerdict verdict = judge_member(m, &out);
    if (!verdict.problem.empty() || !verdict.note.empty()) end_if_inputs_changed();
    if (!verdict.note.empty()) report(path + ": " + name, "note: " + verdict.note);
    if (!verdict.problem.empty()) {
      report(path + ": " + name, verdict.problem);
      status = EXIT_BAD;
      continue;
    }
    err.clear();
    std::string target = join_path(dir, name);
    std::span<const uint8_t> bytes = verdict.compressed ? std::span<const uint8_t>(out) : m;
    // The batch was opened on dir and takes the bare member name; the joined target is used only
    // in messages. Without force, whether an existing file is refused is left to this call.
    if (!batch_write(batch, name, {bytes}, force, err)) {
      end_if_inputs_changed();  // a name read as zeros, say
      report(target, err);
      status = EXIT_BAD;
      continue;
    }
    ++written;
    archived += m.size();
    expanded += bytes.size();
    verbose_line(printable(target) + ": " + human_size(bytes.size()) + (verdict.compressed ? ", decoded" : ", stored"));
  }
  end_if_inputs_changed();
  std::vector<std::pair<std::string, std::string>> failed;
  // A member counted as written can still fail here, so the status is settled only after this
  // call. The summary below therefore appears only when every member went through both steps.
  if (!batch_finish(batch, failed)) status = EXIT_BAD;
  for (const auto& [where, why] : failed) report(where, why);
  if (status == EXIT_OK)
    summary(printable(path) + ": " + std::to_string(written) + (written == 1 ? " member, " : " members, ") +
            human_size(archived) + " expanded to " + human_size(expanded) + " in " + printable(dir));
  return status;
}

int cmd_compress(int level, const std::string& in, const std::string& out_path, bool force) {
  InputBytes raw;
  std::vector<uint8_t> packed;
  std::string err;
  if (!read_input(in, INT32_MAX, "too large for a compressed member (2 GiB or more)", raw, err)) {
    report(in, err);
    return EXIT_BAD;
  }
  CompressOptions options;
  // hardware_concurrency may return 0 when the number is unknown, and the clamp turns that into 1
  // thread. A machine with 16 gets 8.
  options.threads = static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8));
  options.run = run_jobs_guarded;
  bool ok = false;
  try {
    ok = member_compress(raw.bytes, static_cast<CompressLevel>(level), packed, options);
  } catch (const std::bad_alloc&) {
    // Sets the shared flag instead of returning, so the test below covers this exception as well
    // as a flag that was set elsewhere during the work. It has to come before the test of ok,
    // which is false here too and would blame the input's size.
    out_of_memory = true;
  }
  if (out_of_memory) {
    report(in, "out of memory");
    return EXIT_BAD;
  }
  if (!ok) {
    report(in, std::to_string(raw.bytes.size()) +
                   " bytes are too few for the format to express as a compressed member");
    return EXIT_BAD;
  }
  OutputRules rules;
  rules.force = force;
  // Reached only with a finished member in memory, so an input that cannot be read or compressed
  // never touches the output path.
  if (!write_output(out_path, {packed}, rules, err)) {
    report(out_path, err);
    return EXIT_BAD;
  }
  return EXIT_OK;
}

// A member file that cannot begin with a valid or a once-damaged header stops at its first
// bytes, however long it would go on.
InputStep member_head(std::span<const uint8_t> head, uint64_t&, std::string& err) {
  if (head.size() < sizeof(CompHeader)) return INPUT_MORE;
  // A magic with several wrong bytes counts once here, but byte by byte in
  // resembles_damaged_header. So a head that starts with XXMP and has the right bit counts is read
  // to its end and refused only afterwards. The offsets 16 and 17 must match the places of
  // token_bits and distance_bits in CompHeader.
  int wrong = (std::memcmp(head.data(), "COMP", 4) != 0) + (head[16] != COMP_TOKEN_BITS) +
              (head[17] != COMP_DISTANCE_BITS);
  if (wrong < 2) return INPUT_DONE;
  err = "not a compressed member (no valid COMP header)";
  return INPUT_FAIL;
}

int cmd_decompress(const std::string& in, const std::string& out_path, bool force) {
  InputBytes member;
  std::vector<uint8_t> out;
  std::string err;
  // A member is at most its 8 header bytes and a packed length of 2 GiB.
  if (!read_input(in, uint64_t{INT32_MAX} + 8, "too large for a compressed member (2 GiB or more)", member,
                  err, member_head)) {
    report(in, err);
    return EXIT_BAD;
  }
  std::string problem;
  std::span<const uint8_t> m = member.bytes;
  // Three ways on: a valid header is decoded, one with a single fault is refused with that fault
  // named, and the rest is refused in general terms. Unlike extract, this command never passes a
  // stored member through unchanged.
  if (member_expanded_size(m) > 0) {
    int64_t trailing = 0;
    problem = decode_checked(m, out, &trailing);
    if (problem.empty() && trailing > 0)
      report(in, "note: " + std::to_string(trailing) + (trailing == 1 ? " byte" : " bytes") +
                     " behind the end of the stream, ignored");
  } else if (std::string what; resembles_damaged_header(m, &what)) {
    problem = "bad header: " + what;
  } else {
    // The size only selects the wording; both cases are refused.
    problem = m.size() < sizeof(CompHeader) ? "too short for a compressed member"
                                             : "not a compressed member (no valid COMP header)";
  }
  if (!problem.empty()) {
    report(in, problem);
    return EXIT_BAD;
  }
  OutputRules rules;
  rules.force = force;
  if (!write_output(out_path, {out}, rules, err)) {
    report(out_path, err);
    return EXIT_BAD;
  }
  return EXIT_OK;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage_error("no command given");
  std::string cmd = argv[1];
  // Runs before options are split, so help and version work without a valid command and beside
  // otherwise wrong options. The scan does not know about option values: 'create --stub -h' prints
  // the help. A '--' ends it, so a file named '-h' can follow.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(USAGE, stdout);
      return EXIT_OK;
    }
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::printf("%s\n", VERSION);
      return EXIT_OK;
    }
  }
  Args a;
  std::string error;
  if (!split_args(argc, argv, a, error)) return usage_error(error);
  if (a.stub_given && cmd != "create") return usage_error("option '--stub' belongs to create");
  if (a.product_given && cmd != "create") return usage_error("option '--product' belongs to create");
  if (a.force && (cmd == "list" || cmd == "test"))
    return usage_error("option '--force' belongs to commands that write files");
  const auto& pos = a.positional;
  // Commands without options of their own refuse the first one given.
  auto no_options = [&]() {
    if (a.options.empty()) return true;
    error = "unknown option '" + a.options[0] + "'";
    return false;
  };
  // A path that does not exist or cannot be examined counts as no directory, so an output file
  // still to be created passes. '-' is a standard stream and is not looked up.
  auto is_directory = [](const std::string& p) {
    FileInfo info;
    std::string err;
    return p != "-" && file_info(p, info, err) && info.kind == KIND_DIRECTORY;
  };

  if (cmd == "create") {
    CreateOptions opt;
    if (!take_options(a, true, true, opt.level, &opt.long_names, error)) return usage_error(error);
    if (pos.size() < 2)
      return usage_error("create needs OUTPUT, the installer file to write, then at least one INPUT");
    // Catches the likely slip of naming an input directory first, before any work is done.
    if (is_directory(pos[0]))
      return usage_error("create needs OUTPUT first, then the INPUTs; '" + pos[0] +
                         "' is a directory, not a file to write");
    // An empty stub_path is what run_create gets when the option is left out, so an explicit
    // '--stub=' has to be stopped here or it would look the same. The product option below follows
    // the same rule.
    if (a.stub_given && a.stub.empty()) return usage_error("option '--stub' needs a file name");
    opt.stub_path = a.stub;
    if (a.product_given && a.product.empty()) return usage_error("option '--product' needs a file name");
    opt.product_path = a.product;
    opt.force = a.force;
    opt.output = pos[0];
    opt.inputs.assign(pos.begin() + 1, pos.end());
    return run_create(opt);
  }
  if (cmd == "list" || cmd == "test") {
    if (!no_options()) return usage_error(error);
    if (pos.size() != 1) return usage_error(cmd + " needs exactly one FILE, the installer file");
    return cmd == "list" ? cmd_list(pos[0]) : cmd_test(pos[0]);
  }
  if (cmd == "extract") {
    if (!no_options()) return usage_error(error);
    if (pos.empty() || pos.size() > 2)
      return usage_error("extract needs FILE, the installer file, and at most one DIR");
    if (pos.size() == 2 && pos[1] == "-") return usage_error("extract writes into a directory, not to '-'");
    return cmd_extract(pos[0], pos.size() == 2 ? pos[1] : ".", a.force);
  }
  if (cmd == "compress") {
    int level = COMPRESS_BEST;
    if (!take_options(a, false, false, level, nullptr, error)) return usage_error(error);
    if (pos.size() != 2) return usage_error("compress needs IN, the file to pack, and OUT, the member to write");
    return cmd_compress(level, pos[0], pos[1], a.force);
  }
  if (cmd == "decompress") {
    if (!no_options()) return usage_error(error);
    if (pos.size() != 2)
      return usage_error("decompress needs IN, a compressed member, and OUT, the file to write");
    return cmd_decompress(pos[0], pos[1], a.force);
  }
  return usage_error("unknown command '" + cmd + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before run because the commands read and write files from their first steps on.
  system_bind(platform_native_system());
  remove_temporaries_on_signals();
  // An allocation that fails is an error like any other, never an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The text is a literal and is printed without building a string, since memory has just run
    // out.
    std::fprintf(stderr, "arcv: out of memory\n");
    return EXIT_BAD;
  }
}
