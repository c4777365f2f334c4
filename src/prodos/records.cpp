/*
 * Translates between the raw bytes of ProDOS directory structures and plain structs, and turns
 * single fields into display text. Decoders read numbers at fixed offsets, split packed bytes and
 * words, and build each name twice: as stored and with its letter case applied. Encoders go the
 * other way on a buffer the caller owns, and several of them change just a few fields of an
 * existing record. Shared helpers handle the parts that recur, such as the combined type and
 * length byte, the header fields and the fork records. The functions keep no state between calls.
 */
#include "prodos/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "container/bytes.h"

namespace prodisk {

namespace {

// Sixteen names, so that every value of the four-bit month has one; 0 and 13 to 15 are no months.
const char* const kMonthNames[16] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                     "Aug", "Sep", "Oct", "Nov", "Dec", "???", "???", "???"};

// A file type byte and its text, which is padded to three characters where the name is shorter, as
// in "OS ".
struct TypeName {
  uint8_t type;
  const char* name;
};

// Ordered as ProDOS lists them.
constexpr TypeName kTypeNames[] = {
    {0x00, "UNK"}, {0x01, "BAD"}, {0x04, "TXT"}, {0x06, "BIN"}, {0x0F, "DIR"}, {0x19, "ADB"},
    {0x1A, "AWP"}, {0x1B, "ASP"}, {0x42, "FTD"}, {0x50, "GWP"}, {0x52, "GDB"}, {0x5A, "CFG"},
    {0x5E, "DVU"}, {0xB0, "SRC"}, {0xB3, "S16"}, {0xB5, "EXE"}, {0xB6, "PIF"}, {0xB7, "TIF"},
    {0xB8, "NDA"}, {0xB9, "CDA"}, {0xBA, "TOL"}, {0xBB, "DVR"}, {0xBC, "LDF"}, {0xBD, "FST"},
    {0xBF, "DOC"}, {0xC0, "PNT"}, {0xC1, "PIC"}, {0xC2, "ANI"}, {0xC7, "CDV"}, {0xC8, "FON"},
    {0xC9, "FND"}, {0xCA, "ICN"}, {0xD5, "MUS"}, {0xD6, "INS"}, {0xD8, "SND"}, {0xE0, "LBR"},
    {0xEF, "PAS"}, {0xF0, "CMD"}, {0xF9, "OS "}, {0xFC, "BAS"}, {0xFD, "VAR"}, {0xFE, "REL"},
    {0xFF, "SYS"},
};

// Stored names have no terminator, so the length must come from the record.
std::string stored_name(const uint8_t* bytes, int length) {
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

// Handles ASCII only and leaves other bytes alone, whatever the locale. Both the display names and
// the sort order rely on it.
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The labels of the sixteen storage types (the low four bits of `storage_type`).
struct StorageLabelTexts {
  const char* long_label;
  const char* short_label;
};
// The storage type is the index, so the position of each row matters and unused values need a row
// too.
constexpr StorageLabelTexts kStorageLabels[16] = {
    {"Deleted", "Del "},
    {"Seedling (1 data block)", "Seed"},
    {"Sapling (2-256 data blocks)", "Sapl"},
    {"Tree (257-32768 data blocks)", "Tree"},
    {"Unkown value (04)", "?04?"},
    {"Extended", "Fork"},
    {"Unkown value (06)", "?06?"},
    {"Unkown value (07)", "?07?"},
    {"Unkown value (08)", "?08?"},
    {"Unkown value (09)", "?09?"},
    {"Unkown value (0A)", "?0A?"},
    {"Unkown value (0B)", "?0B?"},
    {"Unkown value (0C)", "?0C?"},
    {"Subdirectory", "Dir "},
    {"Reserved for Subdirectory Header entry", "    "},
    {"Reserved for Volume Directory Header entry", "    "},
};

// Undoes the upper-casing of a stored name. Bit 14 belongs to the first character and bit 0 to the
// fifteenth: "README" with 0xBE00 has bits 13 to 9 set and becomes "Readme".
void put_lowercase(std::string& name, uint16_t lowercase) {
  // Without the top bit the word carries no case flags, and the name stays as stored.
  if ((lowercase & 0x8000) == 0) return;
  for (size_t i = 0; i < name.size() && i < 15; ++i) {
    if (lowercase & (1u << (14 - i))) name[i] = fold(name[i]);
  }
}

}  // namespace

StorageLabels storage_type_labels(int storage_type) {
  // The mask keeps the index inside the sixteen rows for any argument.
  const StorageLabelTexts& labels = kStorageLabels[storage_type & 0x0F];
  return {labels.long_label, labels.short_label};
}

std::string file_type_text(uint8_t file_type) {
  for (const TypeName& known : kTypeNames) {
    if (known.type == file_type) return known.name;
  }
  // Room for "$", two digits and the terminator; a type missing from the table, such as 0x2B,
  // gives "$2B".
  char text[4];
  std::snprintf(text, sizeof text, "$%02X", file_type);
  return text;
}

std::string access_text(uint8_t access) {
  // Each right has a fixed column, so texts line up: 0xC3 gives "RW ND " and 0xE3 gives "RWBND ".
  std::string text(6, ' ');
  if (access & 0x01) text[0] = 'R';
  if (access & 0x02) text[1] = 'W';
  if (access & 0x20) text[2] = 'B';
  if (access & 0x40) text[3] = 'N';
  if (access & 0x80) text[4] = 'D';
  if (access & 0x04) text[5] = 'H';
  return text;
}

int calendar_year(const ProdosDate& date) {
  // Both 0 and 100 come out as 2000; 100 is the form encode_date writes for that year.
  return date.year < 70 ? 2000 + date.year : 1900 + date.year;
}

bool is_calendar_time(const ProdosDate& date, const ProdosTime& time) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table of days. An all-zero date word fails
  // here, since its month is 0.
  if (date.month < 1 || date.month > 12 || date.day < 1) return false;
  const int year = calendar_year(date);
  // 2000 is a leap year through the rule for multiples of 400, so 29 February 2000 passes.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
  return date.day <= days && time.hour >= 0 && time.hour < 24 && time.minute >= 0 &&
         time.minute < 60;
}

