/*
 * Keeps file and folder entries in two owning vectors, with lookup, removal and bulk release done
 * by helpers that work on either list. append picks the list from the storage type; append_file
 * and append_folder do not check it. Entries are matched by address, so plain pointers to them
 * survive growth and shifting of the vectors.
 */
#include "prodos/registry.h"

#include <algorithm>
#include <unordered_set>

namespace prodisk {

namespace {

// With three entries, position 3 gives list[2], while 0 and 4 give nullptr.
FileEntry* at(const std::vector<std::unique_ptr<FileEntry>>& list, int position) {
  if (position < 1 || position > static_cast<int>(list.size())) return nullptr;
  return list[static_cast<size_t>(position - 1)].get();
}

std::unique_ptr<FileEntry> take(std::vector<std::unique_ptr<FileEntry>>& list,
                                const FileEntry* entry) {
  if (entry == nullptr) return nullptr;
  // Entries are most often removed from the end of the list (the newest ones).
  for (size_t i = list.size(); i-- > 0;) {
    if (list[i].get() == entry) {
      // Moving the pointer out first leaves a null slot, so the erase destroys no entry.
      std::unique_ptr<FileEntry> owned = std::move(list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return owned;
    }
  }
  return nullptr;
}

// Removes and releases every listed entry in one pass over the list.
void release_all(std::vector<std::unique_ptr<FileEntry>>& list,
                 const std::vector<const FileEntry*>& entries) {
  if (entries.empty()) return;
  // Hashing the addresses avoids a scan of `entries` per element; duplicates collapse.
  std::unordered_set<const FileEntry*> doomed(entries.begin(), entries.end());
  std::erase_if(list, [&doomed](const std::unique_ptr<FileEntry>& owned) {
    return doomed.count(owned.get()) != 0;
  });
}

}  // namespace

void Registry::append_file(std::unique_ptr<FileEntry> entry) {
  if (entry) files_.push_back(std::move(entry));
}

FileEntry* Registry::file_at(int position) const {
  return at(files_, position);
}

std::unique_ptr<FileEntry> Registry::remove_file(const FileEntry* entry) {
  return take(files_, entry);
}

void Registry::append_folder(std::unique_ptr<FileEntry> entry) {
  if (entry) folders_.push_back(std::move(entry));
}

FileEntry* Registry::folder_at(int position) const {
  return at(folders_, position);
}

std::unique_ptr<FileEntry> Registry::remove_folder(const FileEntry* entry) {
  return take(folders_, entry);
}

void Registry::release_files(const std::vector<const FileEntry*>& entries) {
  release_all(files_, entries);
}

void Registry::release_folders(const std::vector<const FileEntry*>& entries) {
  release_all(folders_, entries);
}

FileEntry* Registry::append(std::unique_ptr<FileEntry> entry) {
  if (!entry) return nullptr;
  // Taken before the move empties `entry`; the list keeps ownership of what is returned.
  FileEntry* raw = entry.get();
  if (raw->is_folder()) {
    append_folder(std::move(entry));
  } else {
    append_file(std::move(entry));
  }
  return raw;
}

// Plain pointers to entries, such as those in child tables, dangle afterwards.
void Registry::clear() {
  files_.clear();
  folders_.clear();
}

}  // namespace prodisk
