// --json on the real binary: the document parses, and holds what the text listing, the verbose
// dump and the check report hold, field by field; names with any bytes stay valid JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/disk_orders.h"
#include "support/image_builder.h"
#include "support/listing_fixtures.h"
#include "support/run.h"

namespace prodisk::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Fields = std::map<std::string, std::string>;

// The bytes a JSON string stands for: every character one byte of the same number.
std::string json_bytes(const Json& value) {
  // The names were written with each byte as the character of that number, so bytes from $80 up
  // take two bytes of UTF-8 here. C3 81 gives ((C3 & 03) << 6) | (81 & 3F) = C0 | 01 = C1, the one
  // byte of the name.
  std::string bytes;
  const std::string utf8 = value.get<std::string>();
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {
      // Lead byte C2 covers U+0080 to U+00BF and C3 covers U+00C0 to U+00FF; another lead byte
      // would stand for a character that is no single byte. The function returns a value, so it
      // can only use EXPECT, which records the failure and goes on.
      EXPECT_TRUE(c == 0xC2 || c == 0xC3) << "a character above U+00FF in " << value;
      EXPECT_LT(i + 1, utf8.size());
      // The EXPECT above does not stop the loop, so this check keeps the ++i below inside the
      // string.
      if (i + 1 >= utf8.size()) break;
      bytes +=
          static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return bytes;
}

// What the listing shows of a name: its control bytes (below $20, $7F, $80 to $9F) written
// \xNN (the names here hold no character of UTF-8).
std::string as_printed(const std::string& bytes) {
  // Bytes from $A0 up and the backslash itself are copied as they are, so the result cannot be
  // turned back into the bytes for certain. That is why the comparisons below print the JSON name
  // and do not decode the listing.
  std::string shown;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) {
      // Room for the four characters of one escape, such as \x80, and the closing NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// For runs that must succeed and say nothing on standard error. Tests that expect findings or a
// refusal call run_prodisk themselves.
Json run_json(const std::vector<std::string>& args) {
  RunResult r = run_prodisk(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return Json::parse(r.out);  // throws on anything but one valid document
}

// The verbose dump: one map of "field name" to value text per entry, in dump order.
std::vector<Fields> parse_dump(const std::string& out) {
  // A rule of 70 dashes opens the first entry and then closes each one. What comes before the
  // first rule is skipped, what follows the last one is not kept as an entry, and a dump without a
  // rule gives no entries.
  const std::string rule(70, '-');
  std::vector<Fields> entries;
  size_t at = out.find(rule + "\n");
  if (at == std::string::npos) return entries;
  at += rule.size() + 1;
  Fields fields;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line == rule) {
      // A map that was moved from holds unspecified contents, so it is cleared before the next
      // entry fills it.
      entries.push_back(std::move(fields));
      fields.clear();
      continue;
    }
    // The first " : " splits the line, so a value may hold colons of its own.
    size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;  // "-----"
    size_t first = line.find_first_not_of(' ');
    // Position colon is the space before the colon itself, so the search backwards from it drops
    // the padding of the field name. The value keeps its trailing spaces, which the test of "Dir "
    // below depends on.
    size_t last = line.find_last_not_of(' ', colon);
    fields[line.substr(first, last - first + 1)] = line.substr(colon + 3);
  }
  return entries;
}

// Reading stops at the first character that is no hexadecimal digit; text that starts with none
// makes stoi throw, which fails the test.
int hex(const std::string& text) {
  return std::stoi(text, nullptr, 16);
}

// "1991-03-05T14:45" for the dump's "05-Mar-1991" and "14:45", null when they name no real day
// or time of day.
Json iso_from_dump(const std::string& date, const std::string& time) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Zero stays when the three letters name no month, and gives null below.
  unsigned month = 0;
  for (unsigned m = 0; m < 12; ++m) {
    // The fields stand at fixed columns: in "05-Mar-1991" the day is at 0, the month at 3 and the
    // year at 7.
    if (date.substr(3, 3) == kMonths[m]) month = m + 1;
  }
  int day = std::stoi(date.substr(0, 2));
  int year = std::stoi(date.substr(7, 4));
  int hour = std::stoi(time.substr(0, 2));
  int minute = std::stoi(time.substr(3, 2));
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                  std::chrono::day(static_cast<unsigned>(day))};
  // ok() knows the length of each month and the leap years: 30 February 1991 gives null, 29
  // February 2024 passes. An hour of 24 gives null as well.
  if (month == 0 || !ymd.ok() || hour > 23 || minute > 59) return nullptr;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02dT%02d:%02d", year, month, day, hour, minute);
  return text;
}

