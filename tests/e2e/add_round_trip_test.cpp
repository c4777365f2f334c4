// What goes in comes back out: ADDFILE and ADDFOLDER followed by extraction give the same bytes,
// names, type, auxiliary type, access, finder info, modification time and resource fork.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/add_support.h"
#include "support/applesingle_entries.h"
#include "support/image_builder.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

// Runs the program on host files with known bytes, attributes and times, adds them to a volume,
// extracts them again and compares the two sides. One helper writes a host folder together with
// its sidecar; others compare file names, bytes and times, and then the sidecar fields that can
// survive. The AppleSingle tests need no sidecar, since the container carries the attributes
// itself. The steps of a test depend on their order, because each reads what the one before left
// on disk.
const std::string kInfo1 = "0102030405060708090A0B0C0D0E0F101112";
// Both values are 18 bytes in hex and share no byte, so swapped or mixed-up blocks show in a
// comparison.
const std::string kInfo2 = "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2";

// Clears whole 512-byte pieces, the size of a ProDOS block, so that a fork has blocks a sparse
// file can leave out. With size 4000 and pieces 0 and 3, bytes 0 to 511 and 1536 to 2047 become
// zero.
Bytes with_zero_pieces(size_t size, const std::set<int>& zero_pieces, uint8_t seed = 1) {
  Bytes bytes = pattern_bytes(size, seed);
  for (int p : zero_pieces) {
    // The end of the data cuts the last piece short: piece 585 of 300000 bytes starts at 299520
    // and has only 480 bytes to clear. A piece past the end changes nothing.
    for (size_t i = static_cast<size_t>(p) * 512; i < size && i < static_cast<size_t>(p + 1) * 512;
         ++i) {
      bytes[i] = 0;
    }
  }
  return bytes;
}

// The sidecar attributes that survive the trip, per name (lower case).
std::map<std::string, std::string> kept_attributes(const fs::path& sidecar) {
  std::map<std::string, std::string> result;
  std::string text = read_text(sidecar);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; `start` then lands past the size
    // and ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t eq = line.find('=');
    // A line without '=' names no file and is passed over. If a name occurs twice, the later line
    // replaces the earlier one.
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string kept;
    // The fields are gathered in this fixed order, whatever their order in the line. VersionCreate
    // and MinVersion are not compared.
    for (const char* field : {"Type", "AuxType", "Access", "FolderInfo1", "FolderInfo2"}) {
      size_t at = std::string::npos;
      // The character before the field name has to match as well, or a search for Type( could stop
      // inside AuxType(. npos is the largest size_t, so min prefers a hit to a miss.
      for (const char* before : {"=", ","}) {
        at = std::min(at, line.find(before + std::string(field) + "("));
      }
      if (at == std::string::npos) continue;
      size_t open = line.find('(', at);
      kept +=
          std::string(field) + "=" + line.substr(open + 1, line.find(')', open) - open - 1) + ";";
    }
    result[key] = kept;
  }
  return result;
}

// The time expected after the trip: set_known_time stamps host files with 14:05:59, but a ProDOS
// time has no seconds, so 14:05:00 comes back. The two functions must name the same minute.
time_t known_time_to_the_minute() {
  std::tm local{};
  local.tm_year = 2013 - 1900;
  local.tm_mon = 6;
  local.tm_mday = 4;
  local.tm_hour = 14;
  local.tm_min = 5;
  // A negative value lets mktime work out whether daylight saving time applies on that day; a
  // fixed 0 or 1 could shift the result by an hour.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

time_t modification_time(const fs::path& path) {
  struct stat info {};
  // A failed stat is recorded but does not stop the test; the zeroed struct then gives time 0,
  // which matches no expected time.
  EXPECT_EQ(::stat(path.string().c_str(), &info), 0) << path;
  return info.st_mtime;
}

// Every file below `from` (sidecars aside) is found below `to` with the same bytes and, to the
// minute, the same modification time; both trees hold the same files.
void expect_same_files(const fs::path& from, const fs::path& to) {
  std::set<std::string> original;
  std::set<std::string> extracted;
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    if (e.is_regular_file()) original.insert(fs::relative(e.path(), from).string());
  }
  for (const auto& e : fs::recursive_directory_iterator(to)) {
    if (e.is_regular_file()) extracted.insert(fs::relative(e.path(), to).string());
  }
  // Paths are relative to each root, so the two sets can be equal. Sidecars are part of them: a
  // missing or additional one fails here.
  EXPECT_EQ(extracted, original);
  for (const std::string& name : original) {
    // Sidecar text is not compared byte for byte, since only some of its fields survive;
    // kept_attributes does that part. A file that was not extracted has already failed above and
    // cannot be read.
    if (fs::path(name).filename() == "_FileInformation.txt" || !extracted.count(name)) continue;
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_file(from / name) == read_file(to / name));
    // Compared with the fixed time and not with the source file, whose 59 seconds are lost on the
    // way.
    EXPECT_EQ(modification_time(to / name), known_time_to_the_minute());
  }
}

