#include "prodos/directory_chain.h"

#include "prodos/records.h"

namespace prodisk {

DirectoryChain::DirectoryChain(const Volume& image, std::vector<uint8_t>& visited, int first,
                               int previous)
    : image_(image), visited_(visited), previous_(previous) {
  enter(first, previous != 0);
}

void DirectoryChain::enter(int candidate, bool check_link_back) {
  if (candidate == 0) {
    end_ = End::kZeroLink;
  } else if (!image_.valid_block(candidate) || static_cast<size_t>(candidate) >= visited_.size()) {
    end_ = End::kOutside;
  } else if (visited_[static_cast<size_t>(candidate)] != 0) {
    end_ = End::kWalked;
  } else if (check_link_back &&
             read_le16(image_.block(candidate), kDirPrevious) != static_cast<unsigned>(previous_)) {
    end_ = End::kNoLinkBack;
  } else {
    visited_[static_cast<size_t>(candidate)] = 1;
    block_ = candidate;
  }
}

void DirectoryChain::next() {
  if (ended()) return;
  int link = static_cast<int>(read_le16(image_.block(block_), kDirNext));
  previous_ = block_;
  enter(link, true);
}

std::vector<int> DirectoryChain::blocks(const Volume& image, int key_block) {
  std::vector<uint8_t> visited = chain_flags(image);
  std::vector<int> result;
  for (DirectoryChain chain(image, visited, key_block); !chain.ended(); chain.next()) {
    result.push_back(chain.block());
  }
  return result;
}

}  // namespace prodisk
