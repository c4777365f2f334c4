// The 2MG header: which headers are honoured, what they say, and the header of new images.
#include "container/two_img.h"

#include <gtest/gtest.h>

#include <string>

#include "support/disk_orders.h"

namespace prodisk::test {
namespace {

namespace two_img = container::two_img;

// Builds 2MG files in memory from a spec, decodes their headers and checks the ranges found for
// data, comment and creator data, or that the header is refused. The decoder gets at most the
// first 64 bytes together with the size of the whole file, which is what the ranges are judged
// against. The last test goes the other way and compares a newly encoded header byte for byte.
std::optional<two_img::Header> decode(const Bytes& file) {
  // The minimum keeps the span inside a short file: 63 bytes give a span of 63, not 64.
  return two_img::decode(std::span<const uint8_t>(file.data(), std::min<size_t>(64, file.size())),
                         file.size());
}

TEST(TwoImgHeader, WhatAHonouredHeaderSays) {
  TwoImgSpec spec;
  spec.creator = "WOOF";
  spec.header_length = 80;
  spec.data_offset = 80;
  // Bit 31 is the write protection; bit 8 is set beside it.
  spec.flags = 0x80000100;
  spec.blocks = 4;
  spec.comment = "made for a test";
  spec.creator_data = {1, 2, 3};
  Bytes file = two_img_file(Bytes(2048, 0x55), spec);

  std::optional<two_img::Header> header = decode(file);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(std::string(header->creator.begin(), header->creator.end()), "WOOF");
  EXPECT_EQ(header->header_length, 80);
  EXPECT_EQ(header->format, two_img::kFormatProdos);
  EXPECT_EQ(header->blocks, 4u);
  EXPECT_TRUE(header->write_protected());
  EXPECT_EQ(header->data.offset, 80u);
  EXPECT_EQ(header->data.length, 2048u);
  // The parts follow one another: data ends at 80 + 2048 = 2128, the 15-byte comment ends at 2143,
  // and the creator data starts there.
  EXPECT_EQ(header->comment.offset, 80u + 2048);
  EXPECT_EQ(header->comment.length, 15u);
  EXPECT_EQ(header->creator_data.offset, 80u + 2048 + 15);
  EXPECT_EQ(header->creator_data.length, 3u);

  // Every bit but 31 is set, so no other flag may count as write protection.
  spec.flags = 0x7FFFFFFF;
  EXPECT_FALSE(decode(two_img_file(Bytes(2048), spec))->write_protected());
}

TEST(TwoImgHeader, HeadersThatDoNotDescribeTheFileAreNotHonoured) {
  const Bytes data(1024, 0x11);
  struct Case {
    const char* what;
    TwoImgSpec spec;
  };
  // Each case starts from a fresh default spec and changes only what its label names, so a refusal
  // points to that change.
  auto with = [](auto change) {
    TwoImgSpec spec;
    change(spec);
    return spec;
  };
  const Case cases[] = {
      {"wrong magic", with([](TwoImgSpec& s) { s.magic = "2IMH"; })},
      {"header shorter than 64 bytes", with([](TwoImgSpec& s) { s.header_length = 63; })},
      {"header longer than the file", with([](TwoImgSpec& s) { s.header_length = 4000; })},
      {"data inside the header", with([](TwoImgSpec& s) {
         // Data at 100 would start 28 bytes before the 128-byte header ends.
         s.header_length = 128;
         s.data_offset = 100;
       })},
      {"data past the end", with([](TwoImgSpec& s) { s.data_length = 1025; })},
      {"data length that wraps past 32 bits",
       with([](TwoImgSpec& s) { s.data_length = 0xFFFFFFFF; })},
      {"unknown image format", with([](TwoImgSpec& s) { s.format = 3; })},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode(two_img_file(data, c.spec)).has_value()) << c.what;
  }
  // The data offset itself far outside the file.
  Bytes file = two_img_file(data, TwoImgSpec{});
  // Overwrites the little-endian data offset in the finished file, making it 4294967295.
  file[0x18] = file[0x19] = file[0x1A] = file[0x1B] = 0xFF;
  EXPECT_FALSE(decode(file).has_value());
  // Shorter than a header.
  EXPECT_FALSE(decode(Bytes(file.begin(), file.begin() + 63)).has_value());
}

TEST(TwoImgHeader, DataLengthZeroMeansTheDeclaredBlocksOrTheRestOfTheFile) {
  TwoImgSpec spec;
  // With no length given, 2 blocks of 512 bytes make 1024, which leaves the 14-byte comment out of
  // the data.
  spec.data_length = 0;
  spec.blocks = 2;
  spec.comment = "after the data";
  EXPECT_EQ(decode(two_img_file(Bytes(1024), spec))->data.length, 1024u);

  // 3 blocks need 1536 bytes but only 1038 follow the header, so the data runs to the end of the
  // file and takes in the comment.
  spec.blocks = 3;  // more than the file holds
  EXPECT_EQ(decode(two_img_file(Bytes(1024), spec))->data.length, 1024u + 14);
  spec.blocks = 0;
  EXPECT_EQ(decode(two_img_file(Bytes(1024), spec))->data.length, 1024u + 14);
}

TEST(TwoImgHeader, HeaderOfANewImage) {
  // 1600 blocks: 819,200 bytes of data right after the header.
  const uint8_t expected[64] = {
      '2',  'I',  'M',  'G',  '>',  'Q',  'K',  '<',  0x40, 0x00, 0x01,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x06,
      0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x80, 0x0C, 0x00,  // then comment, creator data,
                                                                   // reserved: zeros
  };
  // Numbers are little-endian: 0x40, 0x06 is 1600 blocks, and 0x00, 0x80, 0x0C, 0x00 is 819200
  // bytes. The array's unlisted elements are zero, so all 64 bytes are compared.
  std::array<uint8_t, 64> header = two_img::encode_new(1600);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), expected));
}

}  // namespace
}  // namespace prodisk::test
