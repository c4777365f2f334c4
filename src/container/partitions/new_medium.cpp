/*
 * Turns the words of a layout request into a checked list of volumes, then into a plan of
 * partitions and map bytes. Parsing comes first and stops at the first bad argument, keeping it
 * for the error text. Planning relies on the limits that parsing enforced, hands the request to
 * the planner of its layout, and then fills in what the planners leave out: the ProDOS content,
 * name and size of each volume. Nothing is written to a medium here; the plan is the result.
 */
#include "container/partitions/new_medium.h"

#include <algorithm>
#include <charconv>

#include "container/partitions/schemes.h"

namespace prodisk::partitions {
namespace {

// kNone is left out, so a request whose scheme is still kNone after the search means an unknown
// word.
inline constexpr Scheme kLayouts[] = {Scheme::kApm,   Scheme::kMicroDrive, Scheme::kFocusDrive,
                                      Scheme::kCffa4, Scheme::kCffa6,      Scheme::kCffa8};
inline constexpr uint64_t kFloppyKb = 140;
inline constexpr uint64_t kSmallestKb = 144;
// 32 MB is 65536 blocks, one more than kLargestVolume; plan_medium trims the volume, not the
// partition.
inline constexpr uint64_t kLargestKb = 32768;
inline constexpr uint64_t kBlocksPerKb = 2;  // of 512 bytes
inline constexpr std::string_view kDefaultName = "VOL";

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Comparing with both ends given makes words of different lengths unequal instead of reading past
// the shorter one.
bool same_word(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return upper(x) == upper(y); });
}

// A whole decimal number of at most 9 digits, so that nothing can overflow.
bool whole_number(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 9) return false;
  const char* end = text.data() + text.size();
  // The parse must reach the end, so "12a" fails, and so does a sign, which is not accepted for an
  // unsigned value. If no digit is found the pointer stays at the start, which differs from the
  // end because the text is not empty.
  return std::from_chars(text.data(), end, value).ptr == end;
}

// "800KB" or "32MB" (any letter case), 144KB to 32MB: the blocks of the partition.
bool size_blocks(std::string_view text, uint64_t& blocks) {
  // One digit and a two-letter unit is the shortest size, and the subtraction below needs at least
  // two characters.
  if (text.size() < 3) return false;
  const std::string_view unit = text.substr(text.size() - 2);
  uint64_t number = 0;
  if (!whole_number(text.substr(0, text.size() - 2), number)) return false;
  if (same_word(unit, "MB")) {
    number *= 1024;
  } else if (!same_word(unit, "KB")) {
    return false;
  }
  // A 5.25" disk's 140 KB, or 144 KB to 32 MB, as CREATEVOLUME takes them.
  if (number != kFloppyKb && (number < kSmallestKb || number > kLargestKb)) return false;
  // "800KB" gives 1600 blocks; "32MB" gives 32768 KB and so 65536 blocks.
  blocks = number * kBlocksPerKb;
  return true;
}

// One volume argument into `volumes`; the error it meets otherwise.
RequestError add_volumes(std::string_view argument, std::vector<NewVolume>& volumes,
                         unsigned most) {
  std::string_view name;
  std::string_view size = argument;
  uint64_t count = 1;
  // The "=" is looked for before the "x", so that a name may contain an "x": "Xmas=800KB" is one
  // named volume, not a count.
  if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
    name = argument.substr(0, equals);
    size = argument.substr(equals + 1);
    if (name.empty()) return RequestError::kBadVolume;
  } else if (const size_t times = argument.find_first_of("xX"); times != std::string_view::npos) {
    if (!whole_number(argument.substr(0, times), count) || count == 0) {
      return RequestError::kBadVolume;
    }
    size = argument.substr(times + 1);
  }
  uint64_t blocks = 0;
  if (!size_blocks(size, blocks)) {
    // Picks the more helpful error: text that starts with a digit, or nothing after "=" or "x",
    // was meant as a size; "foo" was not a volume at all.
    return size.empty() || (size[0] >= '0' && size[0] <= '9') ? RequestError::kBadSize
                                                              : RequestError::kBadVolume;
  }
  // Compares with the room left, and before anything is added, so a huge count cannot fill memory.
  // With 10 volumes already in a layout of 16, "7x800KB" is refused and "6x800KB" fits.
  if (count > most - std::min<uint64_t>(most, volumes.size())) {
    return RequestError::kTooManyVolumes;
  }
  // Counted volumes have an empty name here; plan_medium names them later.
  for (uint64_t k = 0; k < count; ++k) volumes.push_back(NewVolume{std::string(name), blocks});
  return RequestError::kNone;
}

bool is_cffa(Scheme scheme) {
  return scheme == Scheme::kCffa4 || scheme == Scheme::kCffa6 || scheme == Scheme::kCffa8;
}

}  // namespace

