// Product descriptions: the hand-written file (INI-like, UTF-8) read and checked against what the
// installer's screens can show, encoded into the body the installer reads, and placed in front
// of the archive.
#include <cstdio>
#include <cstring>
#include <map>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/member_name.h"
#include "install/install.h"
#include "platform/hosted/cp437.h"
#include "tools/arcv/arcv.h"

namespace {

// One place in a description or a page file, for messages.
struct Where {
  std::string file;
  int line = 0;
};

// fail reports at once and clears ok, but does not stop anything. Parsing and checking go on, so
// one run shows many mistakes together, and product_load tests ok at the points where going
// further would make no sense. Nothing sets ok back to true.
struct Parser {
  bool ok = true;
  bool long_names = false;
  void fail(const Where& w, const std::string& field, const std::string& cause) {
    report(w.line > 0 ? w.file + ":" + std::to_string(w.line) : w.file, field + ": " + cause);
    ok = false;
  }
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  // Text made up of blanks alone has no first character to start from and gives an empty string.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The lines of a text file, without line ends and without a leading byte-order mark.
std::vector<std::string> split_lines(std::span<const uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Empty lines are kept, because callers use index + 1 as the line number in messages. 'a\n\nb'
    // gives three lines, while a line end at the very end of the file adds no empty one.
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// UTF-8 text in code page 437, one byte per character; false with the cause when a byte
// sequence is not UTF-8 or a character has no code page 437 form (control characters, tabs
// included, are refused: the screens show each byte as a glyph).
bool to_cp437(const std::string& utf8, std::string& out, std::string& cause) {
  out.clear();
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = 0;
    // The lead byte tells the length of the sequence: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three. A continuation byte such as 0x80 fits no case and gives 0, which is refused
    // along with a sequence that runs past the end of the text.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > utf8.size()) {
      cause = "not UTF-8 (byte " + std::to_string(i + 1) + ")";
      return false;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9 the lead gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9, the letter
    // e with an acute accent.
    cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto c = static_cast<uint8_t>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) {
        cause = "not UTF-8 (byte " + std::to_string(i + k + 1) + ")";
        return false;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    int code = -1;
    // Printable ASCII maps to itself. Everything else, 0x7F included, is looked up among the bytes
    // 0x7F to 0xFF, and the first match ends the search. Output bytes are thus never below 0x20,
    // and product_load relies on that when it joins texts with zeros, line feeds and form feeds.
    if (cp >= 0x20 && cp < 0x7F) code = static_cast<int>(cp);
    for (int c = 0x7F; code < 0 && c <= 0xFF; ++c)
      if (cp437_unicode(static_cast<uint8_t>(c)) == cp && cp != 0x20) code = c;
    if (code < 0) {
      char u[16];
      std::snprintf(u, sizeof u, "U+%04X", cp);
      cause = std::string("the character ") + u +
              (cp >= 0x20 ? " '" + utf8.substr(i, n) + "'" : std::string(" (a control character)")) +
              " has no code page 437 form";
      return false;
    }
    out.push_back(static_cast<char>(code));
    i += n;
  }
  return true;
}

// given tells a key that is present but empty from one that is absent. Looking up a missing key in
// the product map creates an empty Field, so finding an entry there proves nothing.
struct Field {
  std::string value;  // code page 437
  Where where;
  bool given = false;
};

// lines and line_where grow together and have the same length; product_load uses one index for
// both to point a message at the right line.
struct Page {
  Where where;                     // its [page] line
  std::vector<std::string> lines;  // code page 437
  std::vector<Where> line_where;
  bool from_file = false, inline_lines = false, mixed = false;
};

struct Description {
  std::map<std::string, Field> product;
  std::vector<Field> skip;
  std::vector<Page> pages;
};

const char* const PRODUCT_KEYS[] = {"title", "edition", "file", "directory", "name", "command", "notice"};

// Keeps the separator, so a file name can be appended directly: 'docs/app.ini' gives 'docs/', and
// a bare 'app.ini' gives an empty string.
std::string directory_of(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? "" : path.substr(0, at + 1);
}

// The value of key = value: blanks around it go, unless it stands in double quotes; a ';'
// after a blank (outside the quotes) begins a comment.
std::string value_of(const std::string& raw) {
  std::string v = trim(raw);
  if (!v.empty() && v.front() == '"') {
    size_t close = v.find('"', 1);
    if (close != std::string::npos) {
      std::string rest = trim(v.substr(close + 1));
      // Quotes count only when nothing but a comment follows the closing one: '"a ; b" ; note'
      // yields 'a ; b' with its semicolon. With other text behind them, as in '"A" B', the quotes
      // stay as part of the value and the plain rule below applies.
      if (rest.empty() || rest[0] == ';') return v.substr(1, close - 1);
    }
  }
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] == ';' && (v[i - 1] == ' ' || v[i - 1] == '\t')) return trim(v.substr(0, i));
  return v;
}

