// AppleSingle (RFC 1740): one host file holding a data fork and the ProDOS file info
// (access, file type, auxiliary type). Only entries 1 (data fork) and 11 (ProDOS file info)
// are written and understood; every other entry is passed over with a warning.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "prodos/file_data.h"
#include "prodos/output.h"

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
inline constexpr uint32_t kProdosFileInfoId = 11;

// The ProDOS file info entry, 8 bytes.
inline constexpr int kInfoAccessOffset = 0;    // 2 bytes
inline constexpr int kInfoFileTypeOffset = 2;  // 2 bytes
inline constexpr int kInfoAuxTypeOffset = 4;   // 4 bytes
inline constexpr int kInfoLength = 8;

// What build_applesingle writes: the header, two descriptors, the fork, then the file info.
inline constexpr int kBuiltEntryCount = 2;
inline constexpr int kBuiltDataOffset = kHeaderLength + kBuiltEntryCount * kDescriptorLength;
inline constexpr int kBuiltOverhead = kBuiltDataOffset + kInfoLength;  // 58
}  // namespace applesingle

// True when the buffer starts with the four bytes 00 05 16 00. Shorter buffers never are.
bool is_applesingle(std::span<const uint8_t> buffer);

// Takes the data fork (entry 1) into `record.data` and `record.data_length`, and the ProDOS
// file info (entry 11) into `record.access`, `record.file_type` and `record.file_aux_type`,
// each only when its entry is present; other fields are left as they were. Warnings go to
// `out`. Returns false (after "      Invalid AppleSingle file!") when the header or the
// descriptor table does not fit in the buffer; no entry is read then. An entry whose data
// lies outside the buffer is passed over with a warning and the rest of the file is still read.
bool read_applesingle(FileData& record, std::span<const uint8_t> buffer, Output& out);

// The whole AppleSingle image of `record`: its data fork (`data_length` bytes of `data`),
// then access, file type and auxiliary type taken from `record.entry` (from the record's own
// fields when it has no entry). The result is data_length + 58 bytes long.
std::vector<uint8_t> build_applesingle(const FileData& record);

}  // namespace prodisk
