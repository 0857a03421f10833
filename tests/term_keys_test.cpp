// The terminal decoder: byte strings a terminal sends, legacy and with the kitty keyboard
// protocol, against the set-1 byte strings the keyboard driver must receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "platform/keyboard_testing.h"
#include "support/headless.h"
#include "platform/posix/keys.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Writes the bytes as two-digit upper-case hex with single spaces between them, so a failed
// comparison shows readable scan codes: {0x2A, 0x1E} becomes "2A 1E", and an empty vector becomes
// an empty string.
std::string hex(const Bytes& b) {
  std::string s;
  // One entry needs four characters at most: the space, two digits and the terminator.
  char buf[8];
  for (uint8_t v : b) {
    // The separator depends on the text gathered so far, so the first byte gets no leading space.
    std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", v);
    s += buf;
  }
  return s;
}

// Feeds the input; "\x01T" in the input stands for the Escape timeout event.
Bytes decode(TermKeys& d, const std::string& input, TermKeysOutput* keep = nullptr) {
  // One output gathers the results of all the pieces, so positions recorded in it count from the
  // start of the input and not from the last timeout.
  TermKeysOutput out;
  size_t start = 0;
  for (;;) {
    // The marker is the byte 0x01 followed by a capital T, so a case cannot feed a real Ctrl+A
    // directly before a T. Ctrl+A before another byte, as in "\x01\x19", passes through as input.
    size_t t = input.find("\x01T", start);
    // With no marker left the rest of the input is fed. After a marker at the very end, start
    // equals the input's length, which substr accepts, and the last piece is empty.
    term_keys_feed(d, std::string_view(input).substr(start, t == std::string::npos ? std::string::npos : t - start), out);
    if (t == std::string::npos) break;
    // The timeout runs only where the input asks for it. An input that just ends leaves its
    // unfinished sequence pending in d, which is what the cases for an unsettled escape and the
    // waiting test rely on.
    term_keys_timeout(d, out);
    start = t + 2;
  }
  // Callers that also check mouse events, answers or job keys get the whole output here; the
  // return value carries the scan bytes alone.
  if (keep) *keep = out;
  return out.scan;
}

// One row of a decoding table: a label for the failure message, the bytes the terminal sends, and
// the exact scan bytes expected, where an empty list means that nothing may be typed.
struct Case {
  const char* what;
  // A std::string and not a C string, because the Ctrl+Space case is a single NUL byte and needs
  // its length given explicitly.
  std::string input;
  Bytes scan;
};

