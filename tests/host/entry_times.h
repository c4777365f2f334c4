// An entry carrying only the four ProDOS date and time words, for the host file time tests.
#pragma once

#include <cstdint>

#include "prodos/records.h"

namespace prodisk::test {

inline FileEntry entry_with(uint16_t creation_date, uint16_t creation_time,
                            uint16_t modification_date, uint16_t modification_time) {
  FileEntry entry;
  entry.file_creation_date = decode_date(creation_date);
  entry.file_creation_time = decode_time(creation_time);
  entry.file_modification_date = decode_date(modification_date);
  entry.file_modification_time = decode_time(modification_time);
  return entry;
}

}  // namespace prodisk::test
