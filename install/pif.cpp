// Rewrites the three paths of a program information file so that they name the install
// directory.
#include <cstring>

#include "install/install.h"

namespace {

constexpr size_t PROGRAM_FIELD = 0x024;
constexpr size_t PROGRAM_WIDTH = 63;
constexpr size_t STARTUP_FIELD = 0x065;
constexpr size_t STARTUP_WIDTH = 64;
constexpr size_t ICON_FIELD = 0x273;
constexpr size_t ICON_WIDTH = 80;
constexpr size_t LOWEST_LENGTH = ICON_FIELD + ICON_WIDTH;  // 707 bytes

// Writes the pieces one after another into the field, cut so that the NUL still fits;
// bytes of the field behind the NUL keep their values.
void write_field(uint8_t* field, size_t width, const char* const* pieces, size_t count,
                 const size_t* piece_lengths) {
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t n = piece_lengths[i];
    if (n > width - 1 - at) n = width - 1 - at;
    std::memcpy(field + at, pieces[i], n);
    at += n;
  }
  field[at] = 0;
}

}  // namespace

void adapt_pif(uint8_t* buffer, size_t len, const char* member_name, const char* install_dir) {
  if (!buffer || !member_name || !install_dir || len < LOWEST_LENGTH) return;
  // The base keeps the final full stop: "orvane.pif" gives "orvane.".
  size_t name_len = std::strlen(member_name);
  size_t base_len = name_len >= 3 ? name_len - 3 : 0;
  size_t dir_len = std::strlen(install_dir);

  const char* program[] = {install_dir, "\\", member_name, "exe"};
  const size_t program_lengths[] = {dir_len, 1, base_len, 3};
  write_field(buffer + PROGRAM_FIELD, PROGRAM_WIDTH, program, 4, program_lengths);

  const char* startup[] = {install_dir};
  const size_t startup_lengths[] = {dir_len};
  write_field(buffer + STARTUP_FIELD, STARTUP_WIDTH, startup, 1, startup_lengths);

  const char* icon[] = {install_dir, "\\", member_name, "ico"};
  const size_t icon_lengths[] = {dir_len, 1, base_len, 3};
  write_field(buffer + ICON_FIELD, ICON_WIDTH, icon, 4, icon_lengths);
}
