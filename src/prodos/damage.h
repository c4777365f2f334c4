// What is wrong with a loaded volume, decided once: the marks of damaged entries, the reason the
// volume may not be changed at all, and who claims each block whose bytes give the volume its
// shape. Every change passes one gate (write_gate) before its blocks reach the file.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "prodos/status.h"

namespace prodisk {

struct FileEntry;
class Volume;

// Marks of an entry that loading found damaged (FileEntry::damage). A new entry has none.
namespace entry_damage {
// The entry was read out of a place that is no directory slot: a block outside the volume, the
// boot blocks or the bitmap, or bytes past the end of its block. Its slot is never written.
inline constexpr uint8_t kSlotOutsideDirectory = 1;
// A folder whose key block holds no subdirectory header (its key pointer names a block of
// another kind, whose bytes the load read as entries): neither its header nor its slots are
// written.
inline constexpr uint8_t kNoFolderHeader = 2;
}  // namespace entry_damage

// Marks every entry of a freshly loaded volume, and settles why the volume may not be changed
// at all (Volume::read_only): a container that is not changed, a volume not read whole, a
// bitmap that does not lie from block 6 on inside the volume.
void classify_damage(Volume& image);

// Whether the slot of a loaded entry may be written (cleared, renamed, moved from): it was read
// from a directory slot, in the volume directory or in a folder whose key block holds a
// subdirectory header.
bool entry_slot_writable(const Volume& image, const FileEntry& entry);
// The same as a status: ok, or "Invalid directory for folder" (the entry's folder).
Status entry_slot_status(const Volume& image, const FileEntry& entry);
// Whether a folder's own header may be written: ok, or "Invalid directory for folder" (the
// folder) when its key block holds no subdirectory header, so that a rename or move could not
// keep the header's name or parent link in step with the entry.
Status folder_header_status(const FileEntry& folder);

// The structures that claim each block whose bytes give the volume its shape: the volume
// directory's chain, the bitmap where the header places it, and for each entry a folder's
// directory blocks, a file's index blocks (a sapling's key block, a tree's master and index
// blocks) and an extended file's key block. Data blocks are left out: changing their bytes
// changes no structure. Each structure counts once for a block, however often it lists it.
//
// Counted afresh by the gate, from the volume as the change leaves it.
class StructureClaims {
 public:
  struct Owners {
    int entries = 0;
    bool volume_directory = false;
    bool bitmap = false;
    int count() const { return entries + (volume_directory ? 1 : 0) + (bitmap ? 1 : 0); }
  };

  // The claims of the volume as it stands.
  static StructureClaims of(const Volume& image);

  Owners at(int block) const;
  // The blocks that two structures or more claim, in increasing order.
  std::vector<int> shared_blocks() const;

 private:
  void add(const Volume& image, const FileEntry& entry);

  std::unordered_map<int, Owners> blocks_;
  // How many blocks have two owners or more: the gate looks at them only.
  int nb_shared_ = 0;
};

// Who owns each block as the volume check sees it: the boot blocks (0-1), the volume directory
// (always taken to be blocks 2 to 5), the bitmap (always taken to start at block 6), and every
// block that a folder or file lists (the first claimant keeps a block). Where that disagrees
// with itself or with the bitmap is a finding.
inline constexpr int kOwnerFree = 0;
inline constexpr int kOwnerBoot = 1;
inline constexpr int kOwnerVolume = 2;
inline constexpr int kOwnerBitmap = 3;
inline constexpr int kOwnerFile = 4;
inline constexpr int kOwnerFolder = 5;

// An owner code per block and, for files and folders, the entry.
struct BlockOwners {
  std::vector<int> owner;
  std::vector<const FileEntry*> entry;
};

// One problem of the block map.
struct BlockFinding {
  enum class Kind {
    kNoVolume,        // the file holds no ProDOS volume
    kPartialVolume,   // the file holds only the first blocks of the volume
    kAlreadyUsed,     // claimant names a block that `owner` holds already
    kOutsideVolume,   // claimant names a block past the end of the volume
    kFreeButUsed,     // the bitmap marks free a block that `owner` holds
    kUsedButUnowned,  // the bitmap marks in use a block that nothing holds
    kUnreadable,      // the container cannot give the block (a damaged sector of a medium)
    // The catalog: claimant (none: the volume) has a name ProDOS does not allow; the header of
    // claimant's directory (none: the volume directory) counts `count` files where it holds
    // `other_count`; its chain links from `block` back to `count`, a block of its own before.
    kInvalidName,
    kFileCount,
    kDirectoryLoop,
  };
  Kind kind = Kind::kUsedButUnowned;
  int block = -1;  // -1 for the kinds about the whole file
  const FileEntry* claimant = nullptr;
  int owner = kOwnerFree;                  // owner code, as in BlockOwners
  const FileEntry* owner_entry = nullptr;  // for kOwnerFile and kOwnerFolder
  int count = 0;
  int other_count = 0;
};

// The owner of every block and the problems, in this order: what the file holds, the claims of
// the folders then of the files (each in list order, block by block), the bitmap block by
// block, the blocks the container cannot give; then the catalog: the volume directory, each
// folder and each file in list order.
struct BlockAudit {
  std::vector<BlockFinding> findings;
  BlockOwners owners;
};
BlockAudit audit_blocks(const Volume& image);

// The one gate of every change: why the changed blocks of the volume may not be written back
// (the volume may not be changed at all; the bitmap shares a block with an entry's structure; a
// changed block belongs to two structures), or ok.
Status write_gate(const Volume& image);

}  // namespace prodisk
