#include "platform/posix/keys.h"

#include "platform/keyboard.h"
#include "platform/posix/display.h"

namespace {
enum State {
  GROUND = 0,
  ESCAPE,     // after ESC
  CSI,        // after ESC [
  CSI_LINUX,  // after ESC [ [ (the Linux console's F1 to F5)
  SS3,        // after ESC O
  X10_MOUSE,  // after ESC [ M: three raw bytes follow
  PASTE_ESC,  // inside a paste, after ESC: maybe the end marker
};

constexpr size_t MAX_SEQ = 64;

// Key numbers as the driver sees them: scan code, plus 0x80 for the E0-prefixed keys.
constexpr int K_ESC = 0x01, K_BACKSPACE = 0x0E, K_TAB = 0x0F, K_ENTER = 0x1C, K_LCTRL = 0x1D,
              K_LSHIFT = 0x2A, K_RSHIFT = 0x36, K_LALT = 0x38, K_SPACE = 0x39, K_CAPS = 0x3A,
              K_F1 = 0x3B, K_NUMLOCK = 0x45, K_SCROLL = 0x46, K_KP7 = 0x47, K_KP8 = 0x48,
              K_KP9 = 0x49, K_KPMINUS = 0x4A, K_KP4 = 0x4B, K_KP5 = 0x4C, K_KP6 = 0x4D,
              K_KPPLUS = 0x4E, K_KP1 = 0x4F, K_KP2 = 0x50, K_KP3 = 0x51, K_KP0 = 0x52,
              K_KPPOINT = 0x53, K_KPSTAR = 0x37, K_F11 = 0x57, K_F12 = 0x58;
constexpr int E0 = 0x80;
constexpr int K_HOME = E0 | K_KP7, K_UP = E0 | K_KP8, K_PGUP = E0 | K_KP9, K_LEFT = E0 | K_KP4,
              K_RIGHT = E0 | K_KP6, K_END = E0 | K_KP1, K_DOWN = E0 | K_KP2, K_PGDN = E0 | K_KP3,
              K_INSERT = E0 | K_KP0, K_DELETE = E0 | K_KPPOINT, K_KPENTER = E0 | K_ENTER,
              K_KPSLASH = E0 | 0x35, K_RCTRL = E0 | K_LCTRL, K_RALT = E0 | K_LALT,
              K_LWIN = E0 | 0x5B, K_RWIN = E0 | 0x5C, K_MENU = E0 | 0x5D;
// Keys whose byte strings are not one make and one break code.
constexpr int K_PRINT = 0x100;  // E0 2A E0 37 / E0 B7 E0 AA; tracked as key number 0xB7
constexpr int K_PAUSE = 0x101;  // E1 1D 45 E1 9D C5, nothing on release (Ctrl+Pause: Break)
constexpr int K_NONE = -1;

constexpr int MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4;

void push_code(std::vector<uint8_t>& out, int key, bool release) {
  if (key & E0) out.push_back(0xE0);
  out.push_back(static_cast<uint8_t>((key & 0x7F) | (release ? 0x80 : 0)));
}

void make(TermKeysOutput& out, int key, int mods) {
  if (key == K_PRINT) {
    out.scan.insert(out.scan.end(), {0xE0, 0x2A, 0xE0, 0x37});
  } else if (key == K_PAUSE) {
    if (mods & MOD_CTRL)
      out.scan.insert(out.scan.end(), {0xE0, 0x46, 0xE0, 0xC6});
    else
      out.scan.insert(out.scan.end(), {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5});
  } else {
    push_code(out.scan, key, false);
  }
}

void brk(TermKeysOutput& out, int key) {
  if (key == K_PRINT)
    out.scan.insert(out.scan.end(), {0xE0, 0xB7, 0xE0, 0xAA});
  else if (key != K_PAUSE)
    push_code(out.scan, key, true);
}

// A key from a terminal that reports no releases: press and release at once, inside the
// modifiers the terminal reported with it.
void tap(TermKeysOutput& out, int key, int mods) {
  if (key == K_NONE) return;
  if (mods & MOD_CTRL) push_code(out.scan, K_LCTRL, false);
  if (mods & MOD_ALT) push_code(out.scan, K_LALT, false);
  if (mods & MOD_SHIFT) push_code(out.scan, K_LSHIFT, false);
  make(out, key, mods);
  brk(out, key);
  if (mods & MOD_SHIFT) push_code(out.scan, K_LSHIFT, true);
  if (mods & MOD_ALT) push_code(out.scan, K_LALT, true);
  if (mods & MOD_CTRL) push_code(out.scan, K_LCTRL, true);
}

bool is_modifier_key(int key) {
  return key == K_LSHIFT || key == K_RSHIFT || key == K_LCTRL || key == K_RCTRL || key == K_LALT ||
         key == K_RALT || key == K_LWIN || key == K_RWIN;
}

int tracked(int key) {
  if (key == K_PRINT) return 0xB7;
  return key & 0xFF;
}

// A key event from a terminal that reports presses and releases separately.
void key_event(TermKeys& d, TermKeysOutput& out, int key, int mods, int event) {
  if (key == K_NONE) return;
  if (event == 3) {
    // A release for a key never seen pressed (e.g. the one that started the program) is dropped.
    if (key == K_PAUSE || !d.down[tracked(key)]) return;
    d.down[tracked(key)] = false;
    brk(out, key);
    return;
  }
  if (!is_modifier_key(key)) {
    // Keep the driver's Shift state in step with what the terminal reports for this key.
    bool want = mods & MOD_SHIFT;
    bool have = d.down[K_LSHIFT] || d.down[K_RSHIFT];
    if (want && !have) {
      push_code(out.scan, K_LSHIFT, false);
      d.down[K_LSHIFT] = true;
    } else if (!want && have) {
      for (int s : {K_LSHIFT, K_RSHIFT})
        if (d.down[s]) {
          push_code(out.scan, s, true);
          d.down[s] = false;
        }
    }
  }
  make(out, key, mods);
  if (key != K_PAUSE) d.down[tracked(key)] = true;
}

// A character typed or pasted: its US key, with Shift when the character needs it.
void type_char(TermKeysOutput& out, int c, int mods) {
  if (c < 0 || c > 0x7F) return;  // no key of the US layout gives it
  int scan = char_to_scan[c];
  if (scan == 0) return;
  if (unshifted_chars[scan] != c) mods |= MOD_SHIFT;
  tap(out, scan, mods);
}

// A control byte typed on a terminal: the key that produces it, with Ctrl where that is how.
void type_control(TermKeysOutput& out, int c, int mods) {
  switch (c) {
    case 0x08: case 0x7F: tap(out, K_BACKSPACE, mods); return;
    case 0x09: tap(out, K_TAB, mods); return;
    case 0x0A: case 0x0D: tap(out, K_ENTER, mods); return;
    case 0x1B: tap(out, K_ESC, mods); return;
    case 0x00: tap(out, K_SPACE, mods | MOD_CTRL); return;
    // What a terminal's line discipline turns into signals: reported, never typed.
    case 0x03: out.jobs.push_back({TERM_JOB_INTERRUPT, out.scan.size()}); return;
    case 0x1A: out.jobs.push_back({TERM_JOB_SUSPEND, out.scan.size()}); return;
    case 0x1C: out.jobs.push_back({TERM_JOB_QUIT, out.scan.size()}); return;
    case 0x1D: tap(out, 0x1B, mods | MOD_CTRL); return;  // Ctrl+]
    case 0x1E: tap(out, 0x07, mods | MOD_CTRL); return;  // Ctrl+6
    case 0x1F: tap(out, 0x35, mods | MOD_CTRL); return;  // Ctrl+/
    default:
      if (c >= 0x01 && c <= 0x1A) type_char(out, 'a' + c - 1, mods | MOD_CTRL);
  }
}

// The key of a unicode key code in a CSI u report: the US key whose unshifted character it
// is, else the one that gives it with Shift, else one of the functional keys.
int key_from_code(int code) {
  switch (code) {
    case 27: return K_ESC;
    case 13: return K_ENTER;
    case 9: return K_TAB;
    case 8: case 127: return K_BACKSPACE;
    case 32: return K_SPACE;
    case 57358: return K_CAPS;
    case 57359: return K_SCROLL;
    case 57360: return K_NUMLOCK;
    case 57361: return K_PRINT;
    case 57362: return K_PAUSE;
    case 57363: return K_MENU;
    case 57399: return K_KP0;
    case 57400: return K_KP1;
    case 57401: return K_KP2;
    case 57402: return K_KP3;
    case 57403: return K_KP4;
    case 57404: return K_KP5;
    case 57405: return K_KP6;
    case 57406: return K_KP7;
    case 57407: return K_KP8;
    case 57408: return K_KP9;
    case 57409: return K_KPPOINT;
    case 57410: return K_KPSLASH;
    case 57411: return K_KPSTAR;
    case 57412: return K_KPMINUS;
    case 57413: return K_KPPLUS;
    case 57414: return K_KPENTER;
    case 57417: return K_KP4;
    case 57418: return K_KP6;
    case 57419: return K_KP8;
    case 57420: return K_KP2;
    case 57421: return K_KP9;
    case 57422: return K_KP3;
    case 57423: return K_KP7;
    case 57424: return K_KP1;
    case 57425: return K_KP0;
    case 57426: return K_KPPOINT;
    case 57427: return K_KP5;
    case 57441: return K_LSHIFT;
    case 57442: return K_LCTRL;
    case 57443: return K_LALT;
    case 57444: return K_LWIN;
    case 57447: return K_RSHIFT;
    case 57448: return K_RCTRL;
    case 57449: return K_RALT;
    case 57450: return K_RWIN;
    case 57453: return K_RALT;  // AltGr is the right Alt key of a PC keyboard
    default: break;
  }
  if (code > 0x20 && code < 0x7F) {
    for (int scan = 1; scan < 0x80; ++scan)
      if (unshifted_chars[scan] == code) return scan;
    for (int scan = 1; scan < 0x80; ++scan)
      if (shifted_chars[scan] == code) return scan;
  }
  return K_NONE;
}

// The key of CSI number ~ (with the rxvt finals $, ^, @ adding Shift, Ctrl, both).
int key_from_tilde(int n, int& mods) {
  switch (n) {
    case 1: case 7: return K_HOME;
    case 2: return K_INSERT;
    case 3: return K_DELETE;
    case 4: case 8: return K_END;
    case 5: return K_PGUP;
    case 6: return K_PGDN;
    case 11: case 12: case 13: case 14: case 15: return K_F1 + n - 11;
    case 17: case 18: case 19: case 20: case 21: return K_F1 + 5 + n - 17;
    case 23: return K_F11;
    case 24: return K_F12;
    // rxvt's shifted F3 to F10
    case 25: case 26: mods |= MOD_SHIFT; return K_F1 + 2 + n - 25;
    case 28: case 29: mods |= MOD_SHIFT; return K_F1 + 4 + n - 28;
    case 31: case 32: case 33: case 34: mods |= MOD_SHIFT; return K_F1 + 6 + n - 31;
    case 57427: return K_KP5;
    default: return K_NONE;
  }
}

// The key of CSI 1 ; mods letter and SS3 letter.
int key_from_letter(char c) {
  switch (c) {
    case 'A': return K_UP;
    case 'B': return K_DOWN;
    case 'C': return K_RIGHT;
    case 'D': return K_LEFT;
    case 'H': return K_HOME;
    case 'F': return K_END;
    case 'E': return K_KP5;
    case 'P': return K_F1;
    case 'Q': return K_F1 + 1;
    case 'R': return K_F1 + 2;
    case 'S': return K_F1 + 3;
    default: return K_NONE;
  }
}

// The application-keypad keys of SS3.
int key_from_keypad(char c) {
  switch (c) {
    case 'M': return K_KPENTER;
    case 'j': return K_KPSTAR;
    case 'k': return K_KPPLUS;
    case 'm': return K_KPMINUS;
    case 'n': return K_KPPOINT;
    case 'o': return K_KPSLASH;
    case 'p': return K_KP0;
    case 'q': return K_KP1;
    case 'r': return K_KP2;
    case 's': return K_KP3;
    case 't': return K_KP4;
    case 'u': return K_KP5;
    case 'v': return K_KP6;
    case 'w': return K_KP7;
    case 'x': return K_KP8;
    case 'y': return K_KP9;
    default: return K_NONE;
  }
}

// Parameters of a control sequence: fields separated by ';', sub-fields by ':'; -1 when empty.
struct Params {
  char marker = 0;  // a leading private marker: < = > ?
  int n = 0;
  int v[8][3];
  int get(int field, int sub = 0, int fallback = -1) const {
    if (field >= n || v[field][sub] < 0) return fallback;
    return v[field][sub];
  }
};

Params parse_params(std::string_view s) {
  Params p;
  for (auto& f : p.v) f[0] = f[1] = f[2] = -1;
  size_t i = 0;
  if (!s.empty() && s[0] >= '<' && s[0] <= '?') p.marker = s[i++];
  if (i >= s.size()) return p;
  p.n = 1;
  int sub = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == ';') {
      if (p.n < 8) ++p.n;
      sub = 0;
    } else if (c == ':') {
      if (sub < 2) ++sub;
    } else if (c >= '0' && c <= '9' && p.n <= 8) {
      int& slot = p.v[p.n - 1][sub];
      int digit = c - '0';
      slot = slot < 0 ? digit : (slot > 9999999 ? slot : slot * 10 + digit);
    }
  }
  return p;
}

