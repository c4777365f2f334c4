// A volume loaded in-process from image bytes, with the output captured.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "prodos/context.h"
#include "prodos/image.h"
#include "prodos/output.h"
#include "prodos/registry.h"

namespace prodisk::test {

struct LoadedVolume {
  Output out;
  Registry registry;
  Context ctx{out, registry};
  std::unique_ptr<Volume> image;

  explicit LoadedVolume(const std::vector<uint8_t>& bytes,
                        container::Kind format = container::Kind::kPo,
                        const std::string& path = "test.po") {
    image = load_image_from_bytes(ctx, path, format, bytes);
  }
  LoadedVolume(const LoadedVolume&) = delete;
  LoadedVolume& operator=(const LoadedVolume&) = delete;

  // Registry entry with this path (files and folders), or nullptr.
  FileEntry* find(const std::string& path) const {
    for (int k = 1; k <= registry.nb_file_entry(); ++k) {
      if (registry.file_at(k)->file_path == path) return registry.file_at(k);
    }
    for (int k = 1; k <= registry.nb_folder_entry(); ++k) {
      if (registry.folder_at(k)->file_path == path) return registry.folder_at(k);
    }
    return nullptr;
  }
};

}  // namespace prodisk::test
