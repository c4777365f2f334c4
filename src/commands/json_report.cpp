/*
 * Turns a loaded volume, and for a check its report, into one JSON document written piece by piece
 * to the run's output. Both print functions create a DocumentWriter, send the same opening members
 * through begin_document, then stream lists whose elements are built, serialised and dropped in
 * turn. The writer places commas from two flags, so each begin_list must be closed by end_list
 * before the next member, and end must come last. Names and paths from the volume pass through
 * image_text before they enter a JSON value, while host paths are made valid when compact
 * serialises them.
 */
#include "commands/json_report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands/catalog.h"

namespace prodisk {

namespace {

using Json = nlohmann::ordered_json;

// Bumped when a field changes meaning or goes away; new fields keep it.
constexpr int kFormatVersion = 1;

// A date that cannot be given becomes null rather than a missing key, so the key is there for each
// entry.
Json date_time(const ProdosDate& date, const ProdosTime& time) {
  std::optional<std::string> text = iso_date_time(date, time);
  return text ? Json(*text) : Json(nullptr);
}

// These words are part of the document's format, as are those of the other name functions:
// changing one changes what readers of the JSON must match.
const char* owner_name(int owner) {
  switch (owner) {
    case kOwnerFree:
      return "free";
    case kOwnerBoot:
      return "boot";
    case kOwnerVolume:
      return "volume";
    case kOwnerBitmap:
      return "bitmap";
    case kOwnerFile:
      return "file";
    case kOwnerFolder:
      return "folder";
    default:
      return "unknown";
  }
}

// The owner of a block: its kind, and the path of the file or folder.
Json owner_object(int owner, const FileEntry* entry) {
  Json object = {{"kind", owner_name(owner)}};
  // Boot, volume, bitmap, free and unknown owners carry their kind alone. A file or folder owner
  // without an entry also goes out without a path.
  if ((owner == kOwnerFile || owner == kOwnerFolder) && entry != nullptr) {
    object["path"] = image_text(entry->path());
  }
  return object;
}

// The walk in listing order: the volume directory's files, then each folder followed by its
// files and, in turn, its folders.
template <typename Visit>
void walk_folder(const FileEntry& folder, Visit& visit) {
  visit(folder);
  for (const FileEntry* child : folder.tab_child_file) visit(*child);
  // The visitor is passed by reference, so the whole recursion shares one visitor and whatever
  // state it holds.
  for (const FileEntry* child : folder.tab_child_folder) walk_folder(*child, visit);
}

// The volume directory itself is not visited; the document describes it in its "volume" member.
template <typename Visit>
void walk_listing(const Volume& image, Visit visit) {
  for (const FileEntry* entry : image.volume_directory().tab_child_file) visit(*entry);
  for (const FileEntry* folder : image.volume_directory().tab_child_folder)
    walk_folder(*folder, visit);
}

const char* shape_name(VolumeShape shape) {
  switch (shape) {
    case VolumeShape::kWhole:
      return "volume";
    case VolumeShape::kPartial:
      return "partial_volume";
    case VolumeShape::kNone:
      break;
  }
  // Reached for kNone. The switch has no default label, so a compiler that checks switches over
  // enums can point out an enumerator added later and not handled.
  return "no_volume";
}

const char* journal_name(JournalFound found) {
  switch (found) {
    case JournalFound::kNone:
      break;
    case JournalFound::kRolledBack:
      return "rolled_back";
    case JournalFound::kDiscarded:
      return "removed";
  }
  return "none";
}

// The partition of a partitioned medium that holds the volume (null for a plain image file).
Json partition_object(const container::Description& description) {
  // Starts as JSON null and turns into an object at the first key assigned, so a description
  // without any of these facts yields null.
  Json partition;
  for (const auto& [name, value] : description.facts) {
    if (name == "layout") partition["layout"] = value;
    // The numeric facts must begin with a decimal number that fits the type: std::stoull throws
    // otherwise.
    if (name == "partition") partition["index"] = std::stoull(value);
    if (name == "partitions") partition["partitions"] = std::stoull(value);
    if (name == "partition_offset") partition["offset"] = std::stoull(value);
    if (name == "partition_blocks") partition["blocks"] = std::stoull(value);
    if (name == "partition_name") partition["name"] = image_text(value);
    if (name == "partition_type") partition["type"] = image_text(value);
  }
  return partition;
}

Json image_object(const Volume& image) {
  const container::Description description = image.container().describe();
  Json object = {{"path", image.path()},
                 {"container", description.kind},
                 {"header_size", description.header_size},
                 {"order", description.order == container::Order::kDos ? "dos" : "prodos"},
                 {"holds", shape_name(image.shape())},
                 {"journal", journal_name(image.journal_found())},
                 {"partition", partition_object(description)}};
  // "medium" and "medium_warnings" appear together or not at all, whereas "partition" and
  // "boot_blocks" are present even when null.
  if (description.medium) {
    object["medium"] = *description.medium;
    // Made an array explicitly, so that no warnings gives [] and not null.
    Json warnings = Json::array();
    for (const auto& [name, value] : description.facts) {
      if (name == "warning") warnings.push_back(value);
    }
    object["medium_warnings"] = warnings;
  }
  // The dump's Archive and Boot Blocks lines.
  if (description.archive) object["archive"] = *description.archive;
  const char* boot = boot_blocks_name(image);
  // The null test is needed because a JSON string cannot be built from a null char pointer.
  object["boot_blocks"] = boot != nullptr ? Json(boot) : Json(nullptr);
  return object;
}

Json volume_object(const Volume& image) {
  const VolumeHeader& h = image.header();
  // nlohmann reads a brace list as an object when every element is a pair that starts with a
  // string; one element of another form would turn the whole result into an array. The ordered
  // type keeps the keys in the order written here. "total_blocks" is the header's field, "blocks"
  // the image's own count.
  return {
      {"name", image_text(h.volume_name_case)},
      {"stored_name", image_text(h.volume_name)},
      {"name_length", h.name_length},
      {"lowercase", h.lowercase},
      {"path", image_text("/" + h.volume_name_case)},
      {"storage_type", h.storage_type},
      {"storage", image_text(storage_type_labels(h.storage_type).long_label)},
      {"total_blocks", h.total_blocks},
      {"blocks", image.block_count()},
      {"free_blocks", image.bitmap().free_count()},
      {"files", image.entries().nb_file_entry()},
      {"folders", image.entries().nb_folder_entry()},
      {"created", date_time(h.volume_creation_date, h.volume_creation_time)},
      {"modified", date_time(h.volume_modification_date, h.volume_modification_time)},
      {"version_created", h.version_created},
      {"min_version", h.min_version},
      {"access", h.access},
      {"access_text", image_text(access_text(h.access))},
      {"entry_length", h.entry_length},
      {"entries_per_block", h.entries_per_block},
      {"file_count", h.file_count},
      {"bitmap_block", h.bitmap_pointer_block},
  };
}

// Coded fields such as storage type, file type and access go out both as the raw number and as
// text, so a reader can use the label without losing the stored value.
Json entry_object(const Volume& image, const FileEntry& e) {
  const StorageLabels storage = storage_type_labels(e.storage_type);
  return {
      {"path", image_text(e.path())},
      {"kind", e.is_folder() ? "folder" : "file"},
      {"name", image_text(e.file_name_case)},
      {"stored_name", image_text(e.file_name)},
      {"name_length", e.name_length},
      {"lowercase", e.lowercase},
      {"storage_type", e.storage_type},
      {"storage", image_text(storage.long_label)},
      {"storage_short", image_text(storage.short_label)},
      {"file_type", e.file_type},
      {"file_type_name", image_text(file_type_text(e.file_type))},
      {"aux_type", e.file_aux_type},
      {"created", date_time(e.file_creation_date, e.file_creation_time)},
      {"modified", date_time(e.file_modification_date, e.file_modification_time)},
      {"version_created", e.version_created},
      {"min_version", e.min_version},
      {"access", e.access},
      {"access_text", image_text(access_text(e.access))},
      {"blocks_used", e.blocks_used},
      {"eof", e.eof_location},
      {"data_size", e.data_size},
      {"data_blocks", e.data_block},
      {"resource_size", e.resource_size},
      {"resource_blocks", e.resource_block},
      {"sparse_blocks", e.sparse_block},
      {"index_blocks", e.index_block},
      {"depth", e.depth},
      {"struct_size", kEntryLength},
      {"entry_offset", e.entry_offset},
      {"key_block", e.key_pointer_block},
      {"header_block", e.header_pointer_block},
      {"entry_block", e.block_location},
      {"parent", image_text(directory_of(image, e).path())},
  };
}

const char* finding_kind(CheckFinding::Kind kind) {
  switch (kind) {
    case CheckFinding::Kind::kNoVolume:
      return "no_volume";
    case CheckFinding::Kind::kPartialVolume:
      return "partial_volume";
    case CheckFinding::Kind::kAlreadyUsed:
      return "already_used";
    case CheckFinding::Kind::kOutsideVolume:
      return "outside_volume";
    case CheckFinding::Kind::kFreeButUsed:
      return "free_but_used";
    case CheckFinding::Kind::kUsedButUnowned:
      return "used_but_unowned";
    case CheckFinding::Kind::kUnreadable:
      return "unreadable";
    case CheckFinding::Kind::kInvalidName:
      return "invalid_name";
    case CheckFinding::Kind::kFileCount:
      return "file_count";
    case CheckFinding::Kind::kDirectoryLoop:
      return "directory_loop";
  }
  // Catches a value that matches no enumerator, so the record still has a kind.
  return "other";
}

Json finding_object(const CheckFinding& finding) {
  Json object = {{"kind", finding_kind(finding.kind)}};
  // A negative block means that the finding concerns no particular block, and the key is left out.
  if (finding.block >= 0) object["block"] = finding.block;
  if (finding.claimant != nullptr) {
    object["claimant"] =
        owner_object(finding.claimant->is_folder() ? kOwnerFolder : kOwnerFile, finding.claimant);
  }
  // kOwnerFree stands for no owner here, so a finding with that value has no "owner" key rather
  // than one of kind "free".
  if (finding.owner != kOwnerFree)
    object["owner"] = owner_object(finding.owner, finding.owner_entry);
  // The meaning of `count` depends on the kind: the recorded file count for kFileCount, the next
  // block for kDirectoryLoop. Each gets a key of its own so that readers need not know this.
  if (finding.kind == CheckFinding::Kind::kFileCount) {
    object["file_count"] = finding.count;
    object["entries"] = finding.other_count;
  } else if (finding.kind == CheckFinding::Kind::kDirectoryLoop) {
    object["next_block"] = finding.count;
  }
  object["message"] = image_text(finding.message);
  return object;
}

// The owner of every block, as runs of blocks with one owner, handed one by one to `visit`.
template <typename Visit>
void for_each_block_run(const BlockOwners& owners, Visit visit) {
  // The two lists run in parallel, block by block; the shorter one sets the limit so that neither
  // is read past its end.
  size_t count = std::min(owners.owner.size(), owners.entry.size());
  size_t start = 0;
  // Goes one step past the last block, so that the final run is closed too. Owners boot, boot,
  // file A give the runs 0 to 1 and 2 to 2; with no blocks nothing is visited.
  for (size_t b = 1; b <= count; ++b) {
    // The bound is tested first because b may equal count. Comparing the entries as well splits
    // neighbouring blocks of two different files, whose owner kind is the same.
    if (b < count && owners.owner[b] == owners.owner[start] &&
        owners.entry[b] == owners.entry[start]) {
      continue;
    }
    Json run = {{"first", start}, {"last", b - 1}};
    // Adds "kind" and, where there is one, "path" beside "first" and "last" in the same object.
    run.update(owner_object(owners.owner[start], owners.entry[start]));
    visit(run);
    start = b;
  }
}

// Host paths are written as they are when they are UTF-8; other bytes become U+FFFD. Texts from
// the image are always UTF-8 (image_text).
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes one object, a member to a line; a member that is a list gets one element to a line.
// Each value is written compactly, and each element as soon as it is made, so that a volume of
// thousands of entries never stands in memory as one tree of JSON values.
class DocumentWriter {
 public:
  // Creating the writer already emits the opening brace. No destructor closes it, so the document
  // is complete only after end().
  explicit DocumentWriter(Output& out) : out_(out) { out_.write_document("{"); }
  // A copy would write to the same output with comma flags of its own, and the two would soon
  // disagree.
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;