// Modifier bits of a reported modifier value (1 + bits); only Shift, Alt and Ctrl matter here.
int mods_of(int value) { return value > 1 ? (value - 1) & (MOD_SHIFT | MOD_ALT | MOD_CTRL) : 0; }

// Ctrl+C, Ctrl+Z and Ctrl+\ as the keyboard protocol reports them.
int job_key(int key, int mods) {
  if (!(mods & MOD_CTRL) || (mods & MOD_ALT)) return 0;
  if (key == 0x2E) return TERM_JOB_INTERRUPT;
  if (key == 0x2C) return TERM_JOB_SUSPEND;
  if (key == 0x2B) return TERM_JOB_QUIT;
  return 0;
}

void key_report(TermKeys& d, TermKeysOutput& out, int key, int mods_value, int event) {
  int mods = mods_of(mods_value);
  if (int job = job_key(key, mods)) {
    // The press acts; its repeats and its release mean nothing more.
    if (event <= 1) out.jobs.push_back({static_cast<TermJobKey>(job), out.scan.size()});
    return;
  }
  if (d.key_events)
    key_event(d, out, key, mods, event < 1 ? 1 : event);
  else if (event != 3)
    tap(out, key, mods);
}

void mouse_report(TermKeys& d, TermKeysOutput& out, int b, int col, int row, bool release) {
  if (b < 0 || (b & 64) || (b & 128)) return;  // wheel and extra buttons mean nothing here
  int which = b & 3;
  int bit = which == 0 ? 1 : which == 1 ? 4 : which == 2 ? 2 : 0;
  if (!(b & 32)) {
    if (release || which == 3)
      d.mouse_buttons &= bit ? ~bit : 0;
    else
      d.mouse_buttons |= bit;
  }
  out.mouse.push_back({d.mouse_buttons, col < 1 ? 0 : col - 1, row < 1 ? 0 : row - 1});
}