// at is the line of the description that names the file and serves when the file cannot be read.
// Faults inside the file are reported with its own path and line number instead.
void read_page_file(Parser& ps, const std::string& path, const Where& at, Page& page) {
  InputBytes in;
  std::string err;
  if (!read_input(path, 1 << 20, "more than a page of text could hold", in, err)) {
    ps.fail(at, "page file", path + ": " + err);
    return;
  }
  std::vector<std::string> lines = split_lines(in.bytes);
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  for (size_t i = 0; i < lines.size(); ++i) {
    Where w{path, static_cast<int>(i + 1)};
    std::string text, cause;
    if (!to_cp437(lines[i], text, cause)) ps.fail(w, "agreement line", cause);
    // A line that failed conversion is added all the same, which keeps the line count right for
    // the later checks. Its partial text goes no further, since fail has cleared ok.
    page.lines.push_back(text);
    page.line_where.push_back(w);
  }
}

// Walks the lines once, with section as the only state carried from line to line besides d itself.
// A faulty line is reported and skipped, so d may be incomplete afterwards and is fit for use only
// while ps.ok holds.
void parse(Parser& ps, const std::string& path, std::span<const uint8_t> bytes, Description& d) {
  std::string section;
  std::vector<std::string> lines = split_lines(bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    Where w{path, static_cast<int>(i + 1)};
    std::string line = trim(lines[i]);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') {
        ps.fail(w, "section", "'" + printable(line) + "' lacks its closing ']'");
        continue;
      }
      section = lower(trim(line.substr(1, line.size() - 2)));
      // The page is created by its heading, even if no key follows. This is what makes
      // d.pages.back() valid further down: section can be 'page' only after a page was added.
      if (section == "page") d.pages.push_back(Page{w, {}, {}, false, false, false});
      else if (section != "product" && section != "start menu")
        ps.fail(w, "section", "unknown section [" + printable(section) +
                                  "] (known: [product], [start menu], [page])");
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      ps.fail(w, "line", "neither a [section] nor key = value");
      continue;
    }
    std::string key = lower(trim(line.substr(0, eq)));
    std::string value, cause;
    // Conversion comes before the key is looked at, so a character without a code page 437 form is
    // reported for any key, known or not.
    if (!to_cp437(value_of(lines[i].substr(lines[i].find('=') + 1)), value, cause)) {
      ps.fail(w, key, cause);
      continue;
    }
    if (section == "product") {
      bool known = false;
      for (const char* k : PRODUCT_KEYS) known = known || key == k;
      if (!known) {
        ps.fail(w, key, "unknown key in [product] (known: title, edition, file, directory, name, command, notice)");
      } else if (d.product[key].given) {
        ps.fail(w, key, "given twice (first on line " + std::to_string(d.product[key].where.line) + ")");
      } else {
        d.product[key] = Field{value, w, true};
      }
    } else if (section == "start menu") {
      // Unlike the product keys, skip may be repeated; each one adds a name, in the order of the
      // file.
      if (key == "skip") d.skip.push_back(Field{value, w, true});
      else ps.fail(w, key, "unknown key in [start menu] (known: skip)");
    } else if (section == "page") {
      Page& page = d.pages.back();
      if (key == "line") {
        page.inline_lines = true;
        page.lines.push_back(value);
        page.line_where.push_back(w);
      } else if (key == "file") {
        if (page.from_file) ps.fail(w, key, "a page has one file");
        page.from_file = true;
        // The path is taken from the raw line again because value already holds code page 437
        // bytes, while the file has to be opened under the name as it was written.
        std::string name = value_of(lines[i].substr(lines[i].find('=') + 1));
        // A leading slash or backslash, or a colon as second character as in 'C:', marks an
        // absolute path. Others are relative to the description and not to the current directory:
        // 'eula.txt' named in 'docs/app.ini' is read from 'docs/eula.txt'.
        bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
        std::string full = absolute ? name : directory_of(path) + name;
        read_page_file(ps, full, w, page);
      } else {
        ps.fail(w, key, "unknown key in [page] (known: file, line)");
      }
      // mixed makes this complaint appear once per page, however many more keys follow.
      if (page.from_file && page.inline_lines && !page.mixed) {
        page.mixed = true;
        ps.fail(w, key, "a page is either a file or lines, not both");
      }
    } else {
      ps.fail(w, key, "stands before any [section]");
    }
  }
}

