// ADDFILE and ADDFOLDER: laying host files out as seedling, sapling, tree and extended files in
// a folder of the loaded volume.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "prodos/allocation.h"
#include "prodos/context.h"
#include "prodos/file_data.h"
#include "prodos/image.h"

namespace prodisk {

class SidecarReaders;

// The largest fork, and the largest sum of both forks, a ProDOS file holds.
inline constexpr long long kMaxFileSize = 16777216;

// Fills the planning fields of `record` (pieces, full pieces, storage types, index blocks,
// storage_type, blocks_used) and reserves its two block lists. 0 on success, 1 when a list
// could not be reserved.
//
// A fork of P pieces of 512 bytes is a seedling when P is 0 or 1 or every piece is zeros
// (one block, zeros for an all-zero fork), a sapling for 2 to 256 pieces and a tree beyond.
// Pieces of zeros get no block (a sparse file), except the first piece of a sapling or tree:
// ProDOS on the IIgs does not read a fork back right when its first data block is sparse.
int compute_file_blocks(FileData& record);

// Each writer takes the blocks of one fork and writes them; `is_data` 1 fills
// tab_data_fork_block, 0 tab_resource_fork_block. The block list holds the key block (or
// master index), then a tree's index blocks, then the data blocks, in the order taken.
// Each returns the fork's key block, or 0 when an allocation failed (after its message).
int write_seedling_fork(Context& ctx, ProdosImage& image, FileData& record,
                        std::span<const uint8_t> fork, int all_empty, int is_data);
int write_sapling_fork(Context& ctx, ProdosImage& image, FileData& record,
                       std::span<const uint8_t> fork, int nb_full_piece, int is_data);
int write_tree_fork(Context& ctx, ProdosImage& image, FileData& record,
                    std::span<const uint8_t> fork, int nb_full_piece, int nb_index_block,
                    int is_data);

// Writes every block of the file (the extended key block first for a file with a resource
// fork). The key block of the entry, or 0 on failure.
int write_file_contents(Context& ctx, ProdosImage& image, FileData& record);

// Fills the directory slot with the file's entry and raises the directory's file count.
// `folder` nullptr: the volume directory.
void write_file_entry(ProdosImage& image, const FileData& record, int key_block,
                      const FileEntry* folder, const EntrySlot& slot);

// Decodes the entry just written and makes it part of the in-memory tree: registry, block
// list, the folder's (or the volume's) sorted file table. 0 on success, 1 when it failed.
int register_file_entry(Context& ctx, ProdosImage& image, FileEntry* folder, const EntrySlot& slot);

// ADDFILE: copies one host file into the folder at `prodos_folder_path`, making missing
// folders on the way. With `update` 1 the image file is written when the file was added.
// 0 when added, 1 otherwise (after a message).
int add_file(Context& ctx, ProdosImage& image, const std::string& host_file_path,
             const std::string& prodos_folder_path, int update);
// The same, with the sidecars of a run read once per host folder and, for a run that only adds,
// the slot searches of each folder going on where the last one stopped.
int add_file(Context& ctx, ProdosImage& image, const std::string& host_file_path,
             const std::string& prodos_folder_path, int update, SidecarReaders* sidecars,
             SlotCursors* slots = nullptr);

// ADDFOLDER: every host file below `host_folder_path` into the mirrored folders below
// `prodos_folder_path`. Writes the image once at the end unless the command stopped early.
void add_folder(Context& ctx, ProdosImage& image, const std::string& host_folder_path,
                const std::string& prodos_folder_path);

}  // namespace prodisk
