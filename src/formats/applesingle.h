// AppleSingle (RFC 1740): one host file holding a whole ProDOS file: its data fork (entry 1),
// its resource fork (entry 2), its name with its letter case (entry 3), its creation and
// modification dates (entry 8) and its ProDOS file info (entry 11: access, file type,
// auxiliary type). Every other entry is passed over with a warning.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "output/output.h"
#include "prodos/file_data.h"

namespace prodisk {

// Layout. All numbers inside an AppleSingle file are big-endian; offsets count from the start
// of the file.
namespace applesingle {
inline constexpr uint32_t kMagic = 0x00051600;
inline constexpr uint32_t kVersion = 0x00020000;
inline constexpr int kMagicOffset = 0;
inline constexpr int kVersionOffset = 4;
inline constexpr int kFillerOffset = 8;
inline constexpr int kFillerLength = 16;
inline constexpr int kEntryCountOffset = 24;
inline constexpr int kHeaderLength = 26;

// One entry descriptor, 12 bytes, N of them from kHeaderLength on.
inline constexpr int kDescriptorIdOffset = 0;
inline constexpr int kDescriptorDataOffset = 4;
inline constexpr int kDescriptorLengthOffset = 8;
inline constexpr int kDescriptorLength = 12;

inline constexpr uint32_t kDataForkId = 1;
inline constexpr uint32_t kResourceForkId = 2;
inline constexpr uint32_t kRealNameId = 3;
inline constexpr uint32_t kFileDatesId = 8;
inline constexpr uint32_t kProdosFileInfoId = 11;

// The file dates entry, 16 bytes: creation, modification, backup and access dates, each a signed
// count of seconds from 1 January 2000, 00:00 UTC; 0x80000000 for a date that is not known.
inline constexpr int kDatesCreationOffset = 0;
inline constexpr int kDatesModificationOffset = 4;
inline constexpr int kDatesBackupOffset = 8;
inline constexpr int kDatesAccessOffset = 12;
inline constexpr int kDatesLength = 16;
inline constexpr uint32_t kUnknownDate = 0x80000000;
inline constexpr int64_t kUnixSecondsAt2000 = 946684800;

// The ProDOS file info entry, 8 bytes.
inline constexpr int kInfoAccessOffset = 0;    // 2 bytes
inline constexpr int kInfoFileTypeOffset = 2;  // 2 bytes
inline constexpr int kInfoAuxTypeOffset = 4;   // 4 bytes
inline constexpr int kInfoLength = 8;

}  // namespace applesingle

// True when the buffer starts with the four bytes 00 05 16 00. Shorter buffers never are.
bool is_applesingle(std::span<const uint8_t> buffer);

// Takes what the file holds into `record`, each field only when its entry is present: the data
// fork (entry 1) into `data`; the resource fork (entry 2, even an empty one) into `resource`,
// with `has_resource` set; the name (entry 3), when
// ProDOS accepts it, into `file_name_case`, `file_name` and `lowercase`; the creation and
// modification dates (entry 8) that are known into the four date and time words; the ProDOS file
// info (entry 11) into `access`, `file_type` and `file_aux_type`. Other entries are passed over
// with a warning to `out`. Returns false (after "      Invalid AppleSingle file!") when the
// header or the descriptor table does not fit in the buffer; no entry is read then. An entry
// whose data lies outside the buffer is passed over with a warning and the rest is still read.
bool read_applesingle(FileData& record, std::span<const uint8_t> buffer, Output& out);

// The whole AppleSingle image of `record`: the header, then the descriptors and data of entries
// 1 (`data`), 2 (`resource`, when `has_resource` is set), 3 (the name), 8 (the dates) and 11
// (access, file type and auxiliary type) in that order.
std::vector<uint8_t> build_applesingle(const FileData& record);

}  // namespace prodisk
