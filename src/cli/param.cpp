/*
 * Turns the words of one command line into a Param, or into messages that say why they make none.
 * parse_param checks the length of the arguments first, then looks up the command word in the
 * command table, whose row gives the argument count and the Param members the arguments go to. Too
 * few words, an unknown command and a wrong count all end in explain_command_line, which does its
 * own lookup to word the reason, followed by print_usage. The size text of a new volume goes
 * through parse_volume_size last, and a refused size ends the parse without the usage text.
 */
#include "cli/param.h"

#include <climits>
#include <cstring>
#include <optional>

#include "cli/command_table.h"
#include "container/image_file.h"
#include "host/host.h"

namespace prodisk {

namespace {

// The longest argument: the host's longest path (a deep build tree's image path is one).
#ifdef PATH_MAX
constexpr size_t kMaxArgument = PATH_MAX;
#else
// Used where the host's headers define no PATH_MAX.
constexpr size_t kMaxArgument = 4096;
#endif

// The value of a number written in decimal digits alone; none for an empty text or any other
// character (a sign, a blank, a decimal point).
std::optional<long> decimal_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The cap is applied after each digit, so the next step reaches at most 100000000 * 10 + 9 =
    // 1000000009, which fits even a 32-bit long.
    if (value > 100000000L) value = 100000000L;  // far above any valid size; stops overflow
  }
  return value;
}

}  // namespace

// Cuts the last two characters off as the unit and reads the rest as the number, so "800KB" splits
// into 800 and "KB". 0 can mark a refused size because no accepted size is 0.
int parse_volume_size(const std::string& text, const std::string& image_path) {
  // A number of one digit or more, then a unit of two characters.
  if (text.size() < 3) return 0;
  std::optional<long> number = decimal_number(text.substr(0, text.size() - 2));
  if (!number) return 0;
  long size = *number;
  std::string unit = text.substr(text.size() - 2);
  // 5MB becomes 5 * 1024 = 5120, and 32MB becomes 32768, the upper limit tested below.
  if (equals_ignoring_case(unit.c_str(), "MB")) size *= 1024;
  // A 5.25" disk image has one size; the other containers take it too, beside 144KB to 32MB.
  if (size == container::kDiskIIKilobytes) return container::kDiskIIKilobytes;
  // The one size a .do or .dsk image can have was answered above, so such a path is refused here
  // whatever the number. A path of no recognised kind skips this test and is held to the range
  // alone.
  const std::optional<container::Kind> kind = container::kind_of_path(image_path);
  if (kind && container::is_disk_ii(*kind)) return 0;
  if (size < 144 || size > 32768) return 0;
  return static_cast<int>(size);
}

// The lines are literals, not built from the command table, so a change to a command's arguments
// there has to be made here by hand too. `p` goes before each command word as the program's name.
void print_usage(Output& out, const char* p) {
  out.print("Usage : %s COMMAND <param_1> <param_2> <param_3>... [-V] : \n", p);
  out.print("        ----\n");
  out.print("        %s CATALOG       <[2mg|hdv|po]_image_path>   [-V]\n", p);
  out.print("        %s CHECKVOLUME   <[2mg|hdv|po]_image_path>   [-V]\n", p);
  out.print("        ----\n");
  out.print(
      "        %s EXTRACTFILE   <[2mg|hdv|po]_image_path>   <prodos_file_path>    "
      "<output_directory>\n",
      p);
  out.print(
      "        %s EXTRACTFOLDER <[2mg|hdv|po]_image_path>   <prodos_folder_path>  "
      "<output_directory>\n",
      p);
  out.print("        %s EXTRACTVOLUME <[2mg|hdv|po]_image_path>   <output_directory>\n\n", p);
  out.print("        [-A] Extract as AppleSingle\n");
  out.print("        ----\n");
  out.print(
      "        %s RENAMEFILE    <[2mg|hdv|po]_image_path>   <prodos_file_path>    "
      "<new_file_name>\n",
      p);
  out.print(
      "        %s RENAMEFOLDER  <[2mg|hdv|po]_image_path>   <prodos_folder_path>  "
      "<new_folder_name>\n",
      p);
  out.print("        %s RENAMEVOLUME  <[2mg|hdv|po]_image_path>   <new_volume_name>\n", p);
  out.print("        ----\n");
  out.print(
      "        %s MOVEFILE      <[2mg|hdv|po]_image_path>   <prodos_file_path>    "
      "<target_folder_path>\n",
      p);
  out.print(
      "        %s MOVEFOLDER    <[2mg|hdv|po]_image_path>   <prodos_folder_path>  "
      "<target_folder_path>\n",
      p);
  out.print("        ----\n");
  out.print("        %s DELETEFILE    <[2mg|hdv|po]_image_path>   <prodos_file_path>\n", p);
  out.print("        %s DELETEFOLDER  <[2mg|hdv|po]_image_path>   <prodos_folder_path>\n", p);
  out.print("        %s DELETEVOLUME  <[2mg|hdv|po]_image_path>\n", p);
  out.print("        ----\n");
  out.print(
      "        %s ADDFILE       <[2mg|hdv|po]_image_path>   <prodos_folder_path>  <file_path>\n",
      p);
  out.print(
      "        Specify a file's type and auxtype by formatting the file name: THING.S16#B30000\n");
  out.print("        Delimiter must be '#'. Also works with REPLACEFILE, DELETEFILE, etc.\n");
  out.print("        ----\n");
  out.print(
      "        %s REPLACEFILE   <[2mg|hdv|po]_image_path>   <prodos_folder_path>  <file_path>\n",
      p);
  out.print(
      "        You may also specify a different type/auxtype for the file you intend to replace\n");
  out.print("        (i.e. by changing the suffix) \n");
  out.print("        ----\n");
  out.print(
      "        %s ADDFOLDER     <[2mg|hdv|po]_image_path>   <prodos_folder_path>  <folder_path>\n",
      p);
  out.print("        ----\n");
  out.print("        %s CREATEFOLDER  <[2mg|hdv|po]_image_path>   <prodos_folder_path>\n", p);
  out.print(
      "        %s CREATEVOLUME  <[2mg|hdv|po]_image_path>   <volume_name>         <volume_size>\n",
      p);
  out.print("        ----\n");
  out.print("        %s CLEARHIGHBIT  <source_file_path>\n", p);
  out.print("        %s SETHIGHBIT    <source_file_path>\n", p);
  out.print("        %s INDENTFILE    <source_file_path>\n", p);
  out.print("        %s OUTDENTFILE   <source_file_path>\n", p);
  out.print("        ----\n");
}

