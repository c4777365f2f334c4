// The on-disk ProDOS structures: the byte layout of each, its decoder and its encoder side by
// side, and the texts its fields turn into.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace prodisk {

// Directory block layout.
inline constexpr int kDirPrevious = 0;
inline constexpr int kDirNext = 2;
inline constexpr int kFirstEntryOffset = 43;  // 4 + 39: the header fills the key block's first slot
inline constexpr int kEntryLength = 39;
inline constexpr int kEntriesPerBlock = 13;

// File entry layout (offsets inside a 39-byte entry).
namespace entry_field {
inline constexpr int kStorageAndLength = 0;
inline constexpr int kName = 1;
inline constexpr int kFileType = 16;
inline constexpr int kKeyPointer = 17;
inline constexpr int kBlocksUsed = 19;
inline constexpr int kEof = 21;
inline constexpr int kCreationDate = 24;
inline constexpr int kCreationTime = 26;
inline constexpr int kLowercase = 28;  // also version_created (28) and min_version (29)
inline constexpr int kAccess = 30;
inline constexpr int kAuxType = 31;
inline constexpr int kModificationDate = 33;
inline constexpr int kModificationTime = 35;
inline constexpr int kHeaderPointer = 37;
}  // namespace entry_field

// Volume directory header layout (offsets inside block 2).
namespace volume_field {
inline constexpr int kStorageAndLength = 4;
inline constexpr int kName = 5;
inline constexpr int kModificationDate = 22;
inline constexpr int kModificationTime = 24;
inline constexpr int kLowercase = 26;
inline constexpr int kCreationDate = 28;
inline constexpr int kCreationTime = 30;
inline constexpr int kVersionCreated = 32;
inline constexpr int kMinVersion = 33;
inline constexpr int kAccess = 34;
inline constexpr int kEntryLength = 35;
inline constexpr int kEntriesPerBlock = 36;
inline constexpr int kFileCount = 37;
inline constexpr int kBitmapPointer = 39;
inline constexpr int kTotalBlocks = 41;
}  // namespace volume_field

// Subdirectory header layout (offsets inside a folder's key block).
namespace folder_field {
inline constexpr int kStorageAndLength = 4;
inline constexpr int kName = 5;
inline constexpr int kCreationDate = 28;
inline constexpr int kCreationTime = 30;
inline constexpr int kLowercase = 32;  // also version_created (32) and min_version (33)
inline constexpr int kAccess = 34;
inline constexpr int kEntryLength = 35;
inline constexpr int kEntriesPerBlock = 36;
inline constexpr int kFileCount = 37;
inline constexpr int kParentPointer = 39;
inline constexpr int kParentEntryNumber = 41;
inline constexpr int kParentEntryLength = 42;
// The byte after the name field: ProDOS wants $75 or $76 there; new folders get $76.
inline constexpr int kReserved = 20;
inline constexpr uint8_t kReservedValue = 0x76;
}  // namespace folder_field

// Extended key block layout.
namespace extended_field {
inline constexpr int kDataStorage = 0;
inline constexpr int kDataKey = 1;
inline constexpr int kDataBlocksUsed = 3;
inline constexpr int kDataEof = 5;
inline constexpr int kFinderInfo1 = 8;
inline constexpr int kFinderInfo2 = 26;
inline constexpr int kResourceStorage = 256;
inline constexpr int kResourceKey = 257;
inline constexpr int kResourceBlocksUsed = 259;
inline constexpr int kResourceEof = 261;
inline constexpr size_t kFinderInfoLength = 18;
}  // namespace extended_field

// Index block layout: 256 block numbers, low bytes in the first half, high bytes in the second.
inline constexpr int kPointersPerIndexBlock = 256;

namespace storage {
inline constexpr int kDeleted = 0;
inline constexpr int kSeedling = 1;
inline constexpr int kSapling = 2;
inline constexpr int kTree = 3;
inline constexpr int kExtended = 5;
inline constexpr int kFolder = 13;
inline constexpr int kFolderHeader = 14;
inline constexpr int kVolumeHeader = 15;
}  // namespace storage

struct ProdosDate {
  int year = 0;  // 7-bit value as stored
  int month = 0;
  int day = 0;
};

struct ProdosTime {
  int hour = 0;
  int minute = 0;
};

// What the volume header and a subdirectory header both hold, at the same offsets but for the
// lower-case flags word.
struct HeaderFields {
  int previous_block = 0;
  int next_block = 0;
  uint8_t storage_type = 0;
  int name_length = 0;
  uint16_t lowercase = 0;
  int version_created = 0;
  int min_version = 0;
  uint8_t access = 0;
  int entry_length = 0;
  int entries_per_block = 0;
  int file_count = 0;
  int first_entry_offset = kFirstEntryOffset;
};

