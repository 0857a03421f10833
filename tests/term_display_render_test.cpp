// The terminal renderer's output, played through a terminal emulator (pyte) and compared cell
// by cell, colour by colour, with the frames it was given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hosted/cp437.h"
#include "platform/posix/display.h"
#include "support/installer_file.h"
#include "support/process.h"

namespace {

constexpr const char* PYTHON = "/usr/bin/python3";

// Plays a stream of records through pyte: "F <len>\n<bytes>" feeds bytes and dumps the screen,
// "R <cols> <rows>\n" resizes it. pyte's own handling of the bright colours 90-97 / 100-107
// marks them bold instead; the subclass records them as bright colours, as terminals show them.
constexpr const char* PLAYER = R"PY(
import sys, pyte
from pyte import graphics as g

class Screen(pyte.Screen):
    def select_graphic_rendition(self, *attrs):
        attrs = list(attrs) or [0]
        i = 0
        while i < len(attrs):
            a = attrs[i]
            if a in (38, 48) and i + 1 < len(attrs):
                n = 3 if attrs[i + 1] == 5 else 5
                super().select_graphic_rendition(*attrs[i:i + n])
                i += n
                continue
            if 90 <= a <= 97:
                self.cursor.attrs = self.cursor.attrs._replace(fg="bright" + g.FG_AIXTERM[a])
            elif 100 <= a <= 107:
                self.cursor.attrs = self.cursor.attrs._replace(bg="bright" + g.BG_AIXTERM[a])
            else:
                super().select_graphic_rendition(a)
            i += 1

cols, rows = int(sys.argv[1]), int(sys.argv[2])
screen = Screen(cols, rows)
stream = pyte.ByteStream(screen)
data = open(sys.argv[3], "rb").read()
out = []
pos = 0
while pos < len(data):
    nl = data.index(b"\n", pos)
    head = data[pos:nl].split()
    pos = nl + 1
    if head[0] == b"R":
        screen.resize(int(head[2]), int(head[1]))
        continue
    n = int(head[1])
    stream.feed(data[pos:pos + n])
    pos += n
    out.append("F %d %d %d" % (screen.cursor.x, screen.cursor.y, 1 if screen.cursor.hidden else 0))
    for y in range(screen.lines):
        row = screen.buffer[y]
        cells = []
        for x in range(screen.columns):
            ch = row[x]
            cp = ord(ch.data) if ch.data else 32
            cells.append("%x,%s,%s" % (cp, ch.fg, ch.bg))
        out.append(" ".join(cells))
sys.stdout.write("\n".join(out) + "\n")
)PY";

// One emulated cell as the player printed it: the code point and pyte's colour strings, such as
// "brightred", or six hexadecimal digits for a 24-bit colour.
struct Cell {
  uint32_t cp;
  std::string fg, bg;
};
// The emulator's screen after one byte record: cursor column and row, counted from 0, whether the
// cursor is hidden, and the cells.
struct Shot {
  int cx = 0, cy = 0;
  bool hidden = false;
  std::vector<std::vector<Cell>> cells;  // [row][col]
};

// One step for the player: with resize set, only cols and rows are sent, otherwise only bytes. A
// resize produces no Shot of its own.
struct Record {
  bool resize = false;
  int cols = 0, rows = 0;
  std::string bytes;
};

