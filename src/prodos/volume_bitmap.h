// The volume bitmap as the loaded volume knows it: which blocks are free, how many, the lowest
// block that may be free, and how many structures of the loaded tree use each block. The bitmap
// blocks on disk change together with it (allocation.cpp); every search for free blocks reads
// this copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace prodisk {

class VolumeBitmap {
 public:
  // One flag per block of the file (1: free); blocks from `limit` on are never free.
  void assign(std::vector<uint8_t> free_flags, int limit);

  // Whether the bitmap calls `block` free; false outside the volume.
  bool is_free(int block) const {
    return block >= 0 && block < limit_ && free_[static_cast<size_t>(block)] != 0;
  }
  int free_count() const { return free_count_; }
  // The blocks that may be handed out or given back: 0 to limit() - 1.
  int limit() const { return limit_; }
  // Every block below it is in use.
  int first_free() const { return first_free_; }

  // In use / free again, in memory; the count and first_free() follow. Blocks outside the
  // volume are passed over. give_back is true when the block was in use.
  void take(int block);
  bool give_back(int block);

  // What a damaged volume may present: a count that promises more or fewer blocks than the
  // flags hold, or a flag that says free where the bitmap block does not.
  void set_free_count(int count) { free_count_ = count; }
  void set_flag(int block, bool free);

  // Users of each block (the fixed areas and every entry that lists it), counted once when a
  // change first needs them. A block with a user is never handed out.
  bool users_counted() const { return users_counted_; }
  // Starts a count of the users of `nb_block` blocks, all without one.
  void start_counting_users(int nb_block);
  // One user more; blocks outside the count are passed over.
  void add_user(long block) {
    if (block >= 0 && block < static_cast<long>(users_.size()))
      ++users_[static_cast<size_t>(block)];
  }
  void forget_users() {
    users_.clear();
    users_counted_ = false;
  }
  bool has_users(int block) const {
    return block >= 0 && block < static_cast<int>(users_.size()) &&
           users_[static_cast<size_t>(block)] > 0;
  }
  // Whether one user at most is counted for the block: dropping that user would free it.
  bool last_user(int block) const {
    return block < 0 || block >= static_cast<int>(users_.size()) ||
           users_[static_cast<size_t>(block)] <= 1;
  }
  // One user fewer; true when the block is left without one (or never had one counted: a
  // block taken after the count belongs to the entry that took it alone).
  bool drop_user(int block);

 private:
  void advance_first_free();

  std::vector<uint8_t> free_;
  int limit_ = 0;
  int free_count_ = 0;
  int first_free_ = 0;
  // How many structures use each block, once counted.
  std::vector<int> users_;
  bool users_counted_ = false;
};

}  // namespace prodisk
