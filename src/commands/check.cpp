/*
 * Audits the blocks of a volume and reports what was found. check_volume builds a VolumeCheck for
 * one call; its run() takes the findings and owners from audit_blocks, prints the listing sections
 * in verbose mode, then words each finding, prints it in either mode and returns it. The owner
 * table stays in the object during the run because the block list reads it, and is moved into the
 * report at the end.
 */
#include "commands/check.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"

namespace prodisk {

namespace {

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats in two passes: the first has no buffer and only measures, the second fills a string of
// that size. An empty result or a formatting error gives an empty string.
std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the second pass needs a copy taken before it.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    // vsnprintf also writes a terminating zero, so the string is one byte longer during the call
    // and cut back after it: a text of 10 characters takes 11 bytes, then keeps 10.
    text.assign(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

class VolumeCheck {
 public:
  // Verbose means exactly 1; with another value, such as 2, only the problems are printed.
  VolumeCheck(Context& ctx, const Volume& image, int verbose)
      : ctx_(ctx), image_(image), verbose_(verbose == 1) {}

  VolumeReport run() {
    BlockAudit audit = audit_blocks(image_);
    // Must be set before print_runs, which takes both the number of blocks and their labels from
    // it.
    owners_ = std::move(audit.owners);

    banner("; ---------------------  Boot  ----------------------\n");
    for (int b = 0; b < kBootBlockCount; ++b) say("Boot;%04X\n", static_cast<unsigned>(b));
    banner("; ---------------  Volume Directory  ----------------\n");
    for (int b = kVolumeKeyBlock; b <= kLastVolumeDirectoryBlock; ++b) {
      say("Volume;%04X\n", static_cast<unsigned>(b));
    }
    banner("; --------------------  Bitmap  ---------------------\n");
    for (int k = 0; k < image_.nb_bitmap_block(); ++k) {
      say("Bitmap;%04X;\n", static_cast<unsigned>(kNewBitmapBlock + k));
    }
    banner("; ------------------  Folder List  ------------------\n");
    // Folders and files are numbered from 1, so both loops include the count itself.
    for (int k = 1; k <= image_.entries().nb_folder_entry(); ++k) {
      list_blocks(*image_.entries().folder_at(k));
    }
    banner("; -------------------  File List  -------------------\n");
    for (int k = 1; k <= image_.entries().nb_file_entry(); ++k) {
      list_blocks(*image_.entries().file_at(k));
    }
    banner("; ------------------  Block List  -------------------\n");
    print_runs();

    banner("; ------------------  Error List  -------------------\n");
    std::vector<CheckFinding> findings;
    findings.reserve(audit.findings.size());
    for (const BlockFinding& finding : audit.findings) {
      // The copy holds pointers to entries, not the entries, so the report must not be used after
      // those are gone.
      findings.push_back({finding, message(finding)});
      ctx_.out.problem("    => %s\n", findings.back().message.c_str());
    }
    // Moving the owners out leaves the object spent: run() is meant to be called once.
    return {std::move(findings), std::move(owners_)};
  }

 private:
  static const char* kind_of(const FileEntry& entry) {
    return entry.is_folder() ? "Folder" : "File";
  }

  // The directory a catalog finding is about: a folder, or the volume directory.
  static std::string directory_name(const BlockFinding& finding) {
    return finding.claimant != nullptr ? "Folder " + shown_text(finding.claimant->path())
                                       : std::string("The volume directory");
  }

  // Findings about a claimed block need a claimant, which is used unchecked; for a bad name, a
  // file count or a directory loop, a null claimant stands for the volume directory.
  std::string message(const BlockFinding& finding) const {
    using Kind = BlockFinding::Kind;
    const unsigned number = static_cast<unsigned>(finding.block);
    switch (finding.kind) {
      case Kind::kNoVolume:
        return "The file holds no ProDOS volume";
      case Kind::kPartialVolume:
        return format_text("The volume has %d blocks but the file holds only %d",
                           image_.header().total_blocks, image_.block_count());
      case Kind::kOutsideVolume:
        return format_text("Block %04X is claimed by %s %s but it is outside the volume", number,
                           kind_of(*finding.claimant),
                           shown_text(finding.claimant->path()).c_str());
      case Kind::kAlreadyUsed:
        return format_text("Block %04X is claimed by %s %s but it is already used by %s", number,
                           kind_of(*finding.claimant), shown_text(finding.claimant->path()).c_str(),
                           get_owner_label(finding.owner, finding.owner_entry).c_str());
      case Kind::kFreeButUsed:
        return format_text("Block %04X is declared FREE in the Bitmap, but used by %s", number,
                           get_owner_label(finding.owner, finding.owner_entry).c_str());
      case Kind::kUsedButUnowned:
        return format_text(
            "Block %04X is declared IN USE in the Bitmap, but it not referenced "
            "by any object",
            number);
      case Kind::kUnreadable: {
        // The reason is asked of the image by block number; the finding supplies only the block
        // and its owner.
        const container::Failure why = image_.block_failure(finding.block);
        return format_text(
            "Block %04X cannot be read (%s), %s", number, why.reason().c_str(),
            finding.owner == kOwnerFree
                ? "a free block"
                : ("used by " + get_owner_label(finding.owner, finding.owner_entry)).c_str());
      }
      case Kind::kInvalidName:
        if (finding.claimant == nullptr) {
          return format_text("The volume name '%s' is not one ProDOS allows",
                             shown_text(image_.header().volume_name).c_str());
        }
        return format_text("%s %s has a name ProDOS does not allow", kind_of(*finding.claimant),
                           shown_text(finding.claimant->path()).c_str());
      case Kind::kFileCount:
        return format_text("%s counts %d files but holds %d", directory_name(finding).c_str(),
                           finding.count, finding.other_count);
      // Here count is a block number, printed in hex, while for kFileCount it is a number of
      // files.
      case Kind::kDirectoryLoop:
        return format_text("%s links block %04X back to block %04X",
                           directory_name(finding).c_str(), number,
                           static_cast<unsigned>(finding.count));
    }
    // Reached only by a kind without a case above; its line would have no text.
    return {};
  }

  void banner(const char* text) {
    if (verbose_) ctx_.out.write(text);
  }

  // The format must hold exactly one conversion, for an unsigned value; as it is not a literal in
  // the call below, the compiler may not check it.
  void say(const char* format, unsigned block) {
    if (verbose_) ctx_.out.print(format, block);
  }

  // The verbose line of an entry: as "%s;%s" and then ";%04X" per block would print it.
  void list_blocks(const FileEntry& entry) {
    if (!verbose_) return;
    std::string line;
    line.append(kind_of(entry)).append(";").append(shown_text(entry.path()));
    for (int block : entry.tab_used_block) {
      // Zeros in the table are not blocks to list: 5, 0, 7 prints as ";0005;0007".
      if (block != 0) line += format_text(";%04X", static_cast<unsigned>(block));
    }
    line += '\n';
    // The line holds a path, which could contain a "%", so it is not passed as a format.
    ctx_.out.write(line);
  }

  std::string block_label(int block) const {
    size_t at = static_cast<size_t>(block);
    int owner = owners_.owner[at];
    // get_owner_label has no case for a free block and would answer "Unknown".
    if (owner == kOwnerFree) return "Free";
    return get_owner_label(owner, owners_.entry[at]);
  }

  void print_run(int first, int last, const std::string& label) {
    if (first == last) {
      // Five spaces stand in for the dash and the second number, so that the labels of "0002" and
      // "0003-0005" start in the same column.
      ctx_.out.print("%04X     ;%s\n", static_cast<unsigned>(first), label.c_str());
    } else {
      ctx_.out.print("%04X-%04X;%s\n", static_cast<unsigned>(first), static_cast<unsigned>(last),
                     label.c_str());
    }
  }

  // The runs of blocks with one label. A block with the same owner and entry as the one before
  // has the same label: its label is made only when the owner changes.
  void print_runs() {
    const int nb_block = static_cast<int>(owners_.owner.size());
    if (!verbose_ || nb_block <= 0) return;
    int run_start = 0;
    std::string run_label;
    int label_owner = -1;
    const FileEntry* label_entry = nullptr;
    for (int b = 0; b < nb_block; ++b) {
      size_t at = static_cast<size_t>(b);
      int owner = owners_.owner[at];
      const FileEntry* entry = owners_.entry[at];
      // The b > 0 test makes block 0 set the first label whatever its owner is, even one equal to
      // the starting values.
      if (b > 0 && owner == label_owner && entry == label_entry) continue;
      std::string label = block_label(b);
      label_owner = owner;
      label_entry = entry;
      if (b == 0) {
        run_label = std::move(label);
      } else if (!equals_ignoring_case(label, run_label)) {
        // A different label closes the run at the block before. With "Boot" on blocks 0 and 1 and
        // "Volume" from 2, block 2 prints "0000-0001;Boot" and starts the next run. A new owner
        // whose label reads the same just extends the run.
        print_run(run_start, b - 1, run_label);
        run_start = b;
        run_label = std::move(label);
      }
    }
    // The loop prints a run only when another starts, so the last one is still pending here.
    print_run(run_start, nb_block - 1, run_label);
  }

  Context& ctx_;
  const Volume& image_;
  bool verbose_;
  BlockOwners owners_;
};

}  // namespace

// A file or folder owner with a null entry still gets its prefix, with no path after it: "File;".
std::string get_owner_label(int owner, const FileEntry* entry) {
  switch (owner) {
    case kOwnerBoot:
      return "Boot";
    case kOwnerVolume:
      return "Volume";
    case kOwnerBitmap:
      return "Bitmap";
    case kOwnerFile:
      return "File;" + (entry != nullptr ? shown_text(entry->path()) : std::string());
    case kOwnerFolder:
      return "Folder;" + (entry != nullptr ? shown_text(entry->path()) : std::string());
    default:
      return "Unknown";
  }
}

VolumeReport check_volume(Context& ctx, const Volume& image, int verbose) {
  VolumeCheck check(ctx, image, verbose);
  return check.run();
}

}  // namespace prodisk