// Runs the records through the emulator; one Shot per byte record.
std::vector<Shot> play(int cols, int rows, const std::vector<Record>& records) {
  TempDir dir;
  std::string script = dir / "player.py", input = dir / "stream";
  {
    // The temporary stream closes at the end of this statement and f at the end of the block, so
    // both files are flushed before the emulator opens them.
    std::ofstream(script) << PLAYER;
    std::ofstream f(input, std::ios::binary);
    for (const Record& r : records) {
      if (r.resize)
        f << "R " << r.cols << " " << r.rows << "\n";
      else
        f << "F " << r.bytes.size() << "\n" << r.bytes;
    }
  }
  ProcessResult pr = run_process({PYTHON, script, std::to_string(cols), std::to_string(rows), input}, dir.path);
  EXPECT_EQ(pr.exit_code, 0) << pr.err;
  std::vector<Shot> shots;
  std::istringstream in(pr.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("F ", 0) != 0) continue;
    Shot s;
    int hidden = 0;
    std::sscanf(line.c_str(), "F %d %d %d", &s.cx, &s.cy, &hidden);
    s.hidden = hidden != 0;
    shots.push_back(s);
    // The reference stays valid because nothing is added to shots until all rows of this one are
    // read.
    Shot& cur = shots.back();
    // The end of a shot shows only when the next header line has been read. mark remembers the
    // position before that line, so that the outer loop can read it again.
    std::streampos mark = in.tellg();
    while (std::getline(in, line) && line.rfind("F ", 0) != 0) {
      std::vector<Cell> row;
      std::istringstream cells(line);
      std::string item;
      while (cells >> item) {
        // An item such as "41,white,blue" splits at its two commas into code point 0x41,
        // foreground white and background blue.
        size_t a = item.find(','), b = item.find(',', a + 1);
        row.push_back({static_cast<uint32_t>(std::stoul(item.substr(0, a), nullptr, 16)),
                       item.substr(a + 1, b - a - 1), item.substr(b + 1)});
      }
      cur.cells.push_back(row);
      mark = in.tellg();
    }
    // If a header stopped the inner loop, go back to its start. At the end of the output the
    // stream is in a failed state instead; it is cleared and left at the end, where the outer
    // getline fails and finishes.
    if (in) in.seekg(mark);
    else { in.clear(); in.seekg(0, std::ios::end); }
  }
  return shots;
}

// In ANSI order, where bit 0 is red and bit 2 is blue. The names are pyte's, which calls colour 3
// brown.
const char* const ANSI_NAMES[8] = {"black", "red", "green", "brown", "blue", "magenta", "cyan", "white"};

// What an emulator should report for PC colour c (foreground when fg).
std::string colour_name(int c, bool truecolor, bool fg) {
  // pyte reports a 24-bit colour as six lower-case hexadecimal digits, so the expected name is
  // formatted the same way.
  if (truecolor) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06x", term_vga_rgb(c));
    return hex;
  }
  // PC colours keep blue in bit 0 and red in bit 2, ANSI the reverse, so these two bits change
  // places. PC 4 (red) becomes 1, PC 1 (blue) becomes 4, and PC 6 becomes 3, brown.
  int ansi = ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2);
  std::string name = ANSI_NAMES[ansi];
  // Bit 3 brightens foregrounds only: PC 12 as a foreground is "brightred".
  if (fg && (c & 8)) name = "bright" + name;
  return name;
}

// Input for one term_render_frame call: 2000 cells, blank in grey on black to begin with, then the
// cursor's column, row and visibility.
struct Frame {
  std::vector<uint16_t> cells = std::vector<uint16_t>(2000, 0x0720);
  int cc = 0, cr = 0, cv = 0;
};

