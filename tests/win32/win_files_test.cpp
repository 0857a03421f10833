// The Windows system services on real Windows files (under Wine in CI): binary files, paths as
// typed with either separator, real drives, directories, and the console streams' line ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/memory.h"
#include "platform/system.h"

namespace {

struct ScratchDir {
  std::string path;  // with backslashes, no trailing separator
  ScratchDir() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    path = std::string(base) + "orvwin" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
    CreateDirectoryA(path.c_str(), nullptr);
  }
  ~ScratchDir() { remove_tree(path); }
  static void remove_tree(const std::string& dir) {
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::string name = d.cFileName;
        if (name == "." || name == "..") continue;
        std::string p = dir + "\\" + name;
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          remove_tree(p);
        else
          DeleteFileA(p.c_str());
      } while (FindNextFileA(h, &d));
      FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
  }
  static inline int counter = 0;
};

std::string cwd() {
  char buf[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  return std::string(buf, n);
}

bool is_dir(const std::string& p) {
  DWORD a = GetFileAttributesA(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Restores the current directory a test changes.
struct KeepCwd {
  std::string saved = cwd();
  ~KeepCwd() { SetCurrentDirectoryA(saved.c_str()); }
};

TEST(WinFiles, BinaryRoundTripWithSeekAndTell) {
  ScratchDir d;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
  bytes[10] = '\n';
  bytes[11] = '\r';
  bytes[12] = 0x1A;  // the old end-of-text mark is an ordinary byte
  const std::string name = d.path + "\\data.bin";
  PlatFile* w = file_open(name.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(file_write(bytes.data(), bytes.size(), 1, w), 1u);
  EXPECT_EQ(file_write(bytes.data(), 0, 1, w), 1u);  // nothing to write counts as written
  EXPECT_EQ(file_close(w), 0);

  PlatFile* r = file_open(name.c_str(), "rb");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(file_seek(r, 0, FILE_FROM_END), 0);
  EXPECT_EQ(file_tell(r), static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(file_seek(r, 0, FILE_FROM_START), 0);
  std::vector<uint8_t> back(bytes.size());
  EXPECT_EQ(file_read(back.data(), back.size(), 1, r), 1u);
  EXPECT_EQ(back, bytes);
  uint8_t more;
  EXPECT_EQ(file_read(&more, 1, 1, r), 0u);  // at the end: a short read is a failure
  EXPECT_EQ(file_close(r), 0);

  // "wb" truncates.
  w = file_open(name.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(file_write("ab", 2, 1, w), 1u);
  file_close(w);
  r = file_open(name.c_str(), "rb");
  ASSERT_NE(r, nullptr);
  file_seek(r, 0, FILE_FROM_END);
  EXPECT_EQ(file_tell(r), 2);
  file_close(r);
  EXPECT_EQ(file_delete(name.c_str()), 0);
  EXPECT_EQ(file_delete(name.c_str()), -1);
}

TEST(WinFiles, OnlyFilesOnADiskOpen) {
  ScratchDir d;
  const std::string missing = d.path + "\\missing.txt";
  EXPECT_EQ(file_open(missing.c_str(), "rb"), nullptr);
  EXPECT_EQ(file_open(d.path.c_str(), "rb"), nullptr);  // a directory
  EXPECT_EQ(file_open(d.path.c_str(), "wb"), nullptr);
  // Member names that Windows takes for devices must not reach them.
  KeepCwd keep;
  ASSERT_EQ(dir_change(d.path.c_str()), 0);
  for (const char* device : {"NUL", "nul.txt", "CON", "con.pif", "AUX", "COM1", "LPT1.txt"}) {
    EXPECT_EQ(file_open(device, "wb"), nullptr) << device;
    EXPECT_EQ(file_open(device, "rb"), nullptr) << device;
  }
  EXPECT_EQ(file_open("x", "ab"), nullptr);  // only "rb" and "wb"
}

std::string contents(const std::string& path) {
  std::string out;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(missing)";
  char buf[256];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

bool put(const std::string& path, const std::string& text) {
  PlatFile* w = file_open(path.c_str(), "wb");
  if (!w) return false;
  file_write(text.data(), text.size(), 1, w);
  return file_close(w) == 0;
}

DWORD link_count(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) info.nNumberOfLinks = 0;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return info.nNumberOfLinks;
}

// The names in a directory (files and folders).
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string n = d.cFileName;
    if (n != "." && n != "..") names.push_back(n);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return names;
}

// A file written is a new file of its own: a hard link under its name loses the name, and the
// other name keeps the old bytes. Writing over, refusing, deleting leave no file of ours behind.
TEST(WinFiles, WritingReplacesAHardLinkInsteadOfWritingThroughIt) {
  ScratchDir d;
  const std::string victim = d.path + "\\elsewhere.txt", member = d.path + "\\a.txt";
  ASSERT_TRUE(put(victim, "victim"));
  ASSERT_TRUE(CreateHardLinkA(member.c_str(), victim.c_str(), nullptr));
  ASSERT_EQ(link_count(victim), 2u);
  ASSERT_TRUE(put(member, "member"));
  EXPECT_EQ(contents(victim), "victim");
  EXPECT_EQ(contents(member), "member");
  EXPECT_EQ(link_count(victim), 1u);
  EXPECT_EQ(link_count(member), 1u);
  // Again over the plain file it now is, and the delete of a hard link's name.
  ASSERT_TRUE(put(member, "again"));
  EXPECT_EQ(contents(member), "again");
  ASSERT_TRUE(CreateHardLinkA((d.path + "\\b.txt").c_str(), victim.c_str(), nullptr));
  EXPECT_EQ(file_delete((d.path + "\\b.txt").c_str()), 0);
  EXPECT_EQ(contents(victim), "victim");
  // A directory under the name is refused, for writing and for deleting.
  ASSERT_TRUE(CreateDirectoryA((d.path + "\\dir.txt").c_str(), nullptr));
  EXPECT_EQ(file_open((d.path + "\\dir.txt").c_str(), "wb"), nullptr);
  EXPECT_EQ(file_delete((d.path + "\\dir.txt").c_str()), -1);
  EXPECT_TRUE(is_dir(d.path + "\\dir.txt"));
  std::vector<std::string> names = names_in(d.path);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "dir.txt", "elsewhere.txt"}));
}

TEST(WinFiles, PathsAsTypedWithEitherSeparator) {
  ScratchDir d;
  std::string forward = d.path;
  for (char& c : forward)
    if (c == '\\') c = '/';
  EXPECT_EQ(dir_make((forward + "/one").c_str()), 0);
  EXPECT_TRUE(is_dir(d.path + "\\one"));
  EXPECT_EQ(dir_make((d.path + "\\one").c_str()), -1);         // exists
  EXPECT_EQ(dir_make((d.path + "\\two\\three").c_str()), -1);  // parent missing
  EXPECT_FALSE(is_dir(d.path + "\\two"));
  EXPECT_EQ(dir_make(""), -1);

  PlatFile* w = file_open((forward + "/one\\mixed.txt").c_str(), "wb");
  ASSERT_NE(w, nullptr);
  file_close(w);
  DWORD a = GetFileAttributesA((d.path + "\\one\\mixed.txt").c_str());
  EXPECT_NE(a, INVALID_FILE_ATTRIBUTES);
}

TEST(WinFiles, ChangingDirectoryAndDrive) {
  ScratchDir d;
  KeepCwd keep;
  ASSERT_EQ(dir_change(d.path.c_str()), 0);
  EXPECT_EQ(cwd(), d.path);
  // A failed change leaves everything as it was.
  EXPECT_EQ(dir_change((d.path + "\\nowhere").c_str()), -1);
  EXPECT_EQ(dir_change(""), -1);
  EXPECT_EQ(cwd(), d.path);
  // Relative names are taken from the current directory.
  ASSERT_EQ(dir_make("rel"), 0);
  ASSERT_EQ(dir_change("rel"), 0);
  EXPECT_EQ(cwd(), d.path + "\\rel");
  // A drive letter selects that drive: the system drive's root by its letter, with '/'.
  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 2u);
  std::string root = std::string(1, windows[0]) + ":/";
  ASSERT_EQ(dir_change(root.c_str()), 0);
  EXPECT_EQ(cwd(), std::string(1, windows[0]) + ":\\");
}

// The Start-menu folder's way in: a plain directory is entered by any spelling of its name
// (relative, absolute, either separator, any case); what is not a directory of its own at that
// name is refused and the current directory stays. Links to directories are made on the host
// (the end-to-end tests): Wine makes none.
TEST(WinFiles, ChangingIntoADirectoryOfItsOwnOnly) {
  ScratchDir d;
  KeepCwd keep;
  ASSERT_EQ(dir_change(d.path.c_str()), 0);
  ASSERT_EQ(dir_make("Orvane"), 0);
  PlatFile* f = file_open("afile", "wb");
  ASSERT_NE(f, nullptr);
  file_close(f);
  std::string forward = d.path;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  struct Case {
    std::string path;
    int result;
  };
  const std::vector<Case> cases = {
      {"Orvane", 0},
      {"ORVANE", 0},
      {d.path + "\\Orvane", 0},
      {forward + "/orvane", 0},
      {".\\Orvane\\..\\Orvane", 0},
      {"nowhere", -1},
      {"afile", -1},
      {"", -1},
      {"Orvane\\nowhere", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(dir_change(d.path.c_str()), 0);
    EXPECT_EQ(dir_change_no_link(c.path.c_str()), c.result);
    // The current directory keeps the case as typed.
    auto lower = [](std::string t) {
      CharLowerA(t.data());
      return t;
    };
    EXPECT_EQ(lower(cwd()), lower(c.result == 0 ? d.path + "\\Orvane" : d.path));
  }
}

TEST(WinConsoleStreams, LinesEndInCrLfAndGoOutAtEachLineEnd) {
  ScratchDir d;
  const std::string name = d.path + "\\out.txt";
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, h);
  auto size = [&] {
    WIN32_FILE_ATTRIBUTE_DATA a;
    return GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &a) ? a.nFileSizeLow : 0xFFFFFFFFu;
  };
  con_printf(CON_ERR, "Error: Could not open installation archive file '%s'\n", "x.exe");
  DWORD after_line = size();
  con_puts(CON_ERR, "Loading [..\r..");
  DWORD before_flush = size();
  con_flush(CON_ERR);
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(h);

  PlatFile* r = file_open(name.c_str(), "rb");
  ASSERT_NE(r, nullptr);
  char buf[256] = {};
  size_t n = 0;
  while (file_read(buf + n, 1, 1, r) == 1 && n + 1 < sizeof buf) ++n;
  file_close(r);
  EXPECT_EQ(std::string(buf, n), "Error: Could not open installation archive file 'x.exe'\r\nLoading [..\r..");
  EXPECT_EQ(after_line, 57u);
  EXPECT_EQ(before_flush, 57u);  // without a line end, output waits for the flush
}

TEST(WinMemory, BlocksAreZeroedSmallAndLarge) {
  for (size_t size : {size_t{1}, size_t{4096}, size_t{8} << 20}) {
    auto* p = static_cast<uint8_t*>(memory_alloc_zeroed(size));
    ASSERT_NE(p, nullptr);
    size_t nonzero = 0;
    for (size_t i = 0; i < size; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u) << size;
    p[0] = p[size - 1] = 0xFF;
    memory_free(p);
  }
  EXPECT_EQ(memory_alloc_zeroed(SIZE_MAX - 8), nullptr);
}

}  // namespace
