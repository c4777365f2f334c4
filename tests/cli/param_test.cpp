/*
 * Checks how a command line becomes a Param, without running any command. Each test hands its
 * words to parse(), which builds an argv, calls parse_param with a fresh Output and gives back
 * both the Param and the printed text. A null Param stands for a refused command line, and the
 * text then holds the usage or one error line. The tests share no state, and the volume size test
 * also calls parse_volume_size directly, where 0 means refused.
 */
#include "cli/param.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace prodisk {
namespace {

struct Parsed {
  std::unique_ptr<Param> param;
  std::string out;
};

// Puts the program name in front, as argv[0] of a real run, so that the tests list only the words
// after it. An empty list thus gives an argc of 1.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "prodisk");
  std::vector<const char*> argv;
  // The pointers lead into the strings of `args`, so they are taken after the insert, which may
  // move those strings, and `args` must not change until parse_param returns.
  for (auto& a : args) argv.push_back(a.c_str());
  Output out;
  auto param = parse_param(out, static_cast<int>(argv.size()), argv.data());
  return {std::move(param), out.text()};
}

bool is_usage(const std::string& out) {
  // rfind from position 0 can match only at the start, so this is a prefix test: the rest of the
  // usage text is free to change.
  return out.rfind("Usage : prodisk COMMAND", 0) == 0;
}

TEST(ParseParam, EveryCommandWordWithItsCount) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Command words match in any case, and EXTRACTFILE still gives 20 with one or two words after
  // its three arguments.
  const Case cases[] = {
      {{"CATALOG", "d.po"}, 10},
      {{"catalog", "d.po"}, 10},
      {{"CheckVolume", "d.po"}, 11},
      {{"EXTRACTFILE", "d.po", "/V/F", "out"}, 20},
      {{"EXTRACTFILE", "d.po", "/V/F", "out", "-A"}, 20},
      {{"EXTRACTFILE", "d.po", "/V/F", "out", "x", "y"}, 20},
      {{"EXTRACTFOLDER", "d.po", "/V/D", "out"}, 21},
      {{"EXTRACTVOLUME", "d.po", "out"}, 22},
      {{"EXTRACTVOLUME", "d.po", "out", "-A"}, 22},
      {{"RENAMEFILE", "d.po", "/V/F", "G"}, 30},
      {{"RENAMEFOLDER", "d.po", "/V/D", "E"}, 31},
      {{"RENAMEVOLUME", "d.po", "W"}, 32},
      {{"MOVEFILE", "d.po", "/V/F", "/V/D"}, 40},
      {{"MOVEFOLDER", "d.po", "/V/D", "/V/E"}, 41},
      {{"DELETEFILE", "d.po", "/V/F"}, 50},
      {{"DELETEFOLDER", "d.po", "/V/D"}, 51},
      {{"DELETEVOLUME", "d.po"}, 52},
      {{"ADDFILE", "d.po", "/V/D", "f.txt"}, 60},
      {{"ADDFOLDER", "d.po", "/V/D", "src"}, 61},
      {{"REPLACEFILE", "d.po", "/V/D", "f.txt"}, 62},
      {{"CREATEFOLDER", "d.po", "/V/D"}, 70},
      {{"CREATEVOLUME", "d.po", "V", "800KB"}, 71},
      {{"CLEARHIGHBIT", "*.s"}, 80},
      {{"SETHIGHBIT", "*.s"}, 81},
      {{"INDENTFILE", "*.s"}, 82},
      {{"OUTDENTFILE", "*.s"}, 83},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    // Stops the test on a null Param, which the next check would dereference.
    ASSERT_TRUE(p.param) << c.args[0] << " " << p.out;
    EXPECT_EQ(p.param->command, c.code) << c.args[0];
    EXPECT_EQ(p.out, "");
  }
}