// Compares an emulator picture with the frame the renderer was given.
void expect_shows(const Shot& s, const Frame& f, const TermRenderer& r, const std::string& what) {
  // The 80 x 25 grid sits centred in a larger terminal; subtracting this origin turns a terminal
  // position into a grid position, and whatever falls outside the grid is margin.
  int ox = term_grid_origin_col(r.cols), oy = term_grid_origin_row(r.rows);
  // A failed ASSERT leaves only this helper, not the test that called it, so callers that loop
  // have to check HasFailure themselves.
  ASSERT_EQ(static_cast<int>(s.cells.size()), r.rows) << what;
  // Stops after five wrong cells, so that one bad frame does not bury the log under 2000 messages.
  int bad = 0;
  for (int y = 0; y < r.rows && bad < 5; ++y) {
    ASSERT_EQ(static_cast<int>(s.cells[y].size()), r.cols) << what;
    for (int x = 0; x < r.cols && bad < 5; ++x) {
      const Cell& got = s.cells[y][x];
      int gx = x - ox, gy = y - oy;
      if (gx < 0 || gx >= 80 || gy < 0 || gy >= 25) {
        // Margin: black blanks.
        if (got.cp != 0x20 || got.bg != colour_name(0, r.truecolor, false)) {
          ADD_FAILURE() << what << ": margin cell (" << x << "," << y << ") is " << std::hex
                        << got.cp << " bg " << got.bg;
          ++bad;
        }
        continue;
      }
      uint16_t cell = f.cells[gy * 80 + gx];
      uint8_t ch = cell & 0xFF;
      // Without UTF-8 the renderer is expected to send an ASCII substitute. The cast to uint8_t
      // keeps a signed char from widening into a huge code point.
      uint32_t want_cp = r.utf8 ? cp437_unicode(ch) : static_cast<uint8_t>(cp437_ascii(ch));
      std::string want_fg = colour_name((cell >> 8) & 15, r.truecolor, true);
      // The background is three bits wide, so bit 15 of a cell is not compared; the frames built
      // below keep it clear.
      std::string want_bg = colour_name((cell >> 12) & 7, r.truecolor, false);
      if (got.cp != want_cp || got.fg != want_fg || got.bg != want_bg) {
        ADD_FAILURE() << what << ": cell (" << gx << "," << gy << ") code " << std::hex << int(ch)
                      << " attr " << (cell >> 8) << ": shows U+" << got.cp << " " << got.fg << "/"
                      << got.bg << ", wanted U+" << want_cp << " " << want_fg << "/" << want_bg;
        ++bad;
      }
    }
  }
  EXPECT_EQ(s.hidden, f.cv == 0) << what;
  // The position of a hidden cursor does not show, so it is compared only while the cursor is
  // visible.
  if (f.cv) {
    EXPECT_EQ(s.cx, ox + f.cc) << what;
    EXPECT_EQ(s.cy, oy + f.cr) << what;
  }
}

struct Config {
  bool utf8, truecolor;
  int cols, rows;
};

// The emulator is python3-pyte; without it these tests are skipped, not failed (.ci/run
// installs it).
bool emulator_available() {
  // The probe starts Python once per test process; later calls reuse its result.
  static const bool available = [] {
    TempDir dir;
    return run_process({PYTHON, "-c", "import pyte"}, dir.path).exit_code == 0;
  }();
  return available;
}
// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave the helper and let the test run on.
#define REQUIRE_EMULATOR() \
  if (!emulator_available()) GTEST_SKIP() << "python3-pyte is not installed (apt-get install python3-pyte)"

class RendererThroughEmulator : public ::testing::TestWithParam<Config> {};

