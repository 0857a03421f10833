// The keyboard interrupt with the BIOS keyboard buffer, the idle wait that halts the processor
// until the next interrupt, the blocking key read and the interrupt 33h mouse driver.
#include "platform/dos/dos.h"
#include "platform/dos/state.h"
#include "platform/keyboard.h"

// ---- Keyboard ----

namespace {

constexpr uint16_t KBD_HEAD = 0x1A, KBD_TAIL = 0x1C, KBD_RING = 0x1E, KBD_RING_END = 0x3E;

void bios_buffer_empty() {
  uint16_t f = irq_save();
  far_write16(BIOS_DATA, KBD_HEAD, KBD_RING);
  far_write16(BIOS_DATA, KBD_TAIL, KBD_RING);
  irq_restore(f);
}

// Appends a key to the BIOS ring unless it is full (the new tail would meet the head).
void bios_buffer_append(KeyCode k) {
  uint16_t tail = far_read16(BIOS_DATA, KBD_TAIL);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next == KBD_RING_END) next = KBD_RING;
  if (next == far_read16(BIOS_DATA, KBD_HEAD)) return;
  far_write16(BIOS_DATA, tail, k);
  far_write16(BIOS_DATA, KBD_TAIL, next);
}

}  // namespace

int dos_input_install() {
  if (!binding_state.input.hooked) {
    // Under a DPMI host: the protected-mode vector; the host brings IRQ 1 there from real mode
    // too. Under VCPI the program's own gate, and the real-mode vector as well for the times
    // the processor is down in virtual-8086 mode. In real mode the real-mode vector alone.
    if (mode_protected()) {
      binding_state.input.saved_pm_vector = mode_get_pm_vector(9);
      mode_set_pm_vector(9, mode_here(mode_vcpi() ? kbd_vcpi_entry : kbd_pm_entry));
    }
    if (!mode_protected() || mode_vcpi()) {
      binding_state.input.saved_vector = dos_get_vector(9);
      dos_set_vector(9, far_ptr(dos_real_code_seg(), static_cast<uint16_t>(
                                                        reinterpret_cast<uint32_t>(&kbd_interrupt_entry))));
      if (dos_get_vector(9) == binding_state.input.saved_vector) {
        if (mode_protected()) mode_set_pm_vector(9, binding_state.input.saved_pm_vector);
        return 0;
      }
    }
    binding_state.input.hooked = true;
  }
  bios_buffer_empty();
  return 1;
}

void dos_input_uninstall() {
  bios_buffer_empty();
  if (binding_state.input.hooked) {
    if (mode_protected()) mode_set_pm_vector(9, binding_state.input.saved_pm_vector);
    if (!mode_protected() || mode_vcpi()) dos_set_vector(9, binding_state.input.saved_vector);
    binding_state.input.hooked = false;
  }
}

// The keyboard binding's safety net at the end of the process.
void dos_input_release() {
  if (binding_state.input.hooked) dos_input_uninstall();
}

// The keyboard interrupt (through start.S): one byte from the controller into the driver's
// model, the queued key copied into the BIOS ring, then the end of interrupt. Never chains.
extern "C" void kbd_interrupt() {
  uint8_t b = port_in8(0x60);
  KeyCode k = kbd_feed_scan_code(b);
  if (k) bios_buffer_append(k);
  port_out8(0x20, 0x20);
}

// Halts until the next interrupt (the keyboard's, the mouse's or the timer's); a key that
// arrived before the halt returns at once.
void dos_input_wait() {
  asm volatile("cli" ::: "memory");
  // A key is waiting, or the last poll reported a button ahead of the driver's state (a quick
  // click): the next poll, due now, reports the state. Once only, so that a wait with
  // no poll after it (the final key) still halts.
  if (kbd_peek() != 0 || binding_state.mouse.change_due) {
    binding_state.mouse.change_due = false;
    asm volatile("sti" ::: "memory");
    return;
  }
  mode_halt();
}

int dos_input_read_key() {
  DosRegs r{};
  r.eax = 0x0000;
  dos_call(0x16, r);
  return static_cast<int>(r.eax & 0xFFFF);
}

// ---- Mouse ----

