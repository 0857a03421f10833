#include "platform/posix/caps.h"
#include "platform/posix/state.h"

#include <term.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
// term.h defines macros named after every capability; none of them is used below.
#undef lines
#undef columns

namespace {
constexpr CapsState& caps_state = binding_state.caps;

// A string capability; null when the description lacks it or cannot hold it.
const char* string_cap(const char* name) {
  if (!caps_state.loaded) return nullptr;
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1) || *s == '\0') return nullptr;
  return s;
}

std::string plain(const char* name) {
  const char* s = string_cap(name);
  return s ? term_caps_unpad(s) : std::string();
}

std::string with_param(const char* cap, int v) {
  return term_caps_unpad(tiparm(cap, v));
}

TermCaps make_ansi() {
  TermCaps c;
  c.addressable = true;
  c.name = "ansi";
  c.alt_enter = "\x1b[?1049h";
  c.alt_leave = "\x1b[?1049l";
  c.clear = "\x1b[H\x1b[2J";
  c.cursor_hide = "\x1b[?25l";
  c.cursor_show = "\x1b[?25h";
  c.cup = "\x1b[%i%p1%d;%p2%dH";
  c.sgr0 = "\x1b[0m";
  c.bold = "\x1b[1m";
  c.reverse = "\x1b[7m";
  c.colours = 16;
  for (int i = 0; i < 16; ++i) c.fg[i] = "\x1b[" + std::to_string(i < 8 ? 30 + i : 90 + i - 8) + "m";
  for (int i = 0; i < 8; ++i) c.bg[i] = "\x1b[" + std::to_string(40 + i) + "m";
  c.mouse = true;
  c.paste_on = "\x1b[?2004h";
  c.paste_off = "\x1b[?2004l";
  return c;
}
}  // namespace

std::string term_caps_unpad(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

const TermCaps& term_caps_ansi() {
  static const TermCaps ansi = make_ansi();
  return ansi;
}

TermCaps term_caps_load(const char* term) {
  TermCaps c;
  if (!term || !*term) return c;
  c.name = term;
  int err = 0;
  TERMINAL* previous = cur_term;
  // Sets up the description only; nothing is written to the terminal.
  if (setupterm(term, STDOUT_FILENO, &err) != 0) {  // 0 is OK, -1 ERR
    caps_state.loaded = false;
    return c;
  }
  // A description read before is replaced, not kept.
  if (previous && previous != cur_term) del_curterm(previous);
  caps_state.loaded = true;
  const char* cup = string_cap("cup");
  // A hard-copy or generic terminal cannot show a grid.
  if (!cup || tigetflag("hc") > 0 || tigetflag("gn") > 0) return c;
  c.addressable = true;
  c.cup = cup;
  c.alt_enter = plain("smcup");
  c.alt_leave = plain("rmcup");
  c.clear = plain("clear");
  c.cursor_hide = plain("civis");
  c.cursor_show = plain("cnorm");
  c.sgr0 = plain("sgr0");
  c.bold = plain("bold");
  c.reverse = plain("rev");
  int colours = tigetnum("colors");
  const char* setaf = string_cap("setaf");
  const char* setab = string_cap("setab");
  if (colours >= 8 && setaf && setab) {
    c.colours = colours;
    for (int i = 0; i < 16 && i < colours; ++i) c.fg[i] = with_param(setaf, i);
    for (int i = 0; i < 8; ++i) c.bg[i] = with_param(setab, i);
  }
  c.mouse = string_cap("kmous") != nullptr;
  // Bracketed paste is an extended capability of the descriptions that know it.
  c.paste_on = plain("BE");
  c.paste_off = plain("BD");
  if (c.paste_on.empty() || c.paste_off.empty()) c.paste_on.clear(), c.paste_off.clear();
  return c;
}

const char* term_caps_key(const char* capability) { return string_cap(capability); }

void term_caps_move(const TermCaps& caps, int col, int row, std::string& out) {
  out += term_caps_unpad(tiparm(caps.cup.c_str(), row, col));
}

const TermCaps& term_caps_current() {
  if (!caps_state.current) caps_state.current = term_caps_load(std::getenv("TERM"));
  return *caps_state.current;
}