std::string date_text(const ProdosDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%s-%04d", date.day, kMonthNames[date.month & 0x0F],
                calendar_year(date));
  return text;
}

std::string time_text(const ProdosTime& time) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", time.hour, time.minute);
  return text;
}

std::string FileEntry::path() const {
  std::vector<const FileEntry*> chain;
  // Climbs from the entry to the directory without a parent, then writes the names in reverse. It
  // ends only because the parent links form no loop.
  for (const FileEntry* at = this; at != nullptr; at = at->parent_folder) chain.push_back(at);
  std::string text;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at)
    text.append("/").append((*at)->file_name_case);
  return text;
}

std::string apply_lowercase(std::string_view name, uint16_t lowercase) {
  // Works on a copy, so the stored form stays available to the caller.
  std::string result(name);
  put_lowercase(result, lowercase);
  return result;
}

// The word holds seven bits of year, four of month and five of day: 0xAE6F splits into 87, 3 and
// 15, which is 15 March 1987.
ProdosDate decode_date(uint16_t word) {
  return {(word >> 9) & 0x7F, (word >> 5) & 0x0F, word & 0x1F};
}

// The hour is in the low five bits of the high byte and the minute in the low six of the low byte:
// 0x0E1E is 14:30. The other bits are dropped.
ProdosTime decode_time(uint16_t word) {
  return {(word >> 8) & 0x1F, word & 0x3F};
}

// Takes the year as stored, so a decoded date packs back into the same word. The masks keep an
// oversized field from spilling into its neighbour.
uint16_t date_word(const ProdosDate& date) {
  return static_cast<uint16_t>(((date.year & 0x7F) << 9) | ((date.month & 0x0F) << 5) |
                               (date.day & 0x1F));
}

uint16_t time_word(const ProdosTime& time) {
  return static_cast<uint16_t>(((time.hour & 0x1F) << 8) | (time.minute & 0x3F));
}

