// A volume loaded in-process from image bytes, with the output captured.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/context.h"
#include "output/output.h"
#include "prodos/volume.h"
#include "support/in_process.h"

namespace prodisk::test {

// Every block of a loaded volume as the model holds it, changes included.
inline std::vector<uint8_t> blocks_of(const Volume& image) {
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(image.block_count()) * kBlockSize);
  for (int b = 0; b < image.block_count(); ++b)
    bytes.insert(bytes.end(), image.block(b), image.block(b) + kBlockSize);
  return bytes;
}

struct LoadedVolume {
  Output out;
  Context ctx{out, reporter(out)};
  std::unique_ptr<Volume> image;

  explicit LoadedVolume(const std::vector<uint8_t>& bytes,
                        container::Kind format = container::Kind::kPo,
                        const std::string& path = "test.po") {
    image = load_image_from_bytes(ctx, path, format, bytes);
  }
  LoadedVolume(const LoadedVolume&) = delete;
  LoadedVolume& operator=(const LoadedVolume&) = delete;

  // The entries the loaded volume owns (the volume must have loaded).
  const Registry& entries() const { return image->entries(); }

  // Entry of the volume with this path (files and folders), or nullptr.
  FileEntry* find(const std::string& path) const {
    if (!image) return nullptr;
    const Registry& all = entries();
    for (int k = 1; k <= all.nb_file_entry(); ++k) {
      if (all.file_at(k)->path() == path) return all.file_at(k);
    }
    for (int k = 1; k <= all.nb_folder_entry(); ++k) {
      if (all.folder_at(k)->path() == path) return all.folder_at(k);
    }
    return nullptr;
  }
};

}  // namespace prodisk::test
