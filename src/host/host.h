// Host file system services: whole-file reading and writing, folder chains, file times,
// case-insensitive string helpers. Everything that differs between hosts lives in src/host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prodisk {

struct FileData;
struct FileEntry;

#ifdef _WIN32
inline constexpr char kHostSeparator = '\\';
#else
inline constexpr char kHostSeparator = '/';
#endif
inline bool is_host_separator(char c) {
  return c == kHostSeparator;
}

// Whole file in binary mode; none when it cannot be read whole.
std::optional<std::vector<uint8_t>> read_host_file(const std::string& path);
// Whole file in text mode (line ends translated on hosts that use CR LF).
std::optional<std::vector<uint8_t>> read_host_text_file(const std::string& path);
// 0 written, 1 cannot create, 2 incomplete. An existing file is deleted first.
int write_host_file(const std::string& path, const uint8_t* data, size_t length);
int write_host_text_file(const std::string& path, const uint8_t* data, size_t length);
void delete_host_file(const std::string& path);
// Creates every missing folder of the chain. 0 when the folder exists afterwards.
int create_host_folder(const std::string& path);
bool host_folder_exists(const std::string& path);
// Fills the four date and time words from the host file's creation and last-write times.
void get_host_file_times(const std::string& path, FileData& record);
// Sets the host file's times from the entry's creation and modification dates.
void set_host_file_times(const std::string& path, const FileEntry& entry);

// ASCII-only case folding.
int compare_nocase(std::string_view a, std::string_view b);
int compare_nocase_n(std::string_view a, std::string_view b, size_t n);

}  // namespace prodisk
