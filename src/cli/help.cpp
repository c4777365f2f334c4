/*
 * Answers a request for help in one of two shapes: the usage text with the options and exit codes
 * when no command word is given, or one row of the command table laid out as synopsis, description
 * and example. The row comes from find_command, so what is said about a command is kept beside the
 * function that runs it. The driver asks for help before it parses parameters or loads an image,
 * and returns the result as the process exit code.
 */
#include "cli/help.h"

#include <string>
#include <string_view>

#include "cli/command_table.h"
#include "cli/param.h"

namespace prodisk {

namespace {

// This text is a print format: its one %s, in the CREATEPARTITIONS line, takes the program name,
// and a literal percent sign would have to be doubled. Exit codes 5 and 6 repeat kReportedErrors
// and kOutputNotWritten by hand, so a change to either constant has to be made here too.
constexpr const char* kOptions =
    "        Options, written before the command word:\n"
    "        --strict      exit code 5 when the command reported an error or a problem,\n"
    "                      and every such line on standard error too (or PRODISK_STRICT=1)\n"
    "        -q, --quiet   no banner and no progress lines: errors and listings only\n"
    "        --json        CATALOG and CHECKVOLUME as one JSON document\n"
    "        --no-sync     no flush to stable storage: safe against a killed run, not\n"
    "                      against a power cut (or PRODISK_NO_SYNC=1)\n"
    "        --columns O,P,C  INDENTFILE: the opcode, operand and comment at these\n"
    "                      columns, counted from 0 (9,15,26: Merlin's tab stops)\n"
    "        --boot-from IMAGE\n"
    "                      CREATEVOLUME takes blocks 0 and 1 from the volume in IMAGE\n"
    "        -h, --help    this text; 'help COMMAND' for one command\n"
    "        --version     the name and the version\n"
    "        ----\n"
    "        Exit codes: 0 the command ran, 1 too few arguments, 2 command line not\n"
    "        understood, 3 image not loaded or not created, 4 EXTRACTFOLDER of no folder,\n"
    "        5 the command reported errors (with --strict only), 6 the output could not\n"
    "        be written\n"
    "        ----\n"
    "        Partitioned media (Apple Partition Map disks, MicroDrive, FocusDrive and CFFA\n"
    "        cards in .hdv, .po, .img and .2mg files, and block devices): a volume is named\n"
    "        medium@N (its partition's number) or medium@NAME in every command; without it\n"
    "        CATALOG and CHECKVOLUME go through every ProDOS volume of the medium.\n"
    "        %s CREATEPARTITIONS <medium> <layout> [<volume>...] makes a new one\n"
    "        (help CREATEPARTITIONS)\n"
    "        ----\n"
    "        New volumes boot once the system file PRODOS is added: from a block device\n"
    "        (hard disk, 3.5\" drive, SmartPort) at any size, and at 140KB, in any\n"
    "        container, from a 5.25\" Disk II drive or an emulator's\n"
    "        ----\n"
    "        Also: CONVERTIMAGE <image> <new_image>, every block into a new image of\n"
    "        another container or order (help CONVERTIMAGE)\n"
    "        ----\n"
    "        Disk media are images too: .woz (WOZ 1, 2, 2.1; 5.25\" and 3.5\"), .nib, .nb2,\n"
    "        .dc, .dc42 and .image (DiskCopy 4.2), and a WOZ or DiskCopy file of any\n"
    "        name; CREATEVOLUME makes .woz (140KB, 800KB), .nib (140KB), .dc (800KB)\n"
    "        ----\n";

// Writes `text` with `indent` before each of its lines.
void print_indented(Output& out, std::string_view text, const char* indent) {
  // Each pass prints one line and drops it with its newline. "a\nb" gives two lines, "a\n" only
  // one, and an empty text none.
  while (!text.empty()) {
    size_t end = text.find('\n');
    // For a last line without a newline, end is npos and substr stops at the end of the text.
    std::string_view line = text.substr(0, end);
    // A string_view piece has no terminating zero, so the precision bounds what is read;
    // printf-style formats take it as an int.
    out.print("%s%.*s\n", indent, static_cast<int>(line.size()), line.data());
    // Leaving here matters: npos + 1 wraps to 0, so remove_prefix would drop nothing and the loop
    // would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

int print_help(Output& out, const char* program, const char* word) {
  // Tested before the lookup because find_command takes a string_view, which cannot be built from
  // a null pointer.
  if (word == nullptr) {
    print_usage(out, program);
    out.print(kOptions, program);
    return 0;
  }
  const CommandRow* row = find_command(word);
  if (row == nullptr) {
    out.explain(std::string("unknown command \"") + word + "\"");
    print_usage(out, program);
    return 2;
  }
  // Shows the table's spelling of the word, whatever letter case was typed.
  out.print("Usage : %s [options] %s %s\n", program, row->word, row->synopsis);
  print_indented(out, row->help, "        ");
  out.print("Example : %s\n", row->example);
  return 0;
}

}  // namespace prodisk
