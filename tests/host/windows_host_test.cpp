// The Windows side of the host services: backslash paths, the hidden attribute, CR LF text
// files, creation and last-write times, and the folder walk through FindFirstFile.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/entry_times.h"
#include "host/host.h"
#include "host/wildcard.h"
#include "prodos/file_data.h"
#include "prodos/records.h"
#include "support/run.h"

namespace prodisk {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::entry_with;
using test::get_host_file_times;
using test::read_file;
using test::set_host_file_times;
using test::TempDir;
using test::write_file;
using Bytes = std::vector<uint8_t>;

DWORD attributes_of(const std::string& path) {
  return GetFileAttributesA(path.c_str());
}

// Names from a hostile image that Windows would take for a device, a stream of another file or
// a shorter name get a name of their own; ordinary names stay as they are.
TEST(WindowsHost, GuardedNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"README", "README"},
      {"A.B.C", "A.B.C"},
      {"CON", "_CON"},
      {"con.txt#040000", "_con.txt#040000"},
      {"Aux", "_Aux"},
      {"LPT1.DOC", "_LPT1.DOC"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"FILE:STREAM", "FILE_STREAM"},
      {"A<B>C|D?E*F\"G", "A_B_C_D_E_F_G"},
      {"TRAIL.", "TRAIL._"},
      {"BLANK ", "BLANK _"},
  };
  for (const auto& [name, guarded] : cases) EXPECT_EQ(host_guard_name(name), guarded) << name;
}

// An image whose file is named CON extracts to a file of the folder, not to the console.
TEST(WindowsHost, DeviceNameExtractsIntoTheFolder) {
  TempDir dir;
  std::string out = (dir / "out").string();
  ASSERT_EQ(create_host_folder(out), 0);
  std::string path = out + "\\" + host_guard_name("CON") + "#040000";
  ASSERT_EQ(write_host_file(path, reinterpret_cast<const uint8_t*>("x"), 1), 0);
  EXPECT_EQ(read_file(path), bytes_of("x"));
}

TEST(WindowsHost, HiddenFileIsReplacedByAVisibleOne) {
  TempDir dir;
  std::string path = (dir / "hidden.bin").string();
  write_file(path, bytes_of("old contents"));
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  Bytes data = bytes_of("new");
  EXPECT_EQ(write_host_file(path, data.data(), data.size()), 0);
  EXPECT_EQ(read_file(path), data);
  EXPECT_EQ(attributes_of(path) & FILE_ATTRIBUTE_HIDDEN, 0u);

  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  delete_host_file(path);
  EXPECT_FALSE(fs::exists(path));
}

TEST(WindowsHost, TextFilesHaveCrLfLineEnds) {
  TempDir dir;
  std::string path = (dir / "text.s").string();
  Bytes text = bytes_of("A\nB");
  EXPECT_EQ(write_host_text_file(path, text.data(), text.size()), 0);
  EXPECT_EQ(read_file(path), bytes_of("A\r\nB"));  // four bytes for three
  EXPECT_EQ(read_host_text_file(path), text);
  EXPECT_EQ(read_host_file(path), bytes_of("A\r\nB"));
}

TEST(WindowsHost, FoldersSplitAtBackslashes) {
  TempDir dir;
  std::string base = dir.path().string();
  EXPECT_EQ(create_host_folder(base + "\\out\\VOL\\GAMES"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "out" / "VOL" / "GAMES"));
  EXPECT_TRUE(host_folder_exists(base + "\\out\\VOL\\GAMES"));
  EXPECT_EQ(create_host_folder(base + "\\\\out\\\\VOL2\\\\\\deep\\"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "out" / "VOL2" / "deep"));
  write_file(dir / "plain", bytes_of("x"));
  EXPECT_EQ(create_host_folder(base + "\\plain\\below"), -1);
}

