#include "commands/catalog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/host.h"

namespace prodisk {

namespace {

// The deepest folder level of the volume, at least 1.
int deepest_folder_level(const Registry& registry) {
  int deepest = 1;
  for (int k = 1; k <= registry.nb_folder_entry(); ++k) {
    const FileEntry* folder = registry.folder_at(k);
    if (folder != nullptr) deepest = std::max(deepest, folder->depth);
  }
  return deepest;
}

int name_column(int deepest) {
  return 2 * deepest + 20;
}

bool is_fork_label(const std::string& label) {
  return equals_ignoring_case(label, "fork");
}

// The lines of the listing, laid out in memory and written some kilobytes at a time rather than
// a line at a time.
class Listing {
 public:
  Listing(Output& out, int deepest) : out_(out), deepest_(deepest) { text_.reserve(kChunk + 1024); }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  void files(const std::vector<FileEntry*>& entries) {
    for (const FileEntry* entry : entries) {
      append_catalog_line(text_, *entry, deepest_);
      line_done();
    }
  }
  // "%s/%s/\n": the indent and the folder's name.
  void folder_line(const FileEntry& folder) {
    text_.append(2 * static_cast<size_t>(std::max(folder.depth, 0)), ' ');
    text_ += '/';
    text_.append(folder.file_name.c_str());
    text_ += "/\n";
    line_done();
  }
  void write() {
    if (!text_.empty()) out_.write(text_);
    text_.clear();
  }

 private:
  static constexpr size_t kChunk = 32 * 1024;
  void line_done() {
    if (text_.size() >= kChunk) write();
  }

