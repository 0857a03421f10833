// arcv: the tool a product's maker uses to build installer files and to look inside them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "platform/parallel.h"
#include "tools/arcv/arcv.h"
#include "platform/system.h"

namespace {

const char* const VERSION = "arcv 1.0";

const char* const USAGE =
    "Usage: arcv COMMAND [OPTIONS] ARGUMENTS\n"
    "Builds and inspects installer files: a DOS stub followed by an installation archive.\n"
    "\n"
    "Commands:\n"
    "  create [--stub FILE] [--store|--fast|--best] OUTPUT INPUT...\n"
    "      Write an installer file. Each INPUT is a file (the member is named after it)\n"
    "      or a directory (its regular files, sorted by name). A member is compressed\n"
    "      when that makes it smaller (--best, the default, or --fast), else stored;\n"
    "      --store stores every member that can be stored. --stub puts FILE, an MZ\n"
    "      executable, in front instead of the built-in stub.\n"
    "  list FILE\n"
    "      One line per member: name, bytes in the archive, expanded bytes, stored or\n"
    "      compressed, and the checksum of the expanded bytes; then the totals.\n"
    "  test FILE\n"
    "      Check the container, decode and verify every compressed member.\n"
    "  extract FILE [DIR]\n"
    "      Write every member, decoded, under its name into DIR (default: .).\n"
    "  compress [--fast|--best] IN OUT\n"
    "      Write the file IN as one compressed member OUT.\n"
    "  decompress IN OUT\n"
    "      Write the expanded bytes of the compressed member IN to OUT.\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 success, 1 bad or corrupt input or an I/O failure, 2 wrong usage.\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "arcv: %s\nTry 'arcv --help'.\n", what.c_str());
  return EXIT_USAGE;
}

struct Args {
  std::vector<std::string> options;  // "--name" or "--name=value" as given
  std::vector<std::string> positional;
  std::string stub;
  bool stub_given = false;
};

// Options may stand anywhere before "--"; --stub takes the next word as its value.
bool split_args(int argc, char** argv, Args& a, std::string& error) {
  bool options_done = false;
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
        a.stub = argv[++i];
        a.stub_given = true;
      } else if (w.rfind("--stub=", 0) == 0) {
        a.stub = w.substr(7);
        a.stub_given = true;
      } else {
        a.options.push_back(w);
      }
    } else {
      a.positional.push_back(w);
    }
  }
  return true;
}

// Takes the level options among allowed; anything else is a usage error.
bool take_level(const Args& a, bool allow_store, int& level, std::string& error) {
  for (const std::string& o : a.options) {
    if (o == "--best") level = COMPRESS_BEST;
    else if (o == "--fast") level = COMPRESS_FAST;
    else if (o == "--store" && allow_store) level = 0;
    else {
      error = "unknown option '" + o + "'";
      return false;
    }
  }
  return true;
}

// Reads an installer file and checks its container; reports and returns false when it is not one.
bool open_installer(const std::string& path, std::vector<uint8_t>& file, ArchiveView& view) {
  std::string err;
  if (!read_whole_file(path, file, err)) {
    report(path, err);
    return false;
  }
  ArchiveCheck c = archive_parse(file.data(), file.size(), &view);
  if (c != ARCHIVE_OK) {
    std::string cause = std::string("not a valid installer file: ") + archive_check_text(c);
    if (view.bad_entry >= 0) cause += " (entry " + std::to_string(view.bad_entry + 1) + ")";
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

std::span<const uint8_t> entry_bytes(const ArchiveView& v, int32_t n) {
  ArchiveEntry e;
  std::memcpy(&e, v.raw_entries + n, sizeof e);
  return {v.data + archive_view_offset(&v, n), e.size};
}

// The problem with member n, or "" when it is sound; out receives its expanded bytes.
std::string member_problem(const ArchiveView& v, int32_t n, std::vector<uint8_t>& out) {
  std::span<const uint8_t> m = entry_bytes(v, n);
  if (member_expanded_size(m) > 0) return decode_checked(m, out);
  std::string what;
  if (resembles_damaged_header(m, &what))
    return "bad header: a stored member that looks like a compressed one whose header is "
           "damaged (" + what + ")";
  out.assign(m.begin(), m.end());
  return "";
}

int cmd_list(const std::string& path) {
  std::vector<uint8_t> file;
  ArchiveView v;
  if (!open_installer(path, file, v)) return EXIT_BAD;
  std::printf("%-12s %12s %12s  %-10s  %s\n", "Name", "Archived", "Expanded", "Method", "Checksum");
  long long archived = 0, expanded = 0;
  for (int32_t i = 0; i < v.entry_count; ++i) {
    std::span<const uint8_t> m = entry_bytes(v, i);
    int32_t size = member_expanded_size(m);
    bool packed = size > 0;
    long long full = packed ? size : static_cast<long long>(m.size());
    CompHeader h{};
    uint32_t sum = packed && comp_header_read(m, h) ? h.checksum : member_checksum(m.data(), m.size());
    char check[16] = "none";
    if (sum != 0) std::snprintf(check, sizeof check, "0x%08X", sum);
    std::printf("%-12s %12lld %12lld  %-10s  %s\n", entry_name(v, i).c_str(),
                static_cast<long long>(m.size()), full, packed ? "compressed" : "stored", check);
    archived += static_cast<long long>(m.size());
    expanded += full;
  }
  std::string count = std::to_string(v.entry_count) + (v.entry_count == 1 ? " member" : " members");
  char ratio[32] = "-";
  if (expanded > 0)
    std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * static_cast<double>(archived) / static_cast<double>(expanded));
  std::printf("%-12s %12lld %12lld  ratio %s\n", count.c_str(), archived, expanded, ratio);
  return EXIT_OK;
}

int cmd_test(const std::string& path) {
  std::vector<uint8_t> file;
  ArchiveView v;
  if (!open_installer(path, file, v)) return EXIT_BAD;
  int bad = 0;
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < v.entry_count; ++i) {
    std::string problem = member_problem(v, i, out);
    if (problem.empty()) continue;
    report(path + ": " + entry_name(v, i), problem);
    ++bad;
  }
  if (bad) return EXIT_BAD;
  std::printf("%s: %d %s, all good\n", path.c_str(), v.entry_count,
              v.entry_count == 1 ? "member" : "members");
  return EXIT_OK;
}

