// The four ProDOS date and time words of a file, set on and read from a host file as extraction
// and adding do, for the host file time tests.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "host/host.h"
#include "prodos/file_data.h"
#include "prodos/names.h"
#include "prodos/records.h"

namespace prodisk::test {

struct EntryTimes {
  uint16_t creation_date = 0;
  uint16_t creation_time = 0;
  uint16_t modification_date = 0;
  uint16_t modification_time = 0;
};

inline EntryTimes entry_with(uint16_t creation_date, uint16_t creation_time,
                             uint16_t modification_date, uint16_t modification_time) {
  return {creation_date, creation_time, modification_date, modification_time};
}

// The host file's times from the words, as extraction sets them.
inline void set_host_file_times(const std::string& path, const EntryTimes& times) {
  prodisk::set_host_file_times(
      path, host_time(decode_date(times.creation_date), decode_time(times.creation_time)),
      host_time(decode_date(times.modification_date), decode_time(times.modification_time)));
}

// The words of the host file's times, as adding reads them; the record is left alone for a file
// that cannot be examined.
inline void get_host_file_times(const std::string& path, FileData& record) {
  std::time_t birth = 0;
  std::time_t modification = 0;
  if (!prodisk::get_host_file_times(path, birth, modification)) return;
  if (std::optional<ProdosDateTime> created = prodos_date_time(birth)) {
    record.creation_date = created->date;
    record.creation_time = created->time;
  }
  if (std::optional<ProdosDateTime> modified = prodos_date_time(modification)) {
    record.modification_date = modified->date;
    record.modification_time = modified->time;
  }
}

}  // namespace prodisk::test
