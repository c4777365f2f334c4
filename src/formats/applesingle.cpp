/*
 * Converts between AppleSingle files and the FileData records of ProDOS files. Reading checks the
 * header and the whole descriptor table first, then copies each known entry into the record;
 * building gathers the entries, works out where their bytes will lie and writes header,
 * descriptors and contents in one pass. Numbers are big-endian, and both directions share the date
 * conversion between ProDOS local time and seconds counted from 2000.
 */
#include "formats/applesingle.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <optional>
#include <string>

#include "prodos/names.h"
#include "prodos/records.h"

namespace prodisk {

namespace {

using namespace applesingle;

// None of these four helpers checks bounds; the caller makes sure that the bytes exist.
uint32_t read_be16(const uint8_t* data, size_t offset) {
  return (static_cast<uint32_t>(data[offset]) << 8) | data[offset + 1];
}

uint32_t read_be32(const uint8_t* data, size_t offset) {
  return (read_be16(data, offset) << 16) | read_be16(data, offset + 2);
}

// Higher bits of the value are dropped, which write_be32 relies on when it passes the whole value
// for the low half.
void write_be16(uint8_t* data, size_t offset, uint32_t value) {
  data[offset] = static_cast<uint8_t>(value >> 8);
  data[offset + 1] = static_cast<uint8_t>(value);
}

void write_be32(uint8_t* data, size_t offset, uint32_t value) {
  write_be16(data, offset, value >> 16);
  write_be16(data, offset + 2, value);
}

// One row of the table behind the header; the offset counts from the start of the file.
struct Descriptor {
  uint32_t id = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

// True when `length` bytes from `offset` lie inside a buffer of `size` bytes.
bool fits(uint64_t offset, uint64_t length, size_t size) {
  // Subtracts instead of adding, so a huge length cannot wrap round to a small sum; the first test
  // keeps the subtraction from going below zero. With size 100, offset 90 and length 20, 20 <= 10
  // fails.
  return offset <= size && length <= size - offset;
}

void print_outside_file(Output& out, uint32_t id) {
  out.problem("        Entry ID %u lies outside the file, ignoring!\n", id);
}

// A ProDOS date and time, which are local time, as an AppleSingle date: unknown for an entry
// without a date, or with one that names no day of the calendar.
uint32_t applesingle_date(const ProdosDate& date, const ProdosTime& time) {
  const std::optional<time_t> seconds = host_time(date, time);
  if (!seconds) return kUnknownDate;
  const int64_t since_2000 = static_cast<int64_t>(*seconds) - kUnixSecondsAt2000;
  // The lowest 32-bit value is itself the mark for an unknown date, so it is refused along with
  // what does not fit.
  if (since_2000 <= INT32_MIN || since_2000 > INT32_MAX) return kUnknownDate;
  return static_cast<uint32_t>(static_cast<int32_t>(since_2000));
}

// An AppleSingle date as the ProDOS date and time words of its local time; none when unknown.
std::optional<ProdosDateTime> prodos_date(uint32_t value) {
  if (value == kUnknownDate) return std::nullopt;
  // The signed cast makes dates before 2000 negative: 0xFFFFFFFF is -1, the last second of 1999 in
  // UTC.
  return prodos_date_time(static_cast<time_t>(kUnixSecondsAt2000 + static_cast<int32_t>(value)));
}

}  // namespace

// Tests the magic alone, so a true answer does not mean that the rest can be read;
// read_applesingle checks further.
bool is_applesingle(std::span<const uint8_t> buffer) {
  return buffer.size() >= 4 && read_be32(buffer.data(), kMagicOffset) == kMagic;
}

// Returns false only for a bad header or a table that does not fit, and then the record is
// untouched. A bad or unknown entry is reported and skipped, and the result is still true. Fields
// for which no entry is found keep what the caller put there.
bool read_applesingle(FileData& record, std::span<const uint8_t> buffer, Output& out) {
  const uint8_t* data = buffer.data();
  const size_t size = buffer.size();
  if (!is_applesingle(buffer) || size < static_cast<size_t>(kHeaderLength)) {
    out.problem("      Invalid AppleSingle file!\n");
    return false;
  }
  const uint32_t nb_entry = read_be16(data, kEntryCountOffset);
  // One test covers the whole table, so the loop can read each descriptor without checking again.
  // The product is taken in 64 bits.
  if (!fits(kHeaderLength, uint64_t{nb_entry} * kDescriptorLength, size)) {
    out.problem("      Invalid AppleSingle file!\n");
    return false;
  }

  for (uint32_t i = 0; i < nb_entry; ++i) {
    const size_t at = kHeaderLength + size_t{i} * kDescriptorLength;
    const Descriptor entry{read_be32(data, at + kDescriptorIdOffset),
                           read_be32(data, at + kDescriptorDataOffset),
                           read_be32(data, at + kDescriptorLengthOffset)};
    const bool fork = entry.id == kDataForkId || entry.id == kResourceForkId;
    // The bytes that will really be read: a fixed number for the two records of fixed layout, the
    // declared length for forks and names.
    const uint64_t needed = entry.id == kProdosFileInfoId ? kInfoLength
                            : entry.id == kFileDatesId    ? kDatesModificationOffset + 4
                                                          : entry.length;
    const bool known = fork || entry.id == kRealNameId || entry.id == kFileDatesId ||
                       entry.id == kProdosFileInfoId;
    if (!known) {
      out.print("        Entry ID %u unsupported, ignoring!\n", entry.id);
      out.print("        (See RFC 1740 for the list of AppleSingle entry IDs.)\n");
      continue;
    }
    // The file info is always 8 bytes, whatever its descriptor says; the dates entry needs its
    // first two dates.
    if (!fits(entry.offset, needed, size) || (fork && entry.length > INT_MAX)) {
      print_outside_file(out, entry.id);
      continue;
    }
    const uint8_t* bytes = data + entry.offset;
    if (entry.id == kDataForkId) {
      // Replaces what was there, so of two entries with the same ID the later one wins.
      record.data.assign(bytes, bytes + entry.length);
    } else if (entry.id == kResourceForkId) {
      // Set for an empty fork too, which keeps a file with an empty resource fork apart from one
      // with none; build_applesingle goes by this flag, not by the size.
      record.has_resource = true;
      record.resource.assign(bytes, bytes + entry.length);
    } else if (entry.id == kRealNameId) {
      // A name ProDOS does not accept (a long host name) leaves the host file's name.
      const std::string name(bytes, bytes + entry.length);
      if (check_prodos_name(name)) {
        // These three change together: "Hello" is kept as written, "HELLO" becomes the ProDOS
        // name, and the flags record which letters were lower-case.
        record.file_name_case = name;
        record.file_name = to_upper_ascii(name);
        record.lowercase = compute_lowercase_flags(name);
      }
    } else if (entry.id == kFileDatesId) {
      // An unknown date leaves the record's own date in place.
      if (std::optional<ProdosDateTime> created =
              prodos_date(read_be32(bytes, kDatesCreationOffset))) {
        record.creation_date = created->date;
        record.creation_time = created->time;
      }
      if (std::optional<ProdosDateTime> modified =
              prodos_date(read_be32(bytes, kDatesModificationOffset))) {
        record.modification_date = modified->date;
        record.modification_time = modified->time;
      }
    } else {
      // AppleSingle keeps these in wider fields than ProDOS does; only the low bits are taken, so
      // an aux type of 0x00002000 becomes 0x2000.
      record.access = static_cast<uint8_t>(read_be16(bytes, kInfoAccessOffset));
      record.file_type = static_cast<uint8_t>(read_be16(bytes, kInfoFileTypeOffset));
      record.file_aux_type = static_cast<uint16_t>(read_be32(bytes, kInfoAuxTypeOffset));
    }
  }
  return true;
}

std::vector<uint8_t> build_applesingle(const FileData& record) {
  const std::string& name = record.file_name_case;
  uint8_t dates[kDatesLength];
  write_be32(
      dates, kDatesCreationOffset,
      applesingle_date(decode_date(record.creation_date), decode_time(record.creation_time)));
  write_be32(dates, kDatesModificationOffset,
             applesingle_date(decode_date(record.modification_date),
                              decode_time(record.modification_time)));
  // ProDOS keeps neither a backup nor an access date. Both must still be written, as the array
  // starts out uninitialised.
  write_be32(dates, kDatesBackupOffset, kUnknownDate);
  write_be32(dates, kDatesAccessOffset, kUnknownDate);
  uint8_t info[kInfoLength];
  write_be16(info, kInfoAccessOffset, record.access);
  write_be16(info, kInfoFileTypeOffset, record.file_type);
  write_be32(info, kInfoAuxTypeOffset, record.file_aux_type);

  // The spans own nothing: they point into the record and the local arrays, which must stay alive
  // until the copy below.
  struct Entry {
    uint32_t id;
    std::span<const uint8_t> bytes;
  };
  // The data fork is listed even when empty; the resource fork and the name only when the record
  // has them.
  std::vector<Entry> entries = {{kDataForkId, record.data}};
  if (record.has_resource) entries.push_back({kResourceForkId, record.resource});
  if (!name.empty()) {
    entries.push_back(
        {kRealNameId,
         std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size())});
  }
  entries.push_back({kFileDatesId, dates});
  entries.push_back({kProdosFileInfoId, info});