// Works by elimination: once the word is known to name a command, the argument count is taken to
// be the fault and is not compared again. Call it only for a command line already found wrong, or
// it reports a correct count as if it were the error.
void explain_command_line(Output& out, int argc, const char* const* argv) {
  if (argc < 2) {
    out.explain("no command given");
    return;
  }
  const CommandRow* row = find_command(argv[1]);
  if (row == nullptr && equals_ignoring_case(argv[1], "help")) {
    out.explain("help takes one command word, as in: prodisk help ADDFILE");
    return;
  }
  if (row == nullptr) {
    // An empty command word is harmless to this test: its first character is the terminator, so it
    // is reported as an unknown command.
    out.explain(std::string(argv[1][0] == '-' ? "unknown option \"" : "unknown command \"") +
                argv[1] + "\"");
    return;
  }
  int given = argc - 2;
  std::string text =
      std::string(row->word) + " takes " +
      (row->rule == ArgumentCount::kAtLeast ? "at least " : "") + std::to_string(row->arguments) +
      (row->arguments == 1 ? " argument, " : " arguments, ") + std::to_string(given) + " given";
  // The hint needs both a surplus argument and -A in last place, since only then can the option
  // have been counted as an argument.
  if (given > row->arguments && equals_ignoring_case(argv[argc - 1], "-A")) {
    text += " (-A is for the extraction commands)";
  }
  out.explain(text);
}

std::unique_ptr<Param> parse_param(Output& out, int argc, const char* const* argv, int skipped) {
  // Runs before any lookup and covers argv[0] too, as the usage text prints it. An argument of
  // exactly kMaxArgument bytes still passes.
  for (int i = 0; i < argc; ++i) {
    if (std::strlen(argv[i]) > kMaxArgument) {
      out.print("  Error: Argument too long!\n");
      const std::string limit = " is longer than " + std::to_string(kMaxArgument) + " bytes";
      // With two options skipped before the command word, argv[2] is reported as argument 4, its
      // place in what was typed.
      out.explain(i == 0 ? "the program path" + limit
                         : "argument " + std::to_string(i + skipped) + limit);
      return nullptr;
    }
  }
  if (argc < 3) {
    explain_command_line(out, argc, argv);
    print_usage(out, argc > 0 ? argv[0] : "");
    return nullptr;
  }
  auto param = std::make_unique<Param>();
  const CommandRow* taken = find_command(argv[1]);
  if (taken != nullptr) {
    int given = argc - 2;
    bool count_ok = taken->rule == ArgumentCount::kExactly ? given == taken->arguments
                                                           : given >= taken->arguments;
    // Dropping the row sends a wrong count down the same path as an unknown command.
    if (!count_ok) taken = nullptr;
  }
  if (taken == nullptr) {
    explain_command_line(out, argc, argv);
    print_usage(out, argv[0]);
    return nullptr;
  }
  param->command = taken->code;
  // A row names up to three Param members, in argument order; a null slot leaves its argument
  // unstored. The row must not name a member beyond its own argument count, because argv is read
  // here without another check.
  for (int k = 0; k < 3; ++k) {
    if (taken->fields[k] != nullptr) (*param).*(taken->fields[k]) = argv[2 + k];
  }
  // The earlier argc test guarantees at least three words, so this range is valid; with exactly
  // three it is empty.
  if (taken->code == command::kCreatePartitions) param->medium_layout.assign(argv + 3, argv + argc);
  if (taken->code == command::kCreateVolume) {
    // volume_size is a number, so it is worked out here from the third argument. The image path
    // goes along because the kind of image limits the sizes allowed.
    param->volume_size = parse_volume_size(argv[4], argv[2]);
    if (param->volume_size == 0) {
      out.print("  Error : Invalide volume size : '%s'.\n", argv[4]);
      return nullptr;
    }
  }
  return param;
}

}  // namespace prodisk
