#include "formats/applesingle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/applesingle_entries.h"

namespace prodisk {
namespace {

// Test-side layout, written from the format's tables with literal offsets so that a shared
// mistake in the production constants cannot hide.
void put_be16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2);
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}

void put_be32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  put_be16(bytes, at, value >> 16);
  put_be16(bytes, at + 2, value);
}

uint32_t get_be32(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
         (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

struct Descriptor {
  uint32_t id;
  uint32_t offset;
  uint32_t length;
};

// Header (magic, version, 16 zero bytes, N) and the descriptors; entry data is put in by the
// caller at the offsets it chose.
std::vector<uint8_t> header_with(const std::vector<Descriptor>& descriptors, size_t total) {
  std::vector<uint8_t> bytes(total, 0);
  put_be32(bytes, 0, 0x00051600);
  put_be32(bytes, 4, 0x00020000);
  put_be16(bytes, 24, static_cast<uint32_t>(descriptors.size()));
  for (size_t i = 0; i < descriptors.size(); ++i) {
    put_be32(bytes, 26 + 12 * i, descriptors[i].id);
    put_be32(bytes, 30 + 12 * i, descriptors[i].offset);
    put_be32(bytes, 34 + 12 * i, descriptors[i].length);
  }
  return bytes;
}

void put_info(std::vector<uint8_t>& bytes, size_t at, uint32_t access, uint32_t type,
              uint32_t aux) {
  put_be16(bytes, at, access);
  put_be16(bytes, at + 2, type);
  put_be32(bytes, at + 4, aux);
}

// A record that already holds something, to show what reading leaves alone.
FileData filled_record() {
  FileData record;
  record.data = std::vector<uint8_t>{9, 9, 9};
  record.access = 0x21;
  record.file_type = 0x06;
  record.file_aux_type = 0x0800;
  return record;
}

const char kUnsupported9[] =
    "        Entry ID 9 unsupported, ignoring!\n"
    "        (See RFC 1740 for the list of AppleSingle entry IDs.)\n";
const char kInvalid[] = "      Invalid AppleSingle file!\n";

TEST(IsAppleSingle, TestsTheMagicInBigEndianOrder) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool expected;
  };
  const Case cases[] = {
      {{0x00, 0x05, 0x16, 0x00}, true},  {{0x00, 0x05, 0x16, 0x00, 0xFF, 0xFF}, true},
      {{0x00, 0x16, 0x05, 0x00}, false}, {{0x00, 0x05, 0x16, 0x07}, false},  // AppleDouble's magic
      {{0x00, 0x05, 0x16}, false},       {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_applesingle(c.bytes), c.expected) << c.bytes.size() << " bytes";
  }
}

FileData sample_record() {
  FileData record;
  record.file_name_case = "ReadMe";
  record.access = 0xE3;
  record.file_type = 0x04;
  record.file_aux_type = 0x1234;
  record.creation_date = 0x2AE4;  // 04-Jul-2021
  record.creation_time = 0x0E05;  // 14:05
  record.modification_date = 0;   // no date
  return record;
}

TEST(BuildAppleSingle, EntriesInTheOrderOfTheirIds) {
  FileData record = sample_record();
  record.data = std::vector<uint8_t>{'h', 'i'};

  // Header, four descriptors (1, 3, 8, 11) from 26 on, their data in the same order from 74.
  std::vector<uint8_t> expected =
      header_with({{1, 74, 2}, {3, 76, 6}, {8, 82, 16}, {11, 98, 8}}, 106);
  expected[74] = 'h';
  expected[75] = 'i';
  const std::string name = "ReadMe";
  std::copy(name.begin(), name.end(), expected.begin() + 76);
  put_be32(expected, 82, test::applesingle_seconds(2021, 7, 4, 14, 5));
  put_be32(expected, 86, 0x80000000);  // modification: unknown
  put_be32(expected, 90, 0x80000000);  // backup
  put_be32(expected, 94, 0x80000000);  // access
  put_info(expected, 98, 0x00E3, 0x0004, 0x00001234);
  EXPECT_EQ(build_applesingle(record), expected);

  // A resource fork, even an empty one, is entry 2.
  record.has_resource = true;
  const std::vector<uint8_t> with_resource = build_applesingle(record);
  ASSERT_EQ(with_resource.size(), 118u);
  EXPECT_EQ(with_resource[25], 5);                  // five entries
  EXPECT_EQ(get_be32(with_resource, 38), 2u);       // second descriptor: ID 2
  EXPECT_EQ(get_be32(with_resource, 38 + 8), 0u);   // of length 0
  EXPECT_EQ(get_be32(with_resource, 50), 3u);       // then the name
  EXPECT_EQ(get_be32(with_resource, 50 + 4), 88u);  // right after the data fork at 86
}