void dispatch_csi(TermKeys& d, TermKeysOutput& out, std::string_view body, char final) {
  Params p = parse_params(body);
  if (p.marker == '?') {
    if (final == 'u') out.kitty_flags = p.get(0, 0, 0);
    if (final == 'c') out.device_attributes = true;
    return;
  }
  if (p.marker == '<') {
    if (final == 'M' || final == 'm') mouse_report(d, out, p.get(0), p.get(1), p.get(2), final == 'm');
    return;
  }
  if (p.marker) return;
  int mods = p.get(1, 0, 1), event = p.get(1, 1, 1);
  switch (final) {
    case 'u': {
      int code = p.get(0);
      int key = key_from_code(code);
      if (!d.key_events && code > 0x20 && code < 0x7F && unshifted_chars[key & 0x7F] != code)
        mods = ((mods_of(mods) | MOD_SHIFT) + 1);  // a shifted character reported as such
      key_report(d, out, key, mods, event);
      return;
    }
    case '~': case '$': case '^': case '@': {
      int n = p.get(0);
      if (n == 200 && final == '~') {
        d.paste = true;
        return;
      }
      if (n == 27 && final == '~') {  // xterm's modifyOtherKeys: CSI 27 ; mods ; code ~
        int key = key_from_code(p.get(2));
        key_report(d, out, key, p.get(1, 0, 1), 1);
        return;
      }
      int extra = 0;
      int key = key_from_tilde(n, extra);
      if (final == '$') extra |= MOD_SHIFT;
      if (final == '^') extra |= MOD_CTRL;
      if (final == '@') extra |= MOD_CTRL | MOD_SHIFT;
      key_report(d, out, key, (mods_of(mods) | extra) + 1, event);
      return;
    }
    case 'Z':
      key_report(d, out, K_TAB, (mods_of(mods) | MOD_SHIFT) + 1, event);
      return;
    case 'M':
      if (p.n >= 3) mouse_report(d, out, p.get(0) - 32, p.get(1), p.get(2), false);  // urxvt form
      return;
    case 'R':
      if (d.cursor_query && p.n == 2) {
        d.cursor_query = false;
        out.cursor_report = true;
        return;
      }
      break;
    default:
      break;
  }
  int key = key_from_letter(final);
  if (key != K_NONE && p.get(0, 0, 1) == 1) key_report(d, out, key, mods, event);
}

