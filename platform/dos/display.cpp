// The display: BIOS video services and the colour text memory, written directly when the
// 4 GB limits reach it, else through a copy of the screen and a segment.
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/state.h"

namespace {

constexpr uint16_t BIOS_VIDEO_MODE = 0x49;    // 0x449
constexpr uint16_t BIOS_ROWS_MINUS_1 = 0x84;  // 0x484
constexpr uint16_t TEXT_SEGMENT = 0xB800;
constexpr int CELLS = DisplayState::CELLS;

void video(uint32_t ax, uint32_t bx = 0, uint32_t cx = 0, uint32_t dx = 0, DosRegs* out = nullptr) {
  DosRegs r{};
  r.eax = ax;
  r.ebx = bx;
  r.ecx = cx;
  r.edx = dx;
  dos_call(0x10, r);
  if (out) *out = r;
}

// With nothing recorded (the display was not in mode 3) the adapter's usual two-line cursor.
uint16_t shown_cursor_shape() {
  uint16_t recorded = binding_state.display.recorded_cursor;
  return recorded ? recorded : 0x0607;
}

}  // namespace

int dos_display_init() {
  DisplayState& d = binding_state.display;
  d.recorded_rows_minus_1 = 0;
  d.recorded_cursor = 0;
  if (far_read8(BIOS_DATA, BIOS_VIDEO_MODE) == 3) {
    d.recorded_rows_minus_1 = far_read8(BIOS_DATA, BIOS_ROWS_MINUS_1);
    DosRegs r;
    video(0x0300, 0, 0, 0, &r);  // cursor shape of page 0 in CX
    d.recorded_cursor = static_cast<uint16_t>(r.ecx);
  }
  video(0x0003);  // 80 x 25 colour text, cleared, cursor at the top left
  d.direct_memory = dos_far_memory();
  for (uint16_t& c : d.shadow) c = 0x0720;
  d.shown_col = d.shown_row = 0;
  d.shown_visible = 1;
  d.up = true;
  return 1;
}

// The colour text memory at 0xB8000 as an ordinary pointer (an offset from the data segment).
uint16_t* dos_display_memory() {
  if (!binding_state.display.direct_memory) return nullptr;
  return reinterpret_cast<uint16_t*>(uint32_t{TEXT_SEGMENT} * 16 - dos_data_base());
}

void dos_display_restore() {
  video(0x0003);
  uint8_t rows_minus_1 = binding_state.display.recorded_rows_minus_1;
  if (rows_minus_1 != 0) {
    // 50 rows on a VGA, 43 on an EGA: the adapter's 8 x 8 font in block 0.
    if (rows_minus_1 == 49 || rows_minus_1 == 42) video(0x1112, 0);
    video(0x0100, 0, binding_state.display.recorded_cursor);
  }
  binding_state.display.up = false;
}

void dos_display_present(const uint16_t* cells, int col, int row, int visible) {
  DisplayState& d = binding_state.display;
  if (!d.up) return;
  if (!d.direct_memory) {
    int first = CELLS, last = -1;
    for (int i = 0; i < CELLS; ++i) {
      if (cells[i] != d.shadow[i]) {
        if (first == CELLS) first = i;
        last = i;
      }
    }
    if (last >= 0) {
      // The driver's pointer stands in the text memory: hidden while the run is rewritten.
      dos_mouse_hide();
      uint32_t n = static_cast<uint32_t>(last - first + 1);
      far_copy_out(TEXT_SEGMENT, static_cast<uint16_t>(first * 2), cells + first, n * 2);
      std::memcpy(d.shadow + first, cells + first, n * 2);
      dos_mouse_show();
    }
  }
  // The cursor through BIOS video services 02h (position) and 01h (shape).
  if (col != d.shown_col || row != d.shown_row) {
    video(0x0200, 0, 0, static_cast<uint32_t>((row & 0xFF) << 8 | (col & 0xFF)));
    d.shown_col = col;
    d.shown_row = row;
  }
  if (visible != d.shown_visible) {
    video(0x0100, 0, visible ? shown_cursor_shape() : 0x2000);
    d.shown_visible = visible;
  }
}
