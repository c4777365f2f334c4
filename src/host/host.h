// Host file system services: whole-file reading and writing, folder chains, file times,
// case-insensitive string helpers. Everything that differs between hosts lives in src/host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_status.h"

namespace prodisk {

#ifdef _WIN32
inline constexpr char kHostSeparator = '\\';
#else
inline constexpr char kHostSeparator = '/';
#endif
inline bool is_host_separator(char c) {
  return c == kHostSeparator;
}

// A file or folder name made from an image, already free of separators and control bytes, made
// safe for the host's own rules. On Windows: the characters < > : " | ? * become "_" (a ":"
// would name a stream of another file), a name whose part before the first "." is a device
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any letter case) gets a leading "_", and a final "." or
// blank gets a "_" after it (Windows drops them). Other hosts take the name as it is.
std::string host_guard_name(std::string name);

// Whole file in binary mode; none when it cannot be read whole.
std::optional<std::vector<uint8_t>> read_host_file(const std::string& path);
// The same into `bytes`: what failed, with the host's reason (a folder, a pipe or a device is no
// ordinary file, and is not read).
HostStatus read_host_file(const std::string& path, std::vector<uint8_t>& bytes);
// Whole file in text mode (line ends translated on hosts that use CR LF).
std::optional<std::vector<uint8_t>> read_host_text_file(const std::string& path);
// store_host_file without faults, as a status code: 0 written, 1 cannot create (or put in place),
// 2 incomplete. An existing file is replaced whole or left as it was.
int write_host_file(const std::string& path, const uint8_t* data, size_t length);
int write_host_text_file(const std::string& path, const uint8_t* data, size_t length);
void delete_host_file(const std::string& path);
// Creates every missing folder of the chain. 0 when the folder exists afterwards.
int create_host_folder(const std::string& path);
// The same, with the host's reason when a folder could not be made (a file of its name in the
// way: "File exists").
HostStatus create_host_folders(const std::string& path);
bool host_folder_exists(const std::string& path);
// The host file's birth time where the file system keeps one, else its modification time, and
// its modification time (seconds since 1970). False when the file cannot be examined.
bool get_host_file_times(const std::string& path, std::time_t& birth, std::time_t& modification);
// Sets the host file's times: the birth time where the host can set one, the modification time;
// a time not given stays as it is.
void set_host_file_times(const std::string& path, std::optional<std::time_t> birth,
                         std::optional<std::time_t> modification);

// Makes sure the three standard streams (input, output, error) are open, so that no file the run
// opens later takes one of their numbers and gets the output written into it: a closed one is
// opened on the null device for reading only, where output fails with an error that the driver
// reports as output not written. False when one is closed and cannot be opened.
bool open_closed_standard_streams();

// ASCII-only case folding.
int compare_nocase(std::string_view a, std::string_view b);
int compare_nocase_n(std::string_view a, std::string_view b, size_t n);
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compare_nocase(a, b) == 0;
}

}  // namespace prodisk