// One byte outside any sequence.
void ground_byte(TermKeys& d, TermKeysOutput& out, uint8_t b, int mods) {
  if (d.utf8_left > 0) {
    if ((b & 0xC0) == 0x80) {
      --d.utf8_left;  // the character is complete when this reaches 0, and it is dropped
      return;
    }
    d.utf8_left = 0;  // a broken character; the byte starts something new
  }
  if (b >= 0x80) {
    if ((b & 0xE0) == 0xC0) d.utf8_left = 1;
    else if ((b & 0xF0) == 0xE0) d.utf8_left = 2;
    else if ((b & 0xF8) == 0xF0) d.utf8_left = 3;
    return;
  }
  if (b < 0x20 || b == 0x7F)
    type_control(out, b, mods);
  else
    type_char(out, b, mods);
}

// One byte of pasted text: printable characters, Enter and Tab arrive as typed keys; other
// control bytes are dropped so that a paste cannot press Escape.
void paste_byte(TermKeys& d, TermKeysOutput& out, uint8_t b) {
  if (b == 0x1B) {
    d.state = PASTE_ESC;
    d.seq.clear();
    return;
  }
  if (b == '\r' || b == '\n' || b == '\t' || b >= 0x20) ground_byte(d, out, b, 0);
}

// The terminal's own key strings are tried on every byte of an escape sequence; a whole one
// is that key at once.
bool terminal_string(TermKeys& d, TermKeysOutput& out, uint8_t b) {
  if (d.strings.empty()) return false;
  if (d.raw.size() < MAX_SEQ) d.raw.push_back(static_cast<char>(b));
  for (const TermKeyString& k : d.strings) {
    if (k.bytes != d.raw) continue;
    d.state = GROUND;
    d.seq.clear();
    d.raw.clear();
    tap(out, k.key, k.mods);
    return true;
  }
  return false;
}