  void member(const char* name, const Json& value) {
    begin_member(name);
    out_.write_document(compact(value));
  }
  void begin_list(const char* name) {
    begin_member(name);
    out_.write_document("[");
    // Reset for each list; otherwise the first element of a second list would be preceded by a
    // comma.
    list_empty_ = true;
  }
  void element(const Json& value) {
    // The comma goes before an element, not after it, since the writer cannot know whether another
    // will follow.
    out_.write_document(list_empty_ ? "\n    " : ",\n    ");
    out_.write_document(compact(value));
    list_empty_ = false;
  }
  // An empty list closes on the same line, as "[]".
  void end_list() { out_.write_document(list_empty_ ? "]" : "\n  ]"); }
  void end() { out_.write_document("\n}\n"); }

 private:
  // The name is written between the quotes without escaping, so it must hold no quote, backslash
  // or control character. The names passed here are fixed literals.
  void begin_member(const char* name) {
    out_.write_document(first_member_ ? "\n  \"" : ",\n  \"");
    out_.write_document(name);
    out_.write_document("\": ");
    first_member_ = false;
  }

  // Held by reference: the output must outlive the writer.
  Output& out_;
  bool first_member_ = true;
  bool list_empty_ = true;
};

// Shared by both documents. The version comes before the larger members, so a reader can check it
// early.
void begin_document(DocumentWriter& writer, const Volume& image, const char* command) {
  writer.member("command", command);
  writer.member("format_version", kFormatVersion);
  writer.member("image", image_object(image));
  writer.member("volume", volume_object(image));
}

}  // namespace

std::string image_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, a byte from 0x80 up is negative and would pass the test below as
    // ASCII; the cast prevents that.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // Two bytes are enough for values up to 0xFF. For 0xE9 the upper two bits give 0xC0 | 0x03 =
      // 0xC3 and the lower six give 0x80 | 0x29 = 0xA9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::optional<std::string> iso_date_time(const ProdosDate& date, const ProdosTime& time) {
  // Checked before formatting, so that impossible dates and times give nothing and the text keeps
  // its fixed width of 16 characters, well within the buffer.
  if (!is_calendar_time(date, time)) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", calendar_year(date), date.month,
                date.day, time.hour, time.minute);
  return std::string(text);
}

void print_catalog_json(Context& ctx, const Volume& image, int /*verbose*/) {
  DocumentWriter writer(ctx.out);
  begin_document(writer, image, "CATALOG");
  writer.begin_list("entries");
  // Each entry is serialised as the walk reaches it, so the order of the list is that of the walk.
  walk_listing(image, [&](const FileEntry& entry) { writer.element(entry_object(image, entry)); });
  writer.end_list();
  writer.end();
}

void print_check_json(Context& ctx, const Volume& image, const VolumeReport& report, int verbose) {
  DocumentWriter writer(ctx.out);
  begin_document(writer, image, "CHECKVOLUME");
  // True exactly when the "problems" list that follows is empty.
  writer.member("sound", report.findings.empty());
  // Every problem, in the order of the report.
  writer.begin_list("problems");
  for (const CheckFinding& finding : report.findings) writer.element(finding_object(finding));
  writer.end_list();
  // For any other value of `verbose` the "blocks" key is absent, not an empty list.
  if (verbose == 1) {
    writer.begin_list("blocks");
    for_each_block_run(report.owners, [&](const Json& run) { writer.element(run); });
    writer.end_list();
  }
  writer.end();
}

}  // namespace prodisk
