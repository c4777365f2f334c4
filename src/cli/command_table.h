// The one table of commands: the word and its arguments (for the parser), the progress line and
// the operation (for the driver), and the help text (for `prodisk help COMMAND`).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/param.h"
#include "commands/context.h"
#include "prodos/volume.h"
#include "source/source_lines.h"

namespace prodisk {

enum class ArgumentCount { kExactly, kAtLeast };

// What a command does with an image; the driver loads it, or not, from this.
enum class ImageUse {
  kLists,    // loads it and prints a listing (CATALOG, CHECKVOLUME)
  kReads,    // loads it and copies out of it
  kChanges,  // loads it and writes changed blocks back
  kCreates,  // makes a new image file
  kNone,     // works on host text files
};

// A value shown in a progress line.
enum class Shown {
  kNothing,
  kImagePath,
  kFilePath,       // prodos_file_path
  kFolderPath,     // prodos_folder_path
  kHostFile,       // host_file_path
  kHostFolder,     // host_folder_path
  kNewFileName,    // new_file_name
  kNewFolderName,  // new_folder_name
  kNewVolumeName,  // new_volume_name
  kNewImagePath,   // new_image_path
  kFileTarget,     // file_target_folder_path
  kFolderTarget,   // folder_target_folder_path
  kVolumeName,     // the loaded volume's name, lower-case flags applied
  kReplacedPath,   // REPLACEFILE: the folder path joined with the host file's name
  kEachHostFile,   // the text tools: one line per host file, printed by the operation
};

struct ProgressLine {
  const char* format;  // with one "%s" per value shown
  Shown first;
  Shown second;
  bool after_load;
  const char* apple_single_notice;  // printed after the line when -A is given; nullptr: never
};

// Everything one run of a command works with.
struct Invocation {
  Context& ctx;
  const Param& param;
  int apple_single = 0;
  bool json = false;
  std::unique_ptr<Volume> image;        // loaded by the driver when the command uses one
  std::optional<FixedColumns> columns;  // INDENTFILE's, from --columns
};

struct CommandRow {
  const char* word;
  int code;
  ArgumentCount rule;
  int arguments;  // after the command word (at least this many for ArgumentCount::kAtLeast)
  // Fields that the arguments go into, in order (nullptr: not used).
  std::string Param::*fields[3];
  ImageUse use;
  ProgressLine progress;
  // Runs the command on an invocation whose image (when it uses one) is loaded and whose
  // progress line is out; returns the exit code (0, or 3 and 4 as the command defines them).
  int (*run)(Invocation&, const CommandRow&);
  const char* synopsis;  // the arguments, as the help text names them
  const char* help;      // what the command does, lines of at most 80 characters
  const char* example;
};

std::span<const CommandRow> command_rows();
// The row of a command word, letter case ignored; nullptr for none.
const CommandRow* find_command(std::string_view word);

// Loads the image for a command: the notes of the load and its failure are said; none after a
// failure.
std::unique_ptr<Volume> load_reported(Context& ctx, const std::string& path, LoadPurpose purpose);

// The text of a value shown in a progress line.
std::string shown_value(Shown shown, const Param& param, const Volume* image);

}  // namespace prodisk
