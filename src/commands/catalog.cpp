/*
 * Prints the listing of a loaded volume and, in verbose mode, a dump of the fields of its entries.
 * catalog_volume first finds the deepest folder level, because that fixes the width of the name
 * column for the heading and the lines below it. It then walks the tree from the volume directory,
 * in each folder the files before the subfolders, and closes with the summary. The verbose part
 * walks the same tree again in the same order, through dump_entry instead of print_catalog_line.
 * The volume is passed as const throughout.
 */
#include "commands/catalog.h"

#include <algorithm>
#include <optional>
#include <string>

#include "host/host.h"
#include "prodos/boot_block.h"

namespace prodisk {

namespace {

// The deepest folder level of the volume, at least 1.
int deepest_folder_level(const Registry& registry) {
  int deepest = 1;
  // Registry positions count from 1, so the last one equals the count. A position may hold no
  // folder, hence the null test.
  for (int k = 1; k <= registry.nb_folder_entry(); ++k) {
    const FileEntry* folder = registry.folder_at(k);
    if (folder != nullptr) deepest = std::max(deepest, folder->depth);
  }
  return deepest;
}

// Two columns for each level plus 20: a deepest level of 1 gives 22, a level of 3 gives 26. The
// heading and the entry lines both take their width from here, which keeps them aligned.
int name_column(int deepest) {
  return 2 * deepest + 20;
}

// Tells from the short storage label whether an entry gets the "+" mark in the catalog line.
bool is_fork_label(const std::string& label) {
  return equals_ignoring_case(label, "fork");
}

// Prints the folder's name as a heading, then its files, then calls itself for each subfolder,
// passing `deepest` on unchanged so that the columns stay put at every level. A negative depth is
// raised to 0 before the cast, which would otherwise turn it into a huge indent.
void list_folder(Context& ctx, const FileEntry& folder, int deepest) {
  ctx.out.print("%s/%s/\n",
                std::string(2 * static_cast<size_t>(std::max(folder.depth, 0)), ' ').c_str(),
                shown_text(folder.file_name).c_str());
  for (const FileEntry* file : folder.tab_child_file) print_catalog_line(ctx, *file, deepest);
  for (const FileEntry* child : folder.tab_child_folder) list_folder(ctx, *child, deepest);
}

// The line of the dump that names the loader in the boot blocks, when it is a known one.
void print_boot_kind(Context& ctx, const Volume& image) {
  if (const char* name = boot_blocks_name(image)) ctx.out.print("Boot Blocks  : %s\n", name);
}

// Dumps the folder's own entry before its contents. The volume directory has no such dump, as
// catalog_volume starts from its children.
void dump_folder(Context& ctx, const Volume& image, const FileEntry& folder) {
  dump_entry(ctx, image, folder);
  for (const FileEntry* child : folder.tab_child_file) dump_entry(ctx, image, *child);
  for (const FileEntry* child : folder.tab_child_folder) dump_folder(ctx, image, *child);
}

// Separates the verbose part from the listing and closes each dumped entry.
constexpr char kRule[] = "----------------------------------------------------------------------\n";

}  // namespace

// The listing and summary are printed for any `verbose`; the details after them need the value to
// be exactly 1.
void catalog_volume(Context& ctx, const Volume& image, int verbose) {
  int deepest = deepest_folder_level(image.entries());
  // The 6 is the length of "  Name", printed just before the padding. The level is at least 1, so
  // the padding is at least 22 - 6 = 16 blanks and the cast never sees a negative number.
  std::string padding(static_cast<size_t>(name_column(deepest) - 6), ' ');
  ctx.out.print("  Name%s", padding.c_str());
  ctx.out.write(
      "Type   Aux      Size     Data     Res  Data   Res  Sparse Index  Struct  Access    "
      "Creation Date     Modification Date\n");
  ctx.out.print("/%s/\n", shown_text(image.header().volume_name).c_str());
  for (const FileEntry* file : image.volume_directory().tab_child_file) {
    print_catalog_line(ctx, *file, deepest);
  }
  for (const FileEntry* folder : image.volume_directory().tab_child_folder) {
    list_folder(ctx, *folder, deepest);
  }
  print_volume_summary(ctx, image, deepest);

  if (verbose != 1) return;
  ctx.out.write(kRule);
  // The sector order a 5.25" disk image was read in: .do files are always in DOS 3.3 order; a
  // .dsk file may be in either.
  const container::Description description = image.container().describe();
  // The container fills in just the parts of the description that apply to it, so each of these
  // lines depends on its own optional value.
  if (description.sector_order) {
    ctx.out.print("Sector Order : %s\n", description.sector_order->c_str());
  }
  if (description.archive) ctx.out.print("Archive : %s\n", description.archive->c_str());
  // A disk medium says what it is (WOZ, NIB, DiskCopy), and what is wrong with the file itself.
  if (description.medium) {
    ctx.out.print("Medium       : %s\n", description.medium->c_str());
    // Only facts named "warning" are shown; the others are passed over here. There can be several,
    // each on its own line.
    for (const auto& [name, value] : description.facts) {
      if (name == "warning") ctx.out.print("Warning      : %s\n", value.c_str());
    }
  }
  print_boot_kind(ctx, image);
  for (const FileEntry* entry : image.volume_directory().tab_child_file)
    dump_entry(ctx, image, *entry);
  for (const FileEntry* entry : image.volume_directory().tab_child_folder)
    dump_folder(ctx, image, *entry);
}

// Needs blocks 0 and 1, so an image with fewer than two gives nullptr before either is read.
// Callers must test for nullptr before printing the name.
const char* boot_blocks_name(const Volume& image) {
  if (image.block_count() < 2) return nullptr;
  return boot_kind_name(
      recognise_boot_blocks(std::span<const uint8_t>(image.block(0), kBlockSize),
                            std::span<const uint8_t>(image.block(1), kBlockSize)));
}

// The values follow the order of the heading in catalog_volume, so a column changed in one must be
// changed in the other.
void print_catalog_line(Context& ctx, const FileEntry& entry, int deepest) {
  // The indented name padded to the name column is one field; a damaged name's control bytes
  // are shown escaped, and it is padded as it is shown.
  std::string name(2 * static_cast<size_t>(std::max(entry.depth, 0)), ' ');
  name += shown_text(entry.file_name_case);
  // With a column of 22, HELLO at depth 1 takes 2 + 5 = 7 characters and gets 15 blanks. A longer
  // name is not cut; it pushes the rest of its line to the right.
  if (name.size() < static_cast<size_t>(name_column(deepest))) {
    name.resize(static_cast<size_t>(name_column(deepest)), ' ');
  }
  const std::string storage = storage_type_labels(entry.storage_type).short_label;
  // The first size is the sum of the data and resource sizes that follow it. The temporary strings
  // behind the c_str() calls live until the end of this statement, so they must stay inside the
  // call.
  ctx.out.print(
      "%s%s%c  $%04X  %7d  %7d  %6d  %4d %4d   %4d  %4d     %s   %4s   %s %s   %s %s  \n",
      name.c_str(), file_type_text(entry.file_type).c_str(), is_fork_label(storage) ? '+' : ' ',
      entry.file_aux_type, entry.data_size + entry.resource_size, entry.data_size,
      entry.resource_size, entry.data_block, entry.resource_block, entry.sparse_block,
      entry.index_block, storage.c_str(), access_text(entry.access).c_str(),
      date_text(entry.file_creation_date).c_str(), time_text(entry.file_creation_time).c_str(),
      date_text(entry.file_modification_date).c_str(),
      time_text(entry.file_modification_time).c_str());
}

// The indent is ten columns less than the name column for the same `deepest`, so the summary
// shifts with the listing's width.
void print_volume_summary(Context& ctx, const Volume& image, int deepest) {
  std::string indent(static_cast<size_t>(2 * deepest + 10), ' ');
  // The volume's size is its header's total (a 32 MB image file holds one block more than a
  // volume can count, other files many more); a file without a volume header has only its own.
  const int blocks =
      image.shape() == VolumeShape::kNone ? image.block_count() : image.header().total_blocks;
  ctx.out.print("%sBlock : %d     Free : %d     File : %d     Directory : %d\n", indent.c_str(),
                blocks, image.bitmap().free_count(), image.entries().nb_file_entry(),
                image.entries().nb_folder_entry());
}

// Prints one labelled line for each value through the small helpers below, which share the entry's
// indent. The labels are padded to one length by hand to line up the colons, so a new label needs
// the same width.
void dump_entry(Context& ctx, const Volume& image, const FileEntry& entry) {
  const std::string indent(2 * static_cast<size_t>(std::max(entry.depth, 0)), ' ');
  const char* in = indent.c_str();
  auto text = [&](const char* label, const std::string& value) {
    ctx.out.print("%s%s: %s\n", in, label, value.c_str());
  };
  // Names and paths from the volume, with their control bytes shown escaped.
  auto name = [&](const char* label, const std::string& value) { text(label, shown_text(value)); };
  auto number = [&](const char* label, long value) {
    ctx.out.print("%s%s: %ld\n", in, label, value);
  };
  // `digits` is a minimum width filled with zeros: 4 prints as 04 with two digits and as 0004 with
  // four.
  auto hex = [&](const char* label, unsigned value, int digits) {
    ctx.out.print("%s%s: %0*X\n", in, label, digits, value);
  };
  // Shows a block number both ways: 17 prints as "17  0011".
  auto number_and_hex = [&](const char* label, int value) {
    ctx.out.print("%s%s: %d  %04X\n", in, label, value, static_cast<unsigned>(value));
  };
  auto separator = [&]() { ctx.out.write("-----\n"); };
  const StorageLabels storage = storage_type_labels(entry.storage_type);
  name("File Path                  ", entry.path());
  number("Name Length                ", entry.name_length);
  name("File Name                  ", entry.file_name);
  name("File Name Case             ", entry.file_name_case);
  hex("Lower Case                 ", entry.lowercase, 4);
  separator();
  hex("Storage Type               ", entry.storage_type, 2);
  text("Storage Type Ascii         ", storage.long_label);
  text("Storage Type Ascii Short   ", storage.short_label);
  separator();
  hex("File Type                  ", entry.file_type, 2);
  hex("File Aux Type              ", entry.file_aux_type, 4);
  text("File Type Ascii            ", file_type_text(entry.file_type));
  separator();
  text("File Creation Date         ", date_text(entry.file_creation_date));
  text("File Creation Time         ", time_text(entry.file_creation_time));
  text("File Modification Date     ", date_text(entry.file_modification_date));
  text("File Modification Time     ", time_text(entry.file_modification_time));
  number("Version Created            ", entry.version_created);
  number("Min Version                ", entry.min_version);
  separator();
  hex("Access                     ", entry.access, 2);
  text("Access Ascii               ", access_text(entry.access));
  separator();
  number("Blocks Used                ", entry.blocks_used);
  number("EOF Location               ", entry.eof_location);
  number("Data Block                 ", entry.data_block);
  number("Data Size                  ", entry.data_size);
  number("Resource Block             ", entry.resource_block);
  number("Resource Size              ", entry.resource_size);
  number("Sparse Block               ", entry.sparse_block);
  number("Index Block                ", entry.index_block);
  separator();
  number("Depth                      ", entry.depth);
  // A constant, the same for each entry, not a value read from this one.
  number("Struct Size                ", kEntryLength);
  number("Entry Offset [this block]  ", entry.entry_offset);
  number_and_hex("Key Pointer Block [Data]   ", entry.key_pointer_block);
  number_and_hex("Header Pointer Block [Dir] ", entry.header_pointer_block);
  number_and_hex("Block Location [Entry]     ", entry.block_location);
  // The parent is looked up in the volume, the one use this function makes of `image`.
  name("Parent Directory           ", directory_of(image, entry).path());
  ctx.out.write(kRule);
}

}  // namespace prodisk
