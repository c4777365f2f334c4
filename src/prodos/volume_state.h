// The state of a loaded volume as the model's own files change it: the loader fills it, the
// changes keep it in step. Nothing outside src/prodos/ includes this header; everything else
// reads a Volume through its public members and changes it through its change methods.
#pragma once

#include <string>

#include "prodos/volume.h"

namespace prodisk {

class VolumeState {
 public:
  static std::string& path(Volume& image) { return image.path_; }
  static std::string& file_path(Volume& image) { return image.file_path_; }
  static BlockStore& store(Volume& image) { return image.store_; }
  static const BlockStore& store(const Volume& image) { return image.store_; }
  static int& block_count(Volume& image) { return image.nb_block_; }
  static int& volume_blocks(Volume& image) { return image.volume_blocks_; }
  static VolumeShape& shape(Volume& image) { return image.shape_; }
  static VolumeHeader& header(Volume& image) { return image.header_; }
  static VolumeBitmap& bitmap(Volume& image) { return image.bitmap_; }
  static Registry& entries(Volume& image) { return image.entries_; }
  static bool& partly_read(Volume& image) { return image.partly_read_; }
  static Status& read_only(Volume& image) { return image.read_only_; }
  static bool& written_back(Volume& image) { return image.written_back_; }
  static JournalFound& journal_found(Volume& image) { return image.journal_found_; }
  static LoadedFile& loaded(Volume& image) { return image.loaded_; }
  static const LoadedFile& loaded(const Volume& image) { return image.loaded_; }
};

}  // namespace prodisk