// A name DOS creates as a file or folder: 8 + 3, no device (or, with long names, a plain name).
void check_name(Parser& ps, const Field& f, const std::string& field, size_t max, const char* what) {
  const std::string& v = f.value;
  if (v.empty() || v.size() > max) {
    ps.fail(f.where, field, std::to_string(v.size()) + " characters; " + what + " takes 1 to " +
                                std::to_string(max));
  } else if (member_name_is_device(v.data(), v.size())) {
    ps.fail(f.where, field, "'" + printable(v) + "' is a device on DOS and Windows");
  } else if (!member_name_is_plain(v.data(), v.size())) {
    ps.fail(f.where, field, "'" + printable(v) + "' is not a plain name");
  } else if (!ps.long_names && !member_name_fits_dos(v.data(), v.size())) {
    ps.fail(f.where, field, "'" + printable(v) +
                                "' cannot be created on DOS (8 + 3 characters, no blanks or + , ; = [ ]); "
                                "--long-names allows it for products that never meet DOS");
  }
}

// Values are code page 437 with one byte per character, so size() is the number of characters on
// the screen. The message knows only the minimums 0 and 1; another one would need new wording.
void check_length(Parser& ps, const Field& f, const std::string& field, size_t min, size_t max, const char* where) {
  if (f.value.size() < min || f.value.size() > max)
    ps.fail(f.where, field, std::to_string(f.value.size()) + " characters; " + where + " " +
                                (min ? "1 to " : "at most ") + std::to_string(max));
}

}  // namespace

