// The terminal key decoder on arbitrary input: bytes in chunks of any size, time-outs and
// switches between legacy keys and press/release events, with its set-1 output fed to the
// keyboard driver's model. Checks that chunking does not change what is decoded, that the
// scan-code stream is well formed, and that the driver is never left with a key held.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "input/keyboard.h"
#include "platform/keyboard_testing.h"
#include "platform/posix/keys.h"

namespace {
// Key strings as a terminal description might give them: the Linux console's function keys,
// application cursor keys, and one string the built-in rules do not know.
const char* key_string(const char* cap) {
  static const struct {
    const char* cap;
    const char* bytes;
  } table[] = {
      {"kf1", "\x1b[[A"}, {"kf2", "\x1b[[B"}, {"kf5", "\x1b[[E"}, {"kcuu1", "\x1bOA"},
      {"khome", "\x1b[1~"}, {"kend", "\x1b[e"}, {"kcbt", "\x1b[Z"}, {"kbs", "\x7f"},
  };
  for (const auto& t : table)
    if (std::strcmp(t.cap, cap) == 0) return t.bytes;
  return nullptr;
}

// One step of the input: a chunk of bytes, a time-out, or a switch of the keyboard mode.
enum Op { CHUNK, TIMEOUT, EVENTS_ON, EVENTS_OFF };

struct Run {
  TermKeys d;
  TermKeysOutput all;  // everything decoded, in order
};

void append(TermKeysOutput& all, const TermKeysOutput& out) {
  size_t base = all.scan.size();
  all.scan.insert(all.scan.end(), out.scan.begin(), out.scan.end());
  all.mouse.insert(all.mouse.end(), out.mouse.begin(), out.mouse.end());
  for (TermJobEvent j : out.jobs) all.jobs.push_back({j.key, base + j.at});
}

// A prefix byte must be followed by the bytes it marks, inside the same batch.
void check_well_formed(const TermKeysOutput& out) {
  int prefix = 0;
  for (uint8_t b : out.scan) {
    if (b == 0xE0 || b == 0xE1) {
      if (prefix) std::abort();
      prefix = b == 0xE0 ? 1 : 2;
    } else if (prefix) {
      --prefix;
    }
  }
  if (prefix) std::abort();
  size_t last = 0;
  for (TermJobEvent j : out.jobs) {
    if (j.at < last || j.at > out.scan.size()) std::abort();
    last = j.at;
  }
  for (const TermMouseEvent& m : out.mouse)
    if (m.buttons < 0 || m.buttons > 7 || m.col < 0 || m.row < 0) std::abort();
}

// Feeds one batch to the driver the way the binding does, reading a key now and then.
void feed_driver(const TermKeysOutput& out, uint8_t reads) {
  for (uint8_t b : out.scan) kbd_feed_scan_code(b);
  for (int i = 0; i < (reads & 3); ++i) kbd_get();
  if (prefix_count != 0) std::abort();
}

void step(Run& r, Op op, std::string_view bytes, bool byte_at_a_time, bool drive, uint8_t reads) {
  TermKeysOutput out;
  switch (op) {
    case CHUNK:
      if (byte_at_a_time) {
        for (char c : bytes) term_keys_feed(r.d, std::string_view(&c, 1), out);
      } else {
        term_keys_feed(r.d, bytes, out);
      }
      break;
    case TIMEOUT: {
      bool waiting = term_keys_wait_ms(r.d) >= 0;
      if (waiting != term_keys_waiting(r.d)) std::abort();
      // A lone Escape waiting is something open: the binding's wait covers it.
      bool escape = term_keys_escape_pending(r.d);
      if (escape && !waiting) std::abort();
      term_keys_timeout(r.d, out);
      // The Escape it settles is the Escape key: a press and a release of key 0x01.
      if (escape && (out.scan.size() != 2 || out.scan[0] != 0x01 || out.scan[1] != 0x81)) std::abort();
      // Settling when nothing is open must not produce anything.
      if (!waiting && (!out.scan.empty() || !out.jobs.empty() || !out.mouse.empty())) std::abort();
      if (term_keys_waiting(r.d)) std::abort();
      break;
    }
    case EVENTS_ON:
    case EVENTS_OFF:
      term_keys_set_key_events(r.d, op == EVENTS_ON, out);
      break;
  }
  check_well_formed(out);
  if (drive) feed_driver(out, reads);
  append(r.all, out);
}

bool same(const TermKeysOutput& a, const TermKeysOutput& b) {
  if (a.scan != b.scan || a.jobs.size() != b.jobs.size() || a.mouse.size() != b.mouse.size()) return false;
  for (size_t i = 0; i < a.jobs.size(); ++i)
    if (a.jobs[i].key != b.jobs[i].key || a.jobs[i].at != b.jobs[i].at) return false;
  for (size_t i = 0; i < a.mouse.size(); ++i)
    if (a.mouse[i].buttons != b.mouse[i].buttons || a.mouse[i].col != b.mouse[i].col ||
        a.mouse[i].row != b.mouse[i].row)
      return false;
  return true;
}
}  // namespace

// Input: a flags byte (bit 0: start with press/release events, bit 1: the terminal's key
// strings), then steps: 0xF0 a time-out, 0xF1 events on, 0xF2 events off, any other byte n a
// chunk of (n & 0x3F) + 1 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool events = data[0] & 1;
  Run chunked, single;
  for (Run* r : {&chunked, &single}) {
    if (data[0] & 2) term_keys_load_strings(r->d, key_string);
    term_keys_reset(r->d, events);
  }
  kbd_reset();
  size_t i = 1;
  while (i < size) {
    uint8_t op = data[i++];
    Op kind = op == 0xF0 ? TIMEOUT : op == 0xF1 ? EVENTS_ON : op == 0xF2 ? EVENTS_OFF : CHUNK;
    std::string_view bytes;
    if (kind == CHUNK) {
      size_t n = std::min<size_t>((op & 0x3F) + 1, size - i);
      bytes = std::string_view(reinterpret_cast<const char*>(data + i), n);
      i += n;
    }
    step(chunked, kind, bytes, false, true, op);
    step(single, kind, bytes, true, false, 0);
  }
  // How the bytes were split into reads changes nothing.
  if (!same(chunked.all, single.all)) std::abort();

  // Settled in legacy mode, every key the driver saw pressed has been released again (the
  // Pause and Ctrl+Break entries are latches that only a query clears).
  step(chunked, TIMEOUT, {}, false, true, 0);
  step(chunked, EVENTS_OFF, {}, false, true, 0);
  for (int k = 0; k < 256; ++k) {
    if (k == 0xC5 || k == 0xC6) continue;
    if (key_state[k] != 0) std::abort();
  }
  return 0;
}
