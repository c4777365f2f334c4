// Shared pieces of the fuzz targets: a scratch folder per input, whole-file helpers, running the
// command driver in process, and the volume check reduced to a set of problem keys.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "cli/messages.h"
#include "commands/check.h"
#include "commands/context.h"
#include "prodos/volume.h"

namespace prodisk::fuzz {

// A fresh folder under the system temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "prodisk-fuzz-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = buffer.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  write_bytes(path, bytes.data(), bytes.size());
}

inline void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string& path) {
  std::vector<uint8_t> bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs one prodisk command line in process; the output lands in `out`.
inline int run_command(Output& out, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back("prodisk");
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return run_driver(static_cast<int>(owned.size()), argv.data(), out);
}

// A problem of the volume check without the paths in it, so that renaming or moving an entry
// does not make an old problem look new: "<kind>:<block>".
inline std::string problem_key(const std::string& message) {
  unsigned block = 0;
  if (std::sscanf(message.c_str(), "Block %X", &block) != 1) return "other:" + message;
  const char* kind = "other";
  if (message.find("outside the volume") != std::string::npos) {
    kind = "outside";
  } else if (message.find("already used by") != std::string::npos) {
    kind = "shared";
  } else if (message.find("FREE in the Bitmap") != std::string::npos) {
    kind = "free-but-used";
  } else if (message.find("IN USE in the Bitmap") != std::string::npos) {
    kind = "used-but-unowned";
  }
  return std::string(kind) + ":" + std::to_string(block);
}

// The same for a finding: the damage of the catalog is that of a directory or an entry, which
// keeps its key block when it is renamed or moved, and whose counts follow the entries added to
// it or taken from it.
inline std::string problem_key(const CheckFinding& finding) {
  using Kind = BlockFinding::Kind;
  const char* kind = finding.kind == Kind::kInvalidName     ? "name"
                     : finding.kind == Kind::kFileCount     ? "count"
                     : finding.kind == Kind::kDirectoryLoop ? "loop"
                                                            : nullptr;
  if (kind == nullptr) return problem_key(finding.message);
  const int key =
      finding.claimant != nullptr ? finding.claimant->key_pointer_block : kVolumeKeyBlock;
  return std::string(kind) + ":" + std::to_string(key);
}

// What the volume check reports on an image file, loaded afresh, and the paths that a command
// line can name on it.
struct CheckResult {
  bool loaded = false;
  std::set<std::string> problems;
  std::vector<std::string> messages;
  std::vector<std::string> keys;  // the problem of each message
  std::string volume;             // "/" and the volume name
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

inline CheckResult check_image_file(const std::string& path) {
  CheckResult result;
  Output out;
  Context ctx{out, reporter(out)};
  std::unique_ptr<Volume> image = reported_load(out, path, load_volume(path, LoadPurpose::kRead));
  if (!image) return result;
  result.loaded = true;
  result.volume = "/" + image->header().volume_name_case;
  const Registry& entries = image->entries();
  for (int k = 1; k <= entries.nb_file_entry(); ++k) {
    result.files.push_back(entries.file_at(k)->path());
  }
  for (int k = 1; k <= entries.nb_folder_entry(); ++k) {
    result.folders.push_back(entries.folder_at(k)->path());
  }
  for (const CheckFinding& finding : check_volume(ctx, *image, 0).findings) {
    result.messages.push_back(finding.message);
    result.keys.push_back(problem_key(finding));
    result.problems.insert(result.keys.back());
  }
  return result;
}

}  // namespace prodisk::fuzz
