// Any text as a "_FileInformation.txt" sidecar. The line list survives a write and a read; the
// indexed reader agrees with the plain lookup; lines that the formatter writes read back as the
// same attributes; and the batched writer leaves exactly the file that one-shot updates leave.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "formats/sidecar.h"
#include "fuzz_support.h"

namespace {

using namespace prodisk;

void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "sidecar: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// A ProDOS-style name (letters, digits, full stops, a letter first), so that no character of
// the name can be taken for part of the attribute list.
std::string make_name(FuzzedDataProvider& provider) {
  static constexpr char kLetters[] = "AbCdEfGhIjKlMnOpQrStUvWxYz";
  static constexpr char kOthers[] = "0123456789.aBcDeFgHiJkLmNoPqRsTuVwXyZ";
  std::string name(1, kLetters[provider.ConsumeIntegralInRange<size_t>(0, 25)]);
  size_t length = provider.ConsumeIntegralInRange<size_t>(0, 14);
  for (size_t i = 0; i < length; ++i) {
    name += kOthers[provider.ConsumeIntegralInRange<size_t>(0, sizeof kOthers - 2)];
  }
  return name;
}

// A file as extraction describes it (`entry`: its name and attributes), and the record that
// carries them with its finder information.
struct Described {
  FileData entry;
  FileData record;
  // The record with the entry's name and attributes.
  const FileData& described() {
    record.file_name_case = entry.file_name_case;
    record.file_type = entry.file_type;
    record.file_aux_type = entry.file_aux_type;
    record.version_created = entry.version_created;
    record.min_version = entry.min_version;
    record.access = entry.access;
    return record;
  }
};

Described make_record(FuzzedDataProvider& provider) {
  Described d;
  d.entry.file_name_case = make_name(provider);
  d.entry.file_type = provider.ConsumeIntegral<uint8_t>();
  d.entry.file_aux_type = provider.ConsumeIntegral<uint16_t>();
  d.entry.version_created = provider.ConsumeIntegral<uint8_t>();
  d.entry.min_version = provider.ConsumeIntegral<uint8_t>();
  d.entry.access = provider.ConsumeIntegral<uint8_t>();
  for (uint8_t& byte : d.record.folder_info1) byte = provider.ConsumeIntegral<uint8_t>();
  for (uint8_t& byte : d.record.folder_info2) byte = provider.ConsumeIntegral<uint8_t>();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  std::string text = provider.ConsumeRandomLengthString(8192);

  std::vector<std::string> lines = split_text_lines(text);
  for (const std::string& line : lines) {
    if (line.size() + 1 > kTextPieceLength + 1 || line.find('\0') != std::string::npos ||
        line.empty()) {
      fail("malformed line kept", line);
    }
  }
  if (split_text_lines(join_text_lines(lines)) != lines) fail("line list changed by a round trip");

  SidecarReader reader(lines);
  for (const std::string& line : lines) {
    FileData record;
    apply_information_line(line, record);
    std::optional<std::string_view> key = information_key(line);
    if (!key) continue;
    const std::string* plain = find_information_line(lines, *key);
    const std::string* indexed = reader.find(*key);
    if (plain == nullptr || indexed == nullptr || *plain != *indexed) {
      fail("reader and lookup disagree", line);
    }
    (void)get_information_value(line, "AuxType");
  }

  // A formatted line reads back as the attributes it was made from.
  Described described = make_record(provider);
  std::string line = format_file_information(described.described());
  FileData back;
  apply_information_line(line, back);
  if (back.file_type != described.entry.file_type ||
      back.file_aux_type != described.entry.file_aux_type ||
      back.version_created != described.entry.version_created ||
      back.min_version != described.entry.min_version || back.access != described.entry.access ||
      back.folder_info1 != described.record.folder_info1 ||
      back.folder_info2 != described.record.folder_info2) {
    fail("formatted line read back differently", line);
  }

  // One batched writer against one-shot updates of the same file.
  fuzz::ScratchDir scratch;
  std::filesystem::create_directories(scratch / "one");
  std::filesystem::create_directories(scratch / "batch");
  std::string one_shot = scratch / "one/_FileInformation.txt";
  std::string batched = scratch / "batch/_FileInformation.txt";
  fuzz::write_text(one_shot, text);
  fuzz::write_text(batched, text);
  std::vector<Described> updates;
  int count = provider.ConsumeIntegralInRange<int>(0, 6);
  updates.reserve(static_cast<size_t>(count) + 1);
  updates.push_back(std::move(described));
  for (int i = 0; i < count; ++i) updates.push_back(make_record(provider));
  // Names already in the file get replaced too.
  if (!lines.empty() && provider.ConsumeBool()) {
    if (std::optional<std::string_view> key = information_key(lines.front())) {
      updates.back().entry.file_name_case = std::string(*key);
    }
  }
  {
    SidecarWriter writer(batched);
    for (Described& update : updates) {
      update_file_information(one_shot, update.described());
      writer.update(update.described());
    }
    if (writer.flush() != 0) fail("batched sidecar not written");
  }
  if (fuzz::read_text(one_shot) != fuzz::read_text(batched)) {
    fail("batched writer and one-shot updates differ",
         fuzz::read_text(one_shot) + "\n----\n" + fuzz::read_text(batched));
  }
  for (const Described& update : updates) {
    FileData found;
    if (read_file_information(batched, update.entry.file_name_case, found) != 1) {
      fail("updated name not found", update.entry.file_name_case);
    }
  }
  return 0;
}
