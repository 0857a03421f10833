// A test helper that joins the console of a running program (found by its file name) and
// reads or changes that console's active screen buffer from outside, as no terminal can:
//   con_probe NAME dump              the window and buffer sizes, then each buffer row as its
//                                    attributes in hex, a tab, and its characters in UTF-8
//   con_probe NAME window COLS ROWS  sets the window to COLS x ROWS at the buffer's top left
// Exit code 0 on success, 2 when the program or its console cannot be reached.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

DWORD find_process(const char* name) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 e;
  e.dwSize = sizeof e;
  DWORD found = 0;
  int count = 0;
  for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e))
    if (_stricmp(e.szExeFile, name) == 0) {
      found = e.th32ProcessID;
      ++count;
    }
  CloseHandle(snap);
  return count == 1 ? found : 0;
}

HANDLE out_handle;

void say(const std::string& text) {
  DWORD n = 0;
  WriteFile(out_handle, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

std::string utf8(const wchar_t* text, int len) {
  if (len <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, len, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, len, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  out_handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc < 3) {
    say("usage: con_probe NAME dump | NAME window COLS ROWS\n");
    return 2;
  }
  DWORD pid = find_process(argv[1]);
  if (!pid) {
    say(std::string("no single process named ") + argv[1] + "\n");
    return 2;
  }
  FreeConsole();
  if (!AttachConsole(pid)) {
    say("cannot attach to the console\n");
    return 2;
  }
  HANDLE con = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (con == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(con, &info)) {
    say("cannot read the screen buffer\n");
    return 2;
  }
  if (std::strcmp(argv[2], "window") == 0 && argc == 5) {
    SMALL_RECT w = {0, 0, static_cast<SHORT>(std::atoi(argv[3]) - 1), static_cast<SHORT>(std::atoi(argv[4]) - 1)};
    if (!SetConsoleWindowInfo(con, TRUE, &w)) {
      say("the console refused the window size\n");
      return 2;
    }
    return 0;
  }
  if (std::strcmp(argv[2], "dump") != 0) return 2;
  char line[64];
  std::snprintf(line, sizeof line, "%d %d %d %d\n", info.srWindow.Right - info.srWindow.Left + 1,
                info.srWindow.Bottom - info.srWindow.Top + 1, info.dwSize.X, info.dwSize.Y);
  std::string all = line;
  for (SHORT y = 0; y < info.dwSize.Y; ++y) {
    WORD attrs[512];
    wchar_t chars[512];
    DWORD got_a = 0, got_c = 0, width = info.dwSize.X < 512 ? info.dwSize.X : 512;
    ReadConsoleOutputAttribute(con, attrs, width, {0, y}, &got_a);
    ReadConsoleOutputCharacterW(con, chars, width, {0, y}, &got_c);
    for (DWORD i = 0; i < got_a; ++i) {
      std::snprintf(line, sizeof line, "%02X", attrs[i] & 0xFF);
      all += line;
    }
    all += "\t" + utf8(chars, static_cast<int>(got_c)) + "\n";
  }
  say(all);
  return 0;
}