struct VolumeHeader : HeaderFields {
  std::string volume_name;
  std::string volume_name_case;
  ProdosDate volume_creation_date;
  ProdosTime volume_creation_time;
  ProdosDate volume_modification_date;
  ProdosTime volume_modification_time;
  int bitmap_pointer_block = 0;
  int total_blocks = 0;
};

struct DirectoryHeader : HeaderFields {
  std::string directory_name;
  std::string directory_name_case;
  ProdosDate directory_creation_date;
  ProdosTime directory_creation_time;
  int parent_pointer_block = 0;
  int parent_entry_number = 0;
  int parent_entry_length = 0;
};

// One file or folder of the volume, as decoded from its entry and its blocks, with its place in
// the tree. Owned by the volume's Registry; every table of entries elsewhere holds plain
// pointers to those records.
struct FileEntry {
  uint8_t storage_type = 0;
  int name_length = 0;
  std::string file_name;       // as stored (upper case)
  std::string file_name_case;  // lower-case flags applied
  uint16_t lowercase = 0;
  uint8_t file_type = 0;
  uint16_t file_aux_type = 0;
  int key_pointer_block = 0;
  int blocks_used = 0;
  int eof_location = 0;
  ProdosDate file_creation_date;
  ProdosTime file_creation_time;
  ProdosDate file_modification_date;
  ProdosTime file_modification_time;
  int version_created = 0;
  int min_version = 0;
  uint8_t access = 0;
  int data_size = 0;
  int data_block = 0;
  int resource_size = 0;
  int resource_block = 0;
  int index_block = 0;
  int sparse_block = 0;
  std::vector<int> tab_used_block;  // nb_used_block == tab_used_block.size()
  int header_pointer_block = 0;
  int depth = 0;  // 0 for the volume directory, 1 for the entries in it
  int block_location = 0;
  int entry_offset = 0;
  FileEntry* parent_folder = nullptr;
  std::vector<FileEntry*> tab_child_file;    // sorted by compare_entry_name
  std::vector<FileEntry*> tab_child_folder;  // sorted by compare_entry_name
  // What loading found damaged about the entry (entry_damage in damage.h); none for a new one.
  uint8_t damage = 0;
  // Set on the volume directory alone (Volume::volume_directory).
  bool volume_directory = false;

  // The blocks the entry uses (see tab_used_block); its files and folders, sorted by name.
  const std::vector<int>& used_blocks() const { return tab_used_block; }
  const std::vector<FileEntry*>& files() const { return tab_child_file; }
  const std::vector<FileEntry*>& folders() const { return tab_child_folder; }

  int nb_used_block() const { return static_cast<int>(tab_used_block.size()); }
  int nb_child_file() const { return static_cast<int>(tab_child_file.size()); }
  int nb_child_folder() const { return static_cast<int>(tab_child_folder.size()); }
  bool is_folder() const { return storage_type == storage::kFolder; }
  bool is_volume_directory() const { return volume_directory; }
  // "/VOLUME/FOLDER/NAME": the names of the directories above and its own, with their letter
  // case; "/VOLUME" for the volume directory.
  std::string path() const;
};

// Codecs.
struct StorageLabels {
  std::string long_label;
  std::string short_label;
};
StorageLabels storage_type_labels(int storage_type);
// The three characters of a file type: its ProDOS name, or "$" and two hexadecimal digits.
std::string file_type_text(uint8_t file_type);
// Six characters, one for each access bit set (R, W, B, N, D, H), blanks elsewhere.
std::string access_text(uint8_t access);
// "DD-Mon-YYYY" and "HH:MM".
std::string date_text(const ProdosDate& date);
std::string time_text(const ProdosTime& time);
std::string apply_lowercase(std::string_view name, uint16_t lowercase);
ProdosDate decode_date(uint16_t word);
ProdosTime decode_time(uint16_t word);
// The calendar year of a date: the stored years 0 to 69 are 2000 to 2069, 70 to 127 are 1970
// to 2027.
int calendar_year(const ProdosDate& date);
// Whether the date is a day of the calendar and the time a time of day.
bool is_calendar_time(const ProdosDate& date, const ProdosTime& time);
// The words of a decoded date and time.
uint16_t date_word(const ProdosDate& date);
uint16_t time_word(const ProdosTime& time);
uint16_t encode_date(int day, int month, int year);
uint16_t encode_time(int minute, int hour);