TEST(BuildAppleSingle, LargeForksAreWrittenWholeAndReadBack) {
  FileData record = sample_record();
  record.modification_date = 0x2AE4;
  record.modification_time = 0x0E05;
  std::vector<uint8_t> fork(100000);
  for (size_t i = 0; i < fork.size(); ++i) fork[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  record.data = fork;
  record.has_resource = true;
  record.resource = std::vector<uint8_t>(fork.rbegin(), fork.rbegin() + 3000);

  const std::vector<uint8_t> image = build_applesingle(record);
  ASSERT_EQ(image.size(), 26u + 5 * 12 + 100000 + 3000 + 6 + 16 + 8);
  EXPECT_EQ(get_be32(image, 26 + 8), 100000u);  // ID 1 length
  EXPECT_TRUE(std::equal(fork.begin(), fork.end(), image.begin() + 86));

  FileData back;
  Output out;
  EXPECT_TRUE(read_applesingle(back, image, out));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(back.data, fork);
  EXPECT_EQ(back.data.size(), 100000u);
  EXPECT_TRUE(back.has_resource);
  EXPECT_EQ(back.resource, record.resource);
  EXPECT_EQ(back.resource.size(), 3000u);
  EXPECT_EQ(back.file_name_case, "ReadMe");
  EXPECT_EQ(back.file_name, "README");
  EXPECT_EQ(back.lowercase, 0xBA00);
  EXPECT_EQ(back.creation_date, 0x2AE4);
  EXPECT_EQ(back.creation_time, 0x0E05);
  EXPECT_EQ(back.modification_date, 0x2AE4);
  EXPECT_EQ(back.modification_time, 0x0E05);
  EXPECT_EQ(back.access, 0xE3);
  EXPECT_EQ(back.file_type, 0x04);
  EXPECT_EQ(back.file_aux_type, 0x1234);
}

TEST(ReadAppleSingle, NamesAndDatesOnlyWhenProdosCanTakeThem) {
  // Entry 3 holds a name ProDOS refuses, entry 8 dates that are not known: the record keeps its
  // own; an empty entry 2 is a resource fork all the same.
  auto bytes = header_with({{2, 62, 0}, {3, 62, 9}, {8, 71, 16}}, 87);
  const std::string name = "Read Me.1";
  std::copy(name.begin(), name.end(), bytes.begin() + 62);
  for (int k = 0; k < 4; ++k) put_be32(bytes, 71 + 4 * k, 0x80000000);
  FileData record = filled_record();
  record.file_name_case = "Host";
  record.creation_date = 0x1234;
  record.modification_time = 0x0102;
  Output out;
  EXPECT_TRUE(read_applesingle(record, bytes, out));
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(record.has_resource);
  EXPECT_TRUE(record.resource.empty());
  EXPECT_EQ(record.file_name_case, "Host");
  EXPECT_EQ(record.creation_date, 0x1234);
  EXPECT_EQ(record.modification_time, 0x0102);
}

TEST(ReadAppleSingle, PassesOverUnknownEntriesWithOneWarningEach) {
  // Entries 1, 9 (finder info) and 11, data laid out in a different order from the table.
  auto bytes = header_with({{1, 70, 5}, {9, 62, 8}, {11, 75, 8}}, 83);
  const uint8_t fork[] = {'H', 'e', 'l', 'l', 'o'};
  std::copy(std::begin(fork), std::end(fork), bytes.begin() + 70);
  put_info(bytes, 75, 0x00C3, 0x0004, 0x00002000);

  FileData record = filled_record();
  Output out;
  EXPECT_TRUE(read_applesingle(record, bytes, out));
  EXPECT_EQ(out.text(), kUnsupported9);
  EXPECT_EQ(record.data, std::vector<uint8_t>(std::begin(fork), std::end(fork)));
  EXPECT_EQ(record.data.size(), 5u);
  EXPECT_EQ(record.access, 0xC3);
  EXPECT_EQ(record.file_type, 0x04);
  EXPECT_EQ(record.file_aux_type, 0x2000);
}

TEST(ReadAppleSingle, FileInfoKeepsTheLowBitsAndIgnoresItsLength) {
  // Wide values are cut to the record's field sizes; a descriptor length of 0 is not looked at.
  auto bytes = header_with({{11, 38, 0}}, 46);
  put_info(bytes, 38, 0x12C3, 0xFF04, 0xABCD2000);
  FileData record = filled_record();
  Output out;
  EXPECT_TRUE(read_applesingle(record, bytes, out));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(record.access, 0xC3);
  EXPECT_EQ(record.file_type, 0x04);
  EXPECT_EQ(record.file_aux_type, 0x2000);
  // Only an ID 11 entry: the data fork is left as it was.
  EXPECT_EQ(record.data, (std::vector<uint8_t>{9, 9, 9}));
  EXPECT_EQ(record.data.size(), 3u);

  FileData empty;
  EXPECT_TRUE(read_applesingle(empty, bytes, out));
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(empty.file_type, 0x04);
}

TEST(ReadAppleSingle, LaterDataForkReplacesEarlierOneAndEmptyForkIsData) {
  auto bytes = header_with({{1, 50, 2}, {1, 52, 0}}, 52);
  bytes[50] = 0xAA;
  bytes[51] = 0xBB;
  FileData record = filled_record();
  Output out;
  EXPECT_TRUE(read_applesingle(record, bytes, out));
  EXPECT_TRUE(record.data.empty());
  EXPECT_EQ(record.access, 0x21);  // no ID 11: attributes untouched
}

TEST(ReadAppleSingle, RejectsHeadersAndDescriptorTablesPastTheEnd) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> magic_only = {0x00, 0x05, 0x16, 0x00};
  std::vector<uint8_t> no_count = header_with({}, 26);
  no_count.resize(25);
  std::vector<uint8_t> short_table = header_with({{1, 0, 0}, {11, 0, 8}}, 50);
  short_table.resize(49);  // the second descriptor misses its last byte
  std::vector<uint8_t> huge_count = header_with({{1, 26, 4}}, 64);
  put_be16(huge_count, 24, 0xFFFF);
  const Case cases[] = {
      {"magic only", magic_only},
      {"no entry count", no_count},
      {"table one byte short", short_table},
      {"65535 descriptors", huge_count},
      {"wrong magic", {0x00, 0x16, 0x05, 0x00, 0, 0}},
  };
  for (const Case& c : cases) {
    FileData record = filled_record();
    Output out;
    EXPECT_FALSE(read_applesingle(record, c.bytes, out)) << c.what;
    EXPECT_EQ(out.text(), kInvalid) << c.what;
    EXPECT_EQ(record.data, (std::vector<uint8_t>{9, 9, 9})) << c.what;
    EXPECT_EQ(record.data.size(), 3u) << c.what;
    EXPECT_EQ(record.access, 0x21) << c.what;
    EXPECT_EQ(record.file_type, 0x06) << c.what;
    EXPECT_EQ(record.file_aux_type, 0x0800) << c.what;
  }
}

