// REPLACEFILE on the real binary: the old file gives way only when the new one is in. A failed
// addition leaves the image file byte-identical, the old file included.
#include <gtest/gtest.h>

#include "e2e/change_support.h"

namespace prodisk::test {
namespace {

// With `odd_name`, a file whose name ProDOS does not allow (other software wrote it), which a
// host file of that name would replace.
VolumeSpec sample(bool odd_name = false) {
  VolumeSpec spec;
  std::vector<Item> files = {file("THING", pattern_bytes(3000, 9)),
                             file("OTHER", text_bytes("other"))};
  if (odd_name) files.insert(files.begin() + 1, file("1BAD", text_bytes("odd")));
  spec.add(file("KEEP", text_bytes("keep"))).add(folder("D", files));
  return spec;
}

TEST(ReplaceFile, NewContentsTakeThePlaceOfTheOld) {
  BuiltVolume built = build_volume(sample());
  const Placed& old = built.at("/TEST/D/THING");
  Disk disk(built);
  write_file(disk.dir() / "THING", pattern_bytes(700, 42));
  for (std::string folder_path : {"/TEST/D", "/TEST/D/"}) {
    RunResult r = disk.run("REPLACEFILE", {folder_path, (disk.dir() / "THING").string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(without_banner(r.out), "  - Replacing file '/TEST/D/THING' :\n");
    raw::Volume volume = disk.volume();
    std::optional<raw::Entry> entry = volume.find("/TEST/D/THING");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(volume.data_fork(*entry).bytes, pattern_bytes(700, 42));
    EXPECT_EQ(volume.file_count(built.at("/TEST/D").key_block), 2);
    // The old file's seven blocks are free again, less the three the new one takes.
    EXPECT_EQ(volume.free_count(),
              built.free_blocks + static_cast<int>(old.used_blocks().size()) - 3);
    expect_sound(disk);
  }
}

TEST(ReplaceFile, TypeSuffixNamesTheFileWithoutIt) {
  Disk disk(build_volume(sample()));
  std::filesystem::path host = disk.dir() / "THING#040000";
  write_text(host, "plain text\n");
  RunResult r = disk.run("REPLACEFILE", {"/TEST/D", host.string()});
  // The progress line shows the host name with its suffix, while the entry is looked up without it
  // and takes type 04 from it.
  EXPECT_EQ(without_banner(r.out), "  - Replacing file '/TEST/D/THING#040000' :\n");
  raw::Volume volume = disk.volume();
  std::optional<raw::Entry> entry = volume.find("/TEST/D/THING");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->file_type, 0x04);
  EXPECT_EQ(volume.data_fork(*entry).bytes, text_bytes("plain text\n"));
  expect_sound(disk);
}

// A Makefile puts a file with REPLACEFILE, the first build too: no error line, --strict is
// content.
TEST(ReplaceFile, AbsentFileIsAddedWithoutAnError) {
  Disk disk(build_volume(sample()));
  std::filesystem::path host = disk.dir() / "NEW";
  write_text(host, "new");
  RunResult r = disk.run("REPLACEFILE", {"/TEST/D/SUB", host.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_banner(r.out),
            "  - Replacing file '/TEST/D/SUB/NEW' :\n"
            "      + Add Folder : /TEST/D/SUB\n");
  EXPECT_TRUE(disk.volume().find("/TEST/D/SUB/NEW").has_value());
  expect_sound(disk);
  write_text(disk.dir() / "NEXT", "next");
  RunResult strict = run_prodisk(
      {"--strict", "-q", "REPLACEFILE", disk.image(), "/TEST/D", (disk.dir() / "NEXT").string()});
  EXPECT_EQ(strict.exit_code, 0);
  EXPECT_EQ(strict.out + strict.err, "");
  EXPECT_EQ(disk.volume().data_fork(*disk.volume().find("/TEST/D/NEXT")).bytes, text_bytes("next"));
}

TEST(ReplaceFile, FailedAdditionKeepsTheOldFile) {
  BuiltVolume built = build_volume(sample(true));
  const Placed& old = built.at("/TEST/D/THING");
  // Free blocks once the old file is gone, in bytes, as the space message shows them.
  const int available = (built.free_blocks + static_cast<int>(old.used_blocks().size())) * 512;
  struct Case {
    std::string what;
    std::string host_name;
    size_t size;  // bytes written to the host file; SIZE_MAX: no host file at all
    std::string messages;
  };
  const Case cases[] = {
      {"unreadable", "THING", SIZE_MAX,
       "  Error : Cannot load file {host} (No such file or directory)\n"},
      {"over 16 MB", "THING", 16777216,
       "  Error : Invalid Prodos File size '16777216' bytes (limit is 16 MB).\n"},
      {"does not fit", "THING", 200000,
       "  Error : No enough space in the image : '201728' bytes required ('" +
           std::to_string(available) + "' bytes available).\n"},
      {"invalid name", "1BAD", 10, "  Error : Invalid Prodos File name '1BAD'.\n"},
  };
  for (const Case& c : cases) {
    Disk disk(built);
    std::filesystem::path host = disk.dir() / c.host_name;
    if (c.size != SIZE_MAX) write_file(host, pattern_bytes(c.size, 5));
    RunResult r = disk.run("REPLACEFILE", {"/TEST/D", host.string()});
    EXPECT_EQ(r.exit_code, 0) << c.what;
    std::string messages = c.messages;
    if (size_t at = messages.find("{host}"); at != std::string::npos) {
      messages.replace(at, 6, host.string());
    }
    EXPECT_EQ(without_banner(r.out),
              "  - Replacing file '/TEST/D/" + c.host_name + "' :\n" + messages)
        << c.what;
    expect_untouched(disk);
  }
}

}  // namespace
}  // namespace prodisk::test
