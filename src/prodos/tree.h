// Building the in-memory tree of a volume: entries, block lists, child tables, bitmap copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "prodos/damage.h"
#include "prodos/status.h"
#include "prodos/volume.h"

namespace prodisk {

// Folders this deep or deeper (the entries of the volume directory are at depth 1) are listed
// but their entries are not read.
inline constexpr int kMaxFolderDepth = 64;
// The deepest a folder may be made or moved to: one level less, so that the next load reads every
// folder and the volume stays one that may be changed.
inline constexpr int kDeepestNewFolder = kMaxFolderDepth - 1;

// The tree of entries of a freshly loaded volume, from the volume directory down; what it had
// to leave out goes into `notes`.
void load_volume_tree(Volume& image, std::vector<Status>& notes);
void load_bitmap(Volume& image);

// Sizes, block counts and tab_used_block of a freshly decoded entry. 0 on success.
int build_block_lists(const Volume& image, FileEntry& entry);
// The entry at `bytes`, decoded, with its block lists read from the volume; nullptr when they
// could not be built.
std::unique_ptr<FileEntry> read_file_entry(const Volume& image, const uint8_t* bytes);
std::vector<int> get_folder_blocks(const Volume& image, const FileEntry& folder);

// The greatest depth of `folder` and of the folders below it.
int deepest_folder_depth(FileEntry& folder);

// Adds `difference` to the depth of `folder` and of everything below it.
void add_depth(FileEntry& folder, int difference);

// Mode 1 adds (keeping the table sorted), mode 2 removes. Returns 0.
inline constexpr int kChildAdd = 1;
inline constexpr int kChildRemove = 2;
int update_child_table(int mode, std::vector<FileEntry*>& table, FileEntry* entry);

}  // namespace prodisk