TEST(ParseParam, ArgumentsLandInTheirFields) {
  Parsed p = parse({"MOVEFOLDER", "d.2mg", "/V/A", "/V/B"});
  ASSERT_TRUE(p.param);
  EXPECT_EQ(p.param->image_path, "d.2mg");
  EXPECT_EQ(p.param->prodos_folder_path, "/V/A");
  EXPECT_EQ(p.param->folder_target_folder_path, "/V/B");
  // A field that the command does not take stays empty.
  EXPECT_EQ(p.param->prodos_file_path, "");

  p = parse({"ADDFILE", "d.po", "/V/D", "THING.S16#B30000"});
  ASSERT_TRUE(p.param);
  EXPECT_EQ(p.param->prodos_folder_path, "/V/D");
  EXPECT_EQ(p.param->host_file_path, "THING.S16#B30000");

  p = parse({"CREATEVOLUME", "d.po", "NEW", "32MB"});
  ASSERT_TRUE(p.param);
  EXPECT_EQ(p.param->new_volume_name, "NEW");
  // Sizes are kept in kilobytes: 32 * 1024 = 32768.
  EXPECT_EQ(p.param->volume_size, 32768);
}

TEST(ParseParam, WrongCountsAndUnknownWordsPrintUsage) {
  // The last case has no word at all, hence the test for an empty list before args[0] is used in
  // the message below.
  const std::vector<std::vector<std::string>> cases = {
      {"CATALOG", "d.po", "-A"},
      {"CATALOG", "d.po", "x"},
      {"DELETEVOLUME", "d.po", "x"},
      {"CREATEFOLDER", "d.po", "/V/D", "x"},
      {"EXTRACTFILE", "d.po", "/V/F"},
      {"FROBNICATE", "d.po"},
      {"CATALOG"},
      {},
  };
  for (const auto& args : cases) {
    Parsed p = parse(args);
    EXPECT_FALSE(p.param);
    EXPECT_TRUE(is_usage(p.out)) << (args.empty() ? "" : args[0]);
  }
}

TEST(ParseParam, ArgumentLengthLimit) {
  // The host's longest path, as the product takes it: 4,096 bytes on Linux.
#ifdef PATH_MAX
  const size_t limit = PATH_MAX;
#else
  const size_t limit = 4096;
#endif
  // The two sides of the limit: a path of exactly `limit` characters passes, one more is refused.
  std::string ok(limit, 'a');
  std::string too_long(limit + 1, 'a');
  EXPECT_TRUE(parse({"CATALOG", ok}).param);
  Parsed p = parse({"CATALOG", too_long});
  EXPECT_FALSE(p.param);
  EXPECT_EQ(p.out, "  Error: Argument too long!\n");
  // The length test comes before the command word is looked at.
  p = parse({"NOSUCHWORD", too_long});
  EXPECT_EQ(p.out, "  Error: Argument too long!\n");
}

TEST(ParseParam, VolumeSizes) {
  // The number is decimal digits alone: no decimal point, blank or sign.
  const std::pair<const char*, int> cases[] = {
      {"800KB", 800},     {"32MB", 32768}, {"08MB", 8192}, {"144KB", 144}, {"800XY", 800},
      {"32768KB", 32768}, {"140KB", 140},  {"143KB", 0},   {"33MB", 0},    {"-1MB", 0},
      {"00KB", 0},        {"800", 0},      {"8MB", 8192},  {"1MB", 1024},  {"5mb", 5120},
      {"0800KB", 800},    {"abMB", 0},     {"139KB", 0},   {"141KB", 0},   {"MB", 0},
      {"1.4MB", 0},       {"  2MB", 0},    {"+800KB", 0},  {"800 KB", 0},  {"2,0MB", 0},
  };

  for (const auto& [text, size] : cases) {
    EXPECT_EQ(parse_volume_size(text), size) << text;
  }
  // 140KB is every container's; the 5.25" disk images take nothing else.
  for (const char* image : {"d.po", "d.HDV", "d.2mg", "d.do", "d.dsk"}) {
    EXPECT_EQ(parse_volume_size("140KB", image), 140) << image;
  }
  // The same size depends on the image's extension: refused for .do, taken for .po.
  EXPECT_EQ(parse_volume_size("144KB", "d.do"), 0);
  EXPECT_EQ(parse_volume_size("144KB", "d.po"), 144);
  Parsed p = parse({"CREATEVOLUME", "d.po", "V", "141KB"});
  EXPECT_FALSE(p.param);
  EXPECT_EQ(p.out, "  Error : Invalide volume size : '141KB'.\n");
}

}  // namespace
}  // namespace prodisk