void feed_byte(TermKeys& d, TermKeysOutput& out, uint8_t b) {
  if (d.state == ESCAPE || d.state == CSI || d.state == CSI_LINUX || d.state == SS3) {
    if (b == 0x1B)
      d.raw.assign(1, '\x1b');
    else if (terminal_string(d, out, b))
      return;
  }
  switch (d.state) {
    case GROUND:
      if (d.paste) {
        paste_byte(d, out, b);
      } else if (b == 0x1B) {
        d.state = ESCAPE;
        d.raw.assign(1, '\x1b');
        d.utf8_left = 0;
      } else {
        ground_byte(d, out, b, 0);
      }
      return;
    case PASTE_ESC: {
      static constexpr std::string_view END = "[201~";
      d.seq.push_back(static_cast<char>(b));
      if (END.substr(0, d.seq.size()) != d.seq) {
        d.state = GROUND;  // an Escape inside the paste: dropped with what followed it
        d.seq.clear();
        if (b == 0x1B) d.state = PASTE_ESC;
        return;
      }
      if (d.seq.size() == END.size()) {
        d.paste = false;
        d.state = GROUND;
        d.seq.clear();
      }
      return;
    }
    case ESCAPE:
      if (b == '[') {
        d.state = CSI;
        d.seq.clear();
        d.overlong = false;
      } else if (b == 'O') {
        d.state = SS3;
        d.seq.clear();
      } else if (b == 0x1B) {
        tap(out, K_ESC, 0);  // Escape, and perhaps the start of another sequence
      } else if (b >= 0x80) {
        d.state = GROUND;
        ground_byte(d, out, b, 0);
      } else {
        d.state = GROUND;  // Alt as an Escape prefix
        ground_byte(d, out, b, MOD_ALT);
      }
      return;
    case CSI:
      if (b == 0x1B) {
        d.state = ESCAPE;
        return;
      }
      if (b < 0x20) {
        d.state = GROUND;
        ground_byte(d, out, b, 0);
        return;
      }
      if (d.seq.empty() && b == '[') {
        d.state = CSI_LINUX;
        return;
      }
      if (d.seq.empty() && b == 'M') {
        d.state = X10_MOUSE;
        return;
      }
      // rxvt ends its shifted function keys with '$', which is otherwise an intermediate byte.
      if ((b >= 0x40 && b <= 0x7E) ||
          (b == '$' && !d.seq.empty() && d.seq.find_first_not_of("0123456789;") == std::string::npos)) {
        d.state = GROUND;
        if (!d.overlong) dispatch_csi(d, out, d.seq, static_cast<char>(b));
        d.seq.clear();
        return;
      }
      if (d.seq.size() < MAX_SEQ)
        d.seq.push_back(static_cast<char>(b));
      else
        d.overlong = true;
      return;
    case CSI_LINUX:
      d.state = GROUND;
      if (b >= 'A' && b <= 'E') tap(out, K_F1 + (b - 'A'), 0);
      return;
    case SS3:
      if ((b >= '0' && b <= '9') || b == ';') {
        if (d.seq.size() < MAX_SEQ) d.seq.push_back(static_cast<char>(b));
        return;
      }
      d.state = GROUND;
      {
        Params p = parse_params(d.seq);
        int mods = p.n >= 2 ? p.get(1, 0, 1) : p.get(0, 0, 1);
        int key = key_from_letter(static_cast<char>(b));
        if (key == K_NONE) key = key_from_keypad(static_cast<char>(b));
        d.seq.clear();
        if (key != K_NONE) key_report(d, out, key, mods, 1);
        else if (b == 0x1B) d.state = ESCAPE;
      }
      return;
    case X10_MOUSE:
      d.seq.push_back(static_cast<char>(b));
      if (d.seq.size() == 3) {
        int cb = static_cast<uint8_t>(d.seq[0]) - 32;
        int col = static_cast<uint8_t>(d.seq[1]) - 32, row = static_cast<uint8_t>(d.seq[2]) - 32;
        d.seq.clear();
        d.state = GROUND;
        mouse_report(d, out, cb, col, row, false);
      }
      return;
    default:
      d.state = GROUND;
      return;
  }
}
}  // namespace