// Host files laid out as extraction names them, with their sidecar and times.
struct HostFile {
  std::string name;  // with its "#TTAAAA" suffix
  Bytes data;
  // Without a value there is no companion file; an empty value still writes a companion of zero
  // bytes, and the two cases lead to different kinds of ProDOS file.
  std::optional<Bytes> resource;
  std::string access;
};

// Writes the files and one sidecar for the whole folder. It needs a '#' with six hex digits in
// each name, because the sidecar's name, type and auxiliary type are cut out of it.
void lay_out(const fs::path& folder, const std::vector<HostFile>& files) {
  fs::create_directories(folder);
  std::string sidecar;
  for (const HostFile& f : files) {
    write_file(folder / f.name, f.data);
    // The time has to be set after the write, which would otherwise replace it with the current
    // time.
    set_known_time(folder / f.name);
    if (f.resource) {
      write_file(folder / (f.name + "_ResourceFork.bin"), *f.resource);
      set_known_time(folder / (f.name + "_ResourceFork.bin"));
    }
    std::string name = f.name.substr(0, f.name.find('#'));
    // For "Hello.txt#040000" the name is "Hello.txt", the type "04" and the auxiliary type "0000".
    std::string type = f.name.substr(f.name.find('#') + 1, 2);
    std::string aux = f.name.substr(f.name.find('#') + 3, 4);
    // The finder info blocks are non-zero only for files with a resource fork, as they are kept in
    // the key block of an extended file. For the others, zeros are what extraction must give back.
    sidecar += sidecar_line(name, type, aux, f.access, f.resource ? kInfo1 : std::string(36, '0'),
                            f.resource ? kInfo2 : std::string(36, '0')) +
               "\n";
  }
  write_text(folder / "_FileInformation.txt", sidecar);
}

TEST(AddRoundTrip, AddFileThenExtractFileGivesTheHostFileBack) {
  // The sizes reach the different storage kinds: no data, one block, a sapling of 8 pieces, and
  // trees above 131072 bytes in both forks of Tree.S16. Zeros has 1048576 bytes, more than the
  // whole 800 KB volume, so it fits only if its zero blocks are left out.
  const std::vector<HostFile> files = {
      {"Hello.txt#040000", {'H', 'i'}, Bytes{9, 8, 7}, "C3"},
      {"Empty#000000", {}, std::nullopt, "E3"},
      {"Zeros#060000", Bytes(1048576, 0), std::nullopt, "21"},
      {"Sap#062000", with_zero_pieces(4000, {0, 3}), std::nullopt, "E3"},
      {"Tree.S16#B3DB07", with_zero_pieces(300000, {0, 5, 300, 301, 585}),
       with_zero_pieces(140000, {0, 10}, 5), "E3"},
  };
  TempDir dir;
  fs::path in = dir / "in";
  lay_out(in, files);
  fs::path image = fresh_volume(dir);
  for (const HostFile& f : files) {
    // The fresh volume has no folder Dir, so the first call also has to create it; the later ones
    // find it there.
    RunResult r = run_prodisk({"ADDFILE", image.string(), "/VOL/Dir", (in / f.name).string()});
    ASSERT_EQ(r.exit_code, 0);
  }
  expect_sound(image);
  fs::path out = dir / "out";
  for (const HostFile& f : files) {
    std::string name = f.name.substr(0, f.name.find('#'));
    RunResult r = run_prodisk({"EXTRACTFILE", image.string(), "/VOL/Dir/" + name, out.string()});
    // The whole output is compared, so an additional warning or error line fails the test too.
    ASSERT_EQ(without_banner(r.out), "  - Extract file '/VOL/Dir/" + name + "'\n");
  }
  expect_same_files(in, out);
  std::map<std::string, std::string> back = kept_attributes(out / "_FileInformation.txt");
  EXPECT_EQ(back, kept_attributes(in / "_FileInformation.txt"));
  // The literal guards against two maps that agree only because both are empty or wrong. The key
  // is in lower case because kept_attributes folds names.
  EXPECT_EQ(back["hello.txt"], "Type=04;AuxType=0000;Access=C3;FolderInfo1=" + kInfo1 +
                                   ";FolderInfo2=" + kInfo2 + ";");
}

