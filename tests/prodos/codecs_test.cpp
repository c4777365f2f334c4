// The encoders write the bytes the test-side builder lays out, and what they write decodes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "container/bytes.h"
#include "prodos/records.h"
#include "support/image_builder.h"

namespace prodisk::test {
namespace {

// The builder's bytes are the reference: each record is decoded, its fields are encoded again, and
// the two byte ranges must be equal. Dates and times are taken from the spec instead of the
// decoded entry, so the encoder's date fields are checked against known input.
TEST(Codecs, FileEntryAndFolderHeaderMatchTheBuilder) {
  VolumeSpec spec;
  spec.add(file("Notes.Txt", pattern_bytes(700))
               .type(0x04, 0x1234)
               .access(0xC3)
               .created(prodos_date(2024, 2, 29), prodos_time(23, 59))
               .modified(prodos_date(1999, 12, 31), prodos_time(0, 1)));
  spec.add(folder("Sub", {file("A")}));
  BuiltVolume built = build_volume(spec);

  // A file entry: every field.
  const Placed& notes = built.at("/TEST/Notes.Txt");
  const uint8_t* stored = built.block(notes.dir_block) + notes.entry_offset;
  std::unique_ptr<FileEntry> decoded = decode_file_entry(stored);
  EntryFields fields;
  fields.storage_type = decoded->storage_type;
  fields.name = decoded->file_name;
  fields.file_type = decoded->file_type;
  fields.key_pointer = decoded->key_pointer_block;
  fields.blocks_used = decoded->blocks_used;
  fields.eof = decoded->eof_location;
  fields.creation_date = prodos_date(2024, 2, 29);
  fields.creation_time = prodos_time(23, 59);
  fields.lowercase = decoded->lowercase;
  fields.access = decoded->access;
  fields.aux_type = decoded->file_aux_type;
  fields.modification_date = prodos_date(1999, 12, 31);
  fields.modification_time = prodos_time(0, 1);
  fields.header_pointer = decoded->header_pointer_block;
  // Starting from zeros means a byte the encoder leaves alone is compared as zero with the stored
  // entry.
  uint8_t entry[kEntryLength] = {};
  encode_file_entry(fields, entry);
  EXPECT_EQ(0, std::memcmp(entry, stored, kEntryLength));
  // The encoder was given file_name and the lowercase bits; file_name_case must give back the
  // mixed case the file was added with.
  EXPECT_EQ("Notes.Txt", decoded->file_name_case);

  // A folder's header, from the fields a new folder gets.
  const Placed& sub = built.at("/TEST/Sub");
  const uint8_t* key = built.block(sub.key_block);
  DirectoryHeader header = decode_directory_header(key);
  FolderHeaderFields folder_fields;
  folder_fields.name = header.directory_name;
  // Read by hand from the raw block, low byte first: bytes 0x5D 0x30 would give 0x305D. The shift
  // binds tighter than the OR, so only the second byte moves.
  folder_fields.creation_date = static_cast<uint16_t>(key[folder_field::kCreationDate] |
                                                      key[folder_field::kCreationDate + 1] << 8);
  folder_fields.creation_time = static_cast<uint16_t>(key[folder_field::kCreationTime] |
                                                      key[folder_field::kCreationTime + 1] << 8);
  folder_fields.lowercase = header.lowercase;
  folder_fields.access = header.access;
  folder_fields.file_count = header.file_count;
  folder_fields.parent_block = header.parent_pointer_block;
  folder_fields.parent_entry_number = header.parent_entry_number;
  uint8_t block[kBlockSize] = {};
  std::memcpy(block, key, 4);  // the chain links are not part of the header
  encode_folder_header(folder_fields, block);
  // The builder writes $75 after the name, new folders get $76: everything else is the same.
  block[folder_field::kReserved] = key[folder_field::kReserved];
  // The comparison stops where the first entry begins, because the entry for A in the same block
  // is not written by the header encoder.
  EXPECT_EQ(0, std::memcmp(block, key, kFirstEntryOffset));
}

// The three name encoders share one signature, so a table of offsets runs the same checks on an
// entry, a folder header and a volume header.
TEST(Codecs, NamesChangeInPlaceAndKeepTheStorageType) {
  struct Case {
    void (*encode)(uint8_t*, std::string_view, uint16_t);
    int storage_offset;
    int name_offset;
    int lowercase_offset;
  };
  const Case cases[] = {
      {encode_entry_name, entry_field::kStorageAndLength, entry_field::kName,
       entry_field::kLowercase},
      {encode_folder_header_name, folder_field::kStorageAndLength, folder_field::kName,
       folder_field::kLowercase},
      {encode_volume_name, volume_field::kStorageAndLength, volume_field::kName,
       volume_field::kLowercase},
  };
  for (const Case& c : cases) {
    uint8_t bytes[kBlockSize];
    // A filler other than zero shows which bytes an encoder left alone.
    std::fill(std::begin(bytes), std::end(bytes), uint8_t{0xAA});
    bytes[c.storage_offset] = 0xDF;  // storage type D, 15 characters
    c.encode(bytes, "AB", 0x8000);
    // The high half keeps storage type D while the low half goes from 15 to the new length 2, so
    // 0xDF becomes 0xD2.
    EXPECT_EQ(0xD2, bytes[c.storage_offset]);
    EXPECT_EQ('A', bytes[c.name_offset]);
    EXPECT_EQ('B', bytes[c.name_offset + 1]);
    EXPECT_EQ(0xAA, bytes[c.name_offset + 2]) << "the rest of the name field stays";
    // The lowercase word 0x8000 is stored low byte first, as 0x00 then 0x80.
    EXPECT_EQ(0x00, bytes[c.lowercase_offset]);
    EXPECT_EQ(0x80, bytes[c.lowercase_offset + 1]);
  }
}

TEST(Codecs, ExtendedKeyBlockRoundTripsAndMatchesTheBuilder) {
  VolumeSpec spec;
  std::array<uint8_t, 18> first{};
  std::array<uint8_t, 18> second{};
  // Marks at the start of one record and in the last byte of the other make a shifted copy, or one
  // that is a byte short, fail the comparisons below.
  first[0] = 18;
  first[1] = 1;
  second[17] = 0x77;
  // The sizes differ on purpose: 70000 does not fit in 16 bits, so the resource fork's length also
  // needs its third byte.
  spec.add(extended_file("Both", fork(pattern_bytes(1500)), fork(pattern_bytes(70000, 3)))
               .finder(first, second));
  BuiltVolume built = build_volume(spec);
  const Placed& both = built.at("/TEST/Both");
  const uint8_t* stored = built.block(both.key_block);

  ExtendedKeyBlock key = decode_extended_key_block(stored);
  EXPECT_EQ(both.data.storage_type, key.data.storage_type);
  EXPECT_EQ(both.data.key_block, key.data.key_block);
  EXPECT_EQ(both.data.blocks_used, key.data.blocks_used);
  EXPECT_EQ(1500, key.data.eof);
  EXPECT_EQ(both.resource.storage_type, key.resource.storage_type);
  EXPECT_EQ(both.resource.key_block, key.resource.key_block);
  EXPECT_EQ(70000, key.resource.eof);
  EXPECT_EQ(first, key.finder_info1);
  EXPECT_EQ(second, key.finder_info2);

  uint8_t block[kBlockSize] = {};
  encode_extended_key_block(key, block);
  // All 512 bytes are compared, so whatever the encoder does not write must be zero in the
  // builder's block too.
  EXPECT_EQ(0, std::memcmp(block, stored, kBlockSize));
}

}  // namespace
}  // namespace prodisk::test
