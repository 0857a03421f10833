// Member names: a member's name as the directory holds it, and the rules a name must meet
// (a plain file name, no device on DOS or Windows, what DOS can create). Plain byte tests, the
// same on every platform.
#pragma once
#include <cstddef>
#include <cstdint>

struct InstallArchive;

// Copies member n's name into out (at most 12 bytes, then NUL).
void member_name(const InstallArchive* archive, int32_t n, char out[13]);
// True when name (up to 12 bytes, NUL-padded) is a plain file name that stays inside a directory
// and is no device name on DOS or Windows.
bool member_name_is_plain(const char* name, size_t field_len);

// True when DOS or Windows would open a device for this name: CON, PRN, AUX, NUL, CLOCK$,
// CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (also with a superscript 1 to 3), and the devices
// of common DOS drivers: EMMXXXX0, EMMQXXX0, XMSXXXX0, CONFIG$, SCSIMGR$, MSCD000-MSCD009; in
// any case, with or without an extension, trailing blanks before the dot ignored.
bool member_name_is_device(const char* name, size_t len);
// True when DOS can create the name as it stands: a base of 1 to 8 characters, optionally a
// dot and an extension of 1 to 3, each character a letter, a digit, one of ! # $ % & ' ( ) -
// @ ^ _ ` { } ~ or a byte of 128 or more.
bool member_name_fits_dos(const char* name, size_t len);