unsigned most_volumes(Scheme scheme) {
  switch (scheme) {
    case Scheme::kNone:
      return 0;
    case Scheme::kApm:
      return 62;  // the 63 blocks of a new map, one for its own entry
    case Scheme::kMicroDrive:
      return 16;
    case Scheme::kFocusDrive:
      return 30;
    case Scheme::kCffa4:
      return 4;
    case Scheme::kCffa6:
      return 6;
    case Scheme::kCffa8:
      return 8;
  }
  return 0;
}

ParsedRequest parse_medium_request(std::span<const std::string_view> arguments) {
  ParsedRequest parsed;
  // Returns a copy of the result so far, so the scheme and any volumes accepted before the error
  // stay in it; the text for too many volumes needs that scheme.
  auto fail = [&parsed](RequestError error, std::string_view argument) {
    parsed.error = error;
    parsed.offending = std::string(argument);
    return parsed;
  };
  if (arguments.empty()) return fail(RequestError::kUnknownLayout, "");
  for (Scheme scheme : kLayouts) {
    if (same_word(arguments[0], scheme_word(scheme))) parsed.request.scheme = scheme;
  }
  const Scheme scheme = parsed.request.scheme;
  if (scheme == Scheme::kNone) return fail(RequestError::kUnknownLayout, arguments[0]);
  for (std::string_view argument : arguments.subspan(1)) {
    // The same list is passed for every argument, so the limit applies to the total and not to
    // each argument.
    const RequestError error = add_volumes(argument, parsed.request.volumes, most_volumes(scheme));
    if (error != RequestError::kNone) return fail(error, argument);
  }
  if (parsed.request.volumes.empty()) {
    if (!is_cffa(scheme)) return fail(RequestError::kNoVolumes, arguments[0]);
    // One 32 MB volume for each slot, also for the two 1 GB slots of cffa6.
    parsed.request.volumes.assign(most_volumes(scheme), NewVolume{"", kLargestKb * kBlocksPerKb});
  }
  // A card of one slot is a plain volume: nothing would tell it from one.
  if (is_cffa(scheme) && parsed.request.volumes.size() < 2) {
    return fail(RequestError::kOneVolumeCard, arguments[0]);
  }
  return parsed;
}

std::string request_error_text(const ParsedRequest& parsed) {
  const std::string& what = parsed.offending;
  switch (parsed.error) {
    case RequestError::kNone:
      return "";
    case RequestError::kUnknownLayout:
      return "unknown layout '" + what + "': apm, microdrive, focusdrive, cffa4, cffa6 or cffa8";
    case RequestError::kBadVolume:
      return "'" + what + "' is not a volume: SIZE, COUNTxSIZE or NAME=SIZE";
    case RequestError::kBadSize:
      return "invalid volume size in '" + what + "': 140KB, or 144KB to 32MB";
    case RequestError::kTooManyVolumes:
      return "too many volumes: the " + std::string(scheme_word(parsed.request.scheme)) +
             " layout holds " + std::to_string(most_volumes(parsed.request.scheme)) + " at most";
    case RequestError::kNoVolumes:
      return "the " + what + " layout needs at least one volume";
    case RequestError::kOneVolumeCard:
      return "a CFFA card of one volume is a plain volume: give two volumes or more";
  }
  return "";
}

// Expects a request that passed parse_medium_request, since the planners do not check the number
// of volumes again. It works on a copy so that default names can be added without changing the
// caller's request.
MediumPlan plan_medium(const MediumRequest& request) {
  MediumRequest named = request;
  for (size_t i = 0; i < named.volumes.size(); ++i) {
    if (named.volumes[i].name.empty()) {
      // The number is the volume's position, not a count of unnamed ones: after "Games=800KB", an
      // unnamed second volume is VOL2.
      named.volumes[i].name = std::string(kDefaultName) + std::to_string(i + 1);
    }
  }
  MediumPlan plan;
  switch (request.scheme) {
    case Scheme::kNone:
      return plan;
    case Scheme::kApm:
      plan = plan_apm(named);
      break;
    case Scheme::kMicroDrive:
      plan = plan_microdrive(named);
      break;
    case Scheme::kFocusDrive:
      plan = plan_focusdrive(named);
      break;
    case Scheme::kCffa4:
    case Scheme::kCffa6:
    case Scheme::kCffa8:
      plan = plan_cffa(named);
      break;
  }
  // The planners keep the order of the volumes, so partition i belongs to volume i. Both bounds
  // are checked because plan_cffa stops at its last slot.
  for (size_t i = 0; i < plan.partitions.size() && i < named.volumes.size(); ++i) {
    Partition& p = plan.partitions[i];
    p.content = Content::kProdos;
    // A type set by the layout's planner is kept.
    if (p.type.empty()) p.type = content_type(Content::kProdos);
    p.volume_name = named.volumes[i].name;
    // A 32 MB request keeps its partition of 65536 blocks but gets a volume of 65535, the largest
    // ProDOS can have. The smallest of the three also keeps the volume inside its partition.
    p.volume_blocks =
        static_cast<uint32_t>(std::min({named.volumes[i].blocks, p.blocks(), kLargestVolume}));
  }
  return plan;
}

}  // namespace prodisk::partitions