// Works in stages: parse, check each field, check the pages, encode, then decode again as a test.
// body and file_name are for use only when the result is true, because a refusal after encoding
// leaves body filled.
bool product_load(const std::string& path, bool long_names, std::vector<uint8_t>& body, std::string& file_name) {
  Parser ps;
  ps.long_names = long_names;
  InputBytes in;
  std::string err;
  if (!read_input(path, 1 << 20, "more than a product description could hold", in, err)) {
    report(path, err);
    return false;
  }
  Description d;
  parse(ps, path, in.bytes, d);
  Where top{path, 0};
  // edition and notice are missing from this list because they are optional: without them the
  // edition is demo and the notice is empty.
  for (const char* k : {"title", "file", "directory", "name", "command"})
    if (!d.product[k].given) ps.fail(top, k, "missing in [product]");
  // Stops before the checks on content; otherwise an absent title would be reported a second time
  // as having 0 characters.
  if (!ps.ok) return false;

  Field& edition = d.product["edition"];
  std::string edition_code = "0";
  if (edition.given) {
    std::string e = lower(edition.value);
    if (e == "sold") edition_code = "1";
    else if (e != "demo") ps.fail(edition.where, "edition", "'" + printable(edition.value) + "': demo or sold");
  }
  check_length(ps, d.product["title"], "title", 1, PRODUCT_TITLE_MAX, "the welcome and completion boxes show");
  check_name(ps, d.product["file"], "file", ARCHIVE_NAME_BYTES, "the installer file's name");
  check_length(ps, d.product["directory"], "directory", 1, PRODUCT_DIR_MAX, "the directory field shows");
  check_name(ps, d.product["name"], "name", PRODUCT_NAME_MAX, "the Start-menu group");
  check_length(ps, d.product["command"], "command", 1, PRODUCT_COMMAND_MAX, "the completion box shows");
  check_length(ps, d.product["notice"], "notice", 0, PRODUCT_NOTICE_MAX, "the bottom row shows");
  for (const Field& s : d.skip) check_name(ps, s, "skip", ARCHIVE_NAME_BYTES, "a member name");

  if (d.pages.empty()) ps.fail(top, "page", "no [page]: the agreement needs at least one");
  // Pages are indexed from 0, so the entry at AGREEMENT_PAGES_MAX is the first one too many and
  // the message points to its heading. The size test guarantees that it exists.
  if (d.pages.size() > static_cast<size_t>(AGREEMENT_PAGES_MAX))
    ps.fail(d.pages[AGREEMENT_PAGES_MAX].where, "page",
            "more than " + std::to_string(AGREEMENT_PAGES_MAX) + " agreement pages");
  std::string agreement;
  for (size_t p = 0; p < d.pages.size(); ++p) {
    const Page& page = d.pages[p];
    bool last = p + 1 == d.pages.size();
    std::string field = "page " + std::to_string(p + 1);
    // The room depends on the position: the first and the last page have limits of their own, and
    // a lone page is both at once.
    int max = agreement_body_lines_max(p == 0, last);
    const char* kind = p == 0 ? (last ? "the only page" : "the first page") : last ? "the last page" : "a middle page";
    if (page.lines.empty()) ps.fail(page.where, field, "has no lines");
    if (page.lines.size() > static_cast<size_t>(max))
      ps.fail(page.where, field, std::to_string(page.lines.size()) + " lines; " + kind + " holds at most " +
                                     std::to_string(max) + " between the bars");
    for (size_t l = 0; l < page.lines.size(); ++l) {
      if (page.lines[l].size() > AGREEMENT_LINE_MAX)
        ps.fail(page.line_where[l], field, std::to_string(page.lines[l].size()) + " characters; an agreement line takes at most " +
                                                std::to_string(AGREEMENT_LINE_MAX));
      // Every line ends in a line feed, and a form feed stands between pages but not after the
      // last. Two pages holding 'a' and 'b' become 'a\n\fb\n'. product_summary counts the form
      // feeds to get the number of pages.
      agreement += page.lines[l] + "\n";
    }
    if (!last) agreement += "\f";
  }
  if (!ps.ok) return false;

  std::string skip;
  for (const Field& s : d.skip) skip += s.value + "\n";
  // The order is part of the format: the decoder expects it, and product_summary finds the file
  // name as the text right behind the title. Changing it means changing both.
  const std::string texts[DESCRIPTION_TEXTS] = {
      d.product["title"].value, d.product["file"].value,    d.product["directory"].value,
      d.product["name"].value,  d.product["command"].value, edition_code,
      d.product["notice"].value, agreement,                 skip};
  // One version byte, then each text with a closing zero. An empty text still takes its zero, so
  // the ones behind it keep their place.
  body.assign(1, DESCRIPTION_VERSION);
  for (const std::string& t : texts) {
    body.insert(body.end(), t.begin(), t.end());
    body.push_back(0);
  }
  if (body.size() > DESCRIPTION_MAX_BYTES) {
    report(path, "the description takes " + std::to_string(body.size()) + " bytes, more than " +
                     std::to_string(DESCRIPTION_MAX_BYTES));
    return false;
  }
  // The body goes through the decoder once more before it is handed out, so a description that
  // passes the checks above but not the decoder stops here and not at the customer's machine.
  ProductInfo check{};
  const char* why = "";
  if (!product_decode_description(body.data(), body.size(), &check, &why)) {
    report(path, std::string("the installer would refuse this description: ") + why);
    return false;
  }
  file_name = d.product["file"].value;
  return true;
}

