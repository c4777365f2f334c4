// Directive names match ignoring letter case, and only whole opcodes match.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "source/source_lines.h"

namespace prodisk {
namespace {

// Spelled in capitals and read by both tests: as the inputs of the first and, through reference(),
// as the expected answers of the second.
const std::vector<std::string> kNames = {
    "HEX",  "DC",   "DE",    "DP",  "DS",   "DA",  "DDB",   "DFB",   "DB",    "DW",
    "ADR",  "ADRL", "ASC",   "DCI", "INV",  "FLS", "STR",   "STRL",  "PUT",   "USE",
    "ANOP", "ORG",  "START", "END", "MX",   "XC",  "LONGA", "LONGI", "USING", "LST",
    "REL",  "DSK",  "IF",    "DO",  "ELSE", "FIN", "LUP",   "--^"};

bool reference(const std::string& opcode) {
  for (const std::string& name : kNames) {
    if (compare_nocase(opcode, name) == 0) return true;
  }
  return false;
}

TEST(Directive, NamesInAnyCaseAndNearMisses) {
  for (const std::string& name : kNames) {
    std::string lower = name;
    // The addition must stay limited to A to Z, or "--^" would turn into other characters and stop
    // being a directive.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    EXPECT_TRUE(is_directive(name)) << name;
    EXPECT_TRUE(is_directive(lower)) << lower;
    EXPECT_FALSE(is_directive(name + "X")) << name;
    EXPECT_FALSE(is_directive("Q" + name.substr(1))) << name;
    EXPECT_FALSE(is_directive(name + std::string(1, '\0'))) << name;
  }
  EXPECT_FALSE(is_directive(""));
  EXPECT_FALSE(is_directive("LDA"));
  EXPECT_FALSE(is_directive("USINGS"));
  EXPECT_FALSE(is_directive("--~"));  // "^" and "~" are not letters: no folding between them
  EXPECT_FALSE(is_directive("h\xC5x"));
}

TEST(Directive, RandomOpcodesAgreeWithCaseFreeComparison) {
  std::mt19937 random(7);
  // "@" and the backtick, like "[" and "{", differ by 32 just as the two cases of a letter do, so
  // folding without a letter check fails here.
  const std::string alphabet = "ADEHILMNOPRSTUXYZadehilmnoprstuxyz-^@[`{";
  for (int i = 0; i < 200000; ++i) {
    // One to six characters: short enough to hit real names by chance, as DE in about 1 of 400
    // two-character draws.
    std::string opcode(1 + random() % 6, ' ');
    for (char& c : opcode) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(is_directive(opcode), reference(opcode)) << opcode;
  }
}

}  // namespace
}  // namespace prodisk