// Shift's make code and its break code, which is the make code with the top bit set: 0x2A + 0x80 =
// 0xAA.
const Bytes SH = {0x2A}, SHR = {0xAA};
// Joins the parts in order, so cat({SH, {0x3B, 0xBB}, SHR}) gives 2A 3B BB AA: F1 tapped while
// Shift is down.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Legacy input tells nothing about releases, so a key arrives as a whole tap: the make code, then
// the same code with the top bit set, as 1E 9E for "a". Keys with the E0 prefix repeat it before
// the break code.
TEST(TermKeysLegacy, SequencesGiveMakeAndBreakCodes) {
  // Modifiers are pressed before the key and released after it in reverse order. The second
  // parameter of a sequence is one plus a bit mask of Shift 1, Alt 2 and Ctrl 4: in "\x1b[3;8~", 8
  // - 1 = 7 is all three, giving 1D 38 2A, then E0 53 E0 D3 for Delete, then AA B8 9D.
  const Case cases[] = {
      {"letter", "a", {0x1E, 0x9E}},
      {"upper case inside shift", "A", {0x2A, 0x1E, 0x9E, 0xAA}},
      {"digits and punctuation", "1!", {0x02, 0x82, 0x2A, 0x02, 0x82, 0xAA}},
      {"space", " ", {0x39, 0xB9}},
      {"plus and minus from the keypad keys", "+-", {0x4E, 0xCE, 0x4A, 0xCA}},
      {"underscore", "_", {0x2A, 0x0C, 0x8C, 0xAA}},
      {"enter", "\r", {0x1C, 0x9C}},
      {"line feed as enter", "\n", {0x1C, 0x9C}},
      {"tab", "\t", {0x0F, 0x8F}},
      {"backspace as DEL", "\x7f", {0x0E, 0x8E}},
      {"backspace as BS", "\x08", {0x0E, 0x8E}},
      {"ctrl+x", "\x18", {0x1D, 0x2D, 0xAD, 0x9D}},
      {"ctrl+a and ctrl+y", "\x01\x19", {0x1D, 0x1E, 0x9E, 0x9D, 0x1D, 0x15, 0x95, 0x9D}},
      {"ctrl+space", std::string("\0", 1), {0x1D, 0x39, 0xB9, 0x9D}},
      {"escape alone after the timeout", "\x1b\x01T", {0x01, 0x81}},
      {"escape not yet settled", "\x1b", {}},
      {"two escapes", "\x1b\x1b\x01T", {0x01, 0x81, 0x01, 0x81}},
      {"alt+x", "\x1bx", {0x38, 0x2D, 0xAD, 0xB8}},
      {"alt+shift+x", "\x1bX", {0x38, 0x2A, 0x2D, 0xAD, 0xAA, 0xB8}},
      {"alt+enter", "\x1b\r", {0x38, 0x1C, 0x9C, 0xB8}},
      {"up", "\x1b[A", {0xE0, 0x48, 0xE0, 0xC8}},
      {"down", "\x1b[B", {0xE0, 0x50, 0xE0, 0xD0}},
      {"right", "\x1b[C", {0xE0, 0x4D, 0xE0, 0xCD}},
      {"left", "\x1b[D", {0xE0, 0x4B, 0xE0, 0xCB}},
      {"up in cursor key mode", "\x1bOA", {0xE0, 0x48, 0xE0, 0xC8}},
      {"home and end", "\x1b[H\x1b[F", {0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0x4F, 0xE0, 0xCF}},
      {"home and end in cursor key mode", "\x1bOH\x1bOF", {0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0x4F, 0xE0, 0xCF}},
      {"home and end as 1~ 4~", "\x1b[1~\x1b[4~", {0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0x4F, 0xE0, 0xCF}},
      {"home and end as 7~ 8~", "\x1b[7~\x1b[8~", {0xE0, 0x47, 0xE0, 0xC7, 0xE0, 0x4F, 0xE0, 0xCF}},
      {"insert delete", "\x1b[2~\x1b[3~", {0xE0, 0x52, 0xE0, 0xD2, 0xE0, 0x53, 0xE0, 0xD3}},
      {"page up page down", "\x1b[5~\x1b[6~", {0xE0, 0x49, 0xE0, 0xC9, 0xE0, 0x51, 0xE0, 0xD1}},
      {"F1-F4 as SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B, 0xBB, 0x3C, 0xBC, 0x3D, 0xBD, 0x3E, 0xBE}},
      {"F1-F5 as 11~-15~", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {0x3B, 0xBB, 0x3C, 0xBC, 0x3D, 0xBD, 0x3E, 0xBE, 0x3F, 0xBF}},
      {"F1-F5 of the Linux console", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {0x3B, 0xBB, 0x3C, 0xBC, 0x3D, 0xBD, 0x3E, 0xBE, 0x3F, 0xBF}},
      {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {0x40, 0xC0, 0x41, 0xC1, 0x42, 0xC2, 0x43, 0xC3, 0x44, 0xC4}},
      {"F11 F12", "\x1b[23~\x1b[24~", {0x57, 0xD7, 0x58, 0xD8}},
      {"shift+F1 (xterm)", "\x1b[1;2P", cat({SH, {0x3B, 0xBB}, SHR})},
      {"shift+F5 (xterm)", "\x1b[15;2~", cat({SH, {0x3F, 0xBF}, SHR})},
      {"shift+F3 (rxvt)", "\x1b[25~", cat({SH, {0x3D, 0xBD}, SHR})},
      {"shift+F12 (rxvt)", "\x1b[24$", cat({SH, {0x58, 0xD8}, SHR})},
      {"shift+tab", "\x1b[Z", cat({SH, {0x0F, 0x8F}, SHR})},
      {"shift+up", "\x1b[1;2A", cat({SH, {0xE0, 0x48, 0xE0, 0xC8}, SHR})},
      {"ctrl+right", "\x1b[1;5C", {0x1D, 0xE0, 0x4D, 0xE0, 0xCD, 0x9D}},
      {"alt+ctrl+shift+delete", "\x1b[3;8~", {0x1D, 0x38, 0x2A, 0xE0, 0x53, 0xE0, 0xD3, 0xAA, 0xB8, 0x9D}},
      {"keypad enter in application mode", "\x1bOM", {0xE0, 0x1C, 0xE0, 0x9C}},
      {"keypad digits in application mode", "\x1bOp\x1bOx", {0x52, 0xD2, 0x48, 0xC8}},
      {"keypad slash in application mode", "\x1bOo", {0xE0, 0x35, 0xE0, 0xB5}},
      {"keypad 5 (begin)", "\x1b[E", {0x4C, 0xCC}},
      {"modifyOtherKeys ctrl+shift+a", "\x1b[27;6;97~", {0x1D, 0x2A, 0x1E, 0x9E, 0xAA, 0x9D}},
      {"CSI u in legacy mode is a tap", "\x1b[97;5u", {0x1D, 0x1E, 0x9E, 0x9D}},
      {"non-ASCII character is dropped", "\xc3\xa9x", {0x2D, 0xAD}},
      {"three- and four-byte characters are dropped", "\xe2\x82\xac\xf0\x9f\x98\x80y", {0x15, 0x95}},
      {"a broken character does not eat the next key", "\xc3z", {0x2C, 0xAC}},
      {"unknown sequences are ignored", "\x1b[?1;2c\x1b[200;5X\x1b[Iq", {0x10, 0x90}},
      {"cut-off sequence dropped at the timeout", "\x1b[1;\x01Tb", {0x30, 0xB0}},
      {"escape inside a sequence starts a new one", "\x1b[1\x1b[A", {0xE0, 0x48, 0xE0, 0xC8}},
      {"an overlong sequence is skipped whole", "\x1b[" + std::string(200, '1') + "Ac", {0x2E, 0xAE}},
      {"mouse reports produce no keys", "\x1b[<0;10;5M\x1b[<0;10;5m", {}},
      {"X10 mouse report", "\x1b[M #!k", {0x25, 0xA5}},
      {"kitty and device answers produce no keys", "\x1b[?11u\x1b[?62;22c", {}},
      {"split across feeds", "\x1b[1;2", {}},
  };
  for (const Case& c : cases) {
    // A new decoder for each case, because some inputs end in the middle of a sequence and the
    // pending bytes would otherwise join the next case's input.
    TermKeys d;
    // False selects the mode without separate press and release events, so even a CSI u sequence
    // is decoded as a tap.
    term_keys_reset(d, false);
    EXPECT_EQ(hex(decode(d, c.input)), hex(c.scan)) << c.what;
  }
}

// A read from a terminal may end at any byte. The result of decoding the input in one piece serves
// as the reference for feeding the same input one byte at a time.
TEST(TermKeysLegacy, SequenceSplitAtEveryByteDecodesTheSame) {
  // Mixes the kinds of input that keep state between bytes: modified arrows, SS3 and ~ sequences,
  // a mouse report, a paste with its two markers, and back tab. The final Ctrl+C adds no scan
  // bytes.
  const std::string input = "a\x1b[1;2A\x1bOP\x1b[15;5~\x1b[<0;3;4M\x1b[200~Hi\r\x1b[201~\x1b[Z\x03";
  TermKeys whole;
  term_keys_reset(whole, false);
  Bytes expected = decode(whole, input);
  // Two empty results would compare equal below, so the reference must hold something first.
  ASSERT_FALSE(expected.empty());
  TermKeys d;
  term_keys_reset(d, false);
  Bytes got;
  TermKeysOutput out;
  // The view covers a single character of the loop variable, so whatever the decoder needs of an
  // unfinished sequence has to be kept in d between the calls.
  for (char c : input) term_keys_feed(d, std::string_view(&c, 1), out);
  EXPECT_EQ(hex(out.scan), hex(expected));
  // The mouse report adds no scan bytes, so the comparison above would not notice it being lost or
  // reported twice when split.
  EXPECT_EQ(out.mouse.size(), 1u);
}

// The caller needs to know whether a timeout must be armed. An open escape sequence, half a
// multi-byte character and an unfinished paste all count as waiting; a completed key does not.
TEST(TermKeysLegacy, WaitingWhileASequenceOrAPasteIsOpen) {
  struct { std::string input; bool waiting; } cases[] = {
      {"", false}, {"a", false}, {"\x1b", true}, {"\x1b[", true}, {"\x1b[1;", true},
      {"\x1bO", true}, {"\x1b[A", false}, {"\xc3", true}, {"\x1b[200~abc", true},
      {"\x1b[200~abc\x1b[201~", false},
      {"\x1b[200~\x1b[20", true},
  };
  for (auto& c : cases) {
    TermKeys d;
    term_keys_reset(d, false);
    decode(d, c.input);
    EXPECT_EQ(term_keys_waiting(d), c.waiting) << c.input;
    // The value is -1, which poll takes as no time limit, when nothing is open. An open paste
    // takes precedence over a partial sequence: "\x1b[200~\x1b[20" has both and must use the paste
    // wait, not the escape wait.
    int want = !c.waiting ? -1 : d.paste ? TERM_PASTE_WAIT_MS : TERM_ESCAPE_WAIT_MS;
    EXPECT_EQ(term_keys_wait_ms(d), want) << c.input;
  }
}

// Text between CSI 200~ and CSI 201~ is typed as taps, with Shift added where a character needs
// it: "aB" gives 1E 9E, then 2A 30 B0 AA. Carriage return and line feed each give their own Enter,
// so "\r\n" is two. Sequences inside the paste are swallowed whole, so "\x1b[A" must not leave
// "[A" behind as typed text.
TEST(TermKeysPaste, PastedTextArrivesAsTypedKeys) {
  const Case cases[] = {
      {"text", "\x1b[200~aB\x1b[201~", {0x1E, 0x9E, 0x2A, 0x30, 0xB0, 0xAA}},
      {"newlines and tabs", "\x1b[200~\r\n\t\x1b[201~", {0x1C, 0x9C, 0x1C, 0x9C, 0x0F, 0x8F}},
      {"escape and control bytes inside are dropped", "\x1b[200~\x1b\x03x\x1b[A\x1b[201~", {0x2D, 0xAD}},
      {"keys after the paste decode again", "\x1b[200~x\x1b[201~\x1b[A",
       {0x2D, 0xAD, 0xE0, 0x48, 0xE0, 0xC8}},
      {"a sequence inside the paste is not a key", "\x1b[200~\x1b[Ay\x1b[201~", {0x15, 0x95}},
      {"escape right before the end marker", "\x1b[200~\x1b\x1b[201~z", {0x2C, 0xAC}},
      {"non-ASCII dropped", "\x1b[200~\xc3\xa9q\x1b[201~", {0x10, 0x90}},
  };
  for (const Case& c : cases) {
    TermKeys d;
    term_keys_reset(d, false);
    EXPECT_EQ(hex(decode(d, c.input)), hex(c.scan)) << c.what;
    // The end marker must clear the flag; while it stays set, arrows and Escape would be treated
    // as pasted bytes and dropped.
    EXPECT_FALSE(d.paste) << c.what;
  }
}

// With the kitty protocol every key is its own press and release event.
TEST(TermKeysKitty, EventsGiveSeparateMakeAndBreakCodes) {
  // The sequences have the form code;modifiers:event, where event 1 is a press, 2 a repeat and 3 a
  // release, and missing fields mean a press without modifiers. A repeat sends the make code
  // again, so press, repeat and release of "a" give 1E 1E 9E. The modifier field also corrects the
  // Shift state: 97;2 without a Shift event gives 2A 1E, and a plain 97 while Shift is held gives
  // AA before 1E.
  const Case cases[] = {
      {"a press", "\x1b[97u", {0x1E}},
      {"a press and release", "\x1b[97u\x1b[97;1:3u", {0x1E, 0x9E}},
      {"a press, repeat, release", "\x1b[97;1:1u\x1b[97;1:2u\x1b[97;1:3u", {0x1E, 0x1E, 0x9E}},
      {"shift alone", "\x1b[57441;2u\x1b[57441;1:3u", {0x2A, 0xAA}},
      {"right shift alone", "\x1b[57447;2u\x1b[57447;1:3u", {0x36, 0xB6}},
      {"shift + a", "\x1b[57441;2u\x1b[97;2u\x1b[97;2:3u\x1b[57441;1:3u", {0x2A, 0x1E, 0x9E, 0xAA}},
      {"ctrl + x", "\x1b[57442;5u\x1b[120;5u\x1b[120;5:3u\x1b[57442;1:3u", {0x1D, 0x2D, 0xAD, 0x9D}},
      {"right ctrl and right alt", "\x1b[57448;5u\x1b[57449;7u",
       {0xE0, 0x1D, 0xE0, 0x38}},
      {"release of a key never pressed is dropped", "\x1b[13;1:3u\x1b[97u", {0x1E}},
      {"escape", "\x1b[27u\x1b[27;1:3u", {0x01, 0x81}},
      {"enter tab backspace", "\x1b[13u\x1b[9u\x1b[127u", {0x1C, 0x0F, 0x0E}},
      {"space", "\x1b[32u", {0x39}},
      {"up arrow", "\x1b[A\x1b[1;1:3A", {0xE0, 0x48, 0xE0, 0xC8}},
      {"shift + up with the shift event", "\x1b[57441;2u\x1b[1;2A\x1b[1;2:3A",
       {0x2A, 0xE0, 0x48, 0xE0, 0xC8}},
      {"insert and F5 in the ~ form", "\x1b[2~\x1b[2;1:3~\x1b[15~\x1b[15;1:3~",
       {0xE0, 0x52, 0xE0, 0xD2, 0x3F, 0xBF}},
      {"F3 as 13~", "\x1b[13~", {0x3D}},
      {"F1 and F12", "\x1b[P\x1b[24~", {0x3B, 0x58}},
      {"keypad digits and point", "\x1b[57399u\x1b[57407u\x1b[57409u", {0x52, 0x48, 0x53}},
      {"keypad navigation keys", "\x1b[57419u\x1b[57423u\x1b[57426u", {0x48, 0x47, 0x53}},
      {"keypad enter and slash", "\x1b[57414u\x1b[57410u", {0xE0, 0x1C, 0xE0, 0x35}},
      {"keypad asterisk minus plus", "\x1b[57411u\x1b[57412u\x1b[57413u", {0x37, 0x4A, 0x4E}},
      {"keypad begin", "\x1b[E\x1b[57427u", {0x4C, 0x4C}},
      {"caps lock, num lock, scroll lock", "\x1b[57358u\x1b[57360u\x1b[57359u", {0x3A, 0x45, 0x46}},
      {"print screen", "\x1b[57361u\x1b[57361;1:3u", {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}},
      {"pause: no release codes", "\x1b[57362u\x1b[57362;1:3u", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
      {"ctrl + pause is break", "\x1b[57442;5u\x1b[57362;5u", {0x1D, 0xE0, 0x46, 0xE0, 0xC6}},
      {"windows and menu keys", "\x1b[57444u\x1b[57363u", {0xE0, 0x5B, 0xE0, 0x5D}},
      {"minus is the digit-row key", "\x1b[45u", {0x0C}},
      {"equal", "\x1b[61u", {0x0D}},
      {"media keys and F13 are dropped", "\x1b[57428u\x1b[57376u", {}},
      {"non-US key codes are dropped", "\x1b[233u\x1b[233;1:3u", {}},
      {"shift reported without its event gets one", "\x1b[97;2u", {0x2A, 0x1E}},
      {"shift missing its release is let go", "\x1b[57441;2u\x1b[97u", {0x2A, 0xAA, 0x1E}},
      {"pasted text is still typed keys", "\x1b[200~Hi\x1b[201~",
       {0x2A, 0x23, 0xA3, 0xAA, 0x17, 0x97}},
  };
  for (const Case& c : cases) {
    TermKeys d;
    // True selects separate press and release events, so a press alone gives only the make code
    // and the key stays held.
    term_keys_reset(d, true);
    EXPECT_EQ(hex(decode(d, c.input)), hex(c.scan)) << c.what;
  }
}

// Every key of the driver's table, pressed and released through the kitty protocol, reaches
// the driver with the value a PC keyboard would have given.
TEST(TermKeysKitty, EveryKeyReachesTheDriver) {
  // Only the press is listed; the matching release is built from it in the loop. The value is what
  // the keyboard driver must return after receiving the decoded scan bytes.
  struct { const char* press; const char* name; int32_t value; } keys[] = {
      {"\x1b[27u", "escape", KEY_ESCAPE}, {"\x1b[13u", "enter", KEY_ENTER},
      {"\x1b[9u", "tab", KEY_TAB}, {"\x1b[127u", "backspace", KEY_BACKSPACE},
      {"\x1b[A", "up", KEY_UP}, {"\x1b[B", "down", KEY_DOWN},
      {"\x1b[D", "left", 0x4B00}, {"\x1b[C", "right", 0x4D00},
      {"\x1b[H", "home", 0x4700}, {"\x1b[F", "end", 0x4F00},
      {"\x1b[5~", "page up", 0x4900}, {"\x1b[6~", "page down", 0x5100},
      {"\x1b[2~", "insert", 0x5200}, {"\x1b[3~", "delete", 0x5300},
      {"\x1b[P", "F1", 0x3B00}, {"\x1b[Q", "F2", 0x3C00}, {"\x1b[13~", "F3", 0x3D00},
      {"\x1b[S", "F4", 0x3E00}, {"\x1b[15~", "F5", 0x3F00}, {"\x1b[17~", "F6", 0x4000},
      {"\x1b[18~", "F7", 0x4100}, {"\x1b[19~", "F8", 0x4200}, {"\x1b[20~", "F9", 0x4300},
      {"\x1b[21~", "F10", 0x4400}, {"\x1b[23~", "F11", 0x5700}, {"\x1b[24~", "F12", 0x5800},
      {"\x1b[57414u", "keypad enter", KEY_ENTER}, {"\x1b[57410u", "keypad slash", '/'},
      {"\x1b[57411u", "keypad asterisk", '*'}, {"\x1b[57412u", "keypad minus", '-'},
      {"\x1b[57413u", "keypad plus", '+'}, {"\x1b[57407u", "keypad 8", KEY_UP},
      {"\x1b[57401u", "keypad 2", KEY_DOWN}, {"\x1b[57404u", "keypad 5", 0x4C00},
  };
  for (auto& k : keys) {
    // The driver is reset and installed again for each key, so neither a queued value nor a held
    // key from the previous round can affect this one.
    headless_reset();
    ASSERT_NE(kbd_install(), 0);
    TermKeys d;
    term_keys_reset(d, true);
    std::string release = k.press;
    // The release event: modifiers 1, event type 3, before the final byte.
    char final = release.back();
    // The final byte comes off so that the event fields can go before it, and is put back
    // afterwards: "\x1b[5~" becomes "\x1b[5;1:3~" and "\x1b[27u" becomes "\x1b[27;1:3u".
    release.pop_back();
    bool bare = release.size() == 2;  // CSI letter
    // The modifiers are the second field, so a sequence without a number needs an explicit 1 in
    // front: "\x1b[A" becomes "\x1b[1;1:3A".
    release += bare ? "1;1:3" : ";1:3";
    release.push_back(final);
    // Runs the whole chain: terminal bytes to scan bytes in the decoder, then scan bytes to a key
    // value in the driver.
    for (uint8_t b : decode(d, std::string(k.press) + release)) kbd_feed_scan_code(b);
    EXPECT_EQ(kbd_get(), k.value) << k.name;
    // A second read must find nothing, which shows that the release and any E0 prefix did not
    // produce a key of their own.
    EXPECT_EQ(kbd_get(), 0) << k.name;
    // After the release no key may remain down in the driver's table, or a program that polls the
    // table would see it held for good.
    for (int i = 0; i < 256; ++i) {
      // These two entries are the break codes of the left and right Shift, 0x2A + 0x80 and 0x36 +
      // 0x80, and are left out of the check.
      if (i == 0xAA || i == 0xB6) continue;
      EXPECT_EQ(key_state[i], 0) << k.name << " left key 0x" << std::hex << i << " down";
    }
  }
  // Printable characters: the unshifted key code, with Shift when the character needs it.
  for (int c = 0x21; c < 0x7F; ++c) {
    headless_reset();
    ASSERT_NE(kbd_install(), 0);
    int scan = char_to_scan[c];
    // The driver's own tables decide whether Shift is needed: when the key's unshifted character
    // differs from the wanted one, as "a" does from "A", the character can only come from that key
    // with Shift.
    bool shift = unshifted_chars[scan] != c;
    int base = unshifted_chars[scan];
    // Only the key code is set here; the Shift decision made from the tables above stays as it is.
    if (c == '*') {  // the 8 key with Shift
      base = '8';
    }
    std::string in;
    // Shift's own press goes before the character and its release after it, as on a real keyboard.
    // For "A" the whole input is 57441;2, then 97;2, then 97;2:3, then 57441;1:3, each as a CSI u
    // sequence.
    if (shift) in += "\x1b[57441;2u";
    in += "\x1b[" + std::to_string(base) + (shift ? ";2u" : "u");
    in += "\x1b[" + std::to_string(base) + (shift ? ";2:3u" : ";1:3u");
    if (shift) in += "\x1b[57441;1:3u";
    TermKeys d;
    term_keys_reset(d, true);
    for (uint8_t b : decode(d, in)) kbd_feed_scan_code(b);
    EXPECT_EQ(kbd_get(), c) << "character " << static_cast<char>(c);
    // Shift must be up again at the end, whether it was sent for this character or not.
    EXPECT_EQ(key_state[0x2A], 0);
  }
}

// Here a character is one plain byte, and the decoder itself has to add Shift around those that
// need it. Unlike the loop over the kitty protocol above, this one includes the space.
TEST(TermKeysLegacy, EveryPrintableCharacterReachesTheDriver) {
  for (int c = 0x20; c < 0x7F; ++c) {
    headless_reset();
    ASSERT_NE(kbd_install(), 0);
    TermKeys d;
    term_keys_reset(d, false);
    for (uint8_t b : decode(d, std::string(1, static_cast<char>(c)))) kbd_feed_scan_code(b);
    EXPECT_EQ(kbd_get(), c) << "character " << static_cast<char>(c);
    EXPECT_EQ(kbd_get(), 0);
    // The Shift that the decoder added must be released along with the character, or the following
    // characters would come out shifted.
    EXPECT_EQ(key_state[0x2A], 0);
  }
}

// Answers to queries arrive in the same byte stream as the keys and must be reported apart from
// them. Flags of -1 mean that no keyboard protocol answer was seen, while "\x1b[?0u" and "\x1b[?u"
// are both answers with the value 0.
TEST(TermKeysAnswers, QueriesAnswersAreReported) {
  struct { std::string input; int flags; bool da; bool cpr; } cases[] = {
      {.input = "\x1b[?11u\x1b[?62;22c", .flags = 11, .da = true, .cpr = false},
      {.input = "\x1b[?0u", .flags = 0, .da = false, .cpr = false},
      {.input = "\x1b[?u", .flags = 0, .da = false, .cpr = false},
      {.input = "\x1b[?1;2c", .flags = -1, .da = true, .cpr = false},
      {.input = "\x1b[12;40R", .flags = -1, .da = false, .cpr = true},
  };
  for (auto& c : cases) {
    TermKeys d;
    term_keys_reset(d, false);
    // Marks a cursor position query as outstanding. The final byte R is ambiguous, and this flag
    // decides between a cursor report and the F3 key.
    d.cursor_query = true;
    TermKeysOutput out;
    // An answer must not type anything, whatever digits and letters it contains.
    EXPECT_TRUE(decode(d, c.input, &out).empty()) << c.input;
    EXPECT_EQ(out.kitty_flags, c.flags) << c.input;
    EXPECT_EQ(out.device_attributes, c.da) << c.input;
    EXPECT_EQ(out.cursor_report, c.cpr) << c.input;
  }
  // Without an outstanding query, CSI 1;2R is Shift+F3 as xterm sends it.
  TermKeys d;
  term_keys_reset(d, false);
  TermKeysOutput out;
  EXPECT_EQ(hex(decode(d, "\x1b[1;2R", &out)), hex(cat({SH, {0x3D, 0xBD}, SHR})));
  EXPECT_FALSE(out.cursor_report);
}

// The buttons are a mask of what is held after the report: 1 left, 2 right, 4 middle. Terminals
// number middle as 1 and right as 2, so "<1" gives 4 and "<2" gives 2. Left down, right down, left
// up therefore reads 1, 3, 2. Cells are counted from 1 on the wire and from 0 in the event, so
// 10;5 becomes column 9, row 4. The older forms add 32: in "\x1b[M !!" the space is button 0 and
// "!" is 33 - 32 = 1, thus cell 0.
TEST(TermKeysMouse, ReportsGiveButtonStatesAndCells) {
  struct { std::string input; std::vector<TermMouseEvent> events; } cases[] = {
      {"\x1b[<0;10;5M", {{1, 9, 4}}},
      {"\x1b[<0;10;5M\x1b[<32;11;6M\x1b[<0;11;6m", {{1, 9, 4}, {1, 10, 5}, {0, 10, 5}}},
      {"\x1b[<2;1;1M\x1b[<2;1;1m", {{2, 0, 0}, {0, 0, 0}}},
      {"\x1b[<1;3;3M", {{4, 2, 2}}},
      {"\x1b[<0;1;1M\x1b[<2;1;1M\x1b[<0;1;1m", {{1, 0, 0}, {3, 0, 0}, {2, 0, 0}}},
      {"\x1b[<4;5;5M\x1b[<16;5;5m", {{1, 4, 4}, {0, 4, 4}}},  // with shift / ctrl held
      {"\x1b[<64;5;5M\x1b[<65;5;5M", {}},                       // the wheel is ignored
      {"\x1b[<35;7;8M", {{0, 6, 7}}},                           // motion without a button
      {"\x1b[M !!\x1b[M#!!", {{1, 0, 0}, {0, 0, 0}}},           // X10 press, release
      {"\x1b[32;2;3M\x1b[35;2;3M", {{1, 1, 2}, {0, 1, 2}}},     // urxvt form
  };
  for (auto& c : cases) {
    TermKeys d;
    term_keys_reset(d, false);
    TermKeysOutput out;
    decode(d, c.input, &out);
    // Stops the test when the counts differ, so the loop below cannot index past the end of the
    // shorter list.
    ASSERT_EQ(out.mouse.size(), c.events.size()) << c.input;
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(out.mouse[i].buttons, c.events[i].buttons) << c.input << " #" << i;
      EXPECT_EQ(out.mouse[i].col, c.events[i].col) << c.input << " #" << i;
      EXPECT_EQ(out.mouse[i].row, c.events[i].row) << c.input << " #" << i;
    }
  }
}

// An 80 by 25 grid of 8 by 8 pixel cells is centred in the terminal, with the origin rounded down
// and never negative. For 121 by 40 the origin is ((121 - 80) / 2, (40 - 25) / 2) = (20, 7), so
// cell (50, 20) gives x = 30 * 8 = 240 and y = 13 * 8 = 104. Cells outside the grid are clamped to
// its edge, at most 79 * 8 = 632 and 24 * 8 = 192.
TEST(TermKeysMouse, PixelsRelativeToTheCentredGrid) {
  struct { int col, row, cols, rows, x, y; } cases[] = {
      {.col = 0, .row = 0, .cols = 80, .rows = 25, .x = 0, .y = 0},
      {.col = 79, .row = 24, .cols = 80, .rows = 25, .x = 632, .y = 192},
      {.col = 10, .row = 5, .cols = 100, .rows = 31, .x = 0, .y = 16},     // origin (10, 3)
      {.col = 9, .row = 2, .cols = 100, .rows = 31, .x = 0, .y = 0},       // left of and above the grid: clamped
      {.col = 95, .row = 30, .cols = 100, .rows = 31, .x = 632, .y = 192}, // right of and below: clamped
      {.col = 50, .row = 20, .cols = 121, .rows = 40, .x = 240, .y = 104},  // origin (20, 7)
      {.col = 3, .row = 3, .cols = 60, .rows = 20, .x = 24, .y = 24},      // smaller than the grid: origin 0
  };
  for (auto& c : cases) {
    // No expected value is negative, so an output that is left unwritten fails the comparison.
    int x = -1, y = -1;
    term_mouse_pixels(c.col, c.row, c.cols, c.rows, &x, &y);
    EXPECT_EQ(x, c.x) << c.col << "," << c.row << " in " << c.cols << "x" << c.rows;
    EXPECT_EQ(y, c.y) << c.col << "," << c.row << " in " << c.cols << "x" << c.rows;
  }
}
}  // namespace

