// A CATALOG line holds exactly what printf's line format gives, whatever the entry's numbers
// and texts: negative and over-wide counts, names with NUL bytes, short and empty labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "commands/catalog.h"

namespace prodisk {
namespace {

std::string reference_line(const FileEntry& entry, int deepest) {
  // Two spaces per level, so depth 2 gives four. A negative depth must become 0 before the cast,
  // or it would turn into a huge unsigned length.
  std::string line(2 * static_cast<size_t>(std::max(entry.depth, 0)), ' ');
  line += entry.file_name_case;
  size_t column = static_cast<size_t>(2 * deepest + 20);
  // The comparison keeps the unsigned subtraction from wrapping. A name that already passes the
  // column is left whole: depth 9 and 15 letters make 33 characters against a column of 22.
  if (line.size() < column) line.append(column - line.size(), ' ');
  std::string fork = entry.storage_type_ascii_short;
  // Only the copy is lowered, to choose between "+" and a space; the label itself is printed with
  // its own letter case.
  std::transform(fork.begin(), fork.end(), fork.begin(), [](char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  char text[1024];
  // Padding counts the bytes after a NUL, but %s stops at it. At depth 2, "AB\0CD" is padded as 9
  // characters, yet only four spaces and AB are printed and the file type follows at once.
  std::snprintf(text, sizeof text,
                "%s%s%s  $%04X  %7d  %7d  %6d  %4d %4d   %4d  %4d     %s   %4s   %s %s   %s %s  \n",
                line.c_str(), entry.file_type_ascii.c_str(), fork == "fork" ? "+" : " ",
                static_cast<unsigned>(entry.file_aux_type), entry.data_size + entry.resource_size,
                entry.data_size, entry.resource_size, entry.data_block, entry.resource_block,
                entry.sparse_block, entry.index_block, entry.storage_type_ascii_short.c_str(),
                entry.access_ascii.c_str(), entry.file_creation_date.text.c_str(),
                entry.file_creation_time.text.c_str(), entry.file_modification_date.text.c_str(),
                entry.file_modification_time.text.c_str());
  return text;
}

std::string line_of(const FileEntry& entry, int deepest) {
  // A new Output per call means the returned text is this one line and nothing else.
  Output out;
  Context ctx{out};
  print_catalog_line(ctx, entry, deepest);
  return out.text();
}

FileEntry plain_entry() {
  FileEntry entry;
  entry.depth = 2;
  entry.file_name_case = "Hello.S";
  entry.file_type_ascii = "TXT";
  entry.storage_type_ascii_short = "Sapl";
  entry.access_ascii = "RWBNDH";
  entry.file_aux_type = 0x2000;
  // The numbers fit together: 1234 bytes fill three 512-byte pieces, hence three data blocks and
  // one index block.
  entry.data_size = 1234;
  entry.data_block = 3;
  entry.index_block = 1;
  entry.file_creation_date = decode_date(0x1A2B);
  entry.file_creation_time = decode_time(0x0C1E);
  entry.file_modification_date = decode_date(0xF3C1);
  entry.file_modification_time = decode_time(0x1F3F);
  return entry;
}

TEST(CatalogLine, TypicalAndOddEntries) {
  // Eight copies of one entry; entry 0 stays as it is and the others differ from it only in the
  // fields set below.
  std::vector<FileEntry> entries(8, plain_entry());
  entries[1].storage_type_ascii_short = "Fork";
  entries[1].resource_size = 99;
  entries[1].resource_block = 1;
  entries[2].storage_type_ascii_short = "FORK";  // the "+" ignores letter case
  entries[3].data_block = -5;                    // damaged counts print as printf prints them
  entries[3].sparse_block = -1234567;
  entries[3].index_block = 123456;
  // The two sizes add up to 33554430, eight digits in a %7d field, so the rest of the line moves
  // right by one.
  entries[4].data_size = 16777215;
  entries[4].resource_size = 16777215;
  entries[4].file_aux_type = 0xFFFF;
  entries[5].file_name_case = std::string("AB\0CD", 5);  // printf stops at the NUL
  entries[5].access_ascii = "RW";                        // "%4s" pads short labels
  entries[5].file_type_ascii = std::string("$\0F", 3);
  entries[6].file_name_case = "ABCDEFGHIJKLMNO";  // wider than the name column
  entries[6].depth = 9;
  entries[7].depth = -3;
  entries[7].file_name_case.clear();
  entries[7].storage_type_ascii_short.clear();
  entries[7].access_ascii.clear();
  for (const FileEntry& entry : entries) {
    // These depths put the end of the name column at 22, 24 and 30.
    for (int deepest : {1, 2, 5}) {
      EXPECT_EQ(line_of(entry, deepest), reference_line(entry, deepest));
    }
  }
}

TEST(CatalogLine, RandomNumbersAndTexts) {
  // The fixed seed and the plain % arithmetic, with no library distribution, give the same entries
  // on every run, so a failing index can be reproduced.
  std::mt19937 random(12345);
  // Mixes single digits, values of up to eight digits, negatives down to -99999 and arbitrary
  // 32-bit patterns, so fields are both padded and overrun.
  auto number = [&random]() {
    switch (random() % 4) {
      case 0:
        return static_cast<int>(random() % 10);
      case 1:
        return static_cast<int>(random() % 100000000);
      case 2:
        return -static_cast<int>(random() % 100000);
      default:
        return static_cast<int>(random());
    }
  };
  auto text = [&random]() {
    std::string t(random() % 8, ' ');
    // About one character in four is a NUL, so many texts are cut short when printed.
    for (char& c : t) c = static_cast<char>(random() % 4 == 0 ? 0 : 'A' + random() % 26);
    return t;
  };
  for (int i = 0; i < 2000; ++i) {
    FileEntry entry = plain_entry();
    entry.depth = static_cast<int>(random() % 12) - 2;
    entry.file_name_case = text();
    entry.file_type_ascii = text();
    entry.storage_type_ascii_short = text();
    entry.access_ascii = text();
    entry.file_aux_type = static_cast<uint16_t>(random());
    // Both sizes are halved because the line prints their sum, which would otherwise overflow an
    // int.
    entry.data_size = number() / 2;
    entry.resource_size = number() / 2;
    entry.data_block = number();
    entry.resource_block = number();
    entry.sparse_block = number();
    entry.index_block = number();
    int deepest = static_cast<int>(random() % 8) + 1;
    ASSERT_EQ(line_of(entry, deepest), reference_line(entry, deepest)) << i;
  }
}

}  // namespace
}  // namespace prodisk
