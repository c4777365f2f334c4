/*
 * Builds a new partitioned medium and prints the partitions of one. The words become a request,
 * the request a plan of map pieces and partitions, and the plan a list of block writes, which the
 * container turns into file ranges for write_image_file. Every check comes before that last call,
 * so a refused request leaves the host file untouched.
 */
#include "commands/partitions.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string_view>

#include "commands/volume.h"
#include "container/container.h"
#include "container/partitions/new_medium.h"
#include "host/host.h"
#include "prodos/names.h"
#include "prodos/new_volume.h"

namespace prodisk {

namespace {

// The container of a new medium's file: the blocks alone (.hdv, .po, .img), or after a 2MG
// header.
std::optional<container::Kind> medium_kind(const std::string& path) {
  // Disk II kinds are refused even where the container layer knows them. An ending it does not
  // know gets one more chance: "CARD.IMG" yields ".IMG", which matches in any letter case and
  // counts as blocks alone.
  std::optional<container::Kind> kind = container::kind_of_path(path);
  if (kind && container::is_disk_ii(*kind)) return std::nullopt;
  const size_t dot = path.rfind('.');
  if (!kind && dot != std::string::npos &&
      equals_ignoring_case(std::string_view(path).substr(dot), ".img")) {
    kind = container::Kind::kHdv;
  }
  return kind;
}

Status make_medium_file(HostFaults* faults, const std::string& path,
                        const std::vector<std::string>& words) {
  const std::optional<container::Kind> kind = medium_kind(path);
  std::error_code ignored;
  // Tested before the format, so a device whose path has no known ending is still reported as a
  // device.
  if (std::filesystem::is_block_file(path, ignored)) return Status(Problem::kMediumOnDevice, path);
  if (!kind) return Status(Problem::kUnknownFormat, path);
  // These views borrow the strings of `words`, which must outlive the parsing.
  const std::vector<std::string_view> arguments(words.begin(), words.end());
  const partitions::ParsedRequest parsed = partitions::parse_medium_request(arguments);
  if (parsed.error != partitions::RequestError::kNone) {
    return Status(Problem::kMediumRefused, path).because(partitions::request_error_text(parsed));
  }
  for (const partitions::NewVolume& volume : parsed.request.volumes) {
    // A volume without a name passes here; only a name that was given is checked.
    if (!volume.name.empty() && !check_prodos_name(volume.name)) {
      return Status(Problem::kInvalidName, volume.name);
    }
  }
  const partitions::MediumPlan plan = partitions::plan_medium(parsed.request);
  const container::NewImage made = container::create(*kind, plan.size / kBlockSize);
  if (!made.container) return Status(Problem::kMediumRefused, path).because("cannot hold it");

  const ProdosDateTime now = get_current_date_time();
  try {
    // The map's blocks, then the first blocks of every volume: the rest of the medium is zeros.
    std::vector<std::vector<uint8_t>> pieces;
    // Each write borrows a pointer into `plan.map` or `pieces`, so both must stay alive and
    // unchanged until write_blocks returns.
    std::vector<container::BlockWrite> writes;
    for (const partitions::MapPiece& piece : plan.map) {
      for (size_t at = 0; at < piece.bytes.size(); at += kBlockSize) {
        // Turns a byte offset on the medium into a block number: with 512-byte blocks, a piece of
        // 1,024 bytes at offset 512 fills blocks 1 and 2. Whole blocks are taken, so a piece's
        // length has to be a multiple of kBlockSize.
        writes.push_back({(piece.offset + at) / kBlockSize, piece.bytes.data() + at, nullptr});
      }
    }
    pieces.reserve(plan.partitions.size());
    for (const partitions::Partition& p : plan.partitions) {
      pieces.push_back(
          new_volume_blocks(static_cast<int>(p.volume_blocks), to_upper_ascii(p.volume_name),
                            compute_lowercase_flags(p.volume_name), now.date, now.time));
      for (size_t at = 0; at < pieces.back().size(); at += kBlockSize) {
        // Blocks of a volume count from its partition's start: block 2 of a volume whose partition
        // begins at block 64 lands in block 66 of the medium.
        writes.push_back({p.first_block() + at / kBlockSize, pieces.back().data() + at, nullptr});
      }
    }
    container::FileChange change;
    const std::vector<uint8_t>& head = made.head;
    // The container's header, where it has one, goes at offset 0, ahead of the ranges that
    // write_blocks adds.
    if (!head.empty()) change.ranges.push_back({0, head});
    if (!made.container->write_blocks(container::Source::zeros(made.file_size), writes, change)
             .ok()) {
      return Status(Problem::kMediumRefused, path).because("cannot hold it");
    }
    return write_image_file(faults, path, change.ranges, made.file_size);
  } catch (const std::bad_alloc&) {
    return Status(Problem::kNoMemory);
  }
}

}  // namespace

void print_partitions(Output& out, const std::string& medium_path,
                      const partitions::MediumMap& map) {
  out.print("  - Partitions of '%s' : %s\n", medium_path.c_str(),
            std::string(partitions::scheme_name(map.scheme)).c_str());
  for (const partitions::Partition& p : map.partitions) {
    // A problem takes the place of the volume name; a partition with neither shows nothing here.
    const std::string holds = p.problem != partitions::Problem::kNone
                                  ? partitions::problem_text(p)
                                  : (p.holds_prodos() ? "/" + p.volume_name : std::string());
    char line[256];
    // Names and types are padded to 20 characters and cut at 32, and snprintf cuts the whole line
    // at 255.
    std::snprintf(line, sizeof line, "      %3u  %-20.32s  %-20.32s  %8llu blocks at %-8llu  %s",
                  p.index, p.name.c_str(), p.type.c_str(),
                  static_cast<unsigned long long>(p.blocks()),
                  static_cast<unsigned long long>(p.first_block()), holds.c_str());
    std::string text = line;
    // With nothing in the last column the line would end in padding, which is cut off here.
    text.erase(text.find_last_not_of(' ') + 1);
    out.print("%s\n", text.c_str());
  }
}

Status write_new_medium(Context& ctx, const std::string& medium_path,
                        const std::vector<std::string>& words) {
  return make_medium_file(ctx.faults, medium_path, words);
}

}  // namespace prodisk
