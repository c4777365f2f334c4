// The command line of one invocation, parsed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/output.h"

namespace prodisk {

namespace command {
inline constexpr int kCatalog = 10;
inline constexpr int kCheckVolume = 11;
inline constexpr int kExtractFile = 20;
inline constexpr int kExtractFolder = 21;
inline constexpr int kExtractVolume = 22;
inline constexpr int kRenameFile = 30;
inline constexpr int kRenameFolder = 31;
inline constexpr int kRenameVolume = 32;
inline constexpr int kMoveFile = 40;
inline constexpr int kMoveFolder = 41;
inline constexpr int kDeleteFile = 50;
inline constexpr int kDeleteFolder = 51;
inline constexpr int kDeleteVolume = 52;
inline constexpr int kAddFile = 60;
inline constexpr int kAddFolder = 61;
inline constexpr int kReplaceFile = 62;
inline constexpr int kCreateFolder = 70;
inline constexpr int kCreateVolume = 71;
inline constexpr int kConvertImage = 72;
inline constexpr int kCreatePartitions = 73;
inline constexpr int kClearHighBit = 80;
inline constexpr int kSetHighBit = 81;
inline constexpr int kIndentFile = 82;
inline constexpr int kOutdentFile = 83;
}  // namespace command

struct Param {
  int command = 0;
  std::string image_path;
  std::string prodos_file_path;
  std::string prodos_folder_path;
  std::string output_directory;
  std::string new_file_name;
  std::string new_folder_name;
  std::string new_volume_name;
  std::string new_image_path;
  // --boot-from: the image whose blocks 0 and 1 a new volume takes; empty for the own loader.
  std::string boot_image_path;
  std::string file_target_folder_path;
  std::string folder_target_folder_path;
  int volume_size = 0;
  std::string host_file_path;
  std::string host_folder_path;
  // CREATEPARTITIONS: the layout word, then the volumes.
  std::vector<std::string> medium_layout;
  int verbose = 0;
};

// nullptr after printing why (a message or the usage text); the usage text comes after one line
// on the side stream that says what was wrong. `skipped` is the number of options written
// before the command word, so that such a line numbers the arguments as they were typed.
std::unique_ptr<Param> parse_param(Output& out, int argc, const char* const* argv, int skipped = 0);
// Says on the side stream what is wrong with a command line that names no command or gives it
// the wrong number of arguments.
void explain_command_line(Output& out, int argc, const char* const* argv);
void print_usage(Output& out, const char* program);
// Kilobytes for a size text such as 800KB, 5MB or 32MB (decimal digits, then "MB" in any letter
// case for megabytes or any other two characters for kilobytes); 0 when it is not a valid volume
// size for an image at `image_path`: 140KB, or 144KB to 32MB except for a .do or .dsk image,
// which takes 140KB alone.
int parse_volume_size(const std::string& text, const std::string& image_path = "");

}  // namespace prodisk