// Ctrl+C, Ctrl+Z and Ctrl+\ are what a terminal's line discipline would make signals of: they
// are reported at their place among the keys and never typed, in every way a terminal sends them.
TEST(TermKeysJobControl, ControlKeysAreReportedNotTyped) {
  struct {
    const char* what;
    // Chooses between the two modes of the decoder. With events on, holding Ctrl+C sends a press,
    // repeats and a release, yet only the press may report the interrupt.
    bool key_events;
    // The first case splits its literal in two because "b" is a hex digit and would otherwise be
    // read as part of the \x03 escape.
    std::string input;
    Bytes scan;
    // The job keys expected, each with the number of scan bytes that came before it. In "a",
    // Ctrl+C, "b" the letter "a" gives 1E 9E, so the interrupt stands at 2 and a caller can handle
    // the earlier keys first.
    std::vector<std::pair<TermJobKey, size_t>> jobs;
  } cases[] = {
      {.what = "legacy ctrl+c between letters", .key_events = false, .input = "a\x03" "b",
       .scan = {0x1E, 0x9E, 0x30, 0xB0}, .jobs = {{TERM_JOB_INTERRUPT, 2}}},
      {.what = "legacy ctrl+z", .key_events = false, .input = "\x1a", .scan = {},
       .jobs = {{TERM_JOB_SUSPEND, 0}}},
      {.what = "legacy ctrl+backslash", .key_events = false, .input = "\x1c", .scan = {},
       .jobs = {{TERM_JOB_QUIT, 0}}},
      {.what = "alt+ctrl+c as escape prefix", .key_events = false, .input = "\x1b\x03", .scan = {},
       .jobs = {{TERM_JOB_INTERRUPT, 0}}},
      {.what = "kitty disambiguate ctrl+c", .key_events = false, .input = "\x1b[99;5u", .scan = {},
       .jobs = {{TERM_JOB_INTERRUPT, 0}}},
      {.what = "kitty events: ctrl press, c press, repeat, release", .key_events = true,
       .input = "\x1b[57442;5u\x1b[99;5u\x1b[99;5:2u\x1b[99;5:3u\x1b[57442;1:3u",
       .scan = {0x1D, 0x9D}, .jobs = {{TERM_JOB_INTERRUPT, 1}}},
      {.what = "kitty events: ctrl+z", .key_events = true, .input = "\x1b[122;5u\x1b[122;5:3u",
       .scan = {}, .jobs = {{TERM_JOB_SUSPEND, 0}}},
      {.what = "kitty ctrl+backslash", .key_events = true, .input = "\x1b[92;5u", .scan = {},
       .jobs = {{TERM_JOB_QUIT, 0}}},
      {.what = "modifyOtherKeys ctrl+c", .key_events = false, .input = "\x1b[27;5;99~", .scan = {},
       .jobs = {{TERM_JOB_INTERRUPT, 0}}},
      {.what = "alt+ctrl+c by the protocol is a key", .key_events = false, .input = "\x1b[99;7u",
       .scan = {0x1D, 0x38, 0x2E, 0xAE, 0xB8, 0x9D}, .jobs = {}},
      {.what = "ctrl+c inside a paste is dropped, not a signal", .key_events = false,
       .input = "\x1b[200~\x03x\x1b[201~", .scan = {0x2D, 0xAD}, .jobs = {}},
  };
  for (auto& c : cases) {
    TermKeys d;
    term_keys_reset(d, c.key_events);
    TermKeysOutput out;
    EXPECT_EQ(hex(decode(d, c.input, &out)), hex(c.scan)) << c.what;
    // The count is checked first because the loop below indexes both lists by the expected size.
    ASSERT_EQ(out.jobs.size(), c.jobs.size()) << c.what;
    for (size_t i = 0; i < c.jobs.size(); ++i) {
      EXPECT_EQ(out.jobs[i].key, c.jobs[i].first) << c.what;
      EXPECT_EQ(out.jobs[i].at, c.jobs[i].second) << c.what;
    }
  }
}