// Takes a calendar year, unlike date_word: 1999 is stored as 99, 2000 as 100 and 2026 as 26.
uint16_t encode_date(int day, int month, int year) {
  int y = year - 1900;
  if (y > 100) y -= 100;
  return static_cast<uint16_t>((day & 0x1F) | ((month & 0x0F) << 5) | ((y & 0x7F) << 9));
}

uint16_t encode_time(int minute, int hour) {
  return static_cast<uint16_t>(((hour & 0x1F) << 8) | (minute & 0x3F));
}

namespace {

// The fields both headers share; the name comes back as stored.
std::string decode_header_fields(const uint8_t* block, int lowercase_offset, HeaderFields& h) {
  namespace f = folder_field;  // the same offsets in the volume header
  h.previous_block = static_cast<int>(read_le16(block, kDirPrevious));
  h.next_block = static_cast<int>(read_le16(block, kDirNext));
  h.storage_type = static_cast<uint8_t>(block[f::kStorageAndLength] >> 4);
  h.name_length = block[f::kStorageAndLength] & 0x0F;
  h.lowercase = static_cast<uint16_t>(read_le16(block, lowercase_offset));
  // In a folder header these two bytes are also the flags word read above; in the volume header
  // they are separate.
  h.version_created = block[volume_field::kVersionCreated];
  h.min_version = block[volume_field::kMinVersion];
  h.access = block[f::kAccess];
  h.entry_length = block[f::kEntryLength];
  h.entries_per_block = block[f::kEntriesPerBlock];
  h.file_count = static_cast<int>(read_le16(block, f::kFileCount));
  // Set from the fixed layout, not read from the block.
  h.first_entry_offset = kFirstEntryOffset;
  return stored_name(block + f::kName, h.name_length);
}

ProdosDate date_at(const uint8_t* block, int offset) {
  return decode_date(static_cast<uint16_t>(read_le16(block, offset)));
}

ProdosTime time_at(const uint8_t* block, int offset) {
  return decode_time(static_cast<uint16_t>(read_le16(block, offset)));
}

}  // namespace

VolumeHeader decode_volume_header(const uint8_t* block) {
  namespace f = volume_field;
  VolumeHeader h;
  // This call has to come first: it also fills in the flags word that the next line applies to the
  // name.
  h.volume_name = decode_header_fields(block, f::kLowercase, h);
  h.volume_name_case = apply_lowercase(h.volume_name, h.lowercase);
  h.volume_creation_date = date_at(block, f::kCreationDate);
  h.volume_creation_time = time_at(block, f::kCreationTime);
  h.volume_modification_date = date_at(block, f::kModificationDate);
  h.volume_modification_time = time_at(block, f::kModificationTime);
  h.bitmap_pointer_block = static_cast<int>(read_le16(block, f::kBitmapPointer));
  h.total_blocks = static_cast<int>(read_le16(block, f::kTotalBlocks));
  return h;
}

DirectoryHeader decode_directory_header(const uint8_t* block) {
  namespace f = folder_field;
  DirectoryHeader h;
  // As with the volume header, the shared fields are decoded first because the display name needs
  // their flags word.
  h.directory_name = decode_header_fields(block, f::kLowercase, h);
  h.directory_name_case = apply_lowercase(h.directory_name, h.lowercase);
  h.directory_creation_date = date_at(block, f::kCreationDate);
  h.directory_creation_time = time_at(block, f::kCreationTime);
  h.parent_pointer_block = static_cast<int>(read_le16(block, f::kParentPointer));
  // A slot number within the parent block, counted from 1, not a byte offset.
  h.parent_entry_number = block[f::kParentEntryNumber];
  h.parent_entry_length = block[f::kParentEntryLength];
  return h;
}

