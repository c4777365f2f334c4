// A loaded volume: its container and blocks, its bitmap, its tree and the entries it owns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/bytes.h"
#include "container/container.h"
#include "container/partitions/partition_map.h"
#include "host/host_faults.h"
#include "host/journal.h"
#include "prodos/block_store.h"
#include "prodos/damage.h"
#include "prodos/geometry.h"
#include "prodos/records.h"
#include "prodos/registry.h"
#include "prodos/status.h"
#include "prodos/volume_bitmap.h"

namespace prodisk {

struct FileData;
struct ProdosDateTime;

// What the file holds: a whole ProDOS volume (a volume directory key block at block 2 and no
// more blocks declared than the file has), the start of one cut short, or none at all.
enum class VolumeShape { kWhole, kPartial, kNone };

// What identifies the image file as it was loaded.
struct LoadedFile {
  FileIdentity identity;
  uint64_t size = 0;
};

class Volume {
 public:
  Volume() = default;
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  // What was loaded: the image as the command names it (a volume of a partitioned medium:
  // card.hdv@3) and its host file, its container, its blocks (all the file or the partition
  // holds), the blocks that belong to the volume (the header's total blocks for a whole volume,
  // every block otherwise: no block at or past it is ever handed out), what the file holds.
  const std::string& path() const { return path_; }
  const std::string& file_path() const { return file_path_; }
  const container::Container& container() const { return store_.container(); }
  // The bytes of the image file as the container reads them (a 2MG header, say).
  container::Source source() const { return store_.source(); }
  int block_count() const { return nb_block_; }
  int volume_blocks() const { return volume_blocks_; }
  VolumeShape shape() const { return shape_; }
  const VolumeHeader& header() const { return header_; }
  // The bitmap in memory: free blocks, their count, the lowest that may be free, and the users
  // of each block. On a damaged volume the bitmap may mark a used block free, or two entries may
  // list one block: a block with a user is never handed out, and removing an entry frees only
  // the blocks it was the last user of.
  const VolumeBitmap& bitmap() const { return bitmap_; }
  // The volume directory, a directory like any folder: its child tables hold the entries of the
  // volume directory, it is their parent folder, its key block is block 2, its name the volume's,
  // its depth 0. It is none of entries(). A change is given it as the directory it works in.
  FileEntry& volume_directory() { return root_; }
  const FileEntry& volume_directory() const { return root_; }
  // Every file and folder entry of the volume, owned here; the tree (child tables, parent links)
  // holds plain pointers to them, which live as long as the volume.
  const Registry& entries() const { return entries_; }
  // Set when loading left part of a hostile volume out of the tree (folders nested too deep,
  // more entries or blocks than the volume can hold): such a volume is never written, since a
  // change could free or reuse blocks that the unread part still holds.
  bool partly_read() const { return partly_read_; }
  // Why no change of the volume may be written at all (damage.h: the container is not changed,
  // the volume was not read whole, its bitmap lies elsewhere); ok when changes may be.
  const Status& read_only() const { return read_only_; }
  // The last failure to read the file, and how many there were: a block that could not be read
  // reads as zeros, and the write-back then refuses to write.
  const container::Failure& read_failure() const { return store_.read_failure(); }
  size_t nb_read_failure() const { return store_.nb_read_failure(); }
  // Why block `number` cannot be read from the file as it is now; ok when it can.
  container::Failure block_failure(int number) const {
    uint8_t bytes[kBlockSize];
    return store_.read_from_file(static_cast<size_t>(number), 1, bytes);
  }
  // What the load found beside the image: the journal of a change that did not finish, rolled
  // back or (cut before the image changed) removed.
  JournalFound journal_found() const { return journal_found_; }

  // The blocks.
  bool valid_block(long block) const { return block >= 0 && block < nb_block_; }
  // The blocks of the volume bitmap: one for each 4,096 blocks of the volume, however many more
  // the file holds.
  int nb_bitmap_block() const { return bitmap_block_count(volume_blocks_); }
  // Whether `block` is one of the bitmap's, where the volume header places it.
  bool in_bitmap(long block) const {
    const long first = header_.bitmap_pointer_block;
    return block >= first && block < first + nb_bitmap_block();
  }
  // The 512 bytes of a block, read from the file when first used; nullptr past the end.
  const uint8_t* block(int number) const {
    return valid_block(number) ? store_.block(static_cast<size_t>(number)) : nullptr;
  }
  // The same for changing some of its bytes; the block counts as changed. nullptr past the end.
  uint8_t* change_block(int number) {
    return valid_block(number) ? store_.change(static_cast<size_t>(number)) : nullptr;
  }
  // Replaces the 512 bytes of a block with `bytes` (at most 512), the rest zeros; the block
  // counts as changed. Nothing happens past the end.
  void write_block(int number, std::span<const uint8_t> bytes);
  void write_block(int number, const uint8_t* bytes) {
    write_block(number, std::span<const uint8_t>(bytes, kBlockSize));
  }
  // Whether block `number` changed since the load or the last write-back; the changed blocks in
  // increasing order.
  bool block_changed(int number) const {
    return valid_block(number) && store_.changed(static_cast<size_t>(number));
  }
  std::vector<int> changed_blocks() const { return store_.changed_blocks(); }