namespace {

void mouse_call(uint32_t ax, uint32_t cx = 0, uint32_t dx = 0, DosRegs* out = nullptr) {
  DosRegs r{};
  r.eax = ax;
  r.ecx = cx;
  r.edx = dx;
  dos_call(0x33, r);
  if (out) *out = r;
}

// The buttons a quick click can go by unseen: left and right (the middle one is passed on as
// function 3 reports it).
constexpr int COUNTED_BUTTONS = 2;

struct ButtonEvents {
  int count, x, y;
};

// Functions 5 (presses) and 6 (releases) of one button: how many since the last call, and
// where the last of them was; the driver's count starts again at 0.
ButtonEvents button_events(uint32_t function, int button) {
  DosRegs r{};
  r.eax = function;
  r.ebx = static_cast<uint32_t>(button);
  dos_call(0x33, r);
  return {static_cast<int>(r.ebx & 0xFFFF), static_cast<int>(r.ecx & 0xFFFF), static_cast<int>(r.edx & 0xFFFF)};
}

// Clicks made before the key queue was flushed (a dialog's start) are forgotten with the keys.
void mouse_counts_clear() {
  if (!binding_state.mouse.present) return;
  for (int b = 0; b < COUNTED_BUTTONS; ++b) {
    button_events(0x0005, b);
    button_events(0x0006, b);
  }
  binding_state.mouse.change_due = false;
}

}  // namespace

// The key queue's flush: the BIOS buffer emptied and the mouse driver's counts cleared.
void dos_input_flush() {
  bios_buffer_empty();
  mouse_counts_clear();
}

int dos_mouse_button_count() {
  binding_state.mouse.present = false;
  binding_state.mouse.reported_buttons = 0;
  binding_state.mouse.change_due = false;
  // No driver: an empty vector, or one that points at a bare IRET.
  uint32_t v = dos_get_vector(0x33);
  if (v == 0 || far_read8(static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)) == 0xCF) return 0;
  DosRegs r;
  mouse_call(0x0000, 0, 0, &r);
  if ((r.eax & 0xFFFF) != 0xFFFF) return 0;
  int buttons = static_cast<int16_t>(r.ebx & 0xFFFF);
  binding_state.mouse.present = buttons >= 2;
  return buttons;
}

int dos_mouse_poll(int* x, int* y) {
  if (!binding_state.mouse.present) return 0;
  DosRegs r;
  mouse_call(0x0003, 0, 0, &r);
  int now = static_cast<int>(r.ebx & 0xFFFF);
  int px = static_cast<int>(r.ecx & 0xFFFF), py = static_cast<int>(r.edx & 0xFFFF);
  int shown = now;
  // The right button first, so that where both clicked the left one's place is reported.
  for (int b = COUNTED_BUTTONS - 1; b >= 0; --b) {
    int bit = 1 << b;
    ButtonEvents pressed = button_events(0x0005, b);
    ButtonEvents released = button_events(0x0006, b);
    if (!(binding_state.mouse.reported_buttons & bit) && !(now & bit) && pressed.count > 0) {
      // Pressed and let go since the last poll: held, for this poll, where it was pressed.
      shown |= bit;
      px = pressed.x;
      py = pressed.y;
    } else if ((binding_state.mouse.reported_buttons & bit) && (now & bit) && released.count > 0) {
      // Let go and pressed again since the last poll: up, for this poll, where it was let go.
      shown &= ~bit;
      px = released.x;
      py = released.y;
    }
  }
  binding_state.mouse.reported_buttons = shown;
  binding_state.mouse.change_due = shown != now;
  if (x) *x = px;
  if (y) *y = py;
  return shown;
}

void dos_mouse_move(int x, int y) {
  if (!binding_state.mouse.present) return;
  mouse_call(0x0004, static_cast<uint32_t>(x & 0xFFFF), static_cast<uint32_t>(y & 0xFFFF));
}

// Functions 1 and 2: the driver counts shows and hides itself.
void dos_mouse_show() {
  if (binding_state.mouse.present) mouse_call(0x0001);
}
void dos_mouse_hide() {
  if (binding_state.mouse.present) mouse_call(0x0002);
}