// A long run of frames: every code in every attribute, then random scattered and clustered
// changes, whole-screen changes, unchanged frames and cursor changes. After every frame the
// emulator's picture must be the frame.
TEST_P(RendererThroughEmulator, EveryFrameShowsExactlyTheCells) {
  REQUIRE_EMULATOR();
  Config cfg = GetParam();
  TermRenderer r;
  // The same renderer serves all frames. It remembers what it last sent, so a record holds only
  // the difference from the frame before, and the records make sense only when played in order
  // from the first.
  term_renderer_reset(r, cfg.utf8, cfg.truecolor, cfg.cols, cfg.rows);
  // The fixed seed gives the same frames on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::vector<Frame> frames;
  Frame f;
  // The code runs through 0 to 255 while the attribute steps by 7. As 256 * 7 is a multiple of
  // 128, the i / 256 term is what gives a code a new attribute on each pass: code 0x2C has
  // attribute 0x34 in cell 44 and 0x35 in cell 300.
  for (int i = 0; i < 2000; ++i) f.cells[i] = static_cast<uint16_t>((i & 0xFF) | (((i / 256 + i * 7) & 0x7F) << 8));
  f.cv = 1;
  // The cursor stands on the last cell, where a terminal that has just printed a character holds
  // back its line wrap.
  f.cc = 79;
  f.cr = 24;
  frames.push_back(f);
  // f carries over from one round to the next, so each frame is a change to the one before; each
  // of the five kinds comes up eight times.
  for (int n = 0; n < 40; ++n) {
    int kind = n % 5;
    if (kind == 0) {  // scattered single cells
      // The mask clears bit 15, which expect_shows does not compare.
      for (int k = 0; k < 15; ++k) f.cells[rng() % 2000] = static_cast<uint16_t>(rng() & 0x7FFF);
    } else if (kind == 1) {  // runs of one attribute with short unchanged gaps, like a box row
      // A start column of at most 39 keeps the 30 cells within the row: the last possible one is
      // column 68. About one cell in four keeps its old value and forms a gap.
      int row = static_cast<int>(rng() % 25), col = static_cast<int>(rng() % 40);
      uint16_t attr = static_cast<uint16_t>((rng() & 0x7F) << 8);
      for (int c = col; c < col + 30; ++c)
        if (rng() % 4) f.cells[row * 80 + c] = static_cast<uint16_t>(attr | (rng() & 0xFF));
    } else if (kind == 2) {  // the whole screen, as a background fill
      // n is 2, 7 and so on up to 37 here, so the fill goes from 0x0AB1 to 0x2DB1: the character
      // stays the same while the attribute differs each time.
      uint16_t v = static_cast<uint16_t>(0x08B1 + (n << 8));
      for (uint16_t& c : f.cells) c = static_cast<uint16_t>(v & 0x7FFF);
    } else if (kind == 3) {  // nothing changes but the cursor
      // The cells stay as they were, so this frame checks that cursor changes are sent on their
      // own.
      f.cv = static_cast<int>(rng() % 2);
      f.cc = static_cast<int>(rng() % 80);
      f.cr = static_cast<int>(rng() % 25);
    } else {  // a shadowed box edge: changes at the last columns of rows, wrapping runs
      // Columns 80 to 83 run on into the next row: for row 3, c = 80 is cell 320, the first cell
      // of row 4. The whole-screen fill two frames earlier has overwritten these cells, so they do
      // change.
      for (int row = 3; row < 9; ++row)
        for (int c = 76; c < 84; ++c) f.cells[(row * 80 + c) % 2000] = static_cast<uint16_t>(0x1700 | (0xB0 + c - 76));
    }
    frames.push_back(f);
  }
  std::vector<Record> records;
  // All frames are rendered before the emulator starts, so a single Python process plays the 41
  // records and returns one shot for each.
  for (const Frame& fr : frames) {
    Record rec;
    term_render_frame(r, fr.cells.data(), fr.cc, fr.cr, fr.cv, rec.bytes);
    records.push_back(rec);
  }
  // Rendering the last frame again sends nothing.
  std::string again;
  term_render_frame(r, frames.back().cells.data(), frames.back().cc, frames.back().cr, frames.back().cv, again);
  EXPECT_EQ(again, "");
  std::vector<Shot> shots = play(cfg.cols, cfg.rows, records);
  ASSERT_EQ(shots.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    expect_shows(shots[i], frames[i], r, "frame " + std::to_string(i));
    // Later records build on earlier ones, so one wrong frame would make those after it fail as
    // well; only the first is reported.
    if (HasFailure()) break;
  }
}

// The 80 x 25 terminals have no margin. At 101 columns the grid starts at column 10, with margins
// on both sides; at 81 x 26 the origin stays 0 and the one spare column and row lie at the right
// and bottom.
INSTANTIATE_TEST_SUITE_P(
    Terminals, RendererThroughEmulator,
    ::testing::Values(Config{true, false, 80, 25}, Config{false, false, 80, 25},
                      Config{true, true, 80, 25}, Config{true, false, 101, 32},
                      Config{false, true, 81, 26}),
    [](const ::testing::TestParamInfo<Config>& i) {
      // GoogleTest accepts only letters, digits and underscores in these names and wants them
      // unique, as in "utf8_ansi_80x25".
      return std::string(i.param.utf8 ? "utf8" : "ascii") + (i.param.truecolor ? "_rgb_" : "_ansi_") +
             std::to_string(i.param.cols) + "x" + std::to_string(i.param.rows);
    });