  // Contents start right behind the table. With only a 100-byte data fork, dates and info, that is
  // 26 + 3 * 12 = 62; the dates follow at 162, the info at 178, and the file ends at 186.
  size_t at = kHeaderLength + entries.size() * kDescriptorLength;
  size_t total = at;
  for (const Entry& entry : entries) total += entry.bytes.size();
  // The zero fill also supplies the header's filler bytes, which are not written below.
  std::vector<uint8_t> image(total, 0);
  uint8_t* out = image.data();
  write_be32(out, kMagicOffset, kMagic);
  write_be32(out, kVersionOffset, kVersion);
  write_be16(out, kEntryCountOffset, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t descriptor = kHeaderLength + i * kDescriptorLength;
    write_be32(out, descriptor + kDescriptorIdOffset, entries[i].id);
    // `at` is both the offset put in the descriptor and the place of the copy, so it moves on only
    // after both are done.
    write_be32(out, descriptor + kDescriptorDataOffset, static_cast<uint32_t>(at));
    write_be32(out, descriptor + kDescriptorLengthOffset,
               static_cast<uint32_t>(entries[i].bytes.size()));
    std::copy(entries[i].bytes.begin(), entries[i].bytes.end(), image.begin() + at);
    at += entries[i].bytes.size();
  }
  return image;
}

}  // namespace prodisk