// Changes stub in place: it fills in the name slot, appends the description and sets the header.
// After a failure at the last step stub is already altered and has to be discarded.
bool product_attach(std::vector<uint8_t>& stub, const std::vector<uint8_t>& body, const std::string& file_name,
                    std::string& err) {
  // The DOS and Windows installer programs open their file by the name in their slot.
  const uint8_t* mark = reinterpret_cast<const uint8_t*>(DESCRIPTION_SLOT_MARK);
  size_t slot = SIZE_MAX, found = 0;
  // The bound is written as a sum because subtracting from the unsigned size would wrap for a
  // short stub. It also makes sure that the name field behind a mark lies inside the stub, so the
  // writes below need no check of their own.
  for (size_t i = 0; i + sizeof DESCRIPTION_SLOT_MARK + DESCRIPTION_SLOT_NAME_BYTES <= stub.size(); ++i)
    if (std::memcmp(stub.data() + i, mark, sizeof DESCRIPTION_SLOT_MARK) == 0) {
      if (found++ == 0) slot = i;
    }
  // Decided before the first write, so in this case stub is left as it came. Finding no slot at
  // all is accepted, and the name is then not written anywhere.
  if (found > 1) {
    err = "the program in front holds " + std::to_string(found) + " file-name slots; arcv cannot tell which";
    return false;
  }
  if (slot != SIZE_MAX) {
    uint8_t* name = stub.data() + slot + sizeof DESCRIPTION_SLOT_MARK;
    std::memset(name, 0, DESCRIPTION_SLOT_NAME_BYTES);
    // Copies at most one byte less than the field holds, so the zeros set just before always leave
    // a terminator.
    std::memcpy(name, file_name.data(), std::min(file_name.size(), DESCRIPTION_SLOT_NAME_BYTES - 1));
  }
  // Behind the program (and its filler), then zeros up to a page boundary, then the locator:
  // with 0 bytes in the last page, DOS loads the program whole and the archive follows.
  const size_t offset = stub.size();
  stub.insert(stub.end(), body.begin(), body.end());
  size_t end = stub.size() + DESCRIPTION_LOCATOR_BYTES;
  // The padding goes in front of the locator so that the locator ends exactly on a page boundary.
  // With pages of 512 bytes and end = 1300, 276 bytes lie in the last page and 236 zeros bring it
  // to 1536. The outer remainder makes the padding 0, not a full page, when end already fits.
  stub.resize(stub.size() + (MZ_PAGE_BYTES - end % MZ_PAGE_BYTES) % MZ_PAGE_BYTES, 0);
  uint8_t locator[DESCRIPTION_LOCATOR_BYTES];
  le32_put(locator + DESCRIPTION_OFFSET_FIELD, static_cast<uint32_t>(offset));
  le32_put(locator + DESCRIPTION_LENGTH_FIELD, static_cast<uint32_t>(body.size()));
  std::memcpy(locator + DESCRIPTION_MAGIC_FIELD, DESCRIPTION_MAGIC, 4);
  stub.insert(stub.end(), locator, locator + sizeof locator);
  // The archive start is the size of stub at this moment, so nothing may be added between this
  // call and the archive itself.
  if (!mz_set_archive_offset(stub, static_cast<int64_t>(stub.size()))) {
    err = "the program and the description take more than the MZ page fields can place an archive behind";
    return false;
  }
  return true;
}