TEST(ReadAppleSingle, SkipsEntriesWhoseDataLiesOutsideTheFile) {
  // A file of 68 bytes: descriptors end at 50, a good file info entry sits at 50 and ten
  // bytes of data follow at 58.
  struct Case {
    const char* what;
    Descriptor descriptor;
    bool taken;
  };
  const Case cases[] = {
      {"fork ends at the last byte", {1, 58, 10}, true},
      {"fork one byte too long", {1, 58, 11}, false},
      {"fork starts past the end", {1, 69, 0}, false},
      {"fork starts at the end, empty", {1, 68, 0}, true},
      {"offset plus length wraps 32 bits", {1, 0xFFFFFFF0u, 0x20}, false},
      {"huge length", {1, 58, 0xFFFFFFFFu}, false},
      {"info ends at the last byte", {11, 60, 8}, true},
      {"info one byte past the end", {11, 61, 8}, false},
      {"info offset near 4 GiB", {11, 0xFFFFFFFCu, 8}, false},
  };
  for (const Case& c : cases) {
    // The entry under test comes first and a good ID 11 entry follows, so reading goes on
    // after a skipped entry.
    auto bytes = header_with({c.descriptor, {11, 50, 8}}, 68);
    put_info(bytes, 50, 0x00E3, 0x00FA, 0x00001234);
    for (size_t i = 58; i < 68; ++i) bytes[i] = static_cast<uint8_t>(i);
    FileData record = filled_record();
    Output out;
    EXPECT_TRUE(read_applesingle(record, bytes, out)) << c.what;
    const std::string skipped = "        Entry ID " + std::to_string(c.descriptor.id) +
                                " lies outside the file, ignoring!\n";
    EXPECT_EQ(out.text(), c.taken ? "" : skipped) << c.what;
    if (c.descriptor.id == 1) {
      EXPECT_EQ(record.data.size(), c.taken ? c.descriptor.length : 3u) << c.what;
    }
    // The following ID 11 entry is always read.
    EXPECT_EQ(record.file_type, 0xFA) << c.what;
    EXPECT_EQ(record.file_aux_type, 0x1234) << c.what;
  }
}

TEST(ReadAppleSingle, RandomTablesNeverReachOutsideTheBuffer) {
  // Descriptors with offsets and lengths around the end of small files; under the sanitizer
  // build any read outside the buffer stops the test.
  std::mt19937 random(42);
  for (int round = 0; round < 2000; ++round) {
    const size_t size = 26 + random() % 80;
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    put_be32(bytes, 0, 0x00051600);
    put_be16(bytes, 24, random() % 8);
    for (size_t at = 26; at + 12 <= size; at += 12) {
      const uint32_t ids[] = {1, 11, 2, 0xFFFFFFFFu};
      put_be32(bytes, at, ids[random() % 4]);
      put_be32(bytes, at + 4, random() % 2 ? random() % (size + 4) : random());
      put_be32(bytes, at + 8, random() % 2 ? random() % (size + 4) : random());
    }
    FileData record;
    Output out;
    read_applesingle(record, bytes, out);
    EXPECT_LE(record.data.size(), size);
  }
}

}  // namespace
}  // namespace prodisk