// Decoders. `block` is 512 bytes; `entry` points at the 39 bytes of a file entry.
VolumeHeader decode_volume_header(const uint8_t* block);
DirectoryHeader decode_directory_header(const uint8_t* block);
// Fills everything up to the block lists (build_block_lists reads those from the disk); tree
// fields are left zero.
std::unique_ptr<FileEntry> decode_file_entry(const uint8_t* entry);

// Encoders, each beside the decoder of its structure. They write every field of the structure
// and nothing else: the name field's bytes past the name keep what they held.

// The fields of a file entry as stored.
struct EntryFields {
  int storage_type = 0;
  std::string name;  // stored form (upper case), at most 15 characters
  uint8_t file_type = 0;
  int key_pointer = 0;
  int blocks_used = 0;
  int eof = 0;
  uint16_t creation_date = 0;
  uint16_t creation_time = 0;
  uint16_t lowercase = 0;  // also version_created and min_version
  uint8_t access = 0;
  uint16_t aux_type = 0;
  uint16_t modification_date = 0;
  uint16_t modification_time = 0;
  int header_pointer = 0;
};
void encode_file_entry(const EntryFields& fields, uint8_t* entry);

// The fields of a new folder's subdirectory header (in its key block).
struct FolderHeaderFields {
  std::string name;
  uint16_t creation_date = 0;
  uint16_t creation_time = 0;
  uint16_t lowercase = 0;
  uint8_t access = 0;
  int file_count = 0;
  int parent_block = 0;         // the directory block that holds the folder's entry
  int parent_entry_number = 0;  // its slot there, from 1
};
void encode_folder_header(const FolderHeaderFields& fields, uint8_t* block);

// The fields of a new volume header (in block 2).
struct VolumeHeaderFields {
  int next_block = 0;
  std::string name;
  uint16_t lowercase = 0;
  uint16_t creation_date = 0;
  uint16_t creation_time = 0;
  uint16_t modification_date = 0;
  uint16_t modification_time = 0;
  uint8_t version_created = 0;
  uint8_t access = 0;
  int file_count = 0;
  int bitmap_pointer = 0;
  int total_blocks = 0;
};
void encode_volume_header(const VolumeHeaderFields& fields, uint8_t* block);

// A new name in place: the name length (the storage type kept), the name and the lower-case
// flags of a file entry, of a folder's subdirectory header or of the volume header.
void encode_entry_name(uint8_t* entry, std::string_view stored_name, uint16_t lowercase);
void encode_folder_header_name(uint8_t* block, std::string_view stored_name, uint16_t lowercase);
void encode_volume_name(uint8_t* block, std::string_view stored_name, uint16_t lowercase);

// Single fields changed in place: an entry's header pointer (the key block of the directory
// that holds it) and one more directory block in a folder's entry; a folder header's link to
// its entry; the volume header's modification date and time.
void encode_header_pointer(uint8_t* entry, int key_block);
void encode_one_more_block(uint8_t* entry);
void encode_folder_parent(uint8_t* block, int parent_block, int parent_entry_number);
void encode_volume_modification(uint8_t* block, uint16_t date, uint16_t time);
// A file entry's layout after its forks were written anew: the storage type (the name length
// kept), the key block, the blocks used and the end of file.
void encode_entry_layout(uint8_t* entry, int storage_type, int key_pointer, int blocks_used,
                         int eof);

// The extended key block of a file with a resource fork.
struct ForkFields {
  int storage_type = 0;  // low nibble of the stored byte
  int key_block = 0;
  int blocks_used = 0;
  int eof = 0;
};
struct ExtendedKeyBlock {
  ForkFields data;
  ForkFields resource;
  std::array<uint8_t, extended_field::kFinderInfoLength> finder_info1{};
  std::array<uint8_t, extended_field::kFinderInfoLength> finder_info2{};
};
ExtendedKeyBlock decode_extended_key_block(const uint8_t* block);
void encode_extended_key_block(const ExtendedKeyBlock& fields, uint8_t* block);

// Entry `i` of an index block, and setting it.
inline int index_entry(const uint8_t* index, int i) {
  return index[i] | (index[kPointersPerIndexBlock + i] << 8);
}
inline void set_index_entry(uint8_t* index, int i, int block) {
  index[i] = static_cast<uint8_t>(block & 0xFF);
  index[kPointersPerIndexBlock + i] = static_cast<uint8_t>((block >> 8) & 0xFF);
}

// Sort order of child tables: stored names, ASCII letters folded to lower case.
bool compare_entry_name(const FileEntry* a, const FileEntry* b);

}  // namespace prodisk