// Too small: one line asking for a larger terminal, sent once; large enough again: the whole
// grid comes back, centred in the new size.
TEST(RendererSizes, TooSmallThenLargeEnoughAgain) {
  REQUIRE_EMULATOR();
  Frame f;
  for (int i = 0; i < 2000; ++i) f.cells[i] = static_cast<uint16_t>(0x1F00 | ('A' + i % 26));
  f.cv = 1;
  f.cc = 14;
  f.cr = 11;
  TermRenderer r;
  term_renderer_reset(r, true, false, 80, 25);
  // The first record is the full picture at 80 x 25; each step below adds a resize record and a
  // frame record.
  std::vector<Record> recs(1);
  term_render_frame(r, f.cells.data(), f.cc, f.cr, f.cv, recs[0].bytes);
  struct Step {
    int cols, rows;
    bool small;
  };
  // A terminal is too small when either side falls short: 79 x 30 lacks one column, and 120 x 24
  // has columns to spare but lacks a row.
  const Step steps[] = {{70, 20, true}, {79, 30, true}, {120, 24, true}, {90, 27, false}, {80, 25, false}};
  // Gives the size behind each shot. It starts with the first frame and takes one entry per step,
  // because resize records yield no shot.
  std::vector<Step> shot_steps = {{80, 25, false}};
  for (const Step& s : steps) {
    // The resize has to come before the frame's bytes, so that the emulator has the new size when
    // they arrive, just as the renderer has when it makes them.
    recs.push_back({true, s.cols, s.rows, {}});
    term_renderer_resize(r, s.cols, s.rows);
    Record rec;
    // Flips the lowest bit of one character; cell 70 goes from S to R. The changes made while the
    // terminal is too small must still show up once the grid returns at 90 x 27.
    f.cells[s.cols] ^= 0x0001;  // the program keeps drawing meanwhile
    term_render_frame(r, f.cells.data(), f.cc, f.cr, f.cv, rec.bytes);
    std::string more;
    // The same frame at the same size a second time: the request for a larger terminal must not be
    // repeated either.
    term_render_frame(r, f.cells.data(), f.cc, f.cr, f.cv, more);
    EXPECT_EQ(more, "") << s.cols << "x" << s.rows << ": nothing more to send";
    recs.push_back(rec);
    shot_steps.push_back(s);
  }
  std::vector<Shot> shots = play(80, 25, recs);
  ASSERT_EQ(shots.size(), shot_steps.size());
  // Replay to know which frame each shot should show.
  Frame g;
  // f already holds the changes of all steps, so g starts again from the first picture and takes
  // them one at a time, in step with the shots.
  for (int i = 0; i < 2000; ++i) g.cells[i] = static_cast<uint16_t>(0x1F00 | ('A' + i % 26));
  g.cv = 1;
  g.cc = 14;
  g.cr = 11;
  for (size_t i = 0; i < shots.size(); ++i) {
    const Step& s = shot_steps[i];
    // Shot 0 was rendered before any change, hence the test for i > 0.
    if (i > 0) g.cells[s.cols] ^= 0x0001;
    std::string label = std::to_string(s.cols) + "x" + std::to_string(s.rows);
    if (s.small) {
      // The request's lines, centred, and nothing else on the screen.
      std::vector<std::string> want = term_too_small_lines(s.cols, s.rows), seen;
      for (size_t y = 0; y < shots[i].cells.size(); ++y) {
        std::string row;
        for (const Cell& c : shots[i].cells[y]) row += static_cast<char>(c.cp < 128 ? c.cp : '?');
        size_t a = row.find_first_not_of(' '), b = row.find_last_not_of(' ');
        // Blank rows are skipped, so seen ends up with just the request's lines, trimmed, in order
        // from the top.
        if (a == std::string::npos) continue;
        // The gaps left and right of a centred line may differ by one: 11 characters in 70 columns
        // leave 29 and 30. Taking the smaller from the larger keeps the unsigned difference from
        // wrapping.
        EXPECT_LE(std::max(a, row.size() - 1 - b) - std::min(a, row.size() - 1 - b), 1u) << label << " row " << y;
        seen.push_back(row.substr(a, b - a + 1));
      }
      EXPECT_EQ(seen, want) << label;
      // The cursor must be hidden while the request shows, although the frame itself asks for a
      // visible one.
      EXPECT_TRUE(shots[i].hidden) << label;
    } else {
      // r has moved on to the last size by now, so a fresh renderer carries this step's size and
      // modes for expect_shows; it renders nothing.
      TermRenderer shape;
      term_renderer_reset(shape, true, false, s.cols, s.rows);
      expect_shows(shots[i], g, shape, label);
    }
  }
}

