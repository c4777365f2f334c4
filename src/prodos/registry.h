// The owner of every file and folder entry of a loaded volume, in discovery order.
#pragma once

#include <memory>
#include <vector>

#include "prodos/records.h"

namespace prodisk {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // File list: every entry whose storage type is not a folder.
  void append_file(std::unique_ptr<FileEntry> entry);
  int nb_file_entry() const { return static_cast<int>(files_.size()); }
  // Position counted from 1; nullptr outside 1..count.
  FileEntry* file_at(int position) const;
  // Takes the entry out of the list and hands it back; nullptr when it is not there.
  std::unique_ptr<FileEntry> remove_file(const FileEntry* entry);

  // Folder list: every folder entry.
  void append_folder(std::unique_ptr<FileEntry> entry);
  int nb_folder_entry() const { return static_cast<int>(folders_.size()); }
  FileEntry* folder_at(int position) const;
  std::unique_ptr<FileEntry> remove_folder(const FileEntry* entry);

  // Takes every entry of `entries` out of the file list (or the folder list) in one pass, the
  // others keeping their order, and releases them. Entries not in the list are passed over.
  void release_files(const std::vector<const FileEntry*>& entries);
  void release_folders(const std::vector<const FileEntry*>& entries);

  // Appends to the list that matches the entry's storage type.
  FileEntry* append(std::unique_ptr<FileEntry> entry);

  // Releases every entry.
  void clear();

 private:
  std::vector<std::unique_ptr<FileEntry>> files_;
  std::vector<std::unique_ptr<FileEntry>> folders_;
};

}  // namespace prodisk
