/*
 * Follows a directory's next-block links while recording the blocks met, so that a damaged or
 * circular chain still ends. Both the constructor and next() go through enter(), which either
 * accepts a block and marks it or sets the reason for the end. The marks live in the caller's
 * VisitedBlocks, which must outlive the walk.
 */
#include "prodos/directory_chain.h"

#include <algorithm>

#include "prodos/records.h"

namespace prodisk {

bool VisitedBlocks::contains(int block) const {
  if (!flags_.empty()) {
    return block >= 0 && block < nb_block_ && flags_[static_cast<size_t>(block)] != 0;
  }
  return std::find(listed_.begin(), listed_.end(), block) != listed_.end();
}

void VisitedBlocks::insert(int block) {
  if (block < 0 || block >= nb_block_) return;
  if (flags_.empty()) {
    if (listed_.size() < kMostListed) {
      if (!contains(block)) listed_.push_back(block);
      return;
    }
    // The list is full at 32 blocks, so its entries move to flags. The set keeps using flags from
    // then on, even after erasures.
    flags_.assign(static_cast<size_t>(nb_block_), 0);
    for (int listed : listed_) flags_[static_cast<size_t>(listed)] = 1;
    listed_.clear();
  }
  flags_[static_cast<size_t>(block)] = 1;
}

void VisitedBlocks::erase(int block) {
  if (!flags_.empty()) {
    if (block >= 0 && block < nb_block_) flags_[static_cast<size_t>(block)] = 0;
  } else {
    std::erase(listed_, block);
  }
}

DirectoryChain::DirectoryChain(const Volume& image, VisitedBlocks& visited, int first, int previous)
    : image_(image), visited_(visited), previous_(previous) {
  enter(first, previous != 0);
}

void DirectoryChain::enter(int candidate, bool check_link_back) {
  // The order matters: a block is read for its back link only once it is known to lie in the
  // volume.
  if (candidate == 0) {
    end_ = End::kZeroLink;
  } else if (!image_.valid_block(candidate)) {
    end_ = End::kOutside;
  } else if (visited_.contains(candidate)) {
    end_ = End::kWalked;
  } else if (check_link_back &&
             read_le16(image_.block(candidate), kDirPrevious) != static_cast<unsigned>(previous_)) {
    end_ = End::kNoLinkBack;
  } else {
    visited_.insert(candidate);
    block_ = candidate;
  }
}

void DirectoryChain::next() {
  if (ended()) return;
  int link = static_cast<int>(read_le16(image_.block(block_), kDirNext));
  // enter() compares the back link with previous_, so it must move first. When the walk ends here,
  // block() and previous() both give the last block walked.
  previous_ = block_;
  enter(link, true);
}

std::vector<int> DirectoryChain::blocks(const Volume& image, int key_block) {
  VisitedBlocks visited = chain_flags(image);
  std::vector<int> result;
  for (DirectoryChain chain(image, visited, key_block); !chain.ended(); chain.next()) {
    result.push_back(chain.block());
  }
  return result;
}

}  // namespace prodisk