// The descriptions of this machine's terminfo database, as the binding reads them.
TEST(TermCaps, DescriptionsOfThisMachine) {
  // What term_caps_load should find for one terminal name; alternate means that it has a sequence
  // for entering the alternate screen.
  struct Case {
    const char* term;
    bool addressable, alternate;
    int colours;
    bool mouse;
  };
  const Case cases[] = {
      {.term = "xterm-256color", .addressable = true, .alternate = true, .colours = 256,
       .mouse = true}, {.term = "screen", .addressable = true,
                                                  .alternate = true, .colours = 8, .mouse = true},
      {.term = "linux", .addressable = true, .alternate = false, .colours = 8, .mouse = true},           {.term = "vt100", .addressable = true,
                                                  .alternate = false, .colours = 0, .mouse = false},
      {.term = "dumb", .addressable = false, .alternate = false, .colours = 0, .mouse = false},          {.term = "", .addressable = false,
                                                  .alternate = false, .colours = 0, .mouse = false},
      {.term = "no-such-terminal-type", .addressable = false, .alternate = false, .colours = 0,
       .mouse = false},
  };
  for (const Case& c : cases) {
    TermCaps caps = term_caps_load(c.term);
    EXPECT_EQ(caps.addressable, c.addressable) << c.term;
    // Without cursor addressing the other capabilities are not compared.
    if (!c.addressable) continue;
    EXPECT_EQ(!caps.alt_enter.empty(), c.alternate) << c.term;
    EXPECT_EQ(caps.colours, c.colours) << c.term;
    EXPECT_EQ(caps.mouse, c.mouse) << c.term;
    EXPECT_FALSE(caps.clear.empty()) << c.term;
    std::string move;
    // The arguments are column and row counted from 0, while the sequence has the row first and
    // counts from 1: column 4, row 2 gives 3;5.
    term_caps_move(caps, 4, 2, move);
    EXPECT_EQ(move, "\x1b[3;5H") << c.term;
  }
  // Terminfo writes delays as $<...>; they must be cut out, wherever they stand, and the escape
  // sequences around them kept.
  EXPECT_EQ(term_caps_unpad("\x1b[7m$<2>\x1b[H$<5*/>"), "\x1b[7m\x1b[H");
}

// The numbers of every SGR sequence in out, each field on its own ("1", "37", "44", ...).
std::vector<int> sgr_numbers(const std::string& out) {
  std::vector<int> n;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '\x1b' || out[i + 1] != '[') continue;
    size_t j = i + 2;
    while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
    // A sequence that ends in another letter, such as a cursor move, adds no numbers.
    if (j >= out.size() || out[j] != 'm') continue;
    std::string body = out.substr(i + 2, j - i - 2);
    // An SGR sequence without numbers means reset, so it counts as 0.
    std::stringstream fields(body.empty() ? "0" : body);
    std::string f;
    while (std::getline(fields, f, ';')) n.push_back(f.empty() ? 0 : std::atoi(f.c_str()));
    // Continues behind the m, as the loop itself adds one more.
    i = j;
  }
  return n;
}

