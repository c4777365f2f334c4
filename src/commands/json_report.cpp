#include "commands/json_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace prodisk {

namespace {

using Json = nlohmann::ordered_json;

// Bumped when a field changes meaning or goes away; new fields keep it.
constexpr int kFormatVersion = 1;

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

Json date_time(const ProdosDate& date, const ProdosTime& time) {
  std::optional<std::string> text = iso_date_time(date, time);
  return text ? Json(*text) : Json(nullptr);
}

const char* container_name(int image_format) {
  switch (image_format) {
    case kFormat2mg:
      return "2mg";
    case kFormatHdv:
      return "hdv";
    case kFormatPo:
      return "po";
    default:
      return "unknown";
  }
}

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
  if ((owner == kOwnerFile || owner == kOwnerFolder) && entry != nullptr) {
    object["path"] = image_text(entry->file_path);
  }
  return object;
}

// The walk in listing order: the volume directory's files, then each folder followed by its
// files and, in turn, its folders.
template <typename Visit>
void walk_folder(const FileEntry& folder, Visit& visit) {
  visit(folder);
  for (const FileEntry* child : folder.tab_child_file) visit(*child);
  for (const FileEntry* child : folder.tab_child_folder) walk_folder(*child, visit);
}

template <typename Visit>
void walk_listing(const ProdosImage& image, Visit visit) {
  for (const FileEntry* entry : image.tab_root_file) visit(*entry);
  for (const FileEntry* folder : image.tab_root_folder) walk_folder(*folder, visit);
}

Json image_object(const ProdosImage& image) {
  return {{"path", image.image_path},
          {"container", container_name(image.image_format)},
          {"header_size", image.header_size}};
}

Json volume_object(const Context& ctx, const ProdosImage& image) {
  const VolumeHeader& h = image.volume_header;
  return {
      {"name", image_text(h.volume_name_case)},
      {"stored_name", image_text(h.volume_name)},
      {"name_length", h.name_length},
      {"lowercase", h.lowercase},
      {"path", image_text("/" + h.volume_name_case)},
      {"storage_type", h.storage_type},
      {"storage", image_text(h.storage_type_ascii)},
      {"total_blocks", h.total_blocks},
      {"blocks", image.nb_block},
      {"free_blocks", image.nb_free_block},
      {"files", ctx.registry.nb_file_entry()},
      {"folders", ctx.registry.nb_folder_entry()},
      {"created", date_time(h.volume_creation_date, h.volume_creation_time)},
      {"modified", date_time(h.volume_modification_date, h.volume_modification_time)},
      {"version_created", h.version_created},
      {"min_version", h.min_version},
      {"access", h.access},
      {"access_text", image_text(h.access_ascii)},
      {"entry_length", h.entry_length},
      {"entries_per_block", h.entries_per_block},
      {"file_count", h.file_count},
      {"bitmap_block", h.bitmap_pointer_block},
  };
}

Json entry_object(const ProdosImage& image, const FileEntry& e) {
  std::string parent = e.parent_folder != nullptr ? e.parent_folder->file_path
                                                  : "/" + image.volume_header.volume_name_case;
  return {
      {"path", image_text(e.file_path)},
      {"kind", e.is_folder() ? "folder" : "file"},
      {"name", image_text(e.file_name_case)},
      {"stored_name", image_text(e.file_name)},
      {"name_length", e.name_length},
      {"lowercase", e.lowercase},
      {"storage_type", e.storage_type},
      {"storage", image_text(e.storage_type_ascii)},
      {"storage_short", image_text(e.storage_type_ascii_short)},
      {"file_type", e.file_type},
      {"file_type_name", image_text(e.file_type_ascii)},
      {"aux_type", e.file_aux_type},
      {"created", date_time(e.file_creation_date, e.file_creation_time)},
      {"modified", date_time(e.file_modification_date, e.file_modification_time)},
      {"version_created", e.version_created},
      {"min_version", e.min_version},
      {"access", e.access},
      {"access_text", image_text(e.access_ascii)},
      {"blocks_used", e.blocks_used},
      {"eof", e.eof_location},
      {"data_size", e.data_size},
      {"data_blocks", e.data_block},
      {"resource_size", e.resource_size},
      {"resource_blocks", e.resource_block},
      {"sparse_blocks", e.sparse_block},
      {"index_blocks", e.index_block},
      {"depth", e.depth},
      {"struct_size", e.struct_size},
      {"entry_offset", e.entry_offset},
      {"key_block", e.key_pointer_block},
      {"header_block", e.header_pointer_block},
      {"entry_block", e.block_location},
      {"parent", image_text(parent)},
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
  }
  return "other";
}