std::unique_ptr<FileEntry> decode_file_entry(const uint8_t* entry) {
  namespace f = entry_field;
  auto e = std::make_unique<FileEntry>();
  e->storage_type = static_cast<uint8_t>(entry[f::kStorageAndLength] >> 4);
  // Four bits limit the length to 15, so the name read below ends before the file type byte at
  // offset 16.
  e->name_length = entry[f::kStorageAndLength] & 0x0F;
  e->file_name.assign(reinterpret_cast<const char*>(entry + f::kName),
                      static_cast<size_t>(e->name_length));
  e->file_type = entry[f::kFileType];
  e->key_pointer_block = static_cast<int>(read_le16(entry, f::kKeyPointer));
  e->blocks_used = static_cast<int>(read_le16(entry, f::kBlocksUsed));
  // The end of file has three bytes, so its largest value, 16,777,215, fits an int.
  e->eof_location = static_cast<int>(read_le24(entry, f::kEof));
  e->file_creation_date = date_at(entry, f::kCreationDate);
  e->file_creation_time = time_at(entry, f::kCreationTime);
  e->lowercase = static_cast<uint16_t>(read_le16(entry, f::kLowercase));
  // The same two bytes serve as flags word and as versions. Both readings are kept, and the top
  // bit of the word tells whether it holds flags.
  e->version_created = entry[f::kLowercase];
  e->min_version = entry[f::kLowercase + 1];
  e->access = entry[f::kAccess];
  e->file_aux_type = static_cast<uint16_t>(read_le16(entry, f::kAuxType));
  e->file_modification_date = date_at(entry, f::kModificationDate);
  e->file_modification_time = time_at(entry, f::kModificationTime);
  e->header_pointer_block = static_cast<int>(read_le16(entry, f::kHeaderPointer));
  e->file_name_case = apply_lowercase(e->file_name, e->lowercase);
  return e;
}

namespace {

// The first byte of an entry or header (storage type and name length), and the name.
void put_name(uint8_t* storage_and_length, uint8_t* name_field, int storage_type,
              std::string_view name) {
  // A longer name is cut to 15 characters, because the length shares its byte with the storage
  // type and has only four bits. A folder entry with a six-letter name starts with 0xD6.
  size_t length = std::min(name.size(), static_cast<size_t>(0x0F));
  *storage_and_length = static_cast<uint8_t>(((storage_type & 0x0F) << 4) | length);
  std::memcpy(name_field, name.data(), length);
}

void put_fork(uint8_t* block, int storage_offset, int key_offset, int used_offset, int eof_offset,
              const ForkFields& fork) {
  // The whole byte is written here, whereas get_fork keeps only its low four bits.
  block[storage_offset] = static_cast<uint8_t>(fork.storage_type);
  write_le16(block, key_offset, static_cast<unsigned>(fork.key_block));
  write_le16(block, used_offset, static_cast<unsigned>(fork.blocks_used));
  write_le24(block, eof_offset, static_cast<unsigned>(fork.eof));
}

ForkFields get_fork(const uint8_t* block, int storage_offset, int key_offset, int used_offset,
                    int eof_offset) {
  // The upper half of the storage byte is masked off, so it is lost when the fork is written back.
  return {block[storage_offset] & 0x0F, static_cast<int>(read_le16(block, key_offset)),
          static_cast<int>(read_le16(block, used_offset)),
          static_cast<int>(read_le24(block, eof_offset))};
}

}  // namespace

// The lower-case word covers both version bytes, so they are not written separately.
void encode_file_entry(const EntryFields& fields, uint8_t* entry) {
  namespace f = entry_field;
  put_name(entry + f::kStorageAndLength, entry + f::kName, fields.storage_type, fields.name);
  entry[f::kFileType] = fields.file_type;
  write_le16(entry, f::kKeyPointer, static_cast<unsigned>(fields.key_pointer));
  write_le16(entry, f::kBlocksUsed, static_cast<unsigned>(fields.blocks_used));
  write_le24(entry, f::kEof, static_cast<unsigned>(fields.eof));
  write_le16(entry, f::kCreationDate, fields.creation_date);
  write_le16(entry, f::kCreationTime, fields.creation_time);
  write_le16(entry, f::kLowercase, fields.lowercase);
  entry[f::kAccess] = fields.access;
  write_le16(entry, f::kAuxType, fields.aux_type);
  write_le16(entry, f::kModificationDate, fields.modification_date);
  write_le16(entry, f::kModificationTime, fields.modification_time);
  write_le16(entry, f::kHeaderPointer, static_cast<unsigned>(fields.header_pointer));
}

