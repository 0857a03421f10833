// Writes the files of the demo product into a folder, always the same bytes: two tiny DOS
// programs, their program information files and icons, three text documents and game data.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char* const INSTALL_DIR = "C:\\Games\\Orvane";

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_text(Bytes& b, size_t at, const std::string& s) { std::memcpy(&b[at], s.data(), s.size()); }

// A small deterministic generator, so that every build writes the same demo.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

// A DOS executable that prints one line through DOS function 09h and ends with code 0.
Bytes dos_program(const std::string& line) {
  const uint8_t code[] = {
      0x0E,              // push cs
      0x1F,              // pop ds
      0xBA, 0x0E, 0x00,  // mov dx, offset message
      0xB4, 0x09,        // mov ah, 09h
      0xCD, 0x21,        // int 21h
      0xB8, 0x00, 0x4C,  // mov ax, 4C00h
      0xCD, 0x21,        // int 21h
  };
  Bytes image(code, code + sizeof code);
  std::string message = line + "\r\n$";
  image.insert(image.end(), message.begin(), message.end());
  const size_t header = 32;  // two paragraphs
  size_t size = header + image.size();
  Bytes exe(header, 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  put16(exe, 2, static_cast<uint16_t>(size % 512));         // bytes in the last page
  put16(exe, 4, static_cast<uint16_t>((size + 511) / 512)); // pages
  put16(exe, 6, 0);                                          // relocations
  put16(exe, 8, header / 16);                                // header paragraphs
  put16(exe, 10, 0x0010);                                    // minimum extra paragraphs: the stack
  put16(exe, 12, 0xFFFF);                                    // maximum extra paragraphs
  put16(exe, 14, static_cast<uint16_t>((image.size() + 15) / 16));  // SS behind the image
  put16(exe, 16, 0x0100);                                    // SP
  put16(exe, 18, 0);                                         // checksum (unused)
  put16(exe, 20, 0);                                         // IP
  put16(exe, 22, 0);                                         // CS
  put16(exe, 24, 0x001C);                                    // relocation table offset
  put16(exe, 26, 0);                                         // overlay
  exe.insert(exe.end(), image.begin(), image.end());
  return exe;
}

// A Windows program information file of 967 bytes: the basic section and the three
// extension sections, with the program, its directory and its icon in the install folder.
Bytes program_information(const std::string& title, const std::string& base) {
  Bytes p(967, 0);
  std::string padded = title;
  padded.resize(30, ' ');
  put_text(p, 0x002, padded);
  put16(p, 0x020, 640);  // memory required, at most (KB)
  put16(p, 0x022, 480);  // memory required, at least (KB)
  put_text(p, 0x024, std::string(INSTALL_DIR) + "\\" + base + ".exe");
  put16(p, 0x063, 0x0010);  // close the window on exit
  put_text(p, 0x065, INSTALL_DIR);
  p[0x0E5] = 0x7F;  // video mode
  p[0x0E6] = 1;     // text pages
  p[0x0E7] = 0x00;  // first interrupt vector
  p[0x0E8] = 0xFF;  // last interrupt vector
  p[0x0E9] = 25;    // rows
  p[0x0EA] = 80;    // columns
  put16(p, 0x0ED, 7);
  uint8_t sum = 0;
  for (size_t i = 0x002; i < 0x171; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  p[0x001] = sum;

  // Section headings: 16-byte name, next heading, data offset, data length.
  auto heading = [&](size_t at, const char* name, uint16_t next, uint16_t data, uint16_t len) {
    put_text(p, at, name);
    put16(p, at + 16, next);
    put16(p, at + 18, data);
    put16(p, at + 20, len);
  };
  heading(0x171, "MICROSOFT PIFEX", 0x0187, 0x0000, 0x0171);
  heading(0x187, "WINDOWS 386 3.0", 0x0205, 0x019D, 0x0068);
  heading(0x205, "WINDOWS VMM 4.0", 0xFFFF, 0x021B, 0x01AC);

  const size_t w386 = 0x19D;
  put16(p, w386 + 0x00, 640);   // memory, at most
  put16(p, w386 + 0x02, 480);   // memory, at least
  put16(p, w386 + 0x04, 100);   // foreground priority
  put16(p, w386 + 0x06, 50);    // background priority
  put16(p, w386 + 0x08, 1024);  // expanded memory, at most
  put16(p, w386 + 0x0C, 4096);  // extended memory, at most
  put32(p, w386 + 0x10, 0x00000008);  // full screen
  put16(p, w386 + 0x14, 0x001F);

  const size_t vmm = 0x21B;
  put_text(p, vmm + 0x58, std::string(INSTALL_DIR) + "\\" + base + ".ico");  // at 0x273
  put16(p, vmm + 0xA8, 0);  // icon number
  put_text(p, vmm + 0xD0, "Terminal");
  put_text(p, vmm + 0xF0, "Courier New");
  return p;
}

// A 32 x 32 icon in 16 colours: a ring, or a ring with a bar through it.
Bytes icon(bool bar, uint8_t colour) {
  const int size = 32;
  const uint32_t xor_bytes = size * size / 2, and_bytes = size * 4;
  const uint32_t image_bytes = 40 + 16 * 4 + xor_bytes + and_bytes;
  Bytes b(6 + 16 + image_bytes, 0);
  put16(b, 0, 0);  // reserved
  put16(b, 2, 1);  // icon
  put16(b, 4, 1);  // one image
  b[6] = size;
  b[7] = size;
  b[8] = 16;  // colours
  put16(b, 10, 1);   // planes
  put16(b, 12, 4);   // bits per pixel
  put32(b, 14, image_bytes);
  put32(b, 18, 22);
  size_t h = 22;
  put32(b, h + 0, 40);
  put32(b, h + 4, size);
  put32(b, h + 8, size * 2);  // colour and mask images together
  put16(b, h + 12, 1);
  put16(b, h + 14, 4);
  put32(b, h + 20, xor_bytes + and_bytes);
  static const uint8_t palette[16][3] = {
      {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
      {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
      {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  size_t pal = h + 40;
  for (int i = 0; i < 16; ++i) {
    b[pal + i * 4 + 0] = palette[i][2];
    b[pal + i * 4 + 1] = palette[i][1];
    b[pal + i * 4 + 2] = palette[i][0];
  }
  size_t pixels = pal + 64, mask = pixels + xor_bytes;
  for (int y = 0; y < size; ++y) {      // bottom-up rows
    for (int x = 0; x < size; ++x) {
      int dx = 2 * x - 31, dy = 2 * y - 31;
      int r2 = dx * dx + dy * dy;
      bool ring = r2 >= 18 * 18 && r2 <= 29 * 29;
      bool inside = r2 < 18 * 18;
      bool stroke = bar && inside && dy > -5 && dy < 5;
      uint8_t c = ring ? colour : stroke ? 15 : inside ? 8 : 0;
      bool opaque = ring || inside;
      size_t at = pixels + static_cast<size_t>(y) * (size / 2) + x / 2;
      b[at] = static_cast<uint8_t>(x % 2 ? (b[at] | c) : (c << 4));
      if (!opaque) b[mask + y * 4 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return b;
}

Bytes dos_text(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return Bytes(s.begin(), s.end());
}

// Level maps: rows of tiles with walls, floors and a few objects; repetitive, so they pack well.
Bytes levels() {
  Random r(11);
  Bytes out;
  const char* header = "ORVLEVEL";
  for (int level = 0; level < 48; ++level) {
    out.insert(out.end(), header, header + 8);
    out.push_back(static_cast<uint8_t>(level));
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 96; ++x) {
        char c = '.';
        if (y == 0 || y == 47 || x == 0 || x == 95) c = '#';
        else if ((x % 12 == 0 && y % 8 != 4) || (y % 16 == 0 && x % 24 != 6)) c = '#';
        else if (r.below(40) == 0) c = "ko$^"[r.below(4)];
        out.push_back(static_cast<uint8_t>(c));
      }
    }
  }
  return out;
}

// Sprite sheets: 8-bit pixels drawn as runs of colour on a transparent ground.
Bytes sprites() {
  Random r(23);
  Bytes out;
  for (int s = 0; s < 160; ++s) {
    uint8_t base = static_cast<uint8_t>(16 + (s % 12) * 16);
    for (int y = 0; y < 40; ++y) {
      int left = 20 - static_cast<int>(r.below(18)), right = 20 + static_cast<int>(r.below(18));
      for (int x = 0; x < 40; ++x) {
        uint8_t px = 0;
        if (x >= left && x <= right) px = static_cast<uint8_t>(base + (x - left) / 4 + (y % 3));
        out.push_back(px);
      }
    }
  }
  return out;
}

// Digitised music and sound: noise to a packer, stored as they are.
Bytes noise(uint64_t seed, size_t n) {
  Random r(seed);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(r.next());
  return out;
}

const std::vector<std::string> README = {
    "Orvane Version 1.02 Demo",
    "========================",
    "",
    "Thank you for trying the Orvane demo. It holds the first four levels of",
    "the game, the complete sound track and two of the twelve sprite sets.",
    "",
    "Starting the demo",
    "-----------------",
    "From the command prompt: change to the install directory and type ORVANE.",
    "From Windows 95: choose Start, Programs, Orvane, Orvane.",
    "",
    "Files",
    "-----",
    "orvane.exe    the game",
    "setup.exe     sound and controller settings",
    "orvane.pif    starts the game from Windows",
    "setup.pif     starts the settings from Windows",
    "order.txt     how to order the full game",
    "contest.txt   the level contest and its prizes",
    "*.dat         levels, sprites, music and sounds",
    "",
    "System requirements",
    "-------------------",
    "386 or better with a math coprocessor, 4 MB of memory, a colour display,",
    "about 2 MB of free disk space; a sound card and a mouse are optional.",
};

const std::vector<std::string> ORDER = {
    "Orvane order form",
    "=================",
    "",
    "The full game has 48 levels, twelve sprite sets and the level editor.",
    "",
    "Name:     ____________________________________________",
    "Address:  ____________________________________________",
    "          ____________________________________________",
    "",
    "Copies:   ____ x Orvane Version 1.02   at 29.00 each",
    "Shipping and handling                      4.00",
    "Total:    ____________",
    "",
    "Send this form with a cheque to the address on the disk label.",
};

const std::vector<std::string> CONTEST = {
    "Orvane level contest",
    "====================",
    "",
    "Build a level with the editor of the full game and send it in before the",
    "end of the year. The ten best levels go into the next version of the",
    "game, and their builders receive a free copy of it.",
    "",
    "One entry per person. Levels must be your own work.",
};

bool write_file(const std::string& dir, const std::string& name, const Bytes& bytes) {
  std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "mkdemo: cannot create %s\n", path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "mkdemo: cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: mkdemo FOLDER\nWrites the demo product's files into FOLDER.\n");
    return 2;
  }
  std::string dir = argv[1];
  struct File {
    const char* name;
    Bytes bytes;
  };
  const File files[] = {
      {"orvane.exe", dos_program("Orvane Version 1.02 Demo - start the game from Windows 95.")},
      {"orvane.pif", program_information("Orvane", "orvane")},
      {"orvane.ico", icon(false, 12)},
      {"setup.exe", dos_program("Orvane Setup - this demo has no settings to change.")},
      {"setup.pif", program_information("Orvane Setup", "setup")},
      {"setup.ico", icon(true, 9)},
      {"readme.txt", dos_text(README)},
      {"order.txt", dos_text(ORDER)},
      {"contest.txt", dos_text(CONTEST)},
      {"levels.dat", levels()},
      {"sprites.dat", sprites()},
      {"music.dat", noise(31, 700000)},
      {"sounds.dat", noise(47, 560000)},
  };
  for (const File& f : files)
    if (!write_file(dir, f.name, f.bytes)) return 1;
  return 0;
}