void term_keys_reset(TermKeys& d, bool key_events) {
  std::vector<TermKeyString> strings = std::move(d.strings);
  d = TermKeys{};
  d.strings = std::move(strings);
  d.key_events = key_events;
}

void term_keys_set_key_events(TermKeys& d, bool key_events, TermKeysOutput& out) {
  if (d.key_events && !key_events) {
    for (int k = 0; k < 256; ++k) {
      if (!d.down[k]) continue;
      if (k == 0xB7)
        brk(out, K_PRINT);
      else
        push_code(out.scan, k, true);
      d.down[k] = false;
    }
  }
  d.key_events = key_events;
}

void term_keys_load_strings(TermKeys& d, const char* (*lookup)(const char* capability)) {
  struct Named {
    const char* capability;
    int key;
    int mods;
  };
  static const Named named[] = {
      {"kcuu1", K_UP, 0},     {"kcud1", K_DOWN, 0},   {"kcub1", K_LEFT, 0},   {"kcuf1", K_RIGHT, 0},
      {"khome", K_HOME, 0},   {"kend", K_END, 0},     {"kich1", K_INSERT, 0}, {"kdch1", K_DELETE, 0},
      {"kpp", K_PGUP, 0},     {"knp", K_PGDN, 0},     {"kent", K_KPENTER, 0}, {"kcbt", K_TAB, MOD_SHIFT},
      {"ka1", K_KP7, 0},      {"ka3", K_KP9, 0},      {"kb2", K_KP5, 0},      {"kc1", K_KP1, 0},
      {"kc3", K_KP3, 0},      {"kf1", K_F1, 0},       {"kf2", K_F1 + 1, 0},   {"kf3", K_F1 + 2, 0},
      {"kf4", K_F1 + 3, 0},   {"kf5", K_F1 + 4, 0},   {"kf6", K_F1 + 5, 0},   {"kf7", K_F1 + 6, 0},
      {"kf8", K_F1 + 7, 0},   {"kf9", K_F1 + 8, 0},   {"kf10", K_F1 + 9, 0},  {"kf11", K_F11, 0},
      {"kf12", K_F12, 0},
  };
  d.strings.clear();
  for (const Named& n : named) {
    const char* s = lookup(n.capability);
    // Only escape sequences: single bytes (Backspace as ^H or ^?) are keys already.
    if (!s || s[0] != '\x1b' || s[1] == '\0') continue;
    std::string bytes(s);
    if (bytes.size() > MAX_SEQ) continue;
    d.strings.push_back({bytes, n.key, n.mods});
  }
}