// Unlike the volume header encoder, this leaves the block's previous and next links alone, so a
// new block has to be cleared beforehand.
void encode_folder_header(const FolderHeaderFields& fields, uint8_t* block) {
  namespace f = folder_field;
  put_name(block + f::kStorageAndLength, block + f::kName, storage::kFolderHeader, fields.name);
  block[f::kReserved] = f::kReservedValue;
  write_le16(block, f::kCreationDate, fields.creation_date);
  write_le16(block, f::kCreationTime, fields.creation_time);
  write_le16(block, f::kLowercase, fields.lowercase);
  block[f::kAccess] = fields.access;
  block[f::kEntryLength] = kEntryLength;
  block[f::kEntriesPerBlock] = kEntriesPerBlock;
  write_le16(block, f::kFileCount, static_cast<unsigned>(fields.file_count));
  write_le16(block, f::kParentPointer, static_cast<unsigned>(fields.parent_block));
  // The field is one byte wide; slot numbers run only to 13.
  block[f::kParentEntryNumber] = static_cast<uint8_t>(fields.parent_entry_number);
  block[f::kParentEntryLength] = kEntryLength;
}

void encode_volume_header(const VolumeHeaderFields& fields, uint8_t* block) {
  namespace f = volume_field;
  // The volume's key block is the first of its directory, so nothing precedes it.
  write_le16(block, kDirPrevious, 0);
  write_le16(block, kDirNext, static_cast<unsigned>(fields.next_block));
  put_name(block + f::kStorageAndLength, block + f::kName, storage::kVolumeHeader, fields.name);
  write_le16(block, f::kModificationDate, fields.modification_date);
  write_le16(block, f::kModificationTime, fields.modification_time);
  // Here the flags have a word of their own at offset 26, so the version bytes below do not
  // overwrite them.
  write_le16(block, f::kLowercase, fields.lowercase);
  write_le16(block, f::kCreationDate, fields.creation_date);
  write_le16(block, f::kCreationTime, fields.creation_time);
  block[f::kVersionCreated] = fields.version_created;
  block[f::kMinVersion] = 0;
  block[f::kAccess] = fields.access;
  block[f::kEntryLength] = kEntryLength;
  block[f::kEntriesPerBlock] = kEntriesPerBlock;
  write_le16(block, f::kFileCount, static_cast<unsigned>(fields.file_count));
  write_le16(block, f::kBitmapPointer, static_cast<unsigned>(fields.bitmap_pointer));
  write_le16(block, f::kTotalBlocks, static_cast<unsigned>(fields.total_blocks));
}

void encode_entry_name(uint8_t* entry, std::string_view stored_name, uint16_t lowercase) {
  namespace f = entry_field;
  // The old storage type is read while the arguments are evaluated, before put_name overwrites the
  // byte that holds it.
  put_name(entry + f::kStorageAndLength, entry + f::kName, entry[f::kStorageAndLength] >> 4,
           stored_name);
  write_le16(entry, f::kLowercase, lowercase);
}

void encode_folder_header_name(uint8_t* block, std::string_view stored_name, uint16_t lowercase) {
  namespace f = folder_field;
  put_name(block + f::kStorageAndLength, block + f::kName, block[f::kStorageAndLength] >> 4,
           stored_name);
  // The flags replace the version bytes of the folder header, which share this word.
  write_le16(block, f::kLowercase, lowercase);
}

void encode_volume_name(uint8_t* block, std::string_view stored_name, uint16_t lowercase) {
  namespace f = volume_field;
  put_name(block + f::kStorageAndLength, block + f::kName, block[f::kStorageAndLength] >> 4,
           stored_name);
  // The volume header keeps its flags apart, so its version bytes survive a new name.
  write_le16(block, f::kLowercase, lowercase);
}

void encode_header_pointer(uint8_t* entry, int key_block) {
  write_le16(entry, entry_field::kHeaderPointer, static_cast<unsigned>(key_block));
}

