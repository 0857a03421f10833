// Making a directory together with its missing parents.
#include <gtest/gtest.h>

#include "support/install_harness.h"
#include "platform/files.h"
#include "support/faults.h"

namespace {

using namespace harness;

bool is_dir(const std::string& p) { return std::filesystem::is_directory(p); }

TEST(MakeDirectoryPath, CreatesMissingParents) {
  struct Case {
    const char* what;
    std::string path;                 // below the temporary root, "\" or "/" as given
    std::vector<std::string> before;  // directories made first
    int result;
    std::vector<std::string> exist;   // afterwards
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {.what = "one level", .path = "\\one", .before = {}, .result = 0, .exist = {"one"},
       .absent = {}},
      {.what = "three levels, mixed separators", .path = "\\a/b\\c", .before = {}, .result = 0,
       .exist = {"a", "a/b", "a/b/c"}, .absent = {}},
      {.what = "the parent exists", .path = "/p/q", .before = {"p"}, .result = 0, .exist = {"p/q"},
       .absent = {}},
      {.what = "an existing directory walks back and fails", .path = "/e/f", .before = {"e/f"},
       .result = -1, .exist = {"e/f"}, .absent = {}},
      {.what = "a trailing separator names no further directory", .path = "\\t\\u\\", .before = {},
       .result = 0, .exist = {"t", "t/u"}, .absent = {}},
      {.what = "a doubled separator likewise", .path = "\\v\\\\w", .before = {}, .result = 0,
       .exist = {"v", "v/w"}, .absent = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    for (const std::string& b : c.before) std::filesystem::create_directories(root / b);
    std::string path = root.path + c.path;
    EXPECT_EQ(make_directory_path(path.c_str()), c.result);
    for (const std::string& e : c.exist) EXPECT_TRUE(is_dir(root / e)) << e;
    for (const std::string& a : c.absent) EXPECT_FALSE(file_exists(root / a)) << a;
  }
}

TEST(MakeDirectoryPath, Failures) {
  TempDir root;
  EXPECT_EQ(make_directory_path(""), -1);
  EXPECT_EQ(make_directory_path(nullptr), -1);
  EXPECT_EQ(make_directory_path("D:\\Games\\Orvane"), -1);  // no such drive
  // A file in the way: nothing below it can be made, and the walk back stops at the root.
  write_file_bytes(root / "file", bytes_of("x"));
  EXPECT_EQ(make_directory_path((root.path + "/file/sub").c_str()), -1);
  // A failure in the middle of the walk forward leaves the directories made so far.
  // Calls: m/n/o fails, m/n fails, m succeeds, then m/n is the fourth call.
  fault_inject(FAULT_MKDIR, 4);
  EXPECT_EQ(make_directory_path((root.path + "/m/n/o").c_str()), -1);
  fault_inject(FAULT_MKDIR, 0);
  EXPECT_TRUE(is_dir(root / "m"));
  EXPECT_FALSE(file_exists(root / "m/n"));
  // Without the fault the rest is made on the next try.
  EXPECT_EQ(make_directory_path((root.path + "/m/n/o").c_str()), 0);
  EXPECT_TRUE(is_dir(root / "m/n/o"));
}

TEST(MakeDirectoryPath, PathsLongerThan255CharactersAreRefused) {
  // Up to 255 characters the path is made; one more and nothing of it is made, as no
  // directory of that name could be entered afterwards.
  struct Case {
    size_t length;
    int result;
  };
  for (const Case& c : {Case{255, 0}, Case{256, -1}, Case{312, -1}}) {
    SCOPED_TRACE(c.length);
    TempDir root;
    std::string first = root.path + "/abcdefghi";
    std::string path = first;
    while (path.size() < c.length) path += "/abcdefghi";
    path.resize(c.length);
    if (path.back() == '/') path.back() = 'z';
    EXPECT_EQ(make_directory_path(path.c_str()), c.result);
    EXPECT_EQ(is_dir(path), c.result == 0);
    // A refused path leaves not even its first component behind.
    EXPECT_EQ(file_exists(first), c.result == 0);
  }
}

TEST(MakeDirectoryPath, DriveAndRelativePaths) {
  // C: stands for HOME; a path without a drive is taken from the current directory.
  TempDir root;
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "cwd");
  ChildResult r = run_in_child([&] {
    setenv("HOME", (root / "home").c_str(), 1);
    if (chdir((root / "cwd").c_str()) != 0) _exit(3);
    if (make_directory_path("C:\\Games\\Orvane") != 0) _exit(4);
    if (make_directory_path("C:Other") != 0) _exit(5);
    if (make_directory_path("Orvane\\Sub") != 0) _exit(6);
    if (make_directory_path("C:") != -1) _exit(7);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(is_dir(root / "home/Games/Orvane"));
  EXPECT_TRUE(is_dir(root / "home/Other"));
  EXPECT_TRUE(is_dir(root / "cwd/Orvane/Sub"));
  EXPECT_FALSE(file_exists(root / "home/Orvane"));
}

}  // namespace