  // The changes of the volume. Each changes the tree, the entries, the bitmap and the blocks in
  // memory together and returns ok or what it failed on (status.h); none prints anything or
  // writes the image file, which write_back does once the command is over.

  // A new file in `folder` (a folder or the volume directory), laid out as plan_file says:
  // refused for a name the folder has, no free slot, too few free blocks; otherwise its blocks,
  // its entry and the file count are written and the entry joins the tree. The new entry.
  // (add_entry.cpp)
  Outcome<FileEntry*> add_file(FileEntry& folder, const FileData& record);
  // One empty folder named `name` (as typed) in `parent`: its key block, its entry, the parent's
  // file count and child table. Refused: a name ProDOS does not accept, one a file of `parent`
  // has (letter case ignored), no free slot or block. (new_folder.cpp)
  Outcome<FileEntry*> add_folder(FileEntry& parent, std::string_view name);
  // A new name for a file or folder. Refused: a name ProDOS does not accept, one that another
  // entry of the same directory has (letter case ignored), an entry whose slot or (for a folder)
  // whose own header may not be written on a damaged volume. The same name, letter case
  // included, changes nothing. Only the name, its length and the lower-case flags are written:
  // in the entry's slot, and for a folder in its subdirectory header too. (rename_entry.cpp)
  Outcome<Change> rename(FileEntry& entry, const std::string& new_name);
  // A new name for the volume, with `now` as the header's modification date and time.
  // (rename_entry.cpp)
  Outcome<Change> rename_volume(const std::string& new_name, const ProdosDateTime& now);
  // Moves `file` into `target` (a folder or the volume directory): its entry goes to a free slot
  // of the target (which may grow by a block) with the target's key block as header pointer,
  // its old slot is cleared and one count moves from the old directory to the target. Refused: a
  // name the target has, an entry whose slot may not be written on a damaged volume, no free
  // slot. (move_entry.cpp)
  Status move_file(FileEntry& target, FileEntry& file);
  // The same for a folder, whose header learns where its entry now lies and whose depths
  // follow. Also refused: a move to the folder's own directory, into itself or below it, a
  // folder whose key block holds no subdirectory header. (move_entry.cpp)
  Status move_folder(FileEntry& target, FileEntry& folder);
  // New contents for a file: its data fork and, when `forks` has one, its resource fork (the
  // file is then an extended file; without one, a plain file) become those of `forks`, laid out
  // as plan_file says; its slot, name, type, access and dates stay. Refused before any change: a
  // folder, a storage type that holds no forks, forks too large for ProDOS, an entry whose slot
  // may not be written on a damaged volume, too few free blocks once its own are counted free.
  // (write_forks.cpp)
  Status write_forks(FileEntry& file, const FileData& forks);
  // Removes a file; refused for an entry whose slot may not be written (a damaged volume).
  // (remove_entry.cpp)
  Status remove_file(FileEntry& file);
  // Removes a folder and everything below it; refused when any entry of the subtree may not be
  // written. (remove_entry.cpp)
  Status remove_folder_tree(FileEntry& folder);
  // Takes every file and folder off the volume: the name, the boot blocks, the header (but for
  // its modification date and time, `now`, and its file count) and the links of the volume
  // directory stay; every free block is wiped. Refused when the bitmap does not start right
  // after the volume directory. (remove_entry.cpp)
  Status empty(const ProdosDateTime& now);

  // Writes every changed block back into the image file, all or nothing, once the changes pass
  // the gate of the damage module (write_gate): after a failure the file is byte for byte as it
  // was, but where the status says the undoing failed too. Host failures that tests ask for come
  // from `faults`. (write_back.cpp)
  Status write_back(HostFaults* faults);
  // Closes the image file once a command that changes it is over, which lets its lock go. When
  // blocks were written and the host says only there that they never reached the disk (a
  // network file system does), that is a failure: the write-back cannot be undone any more.
  Status close_file();

