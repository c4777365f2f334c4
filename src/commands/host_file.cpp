#include "commands/host_file.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>

#include "formats/applesingle.h"
#include "formats/sidecar.h"
#include "host/host.h"
#include "host/host_file.h"
#include "prodos/names.h"

namespace prodisk {

namespace {

inline constexpr size_t kSuffixLength = 6;

// The bytes of a host file's data fork, read whole. A plain file too large for ProDOS is not
// read: its size alone refuses it (`too_large`). What failed when the file cannot be read.
HostStatus read_data_fork(const std::string& path, std::optional<std::vector<uint8_t>>& bytes,
                          uint64_t& too_large) {
  HostFile file;
  if (HostFile::open(path, HostFile::Access::kRead, nullptr, file).ok() &&
      file.size_at_open() >= static_cast<uint64_t>(kMaxFileSize)) {
    uint8_t head[4];
    if (HostStatus read = file.read_at(0, head, sizeof head); !read.ok()) return read;
    if (!is_applesingle(std::span<const uint8_t>(head))) {
      too_large = file.size_at_open();
      return HostStatus();
    }
  }
  std::vector<uint8_t> read;
  HostStatus status = read_host_file(path, read);
  if (status.ok()) bytes = std::move(read);
  return status;
}

// The value of a hexadecimal digit, either case; -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Attributes of a plain host file that no sidecar line describes.
void apply_default_attributes(FileData& record) {
  record.file_type = 0x00;
  record.file_aux_type = 0x0000;
  record.version_created = 0;
  record.min_version = 0;
  record.access = 0xE3;
}

}  // namespace

HostFileName split_host_file_name(std::string_view host_file_path) {
  HostFileName result;
  size_t separator = std::string_view::npos;
  for (size_t i = host_file_path.size(); i > 0; --i) {
    if (is_host_separator(host_file_path[i - 1])) {
      separator = i - 1;
      break;
    }
  }
  if (separator == std::string_view::npos) {
    // A bare name lies in the current folder: its folder part is empty, so its sidecar is
    // "_FileInformation.txt" there, the file that extraction wrote beside it.
    result.name_part = std::string(host_file_path);
  } else {
    result.folder_part = std::string(host_file_path.substr(0, separator + 1));
    result.name_part = std::string(host_file_path.substr(separator + 1));
  }

  size_t hash = result.name_part.find('#');
  if (hash != std::string::npos && result.name_part.size() - hash - 1 == kSuffixLength) {
    result.suffix = result.name_part.substr(hash + 1);
    result.name_part.resize(hash);
    result.has_suffix = true;
    // Two hexadecimal digits of file type, four of auxiliary type, and nothing else: no sign,
    // no blank (which a scanf conversion would let through).
    unsigned value = 0;
    result.suffix_converts = true;
    for (char c : result.suffix) {
      const int digit = hex_digit(c);
      if (digit < 0) result.suffix_converts = false;
      value = value << 4 | static_cast<unsigned>(std::max(digit, 0));
    }
    if (result.suffix_converts) {
      result.file_type = static_cast<uint8_t>(value >> 16);
      result.file_aux_type = static_cast<uint16_t>(value);
    }
  }
  return result;
}

Outcome<FileData> load_host_file(Context& ctx, const std::string& host_file_path,
                                 SidecarReaders* sidecars) {
  FileData loaded;
  FileData* record = &loaded;
  const HostFileName name = split_host_file_name(host_file_path);
  record->file_name_case = name.name_part;
  record->file_name = to_upper_ascii(name.name_part);
  record->lowercase = compute_lowercase_flags(record->file_name_case);

  std::optional<std::vector<uint8_t>> bytes;
  uint64_t too_large = 0;
  if (HostStatus read = read_data_fork(host_file_path, bytes, too_large); !read.ok()) {
    return Status(Problem::kHostFileUnreadable, host_file_path).because(read.reason());
  }

  // The host file's times, unless an AppleSingle file brings the dates of its own.
  std::time_t birth = 0;
  std::time_t modification = 0;
  if (get_host_file_times(host_file_path, birth, modification)) {
    if (std::optional<ProdosDateTime> created = prodos_date_time(birth)) {
      record->creation_date = created->date;
      record->creation_time = created->time;
    }
    if (std::optional<ProdosDateTime> modified = prodos_date_time(modification)) {
      record->modification_date = modified->date;
      record->modification_time = modified->time;
    }
  }

  bool apple_single = bytes && is_applesingle(std::span<const uint8_t>(*bytes));
  if (too_large != 0) {
    record->too_large_size = static_cast<long long>(too_large);
  } else if (apple_single) {
    ctx.out.print("      AppleSingle format detected!\n");
    read_applesingle(*record, std::span<const uint8_t>(*bytes), ctx.out);
  } else {
    record->data = std::move(*bytes);
  }
  bytes.reset();

  // An AppleSingle file that holds a resource fork needs no companion.
  if (!record->has_resource) {
    if (std::optional<std::vector<uint8_t>> resource =
            read_host_file(host_file_path + std::string(kResourceForkSuffix))) {
      record->has_resource = true;
      record->resource = std::move(*resource);
    }
  }

  // A value the sidecar line does not give keeps what a file without a line gets.
  if (!apple_single) apply_default_attributes(*record);
  std::string sidecar_path = name.folder_part + std::string(kFileInformationName);
  std::string invalid_line;
  int found =
      sidecars != nullptr
          ? sidecars->read_file_information(sidecar_path, name.name_part, *record, &invalid_line)
          : read_file_information(sidecar_path, name.name_part, *record, &invalid_line);
  if (found == 2) {
    // Refused like a name or a size: the file is not added, and counts as an error.
    ++ctx.tallies.nb_add_error;
    return Status(Problem::kInvalidSidecarLine, invalid_line).at(sidecar_path);
  }

  if (name.has_suffix && name.suffix_converts) {
    record->file_type = name.file_type;
    record->file_aux_type = name.file_aux_type;
  }
  return loaded;
}

}  // namespace prodisk