// Has three outcomes: lines when there is a description, an empty list with problem empty when
// there is none, and an empty list with problem set when one is present but cannot be read.
// Callers have to test problem to tell the last two apart.
std::vector<std::string> product_summary(std::span<const uint8_t> file, std::string& problem) {
  std::vector<std::string> out;
  problem.clear();
  if (file.size() < MZ_HEADER_BYTES || !mz_signature_ok(file.data())) return out;
  int64_t start = mz_archive_start(file.data());
  // The start comes from the file's own header, so it is checked from both sides: a whole locator
  // must fit between the MZ header and the archive, and the archive must not start behind the end
  // of the file. Only then can loc be read.
  if (start < static_cast<int64_t>(MZ_HEADER_BYTES + DESCRIPTION_LOCATOR_BYTES) ||
      start > static_cast<int64_t>(file.size()))
    return out;
  const uint8_t* loc = file.data() + start - DESCRIPTION_LOCATOR_BYTES;
  if (std::memcmp(loc + DESCRIPTION_MAGIC_FIELD, DESCRIPTION_MAGIC, 4) != 0) return out;
  uint32_t offset = le32_get(loc + DESCRIPTION_OFFSET_FIELD), len = le32_get(loc + DESCRIPTION_LENGTH_FIELD);
  ProductInfo p{};
  const char* why = "the locator points outside the program in front";
  // Added in 64 bits, because two large 32-bit values could wrap to a small sum and pass. If this
  // part fails, the decoder is not called and why keeps its initial text about the locator.
  if (offset < MZ_HEADER_BYTES || static_cast<int64_t>(offset) + len > start - static_cast<int64_t>(DESCRIPTION_LOCATOR_BYTES) ||
      !product_decode_description(file.data() + offset, len, &p, &why)) {
    problem = std::string("its product description is damaged: ") + why;
    return out;
  }
  auto text = [](const char* s) {
    std::string u;
    for (const char* c = s; *c; ++c) u += cp437_utf8(static_cast<uint8_t>(*c));
    return u;
  };
  // Steps over the version byte, the title and the title's zero: for the title 'ABC' the name
  // starts at offset + 5. This is sound only behind the successful decode above, which has found
  // the title in the body.
  const char* file_name = reinterpret_cast<const char*>(file.data() + offset + 1 + std::strlen(p.title) + 1);
  int pages = 1;
  for (const char* c = p.agreement; *c; ++c) pages += *c == '\f';
  out.push_back("Product:    " + text(p.title) + (p.purchased ? " (sold edition)" : " (demo edition)"));
  out.push_back("File:       " + text(file_name));
  out.push_back("Directory:  " + text(p.default_dir));
  out.push_back("Start menu: Programs\\" + text(p.name));
  std::string skipped;
  // Each name ends in a line feed; those between names become blanks and the last one vanishes, so
  // 'A\nB\n' is shown as 'A B'.
  for (const char* c = p.start_menu_skip; *c; ++c) skipped += *c == '\n' ? std::string(c[1] ? " " : "") : text(std::string(1, *c).c_str());
  // Extends the line added last, so it has to stay directly behind the Start menu line and ahead
  // of the Command line.
  if (!skipped.empty()) out.back() += " (without " + skipped + ")";
  out.push_back("Command:    " + text(p.command));
  out.push_back("Notice:     " + text(p.footer_notice));
  out.push_back("Agreement:  " + std::to_string(pages) + (pages == 1 ? " page" : " pages"));
  return out;
}