 private:
  // The model's own files change the state through it (volume_state.h).
  friend class VolumeState;

  std::string path_;
  std::string file_path_;
  // The blocks, read through the image file's container; the one owner of what changed.
  BlockStore store_;
  int nb_block_ = 0;
  int volume_blocks_ = 0;
  VolumeShape shape_ = VolumeShape::kNone;
  VolumeHeader header_;
  VolumeBitmap bitmap_;
  FileEntry root_;
  Registry entries_;
  bool partly_read_ = false;
  Status read_only_;
  // Set once write_back has written blocks into the image file.
  bool written_back_ = false;
  JournalFound journal_found_ = JournalFound::kNone;
  // The image file as loaded, to tell at the write-back that it is still the one the path names,
  // as long as it was.
  LoadedFile loaded_;
};

// The directory that holds a loaded entry: its folder, or the volume directory.
inline FileEntry& directory_of(Volume& image, const FileEntry& entry) {
  return entry.parent_folder != nullptr ? *entry.parent_folder : image.volume_directory();
}
inline const FileEntry& directory_of(const Volume& image, const FileEntry& entry) {
  return entry.parent_folder != nullptr ? *entry.parent_folder : image.volume_directory();
}

// Whether the blocks hold a ProDOS volume: block 2 is a volume directory key block (storage type
// $F, previous link 0, entries of 39 bytes, 13 per block) whose total blocks the file holds.
VolumeShape recognise_volume(const Volume& image);
// Whether `block` (512 bytes) is the key block of a volume directory.
bool is_volume_key_block(std::span<const uint8_t> block);
// How well blocks read in some order hold a volume directory, for a container that settles its
// sector order by what it holds (container::VolumeProbe): 0 not at all, 1 a key block at block
// 2, 2 a key block that ends the chain or whose next block links back to it.
int volume_directory_score(const container::BlockReader& read_block, uint64_t block_count);

// What a command does with the volume it loads: reading commands list what they can of a file
// that holds no whole volume (after saying so); changing commands refuse it. The image file
// stays open and locked as long as the image lives: a changing command holds the only lock (it
// waits for every other command on the file to end, and they wait for it), a reading one shares
// its lock with other readers, so that it never sees half a write-back.
enum class LoadPurpose { kRead, kChange };

// What a load gives: the volume (none when it failed), what it found beside the image (the
// journal of a change that did not finish), the notes of what it found on the way (a file that
// holds no whole volume, for a reading command; parts of a hostile volume left out of the
// tree), in the order found, and what it failed on.
struct VolumeLoad {
  std::unique_ptr<Volume> volume;
  // The host file that holds the image, and what was found beside it.
  std::string file;
  JournalFound journal = JournalFound::kNone;
  std::vector<Status> notes;
  Status failure;
};

// Opens and locks the file, settles its container (the extension, the 2MG header, the sector
// order), decodes block 2, builds the tree and the bitmap copy (blocks are read from the file as
// they are first used). Fails also for a container that cannot be read, or (for a change) not
// changed. Host failures that tests ask for come from `faults`. (load.cpp)
VolumeLoad load_volume(const std::string& path, LoadPurpose purpose, HostFaults* faults = nullptr);
// A partitioned medium named without a partition that holds more than one ProDOS volume: its map
// and the paths of those volumes (card.hdv@1, card.hdv@3...), the ones that cannot be read too
// (partitions::meant_for_prodos); no paths otherwise.
struct MediumVolumes {
  partitions::MediumMap map;
  std::vector<std::string> paths;
};
MediumVolumes medium_volumes(const std::string& path);
// Same, from bytes already in memory (the whole file, header included), for reading.
VolumeLoad load_volume_from_bytes(const std::string& path, container::Kind kind,
                                  const std::vector<uint8_t>& file);

// The volume as its image file holds it, for a program that makes change after change on one
// loaded volume: every change not written back is dropped, and the tree, the bitmap and the
// damage are built again from the blocks, the file staying open and locked meanwhile. Fails
// when the blocks hold no volume that may be changed any more. (load.cpp)
VolumeLoad reload_volume(std::unique_ptr<Volume> image);

// Copies block `number` into `buffer` (512 zero bytes past the end).
void read_block(const Volume& image, int number, uint8_t* buffer);

}  // namespace prodisk