// With fewer than 16 colours a bright foreground is its colour in bold; without colours the
// light backgrounds are reverse video. No bright-colour or colour sequence goes to a
// terminal that does not have it.
TEST(TermCaps, ColoursFallBackToWhatTheTerminalHas) {
  Frame f;
  // Three attributes take turns: 0x1F is bright white on blue, 0x17 grey on blue and 0x30 black on
  // cyan. Between them they call for a bright foreground, a plain one and a light background.
  for (int i = 0; i < 2000; ++i) f.cells[i] = static_cast<uint16_t>('x' | ((i % 3 == 0 ? 0x1F : i % 3 == 1 ? 0x17 : 0x30) << 8));
  struct Case {
    const char* term;
    std::vector<int> present, absent;
  };
  // Bright white is 97 on xterm-256color but 1 with 37 on linux, which has 8 colours. On vt100
  // only bold (1) and reverse video (7) remain, and no colour number may appear.
  const Case cases[] = {
      {"xterm-256color", {97, 37, 44, 46}, {1, 7}},
      {"linux", {1, 37, 44, 46}, {97, 7}},
      {"vt100", {1, 7}, {30, 37, 44, 46, 97}},
  };
  for (const Case& c : cases) {
    TermCaps caps = term_caps_load(c.term);
    ASSERT_TRUE(caps.addressable) << c.term;
    TermRenderer r;
    term_renderer_reset(r, true, false, 80, 25, &caps);
    std::string out;
    term_render_frame(r, f.cells.data(), 0, 0, 0, out);
    std::vector<int> n = sgr_numbers(out);
    auto has = [&](int v) { return std::find(n.begin(), n.end(), v) != n.end(); };
    for (int p : c.present) EXPECT_TRUE(has(p)) << c.term << ": SGR " << p;
    for (int a : c.absent) EXPECT_FALSE(has(a)) << c.term << ": SGR " << a;
  }
}

// Economy: the bytes a frame costs for typical changes. Counted are the escape sequences by
// kind: cursor positioning (H), colour changes (m), forward moves (C).
struct Costs {
  // other takes each sequence that ends in neither H nor m, forward moves included.
  int moves = 0, colours = 0, other = 0;
  size_t bytes = 0;
};
Costs cost_of(const std::string& out) {
  Costs c;
  c.bytes = out.size();
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '\x1b' || out[i + 1] != '[') continue;
    // A sequence runs up to its final byte, which lies between 0x40 and 0x7E; digits and
    // semicolons come before that range.
    size_t j = i + 2;
    while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7E)) ++j;
    if (j >= out.size()) break;
    if (out[j] == 'H') ++c.moves;
    else if (out[j] == 'm') ++c.colours;
    else ++c.other;
    i = j;
  }
  return c;
}

