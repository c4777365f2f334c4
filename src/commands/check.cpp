/*
 * Gives each block of the image an owner, compares the result with the volume bitmap and returns
 * the problems together with the ownership table. A single run fills the table in stages, fixed
 * areas first, then folders, then files, so a block stays with its first holder and a later
 * claimant is reported. The bitmap comparison needs the finished table, and the problem lines are
 * printed after it. The findings and the table point at entries of the volume, which must
 * therefore outlive the report.
 */
#include "commands/check.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"

namespace prodisk {

namespace {

// The volume directory is always taken to be blocks 2 to 5, the bitmap to start at block 6.

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats in two passes: the first call writes nothing and returns the length, the second fills a
// string of that size. An empty result or a formatting error gives an empty string.
std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first pass uses up args, so the second needs its own copy, taken beforehand.
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    // The extra character is for the NUL that vsnprintf writes: a text of 3 gets a buffer of 4 and
    // is then cut back to 3.
    text.assign(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

// Holds the state of one check. Its run method moves the findings and the table out at the end, so
// an object serves for one run only.
class VolumeCheck {
 public:
  VolumeCheck(Context& ctx, const Volume& image, int verbose)
      : ctx_(ctx), image_(image), verbose_(verbose == 1) {}

  VolumeReport run() {
    // The table covers the blocks the file really holds, not the total in the volume header, so
    // any block number from an entry must be checked before it is used as an index.
    owners_.owner.assign(static_cast<size_t>(image_.nb_block), kOwnerFree);
    owners_.entry.assign(static_cast<size_t>(image_.nb_block), nullptr);
    // Neither finding stops the check: the stages below still run on whatever blocks and entries
    // exist.
    if (image_.shape == VolumeShape::kNone) {
      report({CheckFinding::Kind::kNoVolume, -1, nullptr, kOwnerFree, nullptr,
              "The file holds no ProDOS volume"});
    } else if (image_.shape == VolumeShape::kPartial) {
      report({CheckFinding::Kind::kPartialVolume, -1, nullptr, kOwnerFree, nullptr,
              format_text("The volume has %d blocks but the file holds only %d",
                          image_.volume_header.total_blocks, image_.nb_block)});
    }

    banner("; ---------------------  Boot  ----------------------\n");
    for (int b = 0; b <= 1; ++b) {
      say("Boot;%04X\n", static_cast<unsigned>(b));
      set_fixed_owner(b, kOwnerBoot);
    }

    banner("; ---------------  Volume Directory  ----------------\n");
    for (int b = kVolumeKeyBlock; b <= kLastVolumeDirectoryBlock; ++b) {
      say("Volume;%04X\n", static_cast<unsigned>(b));
      set_fixed_owner(b, kOwnerVolume);
    }

    banner("; --------------------  Bitmap  ---------------------\n");
    int nb_bitmap = bitmap_block_count(image_.nb_block);
    for (int k = 0; k < nb_bitmap; ++k) {
      say("Bitmap;%04X;\n", static_cast<unsigned>(kNewBitmapBlock + k));
      set_fixed_owner(kNewBitmapBlock + k, kOwnerBitmap);
    }

    banner("; ------------------  Folder List  ------------------\n");
    // Folders claim before files, so a block named by both stays with the folder and the problem
    // is reported against the file.
    for (int k = 1; k <= image_.entries.nb_folder_entry(); ++k) {
      const FileEntry* folder = image_.entries.folder_at(k);
      if (folder != nullptr) claim_blocks(*folder, "Folder", kOwnerFolder);
    }

    banner("; -------------------  File List  -------------------\n");
    for (int k = 1; k <= image_.entries.nb_file_entry(); ++k) {
      const FileEntry* file = image_.entries.file_at(k);
      if (file != nullptr) claim_blocks(*file, "File", kOwnerFile);
    }

    banner("; ------------------  Block List  -------------------\n");
    compare_with_bitmap();

    banner("; ------------------  Error List  -------------------\n");
    // Problems are printed whatever the verbose setting; only the banner above depends on it.
    for (const CheckFinding& finding : findings_) {
      ctx_.out.problem("    => %s\n", finding.message.c_str());
    }
    return {std::move(findings_), std::move(owners_)};
  }

 private:
  void report(CheckFinding finding) { findings_.push_back(std::move(finding)); }

  void banner(const char* text) {
    if (verbose_) ctx_.out.write(text);
  }

  // The format is chosen at run time and must contain exactly one conversion for an unsigned
  // value.
  void say(const char* format, unsigned block) {
    if (verbose_) ctx_.out.print(format, block);
  }

  // The fixed areas get their owner whatever the table held; an image too small to hold them
  // simply has no such blocks.
  void set_fixed_owner(int block, int owner) {
    if (image_.valid_block(block)) owners_.owner[static_cast<size_t>(block)] = owner;
  }

  // Records the entry as owner of each free block it names. A block that is taken keeps its owner,
  // so an entry naming the same block twice is reported as clashing with itself.
  void claim_blocks(const FileEntry& entry, const std::string& kind, int owner) {
    // The verbose line, as "%s;%s" and then ";%04X" per block would print it.
    std::string line;
    if (verbose_) {
      line.append(kind.c_str()).append(";").append(entry.file_path.c_str());
      // Each block adds five characters, ";" and four digits, and the last one is for the newline:
      // three blocks reserve 16 more.
      line.reserve(line.size() + 5 * entry.tab_used_block.size() + 1);
    }
    for (int block : entry.tab_used_block) {
      // A zero claims nothing; without this test it would be reported as a clash with the boot
      // blocks.
      if (block == 0) continue;
      unsigned number = static_cast<unsigned>(block);
      // Two limits apply, since the file may be longer than its volume: with 280 volume blocks in
      // a file of 300, block 290 exists in the file but is still outside the volume.
      if (!image_.valid_block(block) || block >= image_.volume_blocks) {
        report({CheckFinding::Kind::kOutsideVolume, block, &entry, kOwnerFree, nullptr,
                format_text("Block %04X is claimed by %s %s but it is outside the volume", number,
                            kind.c_str(), entry.file_path.c_str())});
      } else {
        size_t at = static_cast<size_t>(block);
        int current = owners_.owner[at];
        if (current != kOwnerFree) {
          report({CheckFinding::Kind::kAlreadyUsed, block, &entry, current, owners_.entry[at],
                  format_text("Block %04X is claimed by %s %s but it is already used by %s", number,
                              kind.c_str(), entry.file_path.c_str(),
                              get_owner_label(current, owners_.entry[at]).c_str())});
        } else {
          // Owner and entry are set together because the label and the run comparison read them as
          // a pair.
          owners_.owner[at] = owner;
          owners_.entry[at] = &entry;
        }
      }
      // Blocks that were just reported as problems are listed here too.
      if (verbose_) append_block_number(line, number);
    }
    if (verbose_) {
      line += '\n';
      ctx_.out.write(line);
    }
  }

  // ";" and the number in hexadecimal, at least four digits.
  static void append_block_number(std::string& line, unsigned number) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[8];
    int length = 0;
    // Digits come out lowest first and are padded to four: 0x1F is stored as F, 1, 0, 0 and then
    // read backwards as 001F.
    do {
      digits[length++] = kDigits[number & 0x0F];
      number >>= 4;
    } while (number != 0 || length < 4);
    line += ';';
    while (length > 0) line += digits[--length];
  }

  std::string block_label(int block) const {
    size_t at = static_cast<size_t>(block);
    int owner = owners_.owner[at];
    // Handled here because get_owner_label has no case for a free block and would answer
    // "Unknown".
    if (owner == kOwnerFree) return "Free";
    return get_owner_label(owner, owners_.entry[at]);
  }

  // Both forms put nine characters before the semicolon, so the labels line up.
  void print_run(int first, int last, const std::string& label) {
    if (!verbose_) return;
    if (first == last) {
      ctx_.out.print("%04X     ;%s\n", static_cast<unsigned>(first), label.c_str());
    } else {
      ctx_.out.print("%04X-%04X;%s\n", static_cast<unsigned>(first), static_cast<unsigned>(last),
                     label.c_str());
    }
  }

  void compare_with_bitmap() {
    // Without blocks there is no first label, and the final print_run would get a range ending at
    // -1.
    if (image_.nb_block <= 0) return;
    int run_start = 0;
    std::string run_label;
    // A block with the same owner and entry as the one before has the same label: its label is
    // made only when a message needs it.
    int label_owner = -1;
    const FileEntry* label_entry = nullptr;
    for (int b = 0; b < image_.nb_block; ++b) {
      size_t at = static_cast<size_t>(b);
      int owner = owners_.owner[at];
      const FileEntry* entry = owners_.entry[at];
      bool same_label = b > 0 && owner == label_owner && entry == label_entry;
      int is_free = image_.bitmap.is_free(b) ? 1 : 0;
      // The bitmap is compared up to the volume's end, but later blocks still take part in the
      // runs printed below.
      if (b >= image_.volume_blocks) {
        // Past the volume's end: no bit of the bitmap speaks for the block.
      } else if (is_free == 1 && owner != kOwnerFree) {
        report({CheckFinding::Kind::kFreeButUsed, b, nullptr, owner, entry,
                format_text("Block %04X is declared FREE in the Bitmap, but used by %s",
                            static_cast<unsigned>(b), block_label(b).c_str())});
      } else if (is_free == 0 && owner == kOwnerFree) {
        report({CheckFinding::Kind::kUsedButUnowned, b, nullptr, kOwnerFree, nullptr,
                format_text("Block %04X is declared IN USE in the Bitmap, but it not referenced "
                            "by any object",
                            static_cast<unsigned>(b))});
      }
      if (same_label) continue;
      std::string label = block_label(b);
      label_owner = owner;
      label_entry = entry;
      if (b == 0) {
        // A run ends when the label changes. With boot blocks 0 and 1 followed by the volume
        // directory, block 2 prints "0000-0001;Boot" and starts the next run.
        run_label = std::move(label);
      } else if (!equals_ignoring_case(label, run_label)) {
        print_run(run_start, b - 1, run_label);
        run_start = b;
        run_label = std::move(label);
      }
    }
    // The last run has no label change after it, so it is printed here.
    print_run(run_start, image_.nb_block - 1, run_label);
  }

  Context& ctx_;
  const Volume& image_;
  bool verbose_;
  std::vector<CheckFinding> findings_;
  BlockOwners owners_;
};

}  // namespace

// A file or folder code with a null entry gives the prefix with an empty path.
std::string get_owner_label(int owner, const FileEntry* entry) {
  switch (owner) {
    case kOwnerBoot:
      return "Boot";
    case kOwnerVolume:
      return "Volume";
    case kOwnerBitmap:
      return "Bitmap";
    case kOwnerFile:
      return "File;" + (entry != nullptr ? entry->file_path : std::string());
    case kOwnerFolder:
      return "Folder;" + (entry != nullptr ? entry->file_path : std::string());
    default:
      return "Unknown";
  }
}

VolumeReport check_volume(Context& ctx, const Volume& image, int verbose) {
  VolumeCheck check(ctx, image, verbose);
  return check.run();
}

}  // namespace prodisk
