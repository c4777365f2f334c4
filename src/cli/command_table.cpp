/*
 * Holds the table of command words and the small functions that carry the commands out. A word
 * typed by the user is looked up with find_command, which gives a row; the row says how many
 * arguments are wanted, which fields of Param they go to, what line announces the work, and which
 * run function does it. The run functions share one shape: they take their arguments from the
 * Invocation, hand the work to a command function, have its Status reported through ended, and
 * return the exit code. Those that work on an existing volume dereference run.image without a
 * test, so the volume has to be loaded before they are called.
 */
#include "cli/command_table.h"

#include <vector>

#include "cli/messages.h"
#include "commands/add.h"
#include "commands/catalog.h"
#include "commands/check.h"
#include "commands/convert.h"
#include "commands/delete.h"
#include "commands/extract.h"
#include "commands/folders.h"
#include "commands/json_report.h"
#include "commands/move.h"
#include "commands/partitions.h"
#include "commands/rename.h"
#include "commands/replace.h"
#include "commands/volume.h"
#include "host/host.h"
#include "host/wildcard.h"
#include "prodos/boot_block.h"
#include "prodos/lookup.h"
#include "source/text_tools.h"

namespace prodisk {

namespace {

// The counters of a command that works through many files. Reporting errors is a problem line,
// so that --strict and --quiet see it.
void print_summary(Output& out, int files, int folders, int errors) {
  // Both branches write the same words, so a script that reads the counts sees one layout; only
  // the channel differs.
  if (errors > 0) {
    out.problem("    => File(s) : %d,  Folder(s) : %d,  Error(s) : %d\n", files, folders, errors);
  } else {
    out.print("    => File(s) : %d,  Folder(s) : %d,  Error(s) : %d\n", files, folders, errors);
  }
}

// The folder path and the host file's name (after its last separator), joined with one "/".
std::string join_replace_path(const std::string& folder, const std::string& host_file) {
  // With "/" as the host separator, folder "/DISK/SRC" and host file "src/MAIN.S#040000" give
  // "/DISK/SRC/MAIN.S#040000". A "#TTAAAA" suffix is not cut off here, so whoever receives the
  // path gets it with the name.
  size_t cut = host_file.rfind(kHostSeparator);
  // No separator means that the whole string is the name. A path that ends in a separator leaves
  // an empty name, and the result is then the folder with its slash.
  std::string name = cut == std::string::npos ? host_file : host_file.substr(cut + 1);
  std::string joined = folder;
  // An empty folder becomes "/", and a folder typed with a slash at its end does not get a second
  // one. The test for empty has to come first, because back() on an empty string is undefined.
  if (joined.empty() || joined.back() != '/') joined += '/';
  return joined + name;
}

// The exit code of a command that ended with `status`: its words said, and `failed` for a
// failure (most commands report their failures and exit 0).
int ended(Invocation& run, const Status& status, int failed = 0) {
  // The report comes before the exit code is chosen, so a failure is put into words even where the
  // caller drops the returned value, as the folder and volume commands with a summary do.
  report(run.ctx.out, status);
  return status.ok() ? 0 : failed;
}

// The verbose flag goes to either printer unchanged, and the exit code is 0 on both ways.
int run_catalog(Invocation& run, const CommandRow&) {
  if (run.json) {
    print_catalog_json(run.ctx, *run.image, run.param.verbose);
  } else {
    catalog_volume(run.ctx, *run.image, run.param.verbose);
  }
  return 0;
}

// Text mode lets check_volume print as it goes and ignores the report it returns. JSON mode needs
// that report, because the document is built from it afterwards.
int run_check(Invocation& run, const CommandRow&) {
  if (run.json) {
    // The check gets 0 in place of the user's verbose flag, which goes to print_check_json
    // instead: in this mode the flag shapes the document and not the check's own output.
    const VolumeReport report = check_volume(run.ctx, *run.image, 0);
    print_check_json(run.ctx, *run.image, report, run.param.verbose);
  } else {
    check_volume(run.ctx, *run.image, run.param.verbose);
  }
  return 0;
}

// A failed extraction is reported but still returns 0, since ended is called without a code for
// failure. The same holds for the rename, move, delete, add file, replace and create folder
// commands below.
int run_extract_file(Invocation& run, const CommandRow&) {
  return ended(run, extract_file(run.ctx, *run.image, run.param.prodos_file_path,
                                 run.param.output_directory, run.apple_single));
}

// Two kinds of failure end differently here: a path that names no folder returns 4 with no
// summary, while trouble during the extraction is reported, followed by the summary, and returns
// 0.
int run_extract_folder(Invocation& run, const CommandRow&) {
  // The folder is looked up here and not left to extract_folder, so that a wrong path can have its
  // own exit code. The entry is a plain pointer that this function does not free.
  Outcome<FileEntry*> folder = lookup_folder(*run.image, run.param.prodos_folder_path.c_str());
  if (!folder.ok()) return ended(run, folder.failure(), 4);
  // The value of ended is dropped on purpose: the counters must be printed after a failure too,
  // and the exit code stays 0.
  ended(run, extract_folder(run.ctx, *run.image, *folder.value(), run.param.output_directory,
                            run.apple_single));
  // The counts come from the tallies in the context and not from the returned status, so this line
  // has to follow the extraction.
  print_summary(run.ctx.out, run.ctx.tallies.nb_extract_file, run.ctx.tallies.nb_extract_folder,
                run.ctx.tallies.nb_extract_error);
  return 0;
}

// Works as run_extract_folder does, but starts from the volume itself, so there is no lookup that
// can fail and no exit code 4.
int run_extract_volume(Invocation& run, const CommandRow&) {
  ended(run, extract_volume(run.ctx, *run.image, run.param.output_directory, run.apple_single));
  print_summary(run.ctx.out, run.ctx.tallies.nb_extract_file, run.ctx.tallies.nb_extract_folder,
                run.ctx.tallies.nb_extract_error);
  return 0;
}

// The file is given by its full path in the volume, but the new name is a bare name. Moving to
// another folder is the work of run_move_file.
int run_rename_file(Invocation& run, const CommandRow&) {
  return ended(
      run, rename_file(run.ctx, *run.image, run.param.prodos_file_path, run.param.new_file_name));
}

int run_rename_folder(Invocation& run, const CommandRow&) {
  return ended(run, rename_folder(run.ctx, *run.image, run.param.prodos_folder_path,
                                  run.param.new_folder_name));
}

int run_rename_volume(Invocation& run, const CommandRow&) {
  return ended(run, rename_volume(run.ctx, *run.image, run.param.new_volume_name));
}

// The target is the folder that receives the file and not the file's new path. Files and folders
// have separate target fields in Param, so the row and this function must name the same one.
int run_move_file(Invocation& run, const CommandRow&) {
  return ended(run, move_file(run.ctx, *run.image, run.param.prodos_file_path,
                              run.param.file_target_folder_path));
}

// Reads folder_target_folder_path, the field that the MOVEFOLDER row fills. The field used by
// run_move_file is not filled by that row.
int run_move_folder(Invocation& run, const CommandRow&) {
  return ended(run, move_folder(run.ctx, *run.image, run.param.prodos_folder_path,
                                run.param.folder_target_folder_path));
}

int run_delete_file(Invocation& run, const CommandRow&) {
  return ended(run, delete_file(run.ctx, *run.image, run.param.prodos_file_path));
}

int run_delete_folder(Invocation& run, const CommandRow&) {
  return ended(run, delete_folder(run.ctx, *run.image, run.param.prodos_folder_path));
}

int run_delete_volume(Invocation& run, const CommandRow&) {
  return ended(run, delete_volume(run.ctx, *run.image));
}

// The host file comes before the folder in this call, the reverse of the order typed on the
// command line. The row's field list does the sorting, so the two orders are independent.
int run_add_file(Invocation& run, const CommandRow&) {
  return ended(run, add_one_file(run.ctx, *run.image, run.param.host_file_path,
                                 run.param.prodos_folder_path));
}

// As with extraction of a folder, the result of ended is dropped so that the summary follows a
// failure as well, and the exit code is 0. The counters used are the add ones of the tallies.
int run_add_folder(Invocation& run, const CommandRow&) {
  ended(run,
        add_folder(run.ctx, *run.image, run.param.host_folder_path, run.param.prodos_folder_path));
  print_summary(run.ctx.out, run.ctx.tallies.nb_add_file, run.ctx.tallies.nb_add_folder,
                run.ctx.tallies.nb_add_error);
  return 0;
}

// replace_file gets both ends of the work: the joined path of the file to be replaced, then the
// host file and the folder for the addition. For folder "/DISK/SRC/" and host file "MAIN.S#040000"
// the first is "/DISK/SRC/MAIN.S#040000".
int run_replace_file(Invocation& run, const CommandRow&) {
  return ended(
      run, replace_file(run.ctx, *run.image,
                        join_replace_path(run.param.prodos_folder_path, run.param.host_file_path),
                        run.param.host_file_path, run.param.prodos_folder_path));
}

int run_create_folder(Invocation& run, const CommandRow&) {
  return ended(run, create_folder(run.ctx, *run.image, run.param.prodos_folder_path));
}

// Does not touch run.image, since the volume does not exist yet. Each failure on the way, from the
// boot donor to the final write, returns 3.
int run_create_volume(Invocation& run, const CommandRow&) {
  // A copy of the built-in boot blocks, which stays as it is unless a boot image was named; then
  // read_boot_blocks fills it from that volume.
  BootBlocks boot = kBootBlocks;
  if (!run.param.boot_image_path.empty()) {
    // The image is let go before the new file is written, which may replace it.
    std::unique_ptr<Volume> donor =
        load_reported(run.ctx, run.param.boot_image_path, LoadPurpose::kRead);
    // A missing volume and one that is not whole end the command here, before the new file is
    // written. The null test must come first, since shape() is called through the pointer.
    if (!donor || donor->shape() != VolumeShape::kWhole) return 3;
    // Unlike the line above, this failure has a Status that nobody has reported yet, so it goes
    // through ended.
    if (Status read = read_boot_blocks(*donor, boot); !read.ok()) return ended(run, read, 3);
  }
  // The new volume is not loaded again: nothing of this run reads it.
  return ended(run,
               write_new_volume(run.ctx, run.param.image_path, run.param.new_volume_name,
                                run.param.volume_size, boot),
               3);
}

// Returns 3 for a source that is not whole as well as for a conversion that fails, so a script can
// tell from the exit code that no conversion succeeded.
int run_convert_image(Invocation& run, const CommandRow&) {
  // Loading said already that the file holds no whole volume.
  if (run.image->shape() != VolumeShape::kWhole) return 3;
  return ended(run, convert_image(run.ctx, *run.image, run.param.new_image_path), 3);
}

// Works from the parsed layout in Param alone; as with a new volume, run.image is not used and a
// failure returns 3.
int run_create_partitions(Invocation& run, const CommandRow&) {
  return ended(run, write_new_medium(run.ctx, run.param.image_path, run.param.medium_layout), 3);
}

// Serves four rows, which is why it needs the row: the code selects the tool and the progress
// format announces each file. It works on host files and leaves run.image alone. The return value
// is 0 even when nothing matched.
int run_text_tool(Invocation& run, const CommandRow& row) {
  Output& out = run.ctx.out;
  const std::string& pattern = run.param.host_file_path;
  // Folders that could not be read are collected apart from the result, so they are reported
  // whether or not files were found, and the files that were found are still worked on.
  std::vector<UnreadFolder> unread;
  auto files = get_host_file_list(pattern, &unread);
  for (const UnreadFolder& folder : unread) out.problem_aside(describe(folder));
  // An empty list and no list at all both stop the command, but they mean different things and get
  // different messages: nothing matched, or the listing itself failed. The null test guards the
  // call of empty().
  if (!files || files->empty()) {
    out.problem_aside(files ? "no file matches '" + pattern + "'"
                            : "the files of '" + pattern + "' could not be listed");
    return 0;
  }
  // The starting value is what OUTDENTFILE relies on, as the switch has no case for it. A new row
  // that uses this function needs a case of its own, or its files would be outdented.
  TextTool tool = TextTool::kOutdent;
  switch (row.code) {
    case command::kClearHighBit:
      tool = TextTool::kClearHighBit;
      break;
    case command::kSetHighBit:
      tool = TextTool::kSetHighBit;
      break;
    case command::kIndentFile:
      tool = TextTool::kIndent;
      break;
    default:
      break;
  }
  // The tool is chosen once and then applied to the files in list order. No result is looked at
  // between them, so the loop goes on to the next file whatever happened to the last.
  for (const std::string& path : *files) {
    // The format comes from the row and must hold exactly one "%s", for the path. The path goes
    // through shown_text for display only; the tool below gets it unchanged.
    out.print(row.progress.format, shown_text(path).c_str());
    // The columns are passed whatever the tool is, so this loop needs no special case for
    // INDENTFILE.
    apply_text_tool(tool, out, path, run.ctx.faults, run.columns);
  }
  return 0;
}

// These two are the last item of the progress part in the three extract rows, singular for
// EXTRACTFILE and plural for the folder and the volume; the other rows have nullptr there.
constexpr const char* kFileNotice = "    - Creating AppleSingle file!\n";
constexpr const char* kFilesNotice = "    - Creating AppleSingle files!\n";

using P = Param;

// Each row lists the word, code, argument rule and count, Param fields, image use, progress line,
// run function, usage, help and example. The fields are member pointers in the order the arguments
// are typed, padded with nullptr to three. The count can exceed them: CREATEVOLUME wants 3
// arguments but names two fields, as its size is no text field listed here. The number of "%s" in
// a progress format must match the Shown values that are not kNothing: two for RENAMEFILE, one for
// CATALOG.
const CommandRow kRows[] = {
    {"CATALOG",
     command::kCatalog,
     ArgumentCount::kExactly,
     1,
     {&P::image_path, nullptr, nullptr},
     ImageUse::kLists,
     {"  - Catalog volume '%s'\n", Shown::kImagePath, Shown::kNothing, false, nullptr},
     run_catalog,
     "<image> [-V]",
     "Lists the whole tree of the volume: a line per folder and file with type, auxiliary\n"
     "type, sizes, blocks, access and dates, then the block counts. -V adds a dump of every\n"
     "field of every entry. With --json the listing and the dump are one JSON document.\n",
     "prodisk CATALOG disk.po -V"},
    {"CHECKVOLUME",
     command::kCheckVolume,
     ArgumentCount::kExactly,
     1,
     {&P::image_path, nullptr, nullptr},
     ImageUse::kLists,
     {"  - Check volume '%s'\n", Shown::kImagePath, Shown::kNothing, false, nullptr},
     run_check,
     "<image> [-V]",
     "Gives every block its owner and prints one line per problem: a block claimed twice,\n"
     "outside the volume, or whose state in the volume bitmap disagrees with its use. A\n"
     "sound volume prints nothing; -V prints the owner of every block. Never writes.\n",
     "prodisk --strict CHECKVOLUME disk.2mg"},
    {"EXTRACTFILE",
     command::kExtractFile,
     ArgumentCount::kAtLeast,
     3,
     {&P::image_path, &P::prodos_file_path, &P::output_directory},
     ImageUse::kReads,
     {"  - Extract file '%s'\n", Shown::kFilePath, Shown::kNothing, false, kFileNotice},
     run_extract_file,
     "<image> <prodos_file_path> <output_folder> [-A]",
     "Copies one file out into the host folder (made when missing), named NAME#TTAAAA with\n"
     "its type and auxiliary type, with a NAME#TTAAAA_ResourceFork.bin beside it for a\n"
     "resource fork and a line in _FileInformation.txt. -A writes one AppleSingle file.\n",
     "prodisk EXTRACTFILE disk.po /DISK/SRC/MAIN.S out"},
    {"EXTRACTFOLDER",
     command::kExtractFolder,
     ArgumentCount::kAtLeast,
     3,
     {&P::image_path, &P::prodos_folder_path, &P::output_directory},
     ImageUse::kReads,
     {"  - Extract folder '%s' :\n", Shown::kFolderPath, Shown::kNothing, false, kFilesNotice},
     run_extract_folder,
     "<image> <prodos_folder_path> <output_folder> [-A]",
     "Copies a folder with everything below it into the host folder, as EXTRACTFILE copies\n"
     "each file, and counts files, folders and errors. Exit code 4 when the path names no\n"
     "folder of the volume.\n",
     "prodisk EXTRACTFOLDER disk.po /DISK/SRC out -A"},
    {"EXTRACTVOLUME",
     command::kExtractVolume,
     ArgumentCount::kAtLeast,
     2,
     {&P::image_path, &P::output_directory, nullptr},
     ImageUse::kReads,
     {"  - Extract volume '%s' :\n", Shown::kVolumeName, Shown::kNothing, true, kFilesNotice},
     run_extract_volume,
     "<image> <output_folder> [-A]",
     "Copies the whole volume into a folder named after it inside the host folder, as\n"
     "EXTRACTFOLDER does.\n",
     "prodisk EXTRACTVOLUME disk.po out"},
    {"RENAMEFILE",
     command::kRenameFile,
     ArgumentCount::kExactly,
     3,
     {&P::image_path, &P::prodos_file_path, &P::new_file_name},
     ImageUse::kChanges,
     {"  - Rename file '%s' as '%s' :\n", Shown::kFilePath, Shown::kNewFileName, true, nullptr},
     run_rename_file,
     "<image> <prodos_file_path> <new_file_name>",
     "Gives a file a new name in its folder; the letter case typed is kept.\n",
     "prodisk RENAMEFILE disk.po /DISK/SRC/MAIN.S Start.S"},
    {"RENAMEFOLDER",
     command::kRenameFolder,
     ArgumentCount::kExactly,
     3,
     {&P::image_path, &P::prodos_folder_path, &P::new_folder_name},
     ImageUse::kChanges,
     {"  - Rename folder '%s' as '%s' :\n", Shown::kFolderPath, Shown::kNewFolderName, true,
      nullptr},
     run_rename_folder,
     "<image> <prodos_folder_path> <new_folder_name>",
     "Gives a folder a new name; the paths of everything below it follow.\n",
     "prodisk RENAMEFOLDER disk.po /DISK/SRC Sources"},
    {"RENAMEVOLUME",
     command::kRenameVolume,
     ArgumentCount::kExactly,
     2,
     {&P::image_path, &P::new_volume_name, nullptr},
     ImageUse::kChanges,
     {"  - Rename volume '%s' as '%s' :\n", Shown::kVolumeName, Shown::kNewVolumeName, true,
      nullptr},
     run_rename_volume,
     "<image> <new_volume_name>",
     "Gives the volume a new name.\n",
     "prodisk RENAMEVOLUME disk.po Work"},
    {"MOVEFILE",
     command::kMoveFile,
     ArgumentCount::kExactly,
     3,
     {&P::image_path, &P::prodos_file_path, &P::file_target_folder_path},
     ImageUse::kChanges,
     {"  - Move file '%s' to folder '%s' :\n", Shown::kFilePath, Shown::kFileTarget, true, nullptr},
     run_move_file,
     "<image> <prodos_file_path> <target_folder_path>",
     "Moves a file into another folder, creating the missing folders of the target path.\n",
     "prodisk MOVEFILE disk.po /DISK/MAIN.S /DISK/SRC"},
    {"MOVEFOLDER",
     command::kMoveFolder,
     ArgumentCount::kExactly,
     3,
     {&P::image_path, &P::prodos_folder_path, &P::folder_target_folder_path},
     ImageUse::kChanges,
     {"  - Move folder '%s' to '%s' :\n", Shown::kFolderPath, Shown::kFolderTarget, true, nullptr},
     run_move_folder,
     "<image> <prodos_folder_path> <target_folder_path>",
     "Moves a folder, with everything below it, into another folder (never into itself).\n",
     "prodisk MOVEFOLDER disk.po /DISK/LIB /DISK/SRC"},
    {"DELETEFILE",
     command::kDeleteFile,
     ArgumentCount::kExactly,
     2,
     {&P::image_path, &P::prodos_file_path, nullptr},
     ImageUse::kChanges,
     {"  - Delete file '%s' :\n", Shown::kFilePath, Shown::kNothing, true, nullptr},
     run_delete_file,
     "<image> <prodos_file_path>",
     "Deletes one file and frees its blocks.\n",
     "prodisk DELETEFILE disk.po /DISK/SRC/OLD.S"},
    {"DELETEFOLDER",
     command::kDeleteFolder,
     ArgumentCount::kExactly,
     2,
     {&P::image_path, &P::prodos_folder_path, nullptr},
     ImageUse::kChanges,
     {"  - Delete folder '%s' :\n", Shown::kFolderPath, Shown::kNothing, true, nullptr},
     run_delete_folder,
     "<image> <prodos_folder_path>",
     "Deletes a folder with everything below it.\n",
     "prodisk DELETEFOLDER disk.po /DISK/TMP"},
    {"DELETEVOLUME",
     command::kDeleteVolume,
     ArgumentCount::kExactly,
     1,
     {&P::image_path, nullptr, nullptr},
     ImageUse::kChanges,
     {"  - Delete volume '%s' :\n", Shown::kVolumeName, Shown::kNothing, true, nullptr},
     run_delete_volume,
     "<image>",
     "Deletes every file and folder of the volume; its name and boot blocks stay.\n",
     "prodisk DELETEVOLUME disk.po"},
    {"ADDFILE",
     command::kAddFile,
     ArgumentCount::kExactly,
     3,
     {&P::image_path, &P::prodos_folder_path, &P::host_file_path},
     ImageUse::kChanges,
     {"  - Add file '%s' :\n", Shown::kHostFile, Shown::kNothing, true, nullptr},
     run_add_file,
     "<image> <prodos_folder_path> <host_file>",
     "Adds a host file to a folder of the volume (the missing folders of the path are made).\n"
     "NAME#TTAAAA gives type and auxiliary type; a NAME#TTAAAA_ResourceFork.bin beside it a\n"
     "resource fork; AppleSingle files are recognised. A name already there is refused.\n",
     "prodisk ADDFILE disk.po /DISK/SRC THING.S16#B30000"},
    {"ADDFOLDER",
     command::kAddFolder,
     ArgumentCount::kExactly,
     3,
     {&P::image_path, &P::prodos_folder_path, &P::host_folder_path},
     ImageUse::kChanges,
     {"  - Add folder '%s' :\n", Shown::kHostFolder, Shown::kNothing, true, nullptr},
     run_add_folder,
     "<image> <prodos_folder_path> <host_folder>",
     "Adds every file and folder below the host folder, as ADDFILE adds one file, and\n"
     "counts files, folders and errors. The files that could be added are written even\n"
     "when others fail.\n",
     "prodisk ADDFOLDER disk.po /DISK/SRC ./src"},
    {"REPLACEFILE",
     command::kReplaceFile,
     ArgumentCount::kExactly,
     3,
     {&P::image_path, &P::prodos_folder_path, &P::host_file_path},
     ImageUse::kChanges,
     {"  - Replacing file '%s' :\n", Shown::kReplacedPath, Shown::kNothing, true, nullptr},
     run_replace_file,
     "<image> <prodos_folder_path> <host_file>",
     "Deletes the file of the same name in the folder, then adds the host file as ADDFILE\n"
     "does (a file that is not there is reported, and the host file is added).\n",
     "prodisk REPLACEFILE disk.po /DISK/SRC MAIN.S#040000"},
    {"CREATEFOLDER",
     command::kCreateFolder,
     ArgumentCount::kExactly,
     2,
     {&P::image_path, &P::prodos_folder_path, nullptr},
     ImageUse::kChanges,
     {"  - Create folder '%s' :\n", Shown::kFolderPath, Shown::kNothing, true, nullptr},
     run_create_folder,
     "<image> <prodos_folder_path>",
     "Creates the folder and every missing folder above it.\n",
     "prodisk CREATEFOLDER disk.po /DISK/A/B/C"},
    {"CREATEVOLUME",
     command::kCreateVolume,
     ArgumentCount::kExactly,
     3,
     {&P::image_path, &P::new_volume_name, nullptr},
     ImageUse::kCreates,
     {"  - Create volume '%s' :\n", Shown::kImagePath, Shown::kNothing, false, nullptr},
     run_create_volume,
     "<image> <volume_name> <volume_size>",
     "Writes a new, empty volume of 140KB or of 144KB to 32MB (sizes such as 800KB or 32MB)\n"
     "into a new image file; the extension chooses .po, .hdv or .2mg, or .do and .dsk for a\n"
     "140KB disk in DOS 3.3 order, or .sdk and .shk for a ShrinkIt archive of the disk\n"
     "(compressed with LZW/2). An existing file is replaced. The volume boots once the\n"
     "system file PRODOS is added: from a block device (hard disk, 3.5\" drive, SmartPort)\n"
     "at any size, and from a 5.25\" Disk II drive (or an emulator's) at 140KB, in any of\n"
     "the containers.\n",
     "prodisk CREATEVOLUME new.2mg NewDisk 32MB"},
    {"CONVERTIMAGE",
     command::kConvertImage,
     ArgumentCount::kExactly,
     2,
     {&P::image_path, &P::new_image_path, nullptr},
     ImageUse::kReads,
     {"  - Convert image '%s' to '%s' :\n", Shown::kImagePath, Shown::kNewImagePath, false,
      nullptr},
     run_convert_image,
     "<image> <new_image>",
     "Writes the blocks of the volume in <image> (any container) into a new image file whose\n"
     "extension chooses its container, as CREATEVOLUME lays a volume of that size out: .po,\n"
     ".hdv, .2mg (a new 2MG header, or that of a 2MG image with its comment and creator\n"
     "data), .do and .dsk for a 140KB disk in DOS 3.3 order, .sdk and .shk for a ShrinkIt\n"
     "archive of the disk, or a disk medium (.woz, .nib, .dc). The volume of a partitioned\n"
     "medium is named <medium>@N. An existing file is replaced; a size the container cannot\n"
     "hold is refused.\n",
     "prodisk CONVERTIMAGE game.do game.po"},
    {"CREATEPARTITIONS",
     command::kCreatePartitions,
     ArgumentCount::kAtLeast,
     2,
     {&P::image_path, nullptr, nullptr},
     ImageUse::kCreates,
     {"  - Create partitions '%s' :\n", Shown::kImagePath, Shown::kNothing, false, nullptr},
     run_create_partitions,
     "<medium> <layout> [<volume>...]",
     "Writes a new partitioned medium with an empty ProDOS volume in every partition into a\n"
     "new .hdv, .po, .img or .2mg file (an existing file is replaced). The layout is apm\n"
     "(Apple Partition Map, up to 62 volumes), microdrive (16), focusdrive (30), cffa4,\n"
     "cffa6 or cffa8 (CFFA cards of 4 or 8 slots of 32MB, or 4 and two of 1GB). Each volume\n"
     "is SIZE, COUNTxSIZE or NAME=SIZE, of 140KB or 144KB to 32MB; unnamed volumes are VOL1,\n"
     "VOL2...; a CFFA card without volumes gets a 32MB volume in every slot. A volume of the\n"
     "medium is then named as medium@N or medium@NAME in every command.\n",
     "prodisk CREATEPARTITIONS card.hdv apm Work=32MB 2x800KB"},
    {"CLEARHIGHBIT",
     command::kClearHighBit,
     ArgumentCount::kExactly,
     1,
     {&P::host_file_path, nullptr, nullptr},
     ImageUse::kNone,
     {"  - Clear High bit for file '%s'\n", Shown::kEachHostFile, Shown::kNothing, false, nullptr},
     run_text_tool,
     "<source_file>",
     "Turns Apple II text (bit 7 set, carriage returns) into host text, in place. A \"*\" in\n"
     "the name works on every matching file below its folder.\n",
     "prodisk CLEARHIGHBIT 'src/*.s'"},
    {"SETHIGHBIT",
     command::kSetHighBit,
     ArgumentCount::kExactly,
     1,
     {&P::host_file_path, nullptr, nullptr},
     ImageUse::kNone,
     {"  - Set High bit for file '%s'\n", Shown::kEachHostFile, Shown::kNothing, false, nullptr},
     run_text_tool,
     "<source_file>",
     "Turns host text into Apple II text (bit 7 set, carriage returns), in place. A \"*\" in\n"
     "the name works on every matching file below its folder.\n",
     "prodisk SETHIGHBIT 'src/*.s'"},
    {"INDENTFILE",
     command::kIndentFile,
     ArgumentCount::kExactly,
     1,
     {&P::host_file_path, nullptr, nullptr},
     ImageUse::kNone,
     {"  - Indent file '%s'\n", Shown::kEachHostFile, Shown::kNothing, false, nullptr},
     run_text_tool,
     "<source_file>",
     "Aligns the label, opcode, operand and comment columns of 65816 assembler source, in\n"
     "place. A \"*\" in the name works on every matching file below its folder.\n"
     "--columns 9,15,26 before the command word puts opcode, operand and comment at\n"
     "those columns instead.\n",
     "prodisk INDENTFILE 'src/*.s'"},
    {"OUTDENTFILE",
     command::kOutdentFile,
     ArgumentCount::kExactly,
     1,
     {&P::host_file_path, nullptr, nullptr},
     ImageUse::kNone,
     {"  - Outdent file '%s'\n", Shown::kEachHostFile, Shown::kNothing, false, nullptr},
     run_text_tool,
     "<source_file>",
     "Puts one tab between the fields of 65816 assembler source lines, in place. A \"*\" in\n"
     "the name works on every matching file below its folder.\n",
     "prodisk OUTDENTFILE 'src/*.s'"},
};

}  // namespace

// Loads and reports in one step, with the faults of the context handed to the loader. The caller
// owns the volume and must test for null, as run_create_volume does with its boot donor.
std::unique_ptr<Volume> load_reported(Context& ctx, const std::string& path, LoadPurpose purpose) {
  return reported_load(ctx.out, path, load_volume(path, purpose, ctx.faults));
}

// The span looks straight into the static table, so it stays valid for the whole run and keeps the
// order in which the rows are written.
std::span<const CommandRow> command_rows() {
  return kRows;
}

// A plain search from the top, so each word must be in the table once: a second row with the same
// word, in whatever letter case, would never be reached. The pointer leads into the static table
// and must not be freed.
const CommandRow* find_command(std::string_view word) {
  for (const CommandRow& row : kRows) {
    // The whole word has to match, apart from letter case: "catalog" finds CATALOG, but "CAT"
    // finds nothing.
    if (equals_ignoring_case(word, row.word)) return &row;
  }
  return nullptr;
}

// Turns a Shown value from a row's progress part into the text for its "%s". The image may be
// null, because only the volume name is taken from it; the other values come from the parameters.
std::string shown_value(Shown shown, const Param& param, const Volume* image) {
  switch (shown) {
    case Shown::kImagePath:
      return param.image_path;
    case Shown::kFilePath:
      return param.prodos_file_path;
    case Shown::kFolderPath:
      return param.prodos_folder_path;
    case Shown::kHostFile:
      return param.host_file_path;
    case Shown::kHostFolder:
      return param.host_folder_path;
    case Shown::kNewFileName:
      return param.new_file_name;
    case Shown::kNewFolderName:
      return param.new_folder_name;
    case Shown::kNewVolumeName:
      return param.new_volume_name;
    case Shown::kNewImagePath:
      return param.new_image_path;
    case Shown::kFileTarget:
      return param.file_target_folder_path;
    case Shown::kFolderTarget:
      return param.folder_target_folder_path;
    case Shown::kVolumeName:
      // A volume name can only be shown once the image is loaded; without one the result is an
      // empty string. The name is passed through shown_text, while the parameter cases return
      // their strings as they are.
      return image != nullptr ? shown_text(image->header().volume_name_case) : std::string();
    case Shown::kReplacedPath:
      // Uses the same join as run_replace_file, so the path announced is the path that command
      // works on. A change to the join reaches both.
      return join_replace_path(param.prodos_folder_path, param.host_file_path);
    // kEachHostFile has no single value, as a pattern may match many files; run_text_tool prints
    // that progress line itself, once for each path.
    case Shown::kNothing:
    case Shown::kEachHostFile:
      break;
  }
  // Reached by the two cases that break out of the switch. The switch has no default, so a new
  // Shown value without a case would also end here and show as empty text.
  return std::string();
}

}  // namespace prodisk