// An AppleSingle file laid out as extraction writes one: the header, the descriptors in the
// order given, their data in the same order.
Bytes applesingle(const std::vector<std::pair<uint32_t, Bytes>>& entries) {
  // Appends the four bytes with the highest first, the byte order of AppleSingle.
  auto be32 = [](Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<uint8_t>(value >> shift));
  };
  Bytes file(26, 0);
  file[1] = 0x05;  // magic number 00 05 16 00, version 00 02 00 00, 16 bytes of filler
  file[2] = 0x16;
  file[5] = 0x02;
  // Only the low byte of the 16-bit entry count is written, so the list must stay below 256
  // entries.
  file[25] = static_cast<uint8_t>(entries.size());
  // Data starts after the 26-byte header and one 12-byte descriptor (id, offset, length) per
  // entry. Five entries put the first data at 26 + 60 = 86; if that one has 1234 bytes, the next
  // starts at 1320.
  uint32_t at = 26 + 12 * static_cast<uint32_t>(entries.size());
  for (const auto& [id, bytes] : entries) {
    be32(file, id);
    be32(file, at);
    be32(file, static_cast<uint32_t>(bytes.size()));
    at += static_cast<uint32_t>(bytes.size());
  }
  for (const auto& entry : entries)
    file.insert(file.end(), entry.second.begin(), entry.second.end());
  return file;
}

// An AppleSingle date of a local date and time, big-endian.
Bytes applesingle_date(int year, int month, int day, int hour, int minute) {
  const uint32_t seconds = applesingle_seconds(year, month, day, hour, minute);
  return {static_cast<uint8_t>(seconds >> 24), static_cast<uint8_t>(seconds >> 16),
          static_cast<uint8_t>(seconds >> 8), static_cast<uint8_t>(seconds)};
}

