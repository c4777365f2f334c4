#include "prodos/damage.h"

#include <algorithm>

#include "prodos/directory_chain.h"
#include "prodos/names.h"
#include "prodos/volume.h"
#include "prodos/volume_state.h"

namespace prodisk {

namespace {

// The blocks whose contents give an entry its shape: a folder's directory blocks, a file's index
// blocks (key block and a tree's index blocks) and an extended file's key block.
template <typename Visit>
void visit_structure_blocks(const Volume& image, const FileEntry& entry, Visit visit) {
  auto fork = [&](int storage_type, int key, int size) {
    if (storage_type != storage::kSapling && storage_type != storage::kTree) return;
    visit(key);
    const uint8_t* master = image.block(key);
    if (storage_type != storage::kTree || master == nullptr) return;
    int nb_index = std::min(div_round_up(div_round_up(size, kBlockSize), kPointersPerIndexBlock),
                            kPointersPerIndexBlock);
    for (int k = 0; k < nb_index; ++k) visit(index_entry(master, k));
  };
  if (entry.is_folder()) {
    for (int block : entry.tab_used_block) visit(block);
  } else if (entry.storage_type == storage::kExtended) {
    visit(entry.key_pointer_block);
    if (const uint8_t* block = image.block(entry.key_pointer_block)) {
      const ExtendedKeyBlock key = decode_extended_key_block(block);
      fork(key.data.storage_type, key.data.key_block, key.data.eof);
      fork(key.resource.storage_type, key.resource.key_block, key.resource.eof);
    }
  } else {
    fork(entry.storage_type, entry.key_pointer_block, entry.eof_location);
  }
}

// Whether `block` may hold a folder's subdirectory header: a block of the volume past the boot
// blocks and the volume directory, outside the bitmap, whose header byte names a subdirectory
// header (storage type 14).
bool holds_folder_header(const Volume& image, int block) {
  const uint8_t* bytes = image.block(block);
  if (bytes == nullptr || block <= kLastVolumeDirectoryBlock || image.in_bitmap(block)) {
    return false;
  }
  return (bytes[folder_field::kStorageAndLength] >> 4) == storage::kFolderHeader;
}

uint8_t damage_of(const Volume& image, const FileEntry& entry) {
  uint8_t marks = 0;
  const int block = entry.block_location;
  if (block < kVolumeKeyBlock || !image.valid_block(block) || entry.entry_offset < 4 ||
      entry.entry_offset + kEntryLength > kBlockSize || image.in_bitmap(block)) {
    marks |= entry_damage::kSlotOutsideDirectory;
  }
  if (entry.is_folder() && !holds_folder_header(image, entry.key_pointer_block)) {
    marks |= entry_damage::kNoFolderHeader;
  }
  return marks;
}

// Why no change of the volume may be written at all, known once it is loaded: its container
// (set by the load), a tree read only in part (its unread folders hold blocks that a change
// could free or hand out), a bitmap anywhere but from block 6 on inside the volume (every bit
// set or cleared there could change another structure).
Status read_only_reason(const Volume& image) {
  if (!image.read_only().ok()) return image.read_only();
  if (image.partly_read()) return Status(Problem::kNotReadWhole);
  // Directories of other than 13 entries a block are read as their headers say and not changed.
  if (image.header().entries_per_block != kEntriesPerBlock) {
    return Status(Problem::kForeignDirectory, "/" + image.header().volume_name,
                  image.header().entries_per_block);
  }
  for (int k = 1; k <= image.entries().nb_folder_entry(); ++k) {
    const FileEntry& folder = *image.entries().folder_at(k);
    if (!image.valid_block(folder.key_pointer_block)) continue;
    const int per_block = image.block(folder.key_pointer_block)[folder_field::kEntriesPerBlock];
    if (per_block != kEntriesPerBlock) {
      return Status(Problem::kForeignDirectory, folder.path(), per_block);
    }
  }
  const int first = image.header().bitmap_pointer_block;
  if (image.block_count() > 0 &&
      (first != kNewBitmapBlock || first + image.nb_bitmap_block() > image.volume_blocks())) {
    return Status(Problem::kInvalidBitmapBlock, {}, first);
  }
  return Status();
}

// What the gate says of the volume with `claims`.
Status verdict(const Volume& image, const StructureClaims& claims) {
  if (!image.read_only().ok()) return image.read_only();
  // The bitmap lies from block 6 on inside the volume (else the volume is read-only): no entry
  // may keep a structure there, or every bit the change sets or clears would change it too.
  const int first = image.header().bitmap_pointer_block;
  for (int k = 0; k < image.nb_bitmap_block(); ++k) {
    if (claims.at(first + k).entries > 0) return Status(Problem::kInvalidBitmapBlock, {}, first);
  }
  // A block of two structures written for one of them changes the other as well: on a damaged
  // volume where a file's index block is also a directory, a new name or entry in the directory
  // would change the file's block list.
  for (int block : claims.shared_blocks()) {
    if (image.block_changed(block)) return Status(Problem::kSharedBlock, {}, block);
  }
  return Status();
}

}  // namespace

void classify_damage(Volume& image) {
  for (int k = 1; k <= image.entries().nb_file_entry(); ++k) {
    FileEntry& file = *image.entries().file_at(k);
    file.damage = damage_of(image, file);
  }
  for (int k = 1; k <= image.entries().nb_folder_entry(); ++k) {
    FileEntry& folder = *image.entries().folder_at(k);
    folder.damage = damage_of(image, folder);
  }
  VolumeState::read_only(image) = read_only_reason(image);
}

bool entry_slot_writable(const Volume& image, const FileEntry& entry) {
  if ((entry.damage & entry_damage::kSlotOutsideDirectory) != 0) return false;
  const FileEntry& directory = directory_of(image, entry);
  return directory.is_volume_directory() || (directory.damage & entry_damage::kNoFolderHeader) == 0;
}

Status entry_slot_status(const Volume& image, const FileEntry& entry) {
  if (entry_slot_writable(image, entry)) return Status();
  const FileEntry& directory = directory_of(image, entry);
  return Status(Problem::kInvalidFolder,
                directory.is_volume_directory() ? directory.file_name_case : directory.path());
}

Status folder_header_status(const FileEntry& folder) {
  if ((folder.damage & entry_damage::kNoFolderHeader) == 0) return Status();
  return Status(Problem::kInvalidFolder, folder.path());
}

StructureClaims StructureClaims::of(const Volume& image) {
  StructureClaims claims;
  for (int block : DirectoryChain::blocks(image, kVolumeKeyBlock)) {
    Owners& owners = claims.blocks_[block];
    owners.volume_directory = true;
  }
  const int first = image.header().bitmap_pointer_block;
  for (int k = 0; k < image.nb_bitmap_block(); ++k) {
    Owners& owners = claims.blocks_[first + k];
    if (owners.volume_directory) claims.nb_shared_++;
    owners.bitmap = true;
  }
  for (int k = 1; k <= image.entries().nb_file_entry(); ++k) {
    claims.add(image, *image.entries().file_at(k));
  }
  for (int k = 1; k <= image.entries().nb_folder_entry(); ++k) {
    claims.add(image, *image.entries().folder_at(k));
  }
  return claims;
}

void StructureClaims::add(const Volume& image, const FileEntry& entry) {
  // An entry counts once for each block, however often it lists it.
  std::vector<int> blocks;
  visit_structure_blocks(image, entry, [&blocks](int block) { blocks.push_back(block); });
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  for (int block : blocks) {
    Owners& owners = blocks_[block];
    if (owners.count() == 1) nb_shared_++;
    owners.entries++;
  }
}

StructureClaims::Owners StructureClaims::at(int block) const {
  auto found = blocks_.find(block);
  return found == blocks_.end() ? Owners() : found->second;
}

std::vector<int> StructureClaims::shared_blocks() const {
  std::vector<int> shared;
  if (nb_shared_ == 0) return shared;
  shared.reserve(static_cast<size_t>(nb_shared_));
  for (const auto& [block, owners] : blocks_) {
    if (owners.count() > 1) shared.push_back(block);
  }
  std::sort(shared.begin(), shared.end());
  return shared;
}

Status write_gate(const Volume& image) {
  return verdict(image, StructureClaims::of(image));
}

namespace {

// What the catalog says that no ProDOS volume may say: names ProDOS does not allow, a directory
// header whose file count is not the number of entries the directory holds, a directory chain
// that links back to one of its own blocks. The chains are walked with the blocks met shared,
// as loading walks them, so that the walks stay as long as the volume; a chain that runs into
// another directory's blocks is a block claimed twice, which the audit of the blocks reports.
void audit_catalog(const Volume& image, std::vector<BlockFinding>& findings) {
  using Kind = BlockFinding::Kind;
  VisitedBlocks visited = chain_flags(image);
  std::vector<int> walk_of(static_cast<size_t>(std::max(image.block_count(), 0)), -1);
  int walks = 0;
  auto directory = [&](const FileEntry* folder, int key_block, int file_count, int held) {
    // The entries of a tree read in part are not all held.
    if (!image.partly_read() && file_count != held) {
      findings.push_back({Kind::kFileCount, -1, folder, kOwnerFree, nullptr, file_count, held});
    }
    const int walk = walks++;
    DirectoryChain chain(image, visited, key_block);
    bool entered = false;
    for (; !chain.ended(); chain.next()) {
      walk_of[static_cast<size_t>(chain.block())] = walk;
      entered = true;
    }
    // A key block walked before (another directory's) is no loop of this one.
    if (!entered || chain.end() != DirectoryChain::End::kWalked) return;
    const int from = chain.block();
    const int to = static_cast<int>(read_le16(image.block(from), kDirNext));
    if (image.valid_block(to) && walk_of[static_cast<size_t>(to)] == walk) {
      findings.push_back({Kind::kDirectoryLoop, from, folder, kOwnerFree, nullptr, to, 0});
    }
  };
  auto name = [&](const FileEntry* entry, const std::string& stored) {
    if (!check_prodos_name(stored)) {
      findings.push_back({Kind::kInvalidName, -1, entry, kOwnerFree, nullptr, 0, 0});
    }
  };

  const FileEntry& root = image.volume_directory();
  name(nullptr, image.header().volume_name);
  directory(nullptr, kVolumeKeyBlock, image.header().file_count,
            root.nb_child_file() + root.nb_child_folder());
  for (int k = 1; k <= image.entries().nb_folder_entry(); ++k) {
    const FileEntry& folder = *image.entries().folder_at(k);
    name(&folder, folder.file_name);
    // A folder whose key block holds no subdirectory header has no count to compare (the load
    // marks it damaged), and no chain of its own.
    if ((folder.damage & entry_damage::kNoFolderHeader) != 0) continue;
    const uint8_t* key = image.block(folder.key_pointer_block);
    directory(&folder, folder.key_pointer_block, decode_directory_header(key).file_count,
              folder.nb_child_file() + folder.nb_child_folder());
  }
  for (int k = 1; k <= image.entries().nb_file_entry(); ++k) {
    const FileEntry& file = *image.entries().file_at(k);
    name(&file, file.file_name);
  }
}

}  // namespace

BlockAudit audit_blocks(const Volume& image) {
  using Kind = BlockFinding::Kind;
  BlockAudit audit;
  std::vector<int>& owner = audit.owners.owner;
  std::vector<const FileEntry*>& owner_entry = audit.owners.entry;
  // Blocks of the file past the volume's end have no owner to give: they are not the volume's.
  const int nb_block = std::max(std::min(image.block_count(), image.volume_blocks()), 0);
  owner.assign(static_cast<size_t>(nb_block), kOwnerFree);
  owner_entry.assign(static_cast<size_t>(nb_block), nullptr);
  auto report = [&audit](Kind kind, int block, const FileEntry* claimant, int current,
                         const FileEntry* current_entry) {
    audit.findings.push_back({kind, block, claimant, current, current_entry});
  };
  if (image.shape() == VolumeShape::kNone) {
    report(Kind::kNoVolume, -1, nullptr, kOwnerFree, nullptr);
  } else if (image.shape() == VolumeShape::kPartial) {
    report(Kind::kPartialVolume, -1, nullptr, kOwnerFree, nullptr);
  }

  // The fixed areas get their owner whatever the table held; an image too small to hold them
  // simply has no such blocks.
  auto set_fixed = [&](int block, int code) {
    if (block < nb_block) owner[static_cast<size_t>(block)] = code;
  };
  for (int b = 0; b < kBootBlockCount; ++b) set_fixed(b, kOwnerBoot);
  for (int b = kVolumeKeyBlock; b <= kLastVolumeDirectoryBlock; ++b) set_fixed(b, kOwnerVolume);
  for (int k = 0; k < image.nb_bitmap_block(); ++k) {
    set_fixed(kNewBitmapBlock + k, kOwnerBitmap);
  }

  auto claim = [&](const FileEntry& entry, int code) {
    for (int block : entry.tab_used_block) {
      if (block == 0) continue;
      if (!image.valid_block(block) || block >= image.volume_blocks()) {
        report(Kind::kOutsideVolume, block, &entry, kOwnerFree, nullptr);
        continue;
      }
      const size_t at = static_cast<size_t>(block);
      if (owner[at] != kOwnerFree) {
        report(Kind::kAlreadyUsed, block, &entry, owner[at], owner_entry[at]);
      } else {
        owner[at] = code;
        owner_entry[at] = &entry;
      }
    }
  };
  for (int k = 1; k <= image.entries().nb_folder_entry(); ++k) {
    claim(*image.entries().folder_at(k), kOwnerFolder);
  }
  for (int k = 1; k <= image.entries().nb_file_entry(); ++k) {
    claim(*image.entries().file_at(k), kOwnerFile);
  }

  // Past the volume's end no bit of the bitmap speaks for a block.
  for (int b = 0; b < nb_block; ++b) {
    const size_t at = static_cast<size_t>(b);
    const bool free = image.bitmap().is_free(b);
    if (free && owner[at] != kOwnerFree) {
      report(Kind::kFreeButUsed, b, nullptr, owner[at], owner_entry[at]);
    } else if (!free && owner[at] == kOwnerFree) {
      report(Kind::kUsedButUnowned, b, nullptr, kOwnerFree, nullptr);
    }
  }
  // Blocks the container cannot give, with whoever holds them.
  for (const uint64_t block : image.container().unreadable_blocks()) {
    if (block >= static_cast<uint64_t>(nb_block)) break;
    const int b = static_cast<int>(block);
    report(Kind::kUnreadable, b, nullptr, owner[static_cast<size_t>(b)],
           owner_entry[static_cast<size_t>(b)]);
  }
  if (image.shape() != VolumeShape::kNone) audit_catalog(image, audit.findings);
  return audit;
}

}  // namespace prodisk
