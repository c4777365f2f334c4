// Building the in-memory tree of a volume: entries, block lists, child tables, bitmap copy.
#pragma once

#include <vector>

#include "prodos/image.h"

namespace prodisk {

void load_volume_tree(Context& ctx, ProdosImage& image);
void load_folder(Context& ctx, ProdosImage& image, FileEntry& folder);
void load_bitmap(ProdosImage& image);

// Sizes, block counts and tab_used_block of a freshly decoded entry. 0 on success.
int build_block_lists(const ProdosImage& image, FileEntry& entry);
std::vector<int> get_folder_blocks(const ProdosImage& image, const FileEntry& folder);
std::vector<int> merge_used_blocks(const std::vector<int>& tab_data_block, int nb_data_block,
                                   const std::vector<int>& tab_index_block, int nb_index_block);

// Mode 1 adds (keeping the table sorted), mode 2 removes. Returns 0.
inline constexpr int kChildAdd = 1;
inline constexpr int kChildRemove = 2;
int update_child_table(int mode, std::vector<FileEntry*>& table, FileEntry* entry);

}  // namespace prodisk