void term_keys_feed(TermKeys& d, std::string_view bytes, TermKeysOutput& out) {
  for (char c : bytes) feed_byte(d, out, static_cast<uint8_t>(c));
}

int term_keys_wait_ms(const TermKeys& d) {
  if (d.paste) return TERM_PASTE_WAIT_MS;
  if (d.state != GROUND || d.utf8_left > 0) return TERM_ESCAPE_WAIT_MS;
  return -1;
}

bool term_keys_waiting(const TermKeys& d) { return term_keys_wait_ms(d) >= 0; }

bool term_keys_escape_pending(const TermKeys& d) { return d.state == ESCAPE && !d.paste; }

void term_keys_timeout(TermKeys& d, TermKeysOutput& out) {
  if (d.paste) {
    d.paste = false;  // the end marker never came: what follows is typed again
  } else if (d.state == ESCAPE) {
    tap(out, K_ESC, 0);
  }
  d.state = GROUND;
  d.seq.clear();
  d.raw.clear();
  d.utf8_left = 0;
}

void term_mouse_pixels(int col, int row, int cols, int rows, int* x, int* y) {
  int c = col - term_grid_origin_col(cols), r = row - term_grid_origin_row(rows);
  c = c < 0 ? 0 : c > 79 ? 79 : c;
  r = r < 0 ? 0 : r > 24 ? 24 : r;
  *x = c * 8;
  *y = r * 8;
}
