/*
 * Keeps a free flag per block in step with the number of free blocks and a lower bound for the
 * lowest free one. Taking a block can only raise that bound, giving one back can only lower it.
 * The user counts are separate: neither call touches them.
 */
#include "prodos/volume_bitmap.h"

#include <algorithm>

namespace prodisk {

void VolumeBitmap::assign(std::vector<uint8_t> free_flags, int limit) {
  free_ = std::move(free_flags);
  limit_ = std::clamp(limit, 0, static_cast<int>(free_.size()));
  for (size_t b = static_cast<size_t>(limit_); b < free_.size(); ++b) free_[b] = 0;
  int count = 0;
  for (uint8_t flag : free_) count += flag != 0;
  free_count_ = count;
  first_free_ = 0;
  advance_first_free();
}

void VolumeBitmap::take(int block) {
  if (block < 0 || block >= limit_) return;
  if (free_[static_cast<size_t>(block)] != 0) free_count_--;
  free_[static_cast<size_t>(block)] = 0;
  // With flags 0 0 1 0 1, take(2) moves the bound from 2 to 4; taking block 4 first would leave it
  // at 2.
  if (block == first_free_) advance_first_free();
}

bool VolumeBitmap::give_back(int block) {
  if (block < 0 || block >= limit_ || free_[static_cast<size_t>(block)] != 0) return false;
  free_[static_cast<size_t>(block)] = 1;
  free_count_++;
  first_free_ = std::min(first_free_, block);
  return true;
}

void VolumeBitmap::set_flag(int block, bool free) {
  if (block < 0 || block >= limit_) return;
  // The free count stays as it was, unlike in take and give_back.
  free_[static_cast<size_t>(block)] = free ? 1 : 0;
  first_free_ = free ? std::min(first_free_, block) : first_free_;
}

void VolumeBitmap::start_counting_users(int nb_block) {
  users_.assign(static_cast<size_t>(std::max(nb_block, 0)), 0);
  users_counted_ = true;
}

bool VolumeBitmap::drop_user(int block) {
  if (!has_users(block)) return true;
  return --users_[static_cast<size_t>(block)] == 0;
}

void VolumeBitmap::advance_first_free() {
  first_free_ = std::clamp(first_free_, 0, limit_);
  while (first_free_ < limit_ && free_[static_cast<size_t>(first_free_)] == 0) ++first_free_;
}

}  // namespace prodisk