int cmd_extract(const std::string& path, const std::string& dir) {
  std::vector<uint8_t> file;
  ArchiveView v;
  if (!open_installer(path, file, v)) return EXIT_BAD;
  std::string err;
  if (!make_dirs(dir, err)) {
    report(dir, err);
    return EXIT_BAD;
  }
  int status = EXIT_OK;
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < v.entry_count; ++i) {
    std::string name = entry_name(v, i);
    std::string problem = member_problem(v, i, out);
    if (!problem.empty()) {
      report(path + ": " + name, problem);
      status = EXIT_BAD;
      continue;
    }
    std::string target = dir + "/" + name;
    if (!write_file_atomic(target, {out}, err)) {
      report(target, err);
      status = EXIT_BAD;
    }
  }
  return status;
}

int cmd_compress(int level, const std::string& in, const std::string& out_path) {
  std::vector<uint8_t> raw, packed;
  std::string err;
  if (!read_whole_file(in, raw, err)) {
    report(in, err);
    return EXIT_BAD;
  }
  if (raw.size() > static_cast<size_t>(INT32_MAX)) {
    report(in, "too large for a compressed member (2 GiB or more)");
    return EXIT_BAD;
  }
  CompressOptions options;
  options.threads = static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8));
  options.run = parallel_for;
  if (!member_compress(raw, static_cast<CompressLevel>(level), packed, options)) {
    report(in, std::to_string(raw.size()) +
                   " bytes are too few for the format to express as a compressed member");
    return EXIT_BAD;
  }
  if (!write_file_atomic(out_path, {packed}, err)) {
    report(out_path, err);
    return EXIT_BAD;
  }
  return EXIT_OK;
}

int cmd_decompress(const std::string& in, const std::string& out_path) {
  std::vector<uint8_t> member, out;
  std::string err;
  if (!read_whole_file(in, member, err)) {
    report(in, err);
    return EXIT_BAD;
  }
  std::string problem;
  if (member_expanded_size(member) > 0) {
    problem = decode_checked(member, out);
  } else if (std::string what; resembles_damaged_header(member, &what)) {
    problem = "bad header: " + what;
  } else {
    problem = member.size() < sizeof(CompHeader) ? "too short for a compressed member"
                                                   : "not a compressed member (no valid COMP header)";
  }
  if (!problem.empty()) {
    report(in, problem);
    return EXIT_BAD;
  }
  if (!write_file_atomic(out_path, {out}, err)) {
    report(out_path, err);
    return EXIT_BAD;
  }
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  system_bind(platform_native_system());
  if (argc < 2) return usage_error("no command given");
  std::string cmd = argv[1];
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(USAGE, stdout);
      return EXIT_OK;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", VERSION);
      return EXIT_OK;
    }
  }
  Args a;
  std::string error;
  if (!split_args(argc, argv, a, error)) return usage_error(error);
  if (a.stub_given && cmd != "create") return usage_error("option '--stub' belongs to create");
  const auto& pos = a.positional;
  // Commands without options of their own refuse the first one given.
  auto no_options = [&]() {
    if (a.options.empty()) return true;
    error = "unknown option '" + a.options[0] + "'";
    return false;
  };

  if (cmd == "create") {
    CreateOptions opt;
    if (!take_level(a, true, opt.level, error)) return usage_error(error);
    if (pos.size() < 2) return usage_error("create needs OUTPUT and at least one INPUT");
    if (a.stub_given && a.stub.empty()) return usage_error("option '--stub' needs a file name");
    opt.stub_path = a.stub;
    opt.output = pos[0];
    opt.inputs.assign(pos.begin() + 1, pos.end());
    return run_create(opt);
  }
  if (cmd == "list" || cmd == "test") {
    if (!no_options()) return usage_error(error);
    if (pos.size() != 1) return usage_error(cmd + " needs exactly one FILE");
    return cmd == "list" ? cmd_list(pos[0]) : cmd_test(pos[0]);
  }
  if (cmd == "extract") {
    if (!no_options()) return usage_error(error);
    if (pos.empty() || pos.size() > 2) return usage_error("extract needs FILE and at most one DIR");
    return cmd_extract(pos[0], pos.size() == 2 ? pos[1] : ".");
  }
  if (cmd == "compress") {
    int level = COMPRESS_BEST;
    if (!take_level(a, false, level, error)) return usage_error(error);
    if (pos.size() != 2) return usage_error("compress needs IN and OUT");
    return cmd_compress(level, pos[0], pos[1]);
  }
  if (cmd == "decompress") {
    if (!no_options()) return usage_error(error);
    if (pos.size() != 2) return usage_error("decompress needs IN and OUT");
    return cmd_decompress(pos[0], pos[1]);
  }
  return usage_error("unknown command '" + cmd + "'");
}