// A paste whose end marker never comes is over after the paste wait: Escape and sequences
// work again. A partial end marker at that moment is dropped with the paste.
TEST(TermKeysPaste, LonePasteStartEndsAtTheTimeout) {
  // In the first case the first timeout ends the paste and the second settles the lone Escape that
  // follows it. In the last case the partial marker "\x1b[20" is neither typed nor kept, so "y"
  // decodes as an ordinary key.
  const Case cases[] = {
      {"escape after the paste ended", "\x1b[200~ab\x01T\x1b\x01T", {0x1E, 0x9E, 0x30, 0xB0, 0x01, 0x81}},
      {"arrow after the paste ended", "\x1b[200~\x01T\x1b[A", {0xE0, 0x48, 0xE0, 0xC8}},
      {"cut-off end marker dropped", "\x1b[200~x\x1b[20\x01Ty", {0x2D, 0xAD, 0x15, 0x95}},
  };
  for (const Case& c : cases) {
    TermKeys d;
    term_keys_reset(d, false);
    EXPECT_EQ(hex(decode(d, c.input)), hex(c.scan)) << c.what;
    EXPECT_FALSE(d.paste) << c.what;
  }
}

// The terminal description's key strings: a string no built-in rule knows becomes its key;
// one that the built-in rules read differently is read as the description says.
TEST(TermKeysStrings, TerminalKeyStringsAreTriedFirst) {
  TermKeys d;
  // Starts from an empty list, so that the count checked after loading comes from the lookup below
  // alone.
  d.strings.clear();
  term_keys_load_strings(d, [](const char* cap) -> const char* {
    // The name is copied into a std::string so that the comparisons below compare the text and not
    // the pointers.
    std::string c = cap;
    if (c == "kf1") return "\x1b[[A";     // the Linux console's F1
    if (c == "kf5") return "\x1b[[E";
    if (c == "khome") return "\x1bOw";     // read as keypad 7 otherwise; the same key number
    if (c == "kend") return "\x1b[e";      // a string the built-in rules do not know
    if (c == "kcbt") return "\x1b[Z";
    if (c == "kdch1") return "\x7f";       // not an escape sequence: left to the byte rules
    return nullptr;
  });
  // The lookup answers six names but five strings are kept: the single byte 0x7F given for kdch1
  // is not an escape sequence. Had it been kept, the Backspace key would turn into Delete.
  EXPECT_EQ(d.strings.size(), 5u);
  term_keys_reset(d, false);  // keeps the strings
  EXPECT_EQ(d.strings.size(), 5u);
  const Case cases[] = {
      {"linux f1", "\x1b[[A", {0x3B, 0xBB}},
      {"linux f5", "\x1b[[E", {0x3F, 0xBF}},
      {"home from the description", "\x1bOw", {0xE0, 0x47, 0xE0, 0xC7}},
      {"end only the description knows", "\x1b[e", {0xE0, 0x4F, 0xE0, 0xCF}},
      {"back tab with shift", "\x1b[Z", {0x2A, 0x0F, 0x8F, 0xAA}},
      {"delete byte stays backspace", "\x7f", {0x0E, 0x8E}},
      {"lone escape still times out", "\x1b\x01T", {0x01, 0x81}},
  };
  for (const Case& c : cases) {
    // The same decoder is reset and used again, since a new one would not hold the strings loaded
    // above.
    term_keys_reset(d, false);
    EXPECT_EQ(hex(decode(d, c.input)), hex(c.scan)) << c.what;
    // One byte at a time gives the same keys.
    term_keys_reset(d, false);
    TermKeysOutput out;
    for (char ch : c.input) {
      // The timeout marker is meant for decode() alone; fed as a byte it would be Ctrl+A.
      if (ch == '\x01') break;
      term_keys_feed(d, std::string_view(&ch, 1), out);
    }
    // An input with a marker was cut short above and never got its timeout, so its scan bytes are
    // not compared here.
    if (c.input.find('\x01') == std::string::npos) {
      EXPECT_EQ(hex(out.scan), hex(c.scan)) << c.what;
    }
  }
}