  Output& out_;
  const int deepest_;
  std::string text_;
};

void list_folder(Listing& listing, const FileEntry& folder) {
  listing.folder_line(folder);
  listing.files(folder.tab_child_file);
  for (const FileEntry* child : folder.tab_child_folder) list_folder(listing, *child);
}

// The line of the dump that says in which sector order a 5.25" disk image was read: .do files
// are always in DOS 3.3 order; a .dsk file may be in either.
void print_sector_order(Context& ctx, const container::Layout& layout) {
  using container::OrderSource;
  if (!container::is_disk_ii(layout.kind())) return;
  const char* order = layout.order() == container::Order::kDos ? "DOS 3.3" : "ProDOS";
  const char* why = "a .do image";
  if (layout.order_source() == OrderSource::kContent) {
    why = "block 2 holds the volume directory in this order only";
  } else if (layout.order_source() == OrderSource::kSizeDefault) {
    why = layout.order() == container::Order::kDos
              ? "both orders hold a volume directory, DOS 3.3 is taken for 140 KB"
              : "both orders hold a volume directory, ProDOS is taken for a size other than 140 KB";
  }
  ctx.out.print("Sector Order : %s (%s)\n", order, why);
}

void dump_folder(Context& ctx, const Volume& image, const FileEntry& folder) {
  dump_entry(ctx, image, folder);
  for (const FileEntry* child : folder.tab_child_file) dump_entry(ctx, image, *child);
  for (const FileEntry* child : folder.tab_child_folder) dump_folder(ctx, image, *child);
}

constexpr char kRule[] = "----------------------------------------------------------------------\n";

}  // namespace

void catalog_volume(Context& ctx, const Volume& image, int verbose) {
  int deepest = deepest_folder_level(image.entries);
  std::string padding(static_cast<size_t>(name_column(deepest) - 6), ' ');
  ctx.out.print("  Name%s", padding.c_str());
  ctx.out.write(
      "Type   Aux      Size     Data     Res  Data   Res  Sparse Index  Struct  Access    "
      "Creation Date     Modification Date\n");
  ctx.out.print("/%s/\n", image.volume_header.volume_name.c_str());
  Listing listing(ctx.out, deepest);
  listing.files(image.volume_directory.tab_child_file);
  for (const FileEntry* entry : image.volume_directory.tab_child_folder) {
    list_folder(listing, *entry);
  }
  listing.write();
  print_volume_summary(ctx, image, deepest);

  if (verbose != 1) return;
  ctx.out.write(kRule);
  print_sector_order(ctx, image.layout());
  for (const FileEntry* entry : image.volume_directory.tab_child_file)
    dump_entry(ctx, image, *entry);
  for (const FileEntry* entry : image.volume_directory.tab_child_folder)
    dump_folder(ctx, image, *entry);
}

namespace {

// How much of `text` printf's "%s" prints: the characters before the first NUL.
size_t shown_length(const std::string& text) {
  return std::strlen(text.c_str());
}

// The writers below lay out what printf would print at `out`, which has room for it, and return
// the end of what they wrote.

char* put_bytes(char* out, const char* bytes, size_t length) {
  std::memcpy(out, bytes, length);
  return out + length;
}

template <size_t N>
char* put_literal(char* out, const char (&text)[N]) {
  return put_bytes(out, text, N - 1);
}

char* put_spaces(char* out, size_t count) {
  std::memset(out, ' ', count);
  return out + count;
}

// "%s"
char* put_text(char* out, const std::string& text) {
  return put_bytes(out, text.data(), shown_length(text));
}

// "%<width>s"
char* put_text(char* out, const std::string& text, size_t width) {
  const size_t length = shown_length(text);
  if (length < width) out = put_spaces(out, width - length);
  return put_bytes(out, text.data(), length);
}

// The most characters a long takes in decimal, its sign included.
constexpr size_t kLongDigits = 20;

// "%<width>d" (at most kLongDigits characters, or `width`).
char* put_number(char* out, long value, size_t width) {
  char digits[kLongDigits];
  size_t length = 0;
  unsigned long magnitude =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[sizeof digits - 1 - length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[sizeof digits - 1 - length++] = '-';
  if (length < width) out = put_spaces(out, width - length);
  return put_bytes(out, digits + sizeof digits - length, length);
}

// "%0<digits>X" (at most 8 characters, or `digits`).
char* put_hex(char* out, unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int shown = 1;
  while (shown < 8 && (value >> (4 * shown)) != 0) ++shown;
  for (int shift = 4 * (std::max(shown, digits) - 1); shift >= 0; shift -= 4) {
    *out++ = kDigits[(value >> shift) & 0x0F];
  }
  return out;
}

// The same, appended to a string.
void append_text(std::string& text, const std::string& value) {
  text.append(value.data(), shown_length(value));
}

void append_number(std::string& text, long value) {
  char digits[kLongDigits];
  text.append(digits, static_cast<size_t>(put_number(digits, value, 0) - digits));
}

void append_hex(std::string& text, unsigned value, int digits) {
  char shown[8];
  text.append(shown, static_cast<size_t>(put_hex(shown, value, std::min(digits, 8)) - shown));
}

}  // namespace

void append_catalog_line(std::string& text, const FileEntry& entry, int deepest) {
  // The line printf would give for
  //   "%s%s%s  $%04X  %7d  %7d  %6d  %4d %4d   %4d  %4d     %s   %4s   %s %s   %s %s  \n"
  // where the first field is the indented name padded to the name column, laid out by hand:
  // catalogs of thousands of entries spend most of their time here.
  const size_t indent = 2 * static_cast<size_t>(std::max(entry.depth, 0));
  const size_t column = static_cast<size_t>(name_column(deepest));
  const std::string& name = entry.file_name_case;
  // Room for every field at its widest: the texts, the padding, eight numbers and the spaces.
  const size_t room = indent + name.size() + column + entry.file_type_ascii.size() +
                      entry.storage_type_ascii_short.size() +
                      std::max<size_t>(entry.access_ascii.size(), 4) +
                      entry.file_creation_date.text.size() + entry.file_creation_time.text.size() +
                      entry.file_modification_date.text.size() +
                      entry.file_modification_time.text.size() + 8 * kLongDigits + 64;
  const size_t start = text.size();
  text.resize(start + room);
  char* const first = text.data() + start;
  char* out = put_spaces(first, indent);
  if (shown_length(name) == name.size()) {
    out = put_bytes(out, name.data(), name.size());
    if (indent + name.size() < column) out = put_spaces(out, column - indent - name.size());
  } else {
    // printf stops at the NUL, before the padding.
    out = put_text(out, name);
  }
  out = put_text(out, entry.file_type_ascii);
  *out++ = is_fork_label(entry.storage_type_ascii_short) ? '+' : ' ';
  out = put_literal(out, "  $");
  out = put_hex(out, entry.file_aux_type, 4);
  out = put_literal(out, "  ");
  out = put_number(out, entry.data_size + entry.resource_size, 7);
  out = put_literal(out, "  ");
  out = put_number(out, entry.data_size, 7);
  out = put_literal(out, "  ");
  out = put_number(out, entry.resource_size, 6);
  out = put_literal(out, "  ");
  out = put_number(out, entry.data_block, 4);
  *out++ = ' ';
  out = put_number(out, entry.resource_block, 4);
  out = put_literal(out, "   ");
  out = put_number(out, entry.sparse_block, 4);
  out = put_literal(out, "  ");
  out = put_number(out, entry.index_block, 4);
  out = put_literal(out, "     ");
  out = put_text(out, entry.storage_type_ascii_short);
  out = put_literal(out, "   ");
  out = put_text(out, entry.access_ascii, 4);
  out = put_literal(out, "   ");
  out = put_text(out, entry.file_creation_date.text);
  *out++ = ' ';
  out = put_text(out, entry.file_creation_time.text);
  out = put_literal(out, "   ");
  out = put_text(out, entry.file_modification_date.text);
  *out++ = ' ';
  out = put_text(out, entry.file_modification_time.text);
  out = put_literal(out, "  \n");
  text.resize(start + static_cast<size_t>(out - first));
}

void print_catalog_line(Context& ctx, const FileEntry& entry, int deepest) {
  std::string line;
  append_catalog_line(line, entry, deepest);
  ctx.out.write(line);
}

void print_volume_summary(Context& ctx, const Volume& image, int deepest) {
  std::string indent(static_cast<size_t>(2 * deepest + 10), ' ');
  // The volume's size is its header's total (a 32 MB image file holds one block more than a
  // volume can count, other files many more); a file without a volume header has only its own.
  const int blocks =
      image.shape == VolumeShape::kNone ? image.nb_block : image.volume_header.total_blocks;
  ctx.out.print("%sBlock : %d     Free : %d     File : %d     Directory : %d\n", indent.c_str(),
                blocks, image.bitmap.free_count(), image.entries.nb_file_entry(),
                image.entries.nb_folder_entry());
}

void dump_entry(Context& ctx, const Volume& image, const FileEntry& entry) {
  // The lines printf would give for "%s<label>: %s\n", "%d", "%02X" and "%04X", built by hand
  // and written at once: a dump of thousands of entries spent most of its time formatting.
  const std::string indent(2 * static_cast<size_t>(std::max(entry.depth, 0)), ' ');
  std::string dump;
  dump.reserve(2048);
  auto label = [&](const char* text) {
    dump += indent;
    dump += text;
  };
  auto text = [&](const char* name, const std::string& value) {
    label(name);
    append_text(dump, value);
    dump += '\n';
  };
  auto number = [&](const char* name, long value) {
    label(name);
    append_number(dump, value);
    dump += '\n';
  };
  auto hex = [&](const char* name, unsigned value, int digits) {
    label(name);
    append_hex(dump, value, digits);
    dump += '\n';
  };
  auto number_and_hex = [&](const char* name, int value) {
    label(name);
    append_number(dump, value);
    dump += "  ";
    append_hex(dump, static_cast<unsigned>(value), 4);
    dump += '\n';
  };
  constexpr const char* kSeparator = "-----\n";
  text("File Path                  : ", entry.file_path);
  number("Name Length                : ", entry.name_length);
  text("File Name                  : ", entry.file_name);
  text("File Name Case             : ", entry.file_name_case);
  hex("Lower Case                 : ", entry.lowercase, 4);
  dump += kSeparator;
  hex("Storage Type               : ", entry.storage_type, 2);
  text("Storage Type Ascii         : ", entry.storage_type_ascii);
  text("Storage Type Ascii Short   : ", entry.storage_type_ascii_short);
  dump += kSeparator;
  hex("File Type                  : ", entry.file_type, 2);
  hex("File Aux Type              : ", entry.file_aux_type, 4);
  text("File Type Ascii            : ", entry.file_type_ascii);
  dump += kSeparator;
  text("File Creation Date         : ", entry.file_creation_date.text);
  text("File Creation Time         : ", entry.file_creation_time.text);
  text("File Modification Date     : ", entry.file_modification_date.text);
  text("File Modification Time     : ", entry.file_modification_time.text);
  number("Version Created            : ", entry.version_created);
  number("Min Version                : ", entry.min_version);
  dump += kSeparator;
  hex("Access                     : ", entry.access, 2);
  text("Access Ascii               : ", entry.access_ascii);
  dump += kSeparator;
  number("Blocks Used                : ", entry.blocks_used);
  number("EOF Location               : ", entry.eof_location);
  number("Data Block                 : ", entry.data_block);
  number("Data Size                  : ", entry.data_size);
  number("Resource Block             : ", entry.resource_block);
  number("Resource Size              : ", entry.resource_size);
  number("Sparse Block               : ", entry.sparse_block);
  number("Index Block                : ", entry.index_block);
  dump += kSeparator;
  number("Depth                      : ", entry.depth);
  number("Struct Size                : ", entry.struct_size);
  number("Entry Offset [this block]  : ", entry.entry_offset);
  number_and_hex("Key Pointer Block [Data]   : ", entry.key_pointer_block);
  number_and_hex("Header Pointer Block [Dir] : ", entry.header_pointer_block);
  number_and_hex("Block Location [Entry]     : ", entry.block_location);
  text("Parent Directory           : ", directory_of(image, entry).file_path);
  dump += kRule;
  ctx.out.write(dump);
}

}  // namespace prodisk
