// The one walk of a directory's blocks. Loading, the slot search, a folder's block list and the
// write-back checks all follow a directory the same way, so that on a damaged chain they agree
// on which blocks belong to it.
#pragma once

#include <cstdint>
#include <vector>

#include "prodos/volume.h"

namespace prodisk {

// The blocks that walks have met. While they are few (most directories are a few blocks long)
// they are kept in a short list, so that a walk costs what its chain is long rather than a flag
// to clear for every block of the volume; past that, one flag per block.
class VisitedBlocks {
 public:
  explicit VisitedBlocks(int nb_block = 0) : nb_block_(nb_block > 0 ? nb_block : 0) {}

  bool contains(int block) const;
  // Blocks outside 0 .. nb_block - 1 are passed over.
  void insert(int block);
  void erase(int block);

 private:
  static constexpr size_t kMostListed = 32;
  int nb_block_;
  std::vector<int> listed_;
  std::vector<uint8_t> flags_;  // empty while the list holds them all
};

// Walks a directory from its key block along the next-block links (bytes 2-3 of each block).
// The chain ends at a link of 0, at a link to a block outside the volume, at a block that does
// not link back to the one that names it (its previous link, bytes 0-1, names another block: a
// damaged link that leads into another directory, the bitmap or a file), and at a block walked
// before. The blocks walked are marked in `visited`, which a caller may share between walks:
// loading shares it across every directory of the volume, so that a folder leading back into an
// enclosing directory ends too.
class DirectoryChain {
 public:
  enum class End {
    kNone,        // not ended yet
    kZeroLink,    // the last block links to 0: the sound end of a chain
    kOutside,     // a link (or the key block) names a block outside the volume
    kNoLinkBack,  // the block named does not link back
    kWalked,      // the block named was walked before
  };

  // Starts at `first`: a directory's key block (with `previous` 0), or a block of the chain met
  // on an earlier walk whose predecessor is `previous`, when a walk goes on where it stopped.
  DirectoryChain(const Volume& image, VisitedBlocks& visited, int first, int previous = 0);

  bool ended() const { return end_ != End::kNone; }
  End end() const { return end_; }
  // The block the walk is at, and the one before it in the chain (0 at the key block).
  int block() const { return block_; }
  int previous() const { return previous_; }
  // The bytes of the current block; only while the walk has not ended.
  const uint8_t* bytes() const { return image_.block(block_); }
  // Moves to the block that the current one links to, or ends the walk.
  void next();

  // The blocks of the directory at `key_block`, in chain order, with a walk of its own.
  static std::vector<int> blocks(const Volume& image, int key_block);

 private:
  // Makes `candidate` the current block, or ends the walk there.
  void enter(int candidate, bool check_link_back);

  const Volume& image_;
  VisitedBlocks& visited_;
  int block_ = 0;
  int previous_ = 0;
  End end_ = End::kNone;
};

// No block met yet, for DirectoryChain.
inline VisitedBlocks chain_flags(const Volume& image) {
  return VisitedBlocks(image.block_count());
}

}  // namespace prodisk