// The fields of the dump are read with at(), which throws when a label is missing, so a label
// renamed in the dump fails the test instead of being passed over.
void expect_entry_matches_dump(const Json& j, const Fields& f) {
  SCOPED_TRACE(f.at("File Path"));
  EXPECT_EQ(as_printed(json_bytes(j["path"])), f.at("File Path"));
  EXPECT_EQ(j["name_length"], std::stoi(f.at("Name Length")));
  EXPECT_EQ(as_printed(json_bytes(j["stored_name"])), f.at("File Name"));
  EXPECT_EQ(as_printed(json_bytes(j["name"])), f.at("File Name Case"));
  EXPECT_EQ(j["lowercase"], hex(f.at("Lower Case")));
  EXPECT_EQ(j["storage_type"], hex(f.at("Storage Type")));
  EXPECT_EQ(j["storage"], f.at("Storage Type Ascii"));
  EXPECT_EQ(j["storage_short"], f.at("Storage Type Ascii Short"));
  // The short storage name is compared with its trailing space; without it every folder would be
  // expected to be a "file".
  EXPECT_EQ(j["kind"], f.at("Storage Type Ascii Short") == "Dir " ? "folder" : "file");
  EXPECT_EQ(j["file_type"], hex(f.at("File Type")));
  EXPECT_EQ(j["aux_type"], hex(f.at("File Aux Type")));
  EXPECT_EQ(j["file_type_name"], f.at("File Type Ascii"));
  EXPECT_EQ(j["created"], iso_from_dump(f.at("File Creation Date"), f.at("File Creation Time")));
  EXPECT_EQ(j["modified"],
            iso_from_dump(f.at("File Modification Date"), f.at("File Modification Time")));
  EXPECT_EQ(j["version_created"], std::stoi(f.at("Version Created")));
  EXPECT_EQ(j["min_version"], std::stoi(f.at("Min Version")));
  EXPECT_EQ(j["access"], hex(f.at("Access")));
  EXPECT_EQ(j["access_text"], f.at("Access Ascii"));
  // JSON keys and the dump labels that hold the same decimal number. stoi stops at the first
  // character that is no digit, so "7  0007" reads as 7.
  const std::pair<const char*, const char*> numbers[] = {
      {"blocks_used", "Blocks Used"},
      {"eof", "EOF Location"},
      {"data_blocks", "Data Block"},
      {"data_size", "Data Size"},
      {"resource_blocks", "Resource Block"},
      {"resource_size", "Resource Size"},
      {"sparse_blocks", "Sparse Block"},
      {"index_blocks", "Index Block"},
      {"depth", "Depth"},
      {"struct_size", "Struct Size"},
      {"entry_offset", "Entry Offset [this block]"},
      // "%d  %04X": the decimal comes first.
      {"key_block", "Key Pointer Block [Data]"},
      {"header_block", "Header Pointer Block [Dir]"},
      {"entry_block", "Block Location [Entry]"},
  };
  for (const auto& [key, field] : numbers) {
    EXPECT_EQ(j[key], std::stoi(f.at(field))) << key;
  }
  EXPECT_EQ(as_printed(json_bytes(j["parent"])), f.at("Parent Directory"));
}

// Runs CATALOG -V and --json CATALOG on one image and compares the two.
Json expect_json_matches_listing(const std::string& image) {
  // The text listing is the reference here: each JSON value is checked against what the same image
  // prints.
  RunResult text = run_prodisk({"CATALOG", image, "-V"});
  EXPECT_EQ(text.exit_code, 0);
  Json doc = run_json({"--json", "CATALOG", image});
  EXPECT_EQ(doc["command"], "CATALOG");
  EXPECT_EQ(doc["format_version"], 1);
  EXPECT_EQ(doc["image"]["path"], image);

  std::vector<Fields> dump = parse_dump(text.out);
  const Json& entries = doc["entries"];
  EXPECT_EQ(entries.size(), dump.size());
  // Entries are paired by position, so both outputs must list them in the same order. The loop
  // stops at the shorter list because the size check above does not end the function.
  for (size_t k = 0; k < dump.size() && k < entries.size(); ++k) {
    expect_entry_matches_dump(entries[k], dump[k]);
  }

  // The volume line and the summary line of the listing.
  const Json& volume = doc["volume"];
  // The line breaks on both sides make the search match the whole line, not a path that merely
  // starts with the volume name.
  std::string volume_line = "\n/" + as_printed(json_bytes(volume["stored_name"])) + "/\n";
  EXPECT_NE(text.out.find(volume_line), std::string::npos) << volume_line;
  char summary[160];
  // The block count stands under "blocks" when the file holds no volume and under "total_blocks"
  // otherwise. The get<int>() calls are needed since a Json object cannot be passed to snprintf
  // for %d.
  std::snprintf(
      summary, sizeof summary, "Block : %d     Free : %d     File : %d     Directory : %d\n",
      doc["image"]["holds"] == "no_volume" ? volume["blocks"].get<int>()
                                           : volume["total_blocks"].get<int>(),
      volume["free_blocks"].get<int>(), volume["files"].get<int>(), volume["folders"].get<int>());
  EXPECT_NE(text.out.find(summary), std::string::npos) << summary;
  return doc;
}