// Leaving the press/release protocol releases what is still held, so the driver's key-state
// table does not keep a key (or Shift) down for good.
TEST(TermKeysKitty, LeavingEventsReleasesHeldKeys) {
  TermKeys d;
  term_keys_reset(d, true);
  TermKeysOutput out;
  term_keys_feed(d, "\x1b[57441;2u\x1b[97;2u\x1b[57361;2u", out);  // shift, A, print screen held
  // Drops the make codes of the three presses, so what follows holds only the releases. The
  // decoder keeps its own record of the held keys in d, which this does not touch.
  out.clear();
  term_keys_set_key_events(d, false, out);
  Bytes got = out.scan;
  // The order in which the keys are let go is not part of the check, so both sides are compared
  // sorted.
  std::sort(got.begin(), got.end());
  // The releases are 9E for A, AA for Shift and E0 B7 E0 AA for Print Screen, which accounts for
  // the two AA and the two E0 bytes.
  Bytes want = {0x9E, 0xAA, 0xAA, 0xB7, 0xE0, 0xE0};
  EXPECT_EQ(hex(got), hex(want));
  out.clear();
  // With nothing held any more, a second call must not release the same keys again.
  term_keys_set_key_events(d, false, out);
  EXPECT_TRUE(out.scan.empty());
  EXPECT_FALSE(d.key_events);
}