Json finding_object(const CheckFinding& finding) {
  Json object = {{"kind", finding_kind(finding.kind)}};
  if (finding.block >= 0) object["block"] = finding.block;
  if (finding.claimant != nullptr) {
    object["claimant"] =
        owner_object(finding.claimant->is_folder() ? kOwnerFolder : kOwnerFile, finding.claimant);
  }
  if (finding.owner != kOwnerFree)
    object["owner"] = owner_object(finding.owner, finding.owner_entry);
  object["message"] = image_text(finding.message);
  return object;
}

// The owner of every block, as runs of blocks with one owner.
Json block_runs(const ProdosImage& image) {
  Json runs = Json::array();
  size_t count = std::min(image.tab_block_owner.size(), image.tab_block_entry.size());
  size_t start = 0;
  for (size_t b = 1; b <= count; ++b) {
    if (b < count && image.tab_block_owner[b] == image.tab_block_owner[start] &&
        image.tab_block_entry[b] == image.tab_block_entry[start]) {
      continue;
    }
    Json run = {{"first", start}, {"last", b - 1}};
    run.update(owner_object(image.tab_block_owner[start], image.tab_block_entry[start]));
    runs.push_back(std::move(run));
    start = b;
  }
  return runs;
}

void print_document(Context& ctx, const Json& document) {
  // Host paths are written as they are when they are UTF-8; other bytes become U+FFFD.
  std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  ctx.out.write_document(text);
}

}  // namespace

std::string image_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::optional<std::string> iso_date_time(const ProdosDate& date, const ProdosTime& time) {
  if (date.month < 1 || date.month > 12 || date.day < 1) return std::nullopt;
  int year = date.year < 70 ? 2000 + date.year : 1900 + date.year;
  if (date.day > days_in_month(year, date.month)) return std::nullopt;
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", year, date.month, date.day,
                time.hour, time.minute);
  return std::string(text);
}

void print_catalog_json(Context& ctx, const ProdosImage& image, int /*verbose*/) {
  Json entries = Json::array();
  walk_listing(image,
               [&](const FileEntry& entry) { entries.push_back(entry_object(image, entry)); });
  Json document = {{"command", "CATALOG"},
                   {"format_version", kFormatVersion},
                   {"image", image_object(image)},
                   {"volume", volume_object(ctx, image)},
                   {"entries", std::move(entries)}};
  print_document(ctx, document);
}

void print_check_json(Context& ctx, const ProdosImage& image,
                      const std::vector<CheckFinding>& findings, int verbose) {
  // Every line of the report, in order; a line that no record stands for (none today) is kept
  // as its text.
  Json problems = Json::array();
  size_t next = 0;
  for (const std::string& message : ctx.registry.errors()) {
    if (next < findings.size() && findings[next].message == message) {
      problems.push_back(finding_object(findings[next++]));
    } else {
      problems.push_back({{"kind", "other"}, {"message", image_text(message)}});
    }
  }
  Json document = {{"command", "CHECKVOLUME"},     {"format_version", kFormatVersion},
                   {"image", image_object(image)}, {"volume", volume_object(ctx, image)},
                   {"sound", problems.empty()},    {"problems", std::move(problems)}};
  if (verbose == 1) document["blocks"] = block_runs(image);
  print_document(ctx, document);
}

}  // namespace prodisk
