#include "host/file_patch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "host/journal.h"
#include "host/new_file.h"

namespace prodisk {

namespace {

// A part of an area as it was before the patch: a hole, or data whose old bytes are kept.
struct Piece {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool hole = false;
  bool reserved = false;  // a hole whose space the patch reserved
  size_t saved = 0;       // data: where its old bytes start in the saved copy
  // A hole: the run given back when it is restored, widened to whole host blocks where they
  // are hole too, so that the blocks a reservation or a write took at its edges go as well.
  uint64_t release_offset = 0;
  uint64_t release_end = 0;
};

// The unit of the hosts' disk space: reserving or writing part of one takes it whole.
constexpr uint64_t kHostBlock = 4096;

// A run of the file that the ranges cover, made of consecutive pieces.
struct Area {
  uint64_t offset = 0;
  uint64_t end = 0;
  size_t first_piece = 0;
  size_t piece_end = 0;
  bool touched = false;  // a write reached it
};

// Puts back the old contents of every area a write reached, and gives back the space reserved
// in the others. The first failure, or success.
HostStatus restore(HostFile& file, const std::vector<Area>& areas, const std::vector<Piece>& pieces,
                   const uint8_t* saved) {
  HostStatus first;
  auto keep = [&first](const HostStatus& status) {
    if (first.ok() && !status.ok()) first = status;
  };
  for (const Area& area : areas) {
    for (size_t k = area.first_piece; k < area.piece_end; ++k) {
      const Piece& piece = pieces[k];
      const uint64_t release_length = piece.release_end - piece.release_offset;
      if (!area.touched) {
        // Never written: it holds its old bytes, and only a reservation is undone.
        if (piece.reserved) file.release(piece.release_offset, release_length);
      } else if (!piece.hole) {
        keep(file.write_at(piece.offset, saved + piece.saved, static_cast<size_t>(piece.length)));
      } else if (!file.release(piece.release_offset, release_length)) {
        // Zeros all the same, though they now take room.
        keep(write_zeros(file, piece.offset, piece.length));
      }
    }
  }
  return first;
}

// Makes the journal at `path` from `bytes`, on stable storage with its name, before the file
// changes. On failure nothing is left of it.
HostStatus write_journal(const std::string& path, const std::vector<uint8_t>& bytes,
                         HostFaults* faults) {
  HostFile journal;
  HostStatus status = HostFile::open(path, HostFile::Access::kCreate, faults, journal);
  if (!status.ok()) return status;
  status = journal.write_at(0, bytes.data(), bytes.size());
  if (status.ok()) status = journal.sync();
  // Its bytes are on the disk (or, for a run that does not sync, in the host's hands, which a
  // killed process cannot lose): what closing could still report no longer matters.
  journal = HostFile();
  if (status.ok()) status = sync_folder_of(path, faults);
  if (!status.ok()) remove_host_file(path);
  return status;
}

}  // namespace

void FilePatch::add(uint64_t offset, const uint8_t* data, size_t length, const uint8_t* old) {
  if (length == 0) return;
  ranges_.push_back(Range{offset, data, length});
  if (old != nullptr) known_old(offset, old, length);
}

void FilePatch::known_old(uint64_t offset, const uint8_t* old, size_t length) {
  if (length > 0) known_.push_back(Range{offset, old, length});
}

FilePatch::Outcome FilePatch::apply(HostFile& file, const std::string& journal) const {
  Outcome outcome;
  if (ranges_.empty()) return outcome;

  // The areas: the ranges in file order, joined where they meet or overlap.
  std::vector<FileExtent> extents;
  extents.reserve(ranges_.size());
  for (const Range& range : ranges_) extents.push_back({range.offset, range.length});
  std::sort(extents.begin(), extents.end(),
            [](const FileExtent& a, const FileExtent& b) { return a.offset < b.offset; });
  std::vector<Area> areas;
  for (const FileExtent& extent : extents) {
    uint64_t end = extent.offset + extent.length;
    if (!areas.empty() && extent.offset <= areas.back().end) {
      areas.back().end = std::max(areas.back().end, end);
    } else {
      areas.push_back(Area{extent.offset, end});
    }
  }

  // What each area holds now: its holes, and a copy of the rest. The host's map of holes is
  // asked once for the whole span of the areas (one question per run of data or hole there),
  // not once per area: the blocks of a change lie scattered over runs of data that hold many
  // of them.
  const std::vector<FileExtent> span_holes =
      file.holes(areas.front().offset, areas.back().end - areas.front().offset);
  size_t next_hole = 0;
  std::vector<Piece> pieces;
  // The old bytes are kept where the journal holds them.
  JournalBytes kept;
  for (Area& area : areas) {
    area.first_piece = pieces.size();
    uint64_t position = area.offset;
    auto data_up_to = [&](uint64_t end) {
      if (end <= position) return;
      pieces.push_back(
          Piece{position, end - position, false, false, kept.add_data(position, end - position)});
    };
    // A hole may reach over several areas: it is passed over only once it ends before this one.
    while (next_hole < span_holes.size() &&
           span_holes[next_hole].offset + span_holes[next_hole].length <= area.offset) {
      ++next_hole;
    }
    for (size_t h = next_hole; h < span_holes.size() && span_holes[h].offset < area.end; ++h) {
      const uint64_t start = std::max(span_holes[h].offset, area.offset);
      const uint64_t end = std::min(span_holes[h].offset + span_holes[h].length, area.end);
      data_up_to(start);
      Piece piece{start, end - start, true};
      uint64_t before = start - start % kHostBlock;
      uint64_t after = end % kHostBlock == 0 ? end : end - end % kHostBlock + kHostBlock;
      piece.release_offset = file.next_data(before) >= start ? before : start;
      piece.release_end = file.next_data(end) >= after ? after : end;
      pieces.push_back(piece);
      kept.add_hole(start, end - start);
      position = end;
    }
    data_up_to(area.end);
    area.piece_end = pieces.size();
  }
  if (!kept.allocate()) {
    outcome.status = HostStatus(HostOp::kRead, ENOMEM);
    return outcome;
  }
  uint8_t* const saved = kept.data();
  // The old bytes of the data: from the copies given where they cover a piece whole, else read
  // from the file.
  std::vector<const Range*> known;
  known.reserve(known_.size());
  for (const Range& range : known_) known.push_back(&range);
  std::sort(known.begin(), known.end(),
            [](const Range* a, const Range* b) { return a->offset < b->offset; });
  size_t next_known = 0;
  for (const Piece& piece : pieces) {
    if (piece.hole) continue;
    const uint64_t end = piece.offset + piece.length;
    uint8_t* target = saved + piece.saved;
    // The copies that start before the piece ends, in order of their start: each one that
    // reaches the first byte not covered yet covers more of the piece.
    while (next_known < known.size() &&
           known[next_known]->offset + known[next_known]->length <= piece.offset) {
      ++next_known;
    }
    uint64_t covered = piece.offset;
    for (size_t k = next_known; k < known.size() && known[k]->offset <= covered && covered < end;
         ++k) {
      const Range& range = *known[k];
      const uint64_t range_end = std::min<uint64_t>(range.offset + range.length, end);
      if (range_end <= covered) continue;
      std::memcpy(target + (covered - piece.offset), range.data + (covered - range.offset),
                  static_cast<size_t>(range_end - covered));
      covered = range_end;
    }
    if (covered < end) {
      outcome.status = file.read_at(piece.offset, target, static_cast<size_t>(piece.length));
      if (!outcome.status.ok()) return outcome;
    }
  }

  // From here on the file changes: an interrupt waits until it is whole again.
  HeldSignals held;
  for (Piece& piece : pieces) {
    if (!piece.hole) continue;
    bool supported = true;
    outcome.status = file.reserve(piece.offset, piece.length, supported);
    if (!outcome.status.ok()) {
      outcome.restore = restore(file, areas, pieces, saved);  // nothing written yet
      return outcome;
    }
    if (!supported) break;
    piece.reserved = true;
  }

  if (!journal.empty()) {
    uint64_t length = 0;
    outcome.status = file.length(length);
    if (outcome.status.ok()) {
      kept.seal(length);
      outcome.status = write_journal(journal, kept.bytes(), file.faults());
    }
    if (!outcome.status.ok()) {
      outcome.restore = restore(file, areas, pieces, saved);  // nothing written yet
      return outcome;
    }
  }
  // Once the journal is there, a failure that cannot be undone here leaves it for the next run.
  auto undo = [&] {
    outcome.restore = restore(file, areas, pieces, saved);
    if (outcome.restore.ok()) outcome.restore = file.sync();
    if (outcome.restore.ok() && !journal.empty()) remove_host_file(journal, file.faults());
  };

  for (const Range& range : ranges_) {
    // The area that holds the range: the last one that starts at or before it.
    auto area = std::upper_bound(areas.begin(), areas.end(), range.offset,
                                 [](uint64_t offset, const Area& a) { return offset < a.offset; });
    (area - 1)->touched = true;
    outcome.status = file.write_at(range.offset, range.data, range.length);
    if (!outcome.status.ok()) {
      undo();
      return outcome;
    }
  }
  // The change is made when the journal goes, once every byte of it is on the disk.
  outcome.status = file.sync();
  if (outcome.status.ok() && !journal.empty()) {
    outcome.status = remove_host_file(journal, file.faults());
    if (outcome.status.ok()) sync_folder_of(journal, file.faults());
  }
  // A journal that cannot go would put the old bytes back at the next open: they go back now.
  if (!outcome.status.ok()) undo();
  return outcome;
}

}  // namespace prodisk