// Counts one added directory block: an entry with 1 block and an end of file of 512 then has 2 and
// 1,024. Both fields must grow together, as a folder's end of file is its block count times the
// block size.
void encode_one_more_block(uint8_t* entry) {
  namespace f = entry_field;
  write_le16(entry, f::kBlocksUsed, read_le16(entry, f::kBlocksUsed) + 1);
  write_le24(entry, f::kEof, read_le24(entry, f::kEof) + static_cast<unsigned>(kBlockSize));
}

// The entry length stored beside these fields is left as it was.
void encode_folder_parent(uint8_t* block, int parent_block, int parent_entry_number) {
  write_le16(block, folder_field::kParentPointer, static_cast<unsigned>(parent_block));
  block[folder_field::kParentEntryNumber] = static_cast<uint8_t>(parent_entry_number);
}

void encode_volume_modification(uint8_t* block, uint16_t date, uint16_t time) {
  write_le16(block, volume_field::kModificationDate, date);
  write_le16(block, volume_field::kModificationTime, time);
}

void encode_entry_layout(uint8_t* entry, int storage_type, int key_pointer, int blocks_used,
                         int eof) {
  namespace f = entry_field;
  // Only the upper half of the byte changes: a seedling with a six-letter name, 0x16, becomes 0x26
  // as a sapling.
  entry[f::kStorageAndLength] =
      static_cast<uint8_t>(((storage_type & 0x0F) << 4) | (entry[f::kStorageAndLength] & 0x0F));
  write_le16(entry, f::kKeyPointer, static_cast<unsigned>(key_pointer));
  write_le16(entry, f::kBlocksUsed, static_cast<unsigned>(blocks_used));
  write_le24(entry, f::kEof, static_cast<unsigned>(eof));
}

ExtendedKeyBlock decode_extended_key_block(const uint8_t* block) {
  namespace f = extended_field;
  ExtendedKeyBlock key;
  // The two forks have the same record shape, the data fork at the start of the block and the
  // resource fork at offset 256, so one helper reads both.
  key.data = get_fork(block, f::kDataStorage, f::kDataKey, f::kDataBlocksUsed, f::kDataEof);
  key.resource = get_fork(block, f::kResourceStorage, f::kResourceKey, f::kResourceBlocksUsed,
                          f::kResourceEof);
  std::memcpy(key.finder_info1.data(), block + f::kFinderInfo1, f::kFinderInfoLength);
  std::memcpy(key.finder_info2.data(), block + f::kFinderInfo2, f::kFinderInfoLength);
  return key;
}

// Bytes between the fields are not touched, so a buffer for a new block should be cleared first.
void encode_extended_key_block(const ExtendedKeyBlock& fields, uint8_t* block) {
  namespace f = extended_field;
  put_fork(block, f::kDataStorage, f::kDataKey, f::kDataBlocksUsed, f::kDataEof, fields.data);
  put_fork(block, f::kResourceStorage, f::kResourceKey, f::kResourceBlocksUsed, f::kResourceEof,
           fields.resource);
  std::memcpy(block + f::kFinderInfo1, fields.finder_info1.data(), f::kFinderInfoLength);
  std::memcpy(block + f::kFinderInfo2, fields.finder_info2.data(), f::kFinderInfoLength);
}

bool compare_entry_name(const FileEntry* a, const FileEntry* b) {
  const std::string& x = a->file_name;
  const std::string& y = b->file_name;
  // Only the length common to both names is compared byte by byte, which keeps the index inside
  // the shorter one.
  size_t n = x.size() < y.size() ? x.size() : y.size();
  for (size_t i = 0; i < n; ++i) {
    // Comparing as unsigned puts bytes above 0x7F after ASCII whether or not plain char is signed.
    unsigned char cx = static_cast<unsigned char>(fold(x[i]));
    unsigned char cy = static_cast<unsigned char>(fold(y[i]));
    if (cx != cy) return cx < cy;
  }
  // When one name begins the other, the shorter comes first: "DATA" sorts before "DATA2". Equal
  // names give false both ways round, as a sort order requires.
  return x.size() < y.size();
}

}  // namespace prodisk