// Each fixture is written in one container and its listing compared in full, then the values that
// depend on the container and the volume header are checked against fixed ones. "dump.HDV" also
// shows that the case of the extension does not matter and that the container is reported in lower
// case.
TEST(JsonCatalog, HoldsTheDumpOfEveryEntryFromEachContainer) {
  TempDir dir;
  struct Case {
    VolumeSpec spec;
    std::string name;
    const char* container;
    int header;
  };
  const Case cases[] = {
      {tree_catalog_volume(), "tree.po", "po", 0},
      {verbose_catalog_volume(), "dump.2mg", "2mg", 64},
      {verbose_catalog_volume(), "dump.HDV", "hdv", 0},
      {empty_catalog_volume(), "empty.po", "po", 0},
      {tree_catalog_volume(), "tree.do", "do", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltVolume built = build_volume(c.spec);
    std::string path = (dir / c.name).string();
    const bool dos_order = std::string(c.container) == "do";
    // A header size of 64 selects the 2mg form; otherwise the container decides between DOS order
    // and the plain ProDOS order of the built image.
    write_file(path, c.header == 64 ? built.to_2mg()
                     : dos_order    ? dos_ordered(built.po)
                                    : built.po);
    Json doc = expect_json_matches_listing(path);
    EXPECT_EQ(doc["image"]["container"], c.container);
    EXPECT_EQ(doc["image"]["order"], dos_order ? "dos" : "prodos");
    EXPECT_EQ(doc["image"]["header_size"], c.header);
    EXPECT_EQ(doc["image"]["holds"], "volume");
    const Json& volume = doc["volume"];
    EXPECT_EQ(volume["name"], c.spec.name);
    EXPECT_EQ(volume["path"], "/" + c.spec.name);
    EXPECT_EQ(volume["total_blocks"], c.spec.total_blocks);
    EXPECT_EQ(volume["created"], "1991-03-05T14:45");
    EXPECT_EQ(volume["access"], 0xC3);
    // Blocks 0 and 1 are for booting and 2 to 5 hold the volume directory, so the bitmap starts at
    // 6. A directory block has 512 - 4 bytes for entries of 39 bytes each, which makes 13.
    EXPECT_EQ(volume["bitmap_block"], 6);
    EXPECT_EQ(volume["entries_per_block"], 13);
  }
}

// The lines of the dump that are not about one entry: the archive a volume comes from and the
// loader in its boot blocks, or neither.
TEST(JsonCatalog, HoldsTheArchiveAndBootBlocksLinesOfTheDump) {
  TempDir dir;
  const std::string archive = (dir / "disk.sdk").string();
  ASSERT_EQ(run_prodisk({"CREATEVOLUME", archive, "Packed", "140KB"}).exit_code, 0);
  const std::string plain = (dir / "plain.po").string();
  write_file(plain, build_volume(tree_catalog_volume()).po);  // zeros in blocks 0 and 1
  std::vector<std::string> images = {archive, plain};
  const fs::path master = shared_images_folder() / "pyprodos-ProDOS_2_4_3.po";
  // This image is optional: the archive and the plain image are tested without it.
  if (fs::exists(master)) images.push_back(master.string());
  for (const std::string& image : images) {
    SCOPED_TRACE(image);
    const std::string dump = run_prodisk({"CATALOG", image, "-V"}).out;
    // The label is searched with the line break before it, so it matches only at the start of a
    // line; the + 1 then steps over that break. No value means the line is absent, which differs
    // from a line with nothing after its label.
    auto line = [&](const std::string& label) -> std::optional<std::string> {
      const size_t at = dump.find("\n" + label);
      if (at == std::string::npos) return std::nullopt;
      const size_t from = at + 1 + label.size();
      return dump.substr(from, dump.find('\n', from) - from);
    };
    const Json doc = run_json({"--json", "CATALOG", image});
    const std::optional<std::string> archive_line = line("Archive : ");
    EXPECT_EQ(archive_line.has_value(), image == archive);
    EXPECT_EQ(doc["image"].contains("archive"), archive_line.has_value());
    if (archive_line) {
      EXPECT_EQ(doc["image"]["archive"], *archive_line);
    }
    const std::optional<std::string> boot_line = line("Boot Blocks  : ");
    EXPECT_EQ(boot_line.has_value(), image != plain);
    // The two absences are shown differently: "archive" is left out of the document, while
    // "boot_blocks" is there and null.
    EXPECT_EQ(doc["image"]["boot_blocks"], boot_line ? Json(*boot_line) : Json(nullptr));
  }
}

TEST(JsonCatalog, NamesWithAnyBytesAndDatesThatAreNoDates) {
  VolumeSpec spec;
  spec.name = "ODD";
  // The stored bytes replace those of the name, and with the lowercase flags at 0 nothing changes
  // their case on display.
  auto odd = [](std::string name, std::string stored) {
    Item item = file(std::move(name), text_bytes("x"));
    item.stored = std::move(stored);
    item.lowercase = 0;
    return item;
  };
  // A ProDOS date keeps the year from bit 9, the month from bit 5 and the day below: (91 << 9) |
  // (2 << 5) | 30 is $B65E, 30 February 1991.
  const uint16_t feb30 = static_cast<uint16_t>((91 << 9) | (2 << 5) | 30);
  // The strings with a NUL need their length given, since a plain literal would end at it. NoDate
  // is created with date 0, so month and day are 0, and Leap is modified at hour 24, held in the
  // high byte of the time.
  spec.add(odd("HIGH", "\xC1\xE2\xFF"))
      .add(odd("CTRL", std::string("A\x01\x1F\x7F", 4)))
      .add(odd("NUL", std::string("N\0M", 3)))
      .add(odd("QUOTE", "Q\"\\"))
      .add(file("NoDate").created(0, 0).modified(feb30, prodos_time(12, 0)))
      .add(file("Leap")
               .created(prodos_date(2024, 2, 29), prodos_time(0, 0))
               .modified(prodos_date(2039, 12, 31), static_cast<uint16_t>(24 << 8)))
      .add(folder("Dir", {odd("INNER", "I\x80")}));
  BuiltVolume built = build_volume(spec);
  // Block 2 is the first of the volume directory: four bytes of links and one of storage type and
  // name length come before the name at offset 5. Three bytes replace three, so the stored length
  // stays right.
  built.poke(2, 5, {'O', 0xC4, 'D'});  // the volume name: "O", a high-bit byte, "D"
  TempDir dir;
  std::string path = (dir / "odd.po").string();
  write_file(path, built.po);

  Json doc = expect_json_matches_listing(path);
  // The literal is split because a \x escape takes every hexadecimal digit after it, and the D
  // would be read as part of the number.
  EXPECT_EQ(json_bytes(doc["volume"]["stored_name"]),
            "O\xC4"
            "D");
  std::map<std::string, Json> by_name;
  // The key is the stored name as bytes, so NoDate is found below as "NODATE".
  for (const Json& entry : doc["entries"]) by_name[json_bytes(entry["stored_name"])] = entry;
  ASSERT_TRUE(by_name.count(std::string("N\0M", 3)));  // the NUL and what follows it are kept
  EXPECT_EQ(json_bytes(by_name["\xC1\xE2\xFF"]["path"]),
            "/O\xC4"
            "D/\xC1\xE2\xFF");
  // The path shows the folder as "Dir", with the case its flags give, not as the upper-case name
  // that is stored.
  EXPECT_EQ(json_bytes(by_name["I\x80"]["path"]),
            "/O\xC4"
            "D/Dir/I\x80");
  EXPECT_EQ(json_bytes(by_name["Q\"\\"]["name"]), "Q\"\\");
  EXPECT_TRUE(by_name.count(std::string("A\x01\x1F\x7F", 4)));

  const Json& no_date = by_name["NODATE"];
  EXPECT_TRUE(no_date["created"].is_null());
  EXPECT_TRUE(no_date["modified"].is_null());
  const Json& leap = by_name["LEAP"];
  EXPECT_EQ(leap["created"], "2024-02-29T00:00");
  EXPECT_TRUE(leap["modified"].is_null());  // 24:00 is no time of day
}

TEST(JsonCheck, EveryProblemIsARecordAndEveryBlockHasItsOwner) {
  TempDir dir;
  std::string path = (dir / "bad.po").string();
  BuiltVolume built = hostile_check_image();
  write_file(path, built.po);

  RunResult text = run_prodisk({"CHECKVOLUME", path, "-V"});
  RunResult json = run_prodisk({"--json", "CHECKVOLUME", path, "-V"});
  // Problems found in a volume do not change the exit code; "sound" and "problems" tell of them.
  EXPECT_EQ(json.exit_code, 0);
  Json doc = Json::parse(json.out);
  EXPECT_EQ(doc["command"], "CHECKVOLUME");
  EXPECT_EQ(doc["volume"]["name"], "V");
  EXPECT_FALSE(doc["sound"]);
  // The findings are on standard error as they would be on standard output.
  EXPECT_EQ(json.err, kHostileCheckErrors);

  // One record per line of the report, in order, with its kind, block and the paths.
  const Json& problems = doc["problems"];
  std::vector<std::string> lines;
  for (size_t at = 0; at < kHostileCheckErrors.size();) {
    size_t end = kHostileCheckErrors.find('\n', at);
    // The first seven characters of a report line are its prefix and are not part of the message
    // in the document.
    lines.push_back(kHostileCheckErrors.substr(at + 7, end - at - 7));
    at = end + 1;
  }
  // This one is an ASSERT because the loop and the checks after it index both lists.
  ASSERT_EQ(problems.size(), lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    const Json& p = problems[k];
    EXPECT_EQ(p["message"], lines[k]);
    // The block number is the four hexadecimal digits that follow the first six characters of the
    // message.
    EXPECT_EQ(p["block"], hex(lines[k].substr(6, 4))) << lines[k];
    // The kind is told from the wording; a message with none of the three phrases must be a block
    // marked used that nothing owns.
    const char* kind = lines[k].find("already used") != std::string::npos ? "already_used"
                       : lines[k].find("outside") != std::string::npos    ? "outside_volume"
                       : lines[k].find("FREE") != std::string::npos       ? "free_but_used"
                                                                          : "used_but_unowned";
    EXPECT_EQ(p["kind"], kind) << lines[k];
  }
  // The claimant is the one whose use of the block was refused, the owner the one that already has
  // it. The volume as an owner has no path. These positions follow the order of
  // kHostileCheckErrors.
  EXPECT_EQ(problems[0]["claimant"], Json({{"kind", "file"}, {"path", "/V/B"}}));
  EXPECT_EQ(problems[0]["owner"], Json({{"kind", "file"}, {"path", "/V/A"}}));
  EXPECT_EQ(problems[1]["owner"], Json({{"kind", "volume"}}));
  EXPECT_EQ(problems[2]["owner"], Json({{"kind", "folder"}, {"path", "/V/D"}}));
  EXPECT_EQ(problems[4]["claimant"], Json({{"kind", "file"}, {"path", "/V/FAR"}}));
  EXPECT_FALSE(problems[4].contains("owner"));
  EXPECT_EQ(problems[7]["owner"], Json({{"kind", "file"}, {"path", "/V/D/IN"}}));

  // The runs of owners cover every block once, and agree with the text's Block List.
  std::map<int, std::string> label_of;
  size_t list = text.out.find("Block List");
  size_t errors = text.out.find("; ------------------  Error List");
  // Reading starts on the line after the heading and ends at the error list.
  for (size_t at = text.out.find('\n', list) + 1; at < errors;) {
    size_t end = text.out.find('\n', at);
    std::string line = text.out.substr(at, end - at);
    at = end + 1;
    int first = hex(line.substr(0, 4));
    // A line covers one block, or a run written with a dash: "0007-000A" labels blocks 7 to 10.
    // The label starts at column 10 in both forms.
    int last = line[4] == '-' ? hex(line.substr(5, 4)) : first;
    for (int b = first; b <= last; ++b) label_of[b] = line.substr(10);
  }
  int expected_first = 0;
  for (const Json& run : doc["blocks"]) {
    // Each run must start just after the last block of the one before, so a gap or an overlap
    // fails here; the check after the loop makes the runs end with the image.
    EXPECT_EQ(run["first"], expected_first);
    std::string kind = run["kind"];
    // Rebuilds the label of the text from the record: kind "file" with path "/V/A" becomes
    // "File;/V/A".
    std::string label(1, static_cast<char>(kind[0] - 'a' + 'A'));
    label += kind.substr(1);
    if (run.contains("path")) label += ";" + run["path"].get<std::string>();
    for (int b = run["first"]; b <= run["last"].get<int>(); ++b) {
      // A block that the text does not list gets an empty label from the map, which matches no
      // record.
      EXPECT_EQ(label_of[b], label) << "block " << b;
    }
    expected_first = run["last"].get<int>() + 1;
  }
  EXPECT_EQ(expected_first, built.nb_block());

  // Without -V: the same problems, no block map.
  Json brief = Json::parse(run_prodisk({"--json", "CHECKVOLUME", path}).out);
  EXPECT_EQ(brief["problems"], problems);
  EXPECT_FALSE(brief.contains("blocks"));
}

TEST(JsonCheck, SoundVolume) {
  TempDir dir;
  std::string path = (dir / "chk.2mg").string();
  write_file(path, build_volume(sound_check_volume()).to_2mg());
  Json doc = run_json({"--json", "CHECKVOLUME", path});
  EXPECT_TRUE(doc["sound"]);
  // A sound volume has an empty list, not a missing key, so a reader may always go through it.
  EXPECT_EQ(doc["problems"], Json::array());
  EXPECT_EQ(doc["volume"]["files"], 2);
}

TEST(JsonCheck, FilesThatHoldNoWholeVolume) {
  TempDir dir;
  std::string empty = (dir / "empty.po").string();
  write_file(empty, {});
  std::string cut = (dir / "cut.po").string();
  Bytes part = build_volume(sound_check_volume()).po;
  // The directory is still there and states 280 blocks, but only 20 * 512 = 10240 bytes remain.
  part.resize(20 * 512);  // of 280 blocks
  write_file(cut, part);
  struct Case {
    std::string path;
    const char* holds;
    Json problem;
  };
  const Case cases[] = {
      {empty, "no_volume", {{"kind", "no_volume"}, {"message", "The file holds no ProDOS volume"}}},
      {cut,
       "partial_volume",
       {{"kind", "partial_volume"},
        {"message", "The volume has 280 blocks but the file holds only 20"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holds);
    // Both commands exit with 0 and give a document for such files; only CHECKVOLUME lists the
    // problem in it.
    for (const char* command : {"CATALOG", "CHECKVOLUME"}) {
      RunResult r = run_prodisk({"--json", command, c.path});
      EXPECT_EQ(r.exit_code, 0);
      Json doc = Json::parse(r.out);
      EXPECT_EQ(doc["image"]["holds"], c.holds);
      if (doc["command"] == "CHECKVOLUME") {
        EXPECT_EQ(doc["problems"][0], c.problem);
        EXPECT_FALSE(doc["sound"]);
      }
      // What the text says first goes to standard error.
      EXPECT_TRUE(r.err.starts_with("  Error : ")) << r.err;
    }
  }
}

TEST(JsonCatalog, ImagesThatDoNotLoadGiveNoDocument) {
  TempDir dir;
  std::string missing = (dir / "missing.po").string();
  // The error goes to standard error and standard output stays empty, so a reader never gets half
  // a document.
  RunResult r = run_prodisk({"--json", "CATALOG", missing});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "  Error, Impossible to load Image file : '" + missing +
                       "' (No such file or directory)\n");
}

TEST(JsonCatalog, RealVolumes) {
  fs::path folder = shared_images_folder();
  if (folder.empty()) GTEST_SKIP() << "the real volumes (../shared/images) are not there";
  int seen = 0;
  for (const auto& item : fs::directory_iterator(folder)) {
    std::string ext = item.path().extension().string();
    // The comparison is case-sensitive, so a file with an upper-case extension is passed over.
    if (ext != ".po" && ext != ".2mg" && ext != ".hdv") continue;
    SCOPED_TRACE(item.path().filename().string());
    expect_json_matches_listing(item.path().string());
    ++seen;
  }
  // Without this count, a folder with no matching image would pass without comparing anything.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace prodisk::test