TEST(AddRoundTrip, AppleSingleComesBackByteForByte) {
  // Both forks, the name with its letter case, both dates and the ProDOS file info, in one file
  // whose host name is another.
  Bytes dates;
  // The order is fixed by the format: creation, modification, backup, access. 0x80000000 is its
  // value for an unknown date.
  for (const Bytes& date :
       {applesingle_date(2013, 7, 4, 14, 5), applesingle_date(2020, 2, 29, 9, 30),
        Bytes{0x80, 0, 0, 0}, Bytes{0x80, 0, 0, 0}}) {  // backup, access unknown
    for (uint8_t byte : date) dates.push_back(byte);
  }
  // The ids stand for data fork, resource fork, real name, dates and ProDOS file info; the last
  // holds access C3, type 06 and auxiliary type 2000. Their order must be the one extraction
  // writes, or the byte comparison below fails although the contents agree.
  const Bytes as = applesingle({{1, pattern_bytes(1234)},
                                {2, pattern_bytes(700, 9)},
                                {3, text_bytes("SingleFile")},
                                {8, dates},
                                {11, {0, 0xC3, 0, 0x06, 0, 0, 0x20, 0}}});
  TempDir dir;
  write_file(dir / "x.as", as);
  fs::path image = fresh_volume(dir);
  RunResult r = run_prodisk({"ADDFILE", image.string(), "/VOL", (dir / "x.as").string()});
  ASSERT_EQ(without_banner(r.out), "  - Add file '" + (dir / "x.as").string() +
                                       "' :\n      AppleSingle format detected!\n");
  // The listing shows that the container was taken apart and not stored as it is: 1934 bytes are
  // 1234 + 700, in 3 data and 2 resource blocks, with one index block for each fork.
  RunResult listing = run_prodisk({"CATALOG", image.string()});
  EXPECT_NE(listing.out.find("  SingleFile          BIN+  $2000     1934     1234     700     3"
                             "    2      0     2     Fork   RW ND    04-Jul-2013 14:05   "
                             "29-Feb-2020 09:30  \n"),
            std::string::npos)
      << listing.out;
  fs::path out = dir / "out";
  r = run_prodisk({"EXTRACTFILE", image.string(), "/VOL/SingleFile", out.string(), "-A"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(read_file(out / "SingleFile") == as);
  // With -A, neither a sidecar nor a resource fork companion is written beside the file.
  EXPECT_EQ(files_below(out).size(), 1u);
}

TEST(AddRoundTrip, AddFolderThenExtractVolumeGivesTheTreeBack) {
  TempDir dir;
  fs::path vol = dir / "in" / "Vol";
  lay_out(vol, {{"ReadMe#040000", pattern_bytes(700), std::nullopt, "E3"},
                {"Icon#CA0001", pattern_bytes(90), pattern_bytes(3000, 4), "C3"}});
  lay_out(vol / "Src", {{"Main.S#B00003", with_zero_pieces(10000, {0, 2}), std::nullopt, "E3"},
                        {"big.bin#060000", pattern_bytes(200000), std::nullopt, "E3"}});
  // This also creates Deep, which holds no file of its own. It accounts for the third folder in
  // the count below, next to Src and Er.
  lay_out(vol / "Src" / "Deep" / "Er",
          {{"z#000000", Bytes(5000, 0), Bytes{}, "01"}, {"e#000000", {}, std::nullopt, "E3"}});
  fs::path image = fresh_volume(dir, "disk.po", "Vol", "800KB");
  RunResult r = run_prodisk({"ADDFOLDER", image.string(), "/VOL", vol.string()});
  ASSERT_NE(r.out.find("    => File(s) : 6,  Folder(s) : 3,  Error(s) : 0\n"), std::string::npos)
      << r.out;
  expect_sound(image);

  fs::path out = dir / "out";
  r = run_prodisk({"EXTRACTVOLUME", image.string(), out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // An empty companion makes an extended file, which extraction writes back with its companion.
  expect_same_files(vol, out / "Vol");
  // Deep is not listed because lay_out gave it no sidecar; expect_same_files would already have
  // failed if extraction had written one there.
  for (const fs::path& folder : {vol, vol / "Src", vol / "Src" / "Deep" / "Er"}) {
    fs::path back = out / "Vol" / fs::relative(folder, vol);
    EXPECT_EQ(kept_attributes(back / "_FileInformation.txt"),
              kept_attributes(folder / "_FileInformation.txt"))
        << folder;
  }
}

// EXTRACTVOLUME -A then ADDFOLDER is the lossless round trip: every file comes back with both
// forks, its type, aux type, access, letter case and both dates, from the AppleSingle files
// alone.
TEST(AddRoundTrip, AppleSingleVolumeComesBackWithEverything) {
  VolumeSpec spec;
  spec.name = "Vol";
  spec.total_blocks = 1600;
  spec.add(file("ReadMe", text_bytes("read me\r"))
               .type(0x04)
               .access(0xC3)
               .created(prodos_date(1999, 12, 31), prodos_time(23, 59))
               .modified(prodos_date(2024, 3, 15), prodos_time(10, 7)));
  Item icon = extended_file("Icon", fork(pattern_bytes(90)), fork(pattern_bytes(3000, 4)))
                  .type(0xCA, 0x0001)
                  .created(prodos_date(2001, 1, 1), prodos_time(0, 0));
  // The resource fork exists but has no bytes; it must come back as an empty fork and not turn the
  // file into a plain one.
  Item empty = extended_file("Empty.Res", fork(pattern_bytes(600, 2)), fork({})).type(0xB3, 0xDB07);
  Item tree = file("big.Tree", with_zero_pieces(200000, {0, 7, 300})).type(0x06, 0x2000);
  tree.data_fork.sparse = true;
  spec.add(folder("Src", {file("Main.S", with_zero_pieces(3000, {2})).type(0xB0, 0x0003), icon,
                          empty, folder("Deep", {tree})}));
  TempDir dir;
  fs::path original = dir / "original.po";
  build_volume(spec).save_po(original);

  fs::path single = dir / "single";
  RunResult r = run_prodisk({"EXTRACTVOLUME", original.string(), single.string(), "-A"});
  ASSERT_NE(r.out.find("    => File(s) : 5,  Folder(s) : 2,  Error(s) : 0\n"), std::string::npos)
      << r.out;
  const std::map<std::string, Bytes> host = files_below(single);
  std::set<std::string> names;
  for (const auto& [name, bytes] : host) names.insert(name);
  // The exact set shows that there are no "#TTAAAA" suffixes, companions or sidecars, so what the
  // copy gets can come only from the AppleSingle files.
  EXPECT_EQ(names, (std::set<std::string>{"Vol/ReadMe", "Vol/Src/Main.S", "Vol/Src/Icon",
                                          "Vol/Src/Empty.Res", "Vol/Src/Deep/big.Tree"}));

  // Name and size equal those of the original, since the listing paths compared below start with
  // the volume name.
  VolumeSpec blank;
  blank.name = "Vol";
  blank.total_blocks = 1600;
  fs::path copy = dir / "copy.po";
  build_volume(blank).save_po(copy);
  r = run_prodisk({"ADDFOLDER", copy.string(), "/VOL", (single / "Vol").string()});
  ASSERT_NE(r.out.find("    => File(s) : 5,  Folder(s) : 2,  Error(s) : 0\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("unsupported"), std::string::npos) << r.out;
  expect_sound(copy);

  // Maps the path of each file to its attributes, joined as JSON text; dump keeps the quotes, so a
  // string and a number never look alike. Folders are skipped, as no AppleSingle file stands for
  // them. The document is const, so each key read here has to exist.
  auto files_of = [](const fs::path& image) {
    RunResult listing = run_prodisk({"--json", "CATALOG", image.string()});
    std::map<std::string, std::string> files;
    const nlohmann::json doc = nlohmann::json::parse(listing.out);
    for (const nlohmann::json& e : doc["entries"]) {
      if (e["kind"] != "file") continue;
      files[e["path"].get<std::string>()] =
          e["name"].dump() + e["storage_short"].dump() + e["file_type"].dump() +
          e["aux_type"].dump() + e["access"].dump() + e["created"].dump() + e["modified"].dump() +
          e["data_size"].dump() + e["resource_size"].dump();
    }
    return files;
  };
  EXPECT_EQ(files_of(copy), files_of(original));
  // Guards against two empty maps comparing equal.
  EXPECT_EQ(files_of(copy).size(), 5u);

  // And the forks, byte for byte, as plain host files.
  fs::path before = dir / "before";
  fs::path after = dir / "after";
  run_prodisk({"EXTRACTVOLUME", original.string(), before.string()});
  run_prodisk({"EXTRACTVOLUME", copy.string(), after.string()});
  std::map<std::string, Bytes> was = files_below(before);
  std::map<std::string, Bytes> now = files_below(after);
  // Sidecars are dropped because the attributes were compared through the catalog already; what
  // stays are the forks.
  std::erase_if(was, [](const auto& f) { return f.first.ends_with("_FileInformation.txt"); });
  std::erase_if(now, [](const auto& f) { return f.first.ends_with("_FileInformation.txt"); });
  // The count includes the empty resource fork of Empty.Res, which is written as a companion of
  // zero bytes.
  EXPECT_EQ(was.size(), 7u);  // five data forks, two resource forks
  EXPECT_TRUE(now == was);
}

}  // namespace
}  // namespace prodisk::test