// Wine keeps file times in the Linux file system, which has no creation time to set.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsHost, CreationAndLastWriteTimesBothTravel) {
  if (under_wine()) GTEST_SKIP() << "wine cannot set creation times on a Linux file system";
  TempDir dir;
  std::string path = (dir / "f").string();
  write_file(path, bytes_of("x"));
  const uint16_t created = encode_date(5, 3, 1991);
  const uint16_t created_at = encode_time(7, 10);
  const uint16_t written = encode_date(4, 7, 2013);
  const uint16_t written_at = encode_time(5, 14);
  set_host_file_times(path, entry_with(created, created_at, written, written_at));
  FileData record;
  get_host_file_times(path, record);
  EXPECT_EQ(record.creation_date, created);
  EXPECT_EQ(record.creation_time, created_at);
  EXPECT_EQ(record.modification_date, 6884);  // 13 * 512 + 7 * 32 + 4
  EXPECT_EQ(record.modification_time, 3589);  // 14 * 256 + 5

  // A zero date sets nothing: both times stay as they were.
  set_host_file_times(path, entry_with(0, 0, 0, 0));
  FileData again;
  get_host_file_times(path, again);
  EXPECT_EQ(again.creation_date, created);
  EXPECT_EQ(again.modification_date, 6884);
}

TEST(WindowsHost, TimesOfAFileOpenElsewhereAreLeftAlone) {
  TempDir dir;
  std::string path = (dir / "f").string();
  write_file(path, bytes_of("x"));
  // Open without sharing: the time services cannot open it and change nothing.
  HANDLE busy = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  FileData untouched;
  untouched.creation_date = 1;
  untouched.modification_date = 2;
  get_host_file_times(path, untouched);
  set_host_file_times(path, entry_with(encode_date(1, 1, 2001), 0, encode_date(1, 1, 2001), 0));
  CloseHandle(busy);
  EXPECT_EQ(untouched.creation_date, 1);
  EXPECT_EQ(untouched.modification_date, 2);
  FileData now;
  get_host_file_times(path, now);
  EXPECT_NE(now.modification_date, encode_date(1, 1, 2001));
}

TEST(WindowsHost, FolderWalkJoinsWithBackslashesAndSeesHiddenFiles) {
  TempDir dir;
  fs::create_directories(dir / "lib" / "deep");
  for (const char* name : {"a.s", "B.S", "c.txt", "lib\\b.s", "lib\\deep\\d.s", "lib\\e.zz"}) {
    write_file(dir / name, bytes_of("x"));
  }
  write_file(dir / "h.s", bytes_of("x"));
  ASSERT_TRUE(SetFileAttributesA((dir / "h.s").string().c_str(), FILE_ATTRIBUTE_HIDDEN));
  std::string base = dir.path().string() + "\\";
  auto list = [&](const std::string& pattern) {
    std::vector<std::string> names;
    auto paths = get_host_file_list(base + pattern);
    EXPECT_TRUE(paths.has_value());
    for (const std::string& path : paths.value_or(std::vector<std::string>{})) {
      EXPECT_EQ(path.rfind(base, 0), 0u) << path;
      names.push_back(path.substr(base.size()));
    }
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(list("*.S"), (Names{"a.s", "B.S", "h.s", "lib\\b.s", "lib\\deep\\d.s"}));
  EXPECT_EQ(list("lib\\*"), (Names{"lib\\b.s", "lib\\deep\\d.s", "lib\\e.zz"}));
  EXPECT_EQ(list("l*\\d*"), (Names{"lib\\deep\\d.s"}));
  EXPECT_EQ(list("missing\\*"), Names{});
  // A "/" may end the folder part too; the walk then adds backslashes below it.
  auto slash = get_host_file_list(dir.path().string() + "/lib/*.zz");
  ASSERT_TRUE(slash.has_value());
  EXPECT_EQ(*slash, (Names{dir.path().string() + "/lib/e.zz"}));
}

}  // namespace
}  // namespace prodisk

#endif