// Each case draws a blank screen first, then changes a few cells and measures only the second
// output, so the limits apply to the difference alone.
TEST(RendererEconomy, SendsOnlyWhatChangedWithFewMovesAndColourChanges) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, uint16_t>> changes;  // cell number, new value
    int max_moves, max_colours;
    size_t max_bytes;
  };
  // Builds count neighbouring changes whose characters cycle through three values: from 0x1F41
  // they are A, B, C, A and so on, all with attribute 0x1F.
  auto run = [](int from, int count, uint16_t v) {
    std::vector<std::pair<int, uint16_t>> ch;
    for (int i = 0; i < count; ++i) ch.push_back({from + i, static_cast<uint16_t>(v + (i % 3))});
    return ch;
  };
  // The limits say which way of drawing is expected. With cells 80 and 83 changed, one move is
  // enough only if the two unchanged blanks between them are sent again; with cells 80 and 150 the
  // gap is 69 cells, and a second move is allowed instead.
  std::vector<Case> cases = {
      {.what = "one cell", .changes = {{5 * 80 + 7, 0x4F41}}, .max_moves = 1, .max_colours = 1,
       .max_bytes = 20},
      {.what = "a 30-cell run in one attribute", .changes = run(10 * 80 + 25, 30, 0x1F41),
       .max_moves = 1, .max_colours = 1, .max_bytes = 50},
      {.what = "two cells with a 2-cell gap of the same colours",
       .changes = {{80, 0x0741}, {83, 0x0742}}, .max_moves = 1, .max_colours = 1, .max_bytes = 20},
      {.what = "two cells far apart on one row", .changes = {{80, 0x0741}, {150, 0x0742}},
       .max_moves = 2, .max_colours = 1, .max_bytes = 30},
      {.what = "a run crossing from column 79 to the next row",
       .changes = run(3 * 80 + 76, 8, 0x1720), .max_moves = 2, .max_colours = 1, .max_bytes = 40},
      {.what = "a button bar: label and padding in one attribute",
       .changes = run(12 * 80 + 26, 28, 0x4F20), .max_moves = 1, .max_colours = 1, .max_bytes = 50},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> cells(2000, 0x0720);
    TermRenderer r;
    term_renderer_reset(r, false, false, 80, 25);
    std::string first;
    // This brings the renderer's memory of the screen up to the blank cells; its cost is not
    // counted.
    term_render_frame(r, cells.data(), 0, 0, 0, first);
    for (auto [i, v] : c.changes) cells[static_cast<size_t>(i)] = v;
    std::string out;
    term_render_frame(r, cells.data(), 0, 0, 0, out);
    Costs k = cost_of(out);
    EXPECT_LE(k.moves, c.max_moves) << c.what << ": " << testing::PrintToString(out);
    EXPECT_LE(k.colours, c.max_colours) << c.what;
    // Forward moves count as other, so a gap may be crossed only by sending its cells again or by
    // a new position.
    EXPECT_EQ(k.other, 0) << c.what;
    EXPECT_LE(k.bytes, c.max_bytes) << c.what << ": " << testing::PrintToString(out);
    // This renderer works without UTF-8, so a character is one byte and fewer bytes than changed
    // cells would mean that some were left out.
    EXPECT_GE(k.bytes, c.changes.size()) << c.what << ": every changed cell is sent";
  }
}

TEST(TerminalFacts, LocaleAndColourDetection) {
  struct L {
    const char *all, *ctype, *lang;
    bool utf8;
  };
  // The order is that of LC_ALL, LC_CTYPE and LANG, and the first one set decides: C in the first
  // beats en_US.UTF-8 in the last. UTF-8, utf8, utf-8 and UTF8 must all be recognised.
  const L locales[] = {
      {nullptr, nullptr, "en_US.UTF-8", true}, {nullptr, nullptr, "C.utf8", true},
      {nullptr, "de_DE.ISO-8859-1", "en_US.UTF-8", false}, {"C", nullptr, "en_US.UTF-8", false},
      {"", "", "en_GB.utf-8", true}, {"POSIX", "en_US.UTF-8", nullptr, false},
      {nullptr, nullptr, nullptr, false}, {"", "ja_JP.UTF8", "C", true},
  };
  for (const L& l : locales)
    EXPECT_EQ(term_locale_is_utf8(l.all, l.ctype, l.lang), l.utf8)
        << (l.all ? l.all : "-") << " " << (l.ctype ? l.ctype : "-") << " " << (l.lang ? l.lang : "-");
  // Only truecolor and 24bit count; another value that speaks of colours, such as 256color, does
  // not.
  const std::pair<const char*, bool> colorterms[] = {
      {"truecolor", true}, {"24bit", true}, {nullptr, false}, {"", false}, {"yes", false}, {"256color", false}};
  for (auto [v, want] : colorterms) EXPECT_EQ(term_colorterm_is_truecolor(v), want) << (v ? v : "null");
  // The third number is the expected first grid column, half the spare columns rounded down: 101
  // leaves 21, so the grid starts at 10, while the single spare column of 81 goes to the right.
  const int origins[][3] = {{80, 25, 0}, {81, 26, 0}, {82, 27, 1}, {101, 32, 10}, {200, 60, 60}};
  for (auto& o : origins) EXPECT_EQ(term_grid_origin_col(o[0]), o[2]) << o[0];
  // Rows follow the same rule against 25: 60 leaves 35, so the grid starts at row 17.
  EXPECT_EQ(term_grid_origin_row(27), 1);
  EXPECT_EQ(term_grid_origin_row(60), 17);
}

}  // namespace
