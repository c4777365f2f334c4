#include "formats/sidecar.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "host/host.h"
#include "host/new_file.h"

namespace prodisk {

namespace {

// The same folding as compare_nocase: ASCII letters only.
std::string fold_case(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of exactly `length` hexadecimal digits; none for any other text.
std::optional<unsigned> parse_hex(std::string_view text, size_t length) {
  if (text.size() != length) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// 18 bytes from 36 hexadecimal digits; none unless every pair is well formed.
std::optional<std::array<uint8_t, 18>> parse_folder_info(std::string_view text) {
  std::array<uint8_t, 18> bytes{};
  if (text.size() != 2 * bytes.size()) return std::nullopt;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::optional<unsigned> pair = parse_hex(text.substr(2 * i, 2), 2);
    if (!pair) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(*pair);
  }
  return bytes;
}

std::string format_folder_info(const std::array<uint8_t, 18>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * bytes.size());
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

bool key_equals(std::string_view line, std::string_view name) {
  std::optional<std::string_view> key = information_key(line);
  return key && compare_nocase(*key, name) == 0;
}

}  // namespace

// ---- Pure text functions ----

std::vector<std::string> split_text_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::unordered_set<std::string> kept;  // folded copies of the kept lines
  size_t start = 0;
  while (start < text.size()) {
    // One piece: up to and including a line feed, at most kTextPieceLength characters.
    size_t limit = std::min(text.size(), start + kTextPieceLength);
    size_t end = start;
    while (end < limit && text[end] != '\n') ++end;
    if (end < limit) ++end;  // the line feed belongs to the piece
    std::string_view piece = text.substr(start, end - start);
    start = end;

    piece = piece.substr(0, piece.find('\0'));  // the piece is a C string
    if (piece.size() < 2) continue;
    if (piece.back() == '\n') piece.remove_suffix(1);
    if (!kept.insert(fold_case(piece)).second) continue;
    lines.emplace_back(piece);
  }
  return lines;
}

std::string join_text_lines(const std::vector<std::string>& lines) {
  size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

std::optional<std::string_view> information_key(std::string_view line) {
  size_t equal = line.find('=');
  if (equal == std::string_view::npos) return std::nullopt;
  return line.substr(0, equal);
}

std::string format_file_information(const FileData& record) {
  char fields[96];
  std::snprintf(fields, sizeof fields,
                "=Type(%02X),AuxType(%04X),VersionCreate(%02X),MinVersion(%02X),Access(%02X),",
                record.file_type, record.file_aux_type, record.version_created, record.min_version,
                record.access);
  return record.file_name_case + fields + "FolderInfo1(" + format_folder_info(record.folder_info1) +
         "),FolderInfo2(" + format_folder_info(record.folder_info2) + ")";
}

void update_information_lines(std::vector<std::string>& lines, std::string_view name,
                              std::string new_line) {
  std::vector<std::string> kept;
  kept.reserve(lines.size() + 1);
  for (std::string& line : lines) {
    std::optional<std::string_view> key = information_key(line);
    if (key && compare_nocase(*key, name) != 0) kept.push_back(std::move(line));
  }
  kept.push_back(std::move(new_line));
  lines = std::move(kept);
}

const std::string* find_information_line(const std::vector<std::string>& lines,
                                         std::string_view name) {
  for (const std::string& line : lines) {
    if (key_equals(line, name)) return &line;
  }
  return nullptr;
}

namespace {

// Where the text after "key(" starts in `line`, the key (ignoring case) following "=" or ","
// (so "Type" is not found in "AuxType"); none when the line has no such key.
std::optional<size_t> information_key_end(std::string_view line, std::string_view key) {
  if (line.size() < key.size() + 2) return std::nullopt;
  for (size_t p = 1; p + key.size() + 1 <= line.size(); ++p) {
    if (line[p - 1] != '=' && line[p - 1] != ',') continue;
    if (line[p + key.size()] != '(') continue;
    if (compare_nocase(line.substr(p, key.size()), key) != 0) continue;
    return p + key.size() + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string get_information_value(std::string_view line, std::string_view key) {
  std::optional<size_t> start = information_key_end(line, key);
  if (!start) return {};
  std::string_view rest = line.substr(*start);
  size_t close = rest.find(')');
  if (close == std::string_view::npos) return {};
  return std::string(rest.substr(0, close));
}

bool apply_information_line(std::string_view line, FileData& record) {
  // A value the line gives must be whole: a key with a value of the wrong length, of other
  // characters than hexadecimal digits, or without its ")" spoils the line.
  bool valid = true;
  auto value_of = [&](std::string_view key, auto parse) -> decltype(parse(std::string_view{})) {
    if (!information_key_end(line, key)) return std::nullopt;
    auto value = parse(get_information_value(line, key));
    if (!value) valid = false;
    return value;
  };
  auto two_digits = [](std::string_view text) { return parse_hex(text, 2); };
  auto four_digits = [](std::string_view text) { return parse_hex(text, 4); };
  if (auto value = value_of("Type", two_digits)) record.file_type = static_cast<uint8_t>(*value);
  if (auto value = value_of("AuxType", four_digits)) {
    record.file_aux_type = static_cast<uint16_t>(*value);
  }
  if (auto value = value_of("VersionCreate", two_digits)) {
    record.version_created = static_cast<uint8_t>(*value);
  }
  if (auto value = value_of("MinVersion", two_digits)) {
    record.min_version = static_cast<uint8_t>(*value);
  }
  if (auto value = value_of("Access", two_digits)) record.access = static_cast<uint8_t>(*value);
  if (auto bytes = value_of("FolderInfo1", parse_folder_info)) record.folder_info1 = *bytes;
  if (auto bytes = value_of("FolderInfo2", parse_folder_info)) record.folder_info2 = *bytes;
  return valid;
}

// ---- One-shot file functions ----

std::optional<std::vector<std::string>> read_text_lines(const std::string& path) {
  std::optional<std::vector<uint8_t>> bytes = read_host_text_file(path);
  if (!bytes) return std::nullopt;
  return split_text_lines(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

HostStatus update_file_information(const std::string& path, const FileData& record,
                                   HostFaults* faults) {
  std::vector<std::string> lines = read_text_lines(path).value_or(std::vector<std::string>{});
  update_information_lines(lines, record.file_name_case, format_file_information(record));
  std::string text = join_text_lines(lines);
  return store_host_file(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), true,
                         faults);
}

namespace {

// read_file_information of the line found for a file.
int apply_found_line(const std::string* line, FileData& record, std::string* invalid_line) {
  if (line == nullptr) return 0;
  if (apply_information_line(*line, record)) return 1;
  if (invalid_line != nullptr) *invalid_line = *line;
  return 2;
}

}  // namespace

int read_file_information(const std::string& path, std::string_view name, FileData& record,
                          std::string* invalid_line) {
  std::optional<std::vector<std::string>> lines = read_text_lines(path);
  if (!lines) return 0;
  return apply_found_line(find_information_line(*lines, name), record, invalid_line);
}

// ---- SidecarWriter ----
//
// slots_ (without its empty slots) holds the lines exactly as the file would hold them after
// the same updates one at a time, so flushing writes the same bytes. Each update first needs
// the line list that reading that file back gives. For lines that came out of
// split_text_lines, joining and splitting again gives them back unchanged; so does a new line
// that is a single piece without NUL and whose key is the whole file name (its name holds no
// "=", so it cannot equal, ignoring case, a line that stays). Such lines are kept indexed by key
// and an update only touches the lines of its own name. Any other new line is kept as written
// (raw_tail_), and the next update first passes the whole list through join_text_lines and
// split_text_lines, as re-reading the file would.

SidecarWriter::SidecarWriter(std::string path, HostFaults* faults)
    : path_(std::move(path)), faults_(faults) {}

SidecarWriter::SidecarWriter(SidecarWriter&& other)
    : path_(std::move(other.path_)),
      faults_(other.faults_),
      failure_(other.failure_),
      loaded_(other.loaded_),
      pending_(std::exchange(other.pending_, false)),
      raw_tail_(other.raw_tail_),
      slots_(std::move(other.slots_)),
      nb_removed_(other.nb_removed_),
      by_key_(std::move(other.by_key_)) {}

SidecarWriter::~SidecarWriter() {
  if (pending_) flush();
}

void SidecarWriter::load() {
  if (loaded_) return;
  loaded_ = true;
  rebuild(read_text_lines(path_).value_or(std::vector<std::string>{}));
}

void SidecarWriter::rebuild(std::vector<std::string> lines) {
  slots_.clear();
  by_key_.clear();
  nb_removed_ = 0;
  for (std::string& line : lines) {
    std::optional<std::string_view> key = information_key(line);
    if (!key) continue;  // an update follows at once, and it drops lines without "="
    by_key_[fold_case(*key)].push_back(slots_.size());
    slots_.emplace_back(std::move(line));
  }
}

void SidecarWriter::compact() {
  std::vector<std::string> live;
  live.reserve(slots_.size() - nb_removed_);
  for (std::optional<std::string>& slot : slots_) {
    if (slot) live.push_back(std::move(*slot));
  }
  rebuild(std::move(live));
}

void SidecarWriter::update(const FileData& record) {
  update_line(record.file_name_case, format_file_information(record));
}

void SidecarWriter::update_line(std::string_view name, std::string new_line) {
  load();
  pending_ = true;
  if (raw_tail_) {
    rebuild(split_text_lines(join_text_lines(lines())));
    raw_tail_ = false;
  }

  // The lines of this file go; no line left holds an "=" in its key, a NUL or a line feed, so
  // a name with one of those matches none, as with compare_nocase.
  auto same_key = by_key_.find(fold_case(name));
  if (same_key != by_key_.end()) {
    for (size_t position : same_key->second) slots_[position].reset();
    nb_removed_ += same_key->second.size();
    by_key_.erase(same_key);
  }
  if (nb_removed_ > 64 && nb_removed_ * 2 > slots_.size()) compact();

  const bool stable = new_line.size() >= 2 && new_line.size() <= kTextPieceLength &&
                      std::none_of(new_line.begin(), new_line.end(),
                                   [](char c) { return c == '\n' || c == '\0'; }) &&
                      information_key(new_line) == name;
  if (stable) {
    by_key_[fold_case(name)].push_back(slots_.size());
  } else {
    raw_tail_ = true;
  }
  slots_.emplace_back(std::move(new_line));
}

int SidecarWriter::flush() {
  if (!pending_) return 0;
  std::string text = join_text_lines(lines());
  failure_ = store_host_file(path_, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             true, faults_);
  if (!failure_.ok()) return failure_.operation() == HostOp::kOpen ? 1 : 2;
  pending_ = false;
  return 0;
}

std::vector<std::string> SidecarWriter::lines() const {
  std::vector<std::string> live;
  live.reserve(slots_.size() - nb_removed_);
  for (const std::optional<std::string>& slot : slots_) {
    if (slot) live.push_back(*slot);
  }
  return live;
}

void SidecarWriters::update(const std::string& path, const FileData& record) {
  writers_.try_emplace(path, path, faults_).first->second.update(record);
}

std::vector<SidecarWriters::Failure> SidecarWriters::flush_all() {
  // In path order, so that the host sees the same writes, in the same order, on every run.
  std::vector<SidecarWriter*> ordered;
  ordered.reserve(writers_.size());
  for (auto& [path, writer] : writers_) ordered.push_back(&writer);
  std::sort(ordered.begin(), ordered.end(),
            [](const SidecarWriter* a, const SidecarWriter* b) { return a->path() < b->path(); });
  std::vector<Failure> failures;
  for (SidecarWriter* writer : ordered) {
    if (writer->flush() != 0) {
      failures.push_back(Failure{writer->path(), writer->failure()});
      writer->give_up();
    }
  }
  return failures;
}

// ---- SidecarReader ----

SidecarReader::SidecarReader(const std::string& path) {
  index(read_text_lines(path).value_or(std::vector<std::string>{}));
}

SidecarReader::SidecarReader(const std::vector<std::string>& lines) {
  index(lines);
}

void SidecarReader::index(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (std::optional<std::string_view> key = information_key(line)) {
      first_line_by_key_.try_emplace(fold_case(*key), line);
    }
  }
}

const std::string* SidecarReader::find(std::string_view name) const {
  auto found = first_line_by_key_.find(fold_case(name));
  return found == first_line_by_key_.end() ? nullptr : &found->second;
}

int SidecarReader::read_file_information(std::string_view name, FileData& record,
                                         std::string* invalid_line) const {
  return apply_found_line(find(name), record, invalid_line);
}

int SidecarReaders::read_file_information(const std::string& path, std::string_view name,
                                          FileData& record, std::string* invalid_line) {
  auto found = readers_.find(path);
  if (found == readers_.end()) found = readers_.emplace(path, SidecarReader(path)).first;
  return found->second.read_file_information(name, record, invalid_line);
}

}  // namespace prodisk
