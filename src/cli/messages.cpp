/*
 * Turns the outcome of an operation into the line the user reads, with one wording chosen by the
 * status's Problem and filled from its subject, details and counts. What those fields mean depends
 * on the problem, so a case here and the code that builds the status must agree. Loading an image
 * adds an order of its own: first what became of an unfinished change's journal, then the notes,
 * then the failure, and last the volume is handed to the caller.
 */
#include "cli/messages.h"

#include <string>

#include "host/journal.h"

namespace prodisk {

// A status of kNone prints nothing, so a caller can pass on a result without testing it, as the
// driver does with close_file(). The switch has no default: a Problem without a case would be
// passed over in silence, though compilers can warn about the missing enumerator.
void report(Output& out, const Status& status) {
  // Names from a volume, host paths and sidecar lines may hold control bytes: shown escaped.
  const std::string shown_subject = shown_text(status.subject());
  // The escaped text is kept in a named string because this pointer is used throughout the switch;
  // taken from a temporary it would dangle after this statement.
  const char* subject = shown_subject.c_str();
  // For lines that supply their own parentheses or quotes around the detail. Lines where it may be
  // absent use `reason` instead, which is empty then and so leaves no "()" behind.
  const char* detail = status.detail().c_str();
  // The host's reason, where a failure has one, in parentheses at the end of the line.
  const std::string reason = status.detail().empty() ? "" : " (" + status.detail() + ")";
  // Starts with a comma because it goes just before the closing period: "'x' holds no ProDOS
  // volume, the image is left unchanged."
  const char* unchanged = status.image_left_unchanged() ? ", the image is left unchanged" : "";
  // Blocks, bytes, levels, entries, a process number or a storage type, depending on the problem.
  // Lines that give the length of an image or the size of a file print status.count() at full
  // width instead, since this int could not hold, for example, 3000000001 bytes.
  const int count = static_cast<int>(status.count());
  switch (status.problem()) {
    case Problem::kNone:
      return;
    case Problem::kNoMemory:
      out.print("  Error : Impossible to allocate memory.\n");
      return;
    case Problem::kNoSpace:
      out.print("  Error : Impossible to allocate %d blocks. No space left on image.\n", count);
      return;
    case Problem::kNotEnoughRoom:
      out.print(
          "  Error : No enough space in the image : '%d' bytes required ('%d' bytes available).\n",
          count, static_cast<int>(status.other_count()));
      return;
    case Problem::kVolumeDirectoryFull:
      out.print("  Error : Volume Directory is full.\n");
      return;
    // Names are passed as arguments and never joined into the format, so a percent sign in one is
    // printed as it stands.
    case Problem::kInvalidFolder:
      out.print("  Error : Invalid directory for folder '%s'.\n", subject);
      return;
    case Problem::kFileNameTaken:
      out.print(
          "  Error : Invalid target location. A file already exist with the same name '%s'.\n",
          subject);
      return;
    case Problem::kFolderNameTaken:
      out.print(
          "  Error : Invalid target location. A folder already exist with the same name '%s'.\n",
          subject);
      return;
    case Problem::kMovedToItsOwnPlace:
      out.print(
          "  Error : Invalid target location. The Folder is moved at the same location : '%s'.\n",
          subject);
      return;
    case Problem::kMovedUnderItself:
      out.print("  Error : Invalid target location. The Folder is moved under itself : '%s'.\n",
                subject);
      return;
    case Problem::kInvalidPath:
      out.print("  Error : Invalid Prodos File path '%s'.\n", subject);
      return;
    case Problem::kInvalidFolderPath:
      out.print("  Error : Invalid Prodos Folder path '%s'.\n", subject);
      return;
    case Problem::kInvalidName:
      out.print("  Error : Invalid Prodos name '%s'.\n", subject);
      return;
    case Problem::kInvalidFolderName:
      out.print("  Error : Invalid Prodos Folder name '%s'.\n", subject);
      return;
    case Problem::kFolderNameUsedByFile:
      out.print("  Error : Invalid Prodos Folder name. The name is already used by a File '%s'.\n",
                subject);
      return;
    case Problem::kFolderTooDeep:
      out.print("  Error : Can't create folder '%s', folders nest at most %d levels deep.\n",
                subject, count);
      return;
    // The level comes before the name here, the reverse of kFolderTooDeep. The arguments have to
    // follow their own format, or an int would be read as a string pointer.
    case Problem::kMovedTooDeep:
      out.print("  Error : Invalid target location. Folders nest at most %d levels deep : '%s'.\n",
                count, subject);
      return;
    // None of the eight lookup failures from here to kFolderIsFile prints the subject, so a path
    // carried by such a status does not appear in its line.
    case Problem::kFileWrongVolume:
      out.print("  Error : Can't get file from Image, Wrong volume name.\n");
      return;
    case Problem::kFileNotFound:
      out.print("  Error : Can't get file from Image, File not found.\n");
      return;
    case Problem::kFileNotReached:
      out.print("  Error : Can't get file from Image.\n");
      return;
    case Problem::kFileIsFolder:
      out.print("  Error : Can't get file from Image : Directory name.\n");
      return;
    case Problem::kFolderWrongVolume:
      out.print("  Error : Can't get folder from Image, Wrong volume name.\n");
      return;
    case Problem::kFolderNotFound:
      out.print("  Error : Can't get folder from Image, Folder not found.\n");
      return;
    case Problem::kFolderNotReached:
      out.print("  Error : Can't get folder from Image.\n");
      return;
    case Problem::kFolderIsFile:
      out.print("  Error : Can't get folder from Image : File name.\n");
      return;
    case Problem::kOverLoadBudget:
      out.print(
          "  Error : The volume lists more entries or blocks than it can hold, the rest is left "
          "out.\n");
      return;
    case Problem::kTooDeep:
      out.print("  Error : Folders nested deeper than %d levels are not read.\n", count);
      return;
    case Problem::kUnknownFormat:
      out.print("  Error, Unknown image file format : '%s'.\n", subject);
      return;
    case Problem::kLockFailed:
      out.print("  Error, Impossible to lock Image file : '%s' (%s)\n", subject, detail);
      return;
    // The detail is the mount point here, not a host reason, and the count is the process number.
    // The mount point is passed twice, the second time inside the command the user can run: with
    // /mnt/a and 812 the line says "mounted at '/mnt/a' by process 812" and ends with "fusermount3
    // -u '/mnt/a'".
    case Problem::kImageMounted:
      out.print(
          "  Error : The image '%s' is mounted at '%s' by process %d : unmount it first "
          "(fusermount3 -u '%s').\n",
          subject, detail, count, detail);
      return;
    case Problem::kDeviceMounted:
      out.print("  Error : '%s' is a device the host has mounted: unmount it first.\n", subject);
      return;
    case Problem::kLoadFailed:
      out.print("  Error, Impossible to load Image file : '%s'%s\n", subject, reason.c_str());
      return;
    case Problem::kNoMemoryForImage:
      out.print("  Error, Impossible to allocate memory to process image file.\n");
      return;
    case Problem::kNibbles:
      out.print("  Error : '%s' is a 2MG image of disk nibbles, which holds no blocks%s.\n",
                subject, unchanged);
      return;
    case Problem::kNotWholeBlocks:
      out.print("  Error : '%s' is %llu bytes long, not whole blocks of 512 bytes%s.\n", subject,
                static_cast<unsigned long long>(status.count()), unchanged);
      return;
    // Whole blocks are not enough in DOS order: 143872 bytes are exactly 281 blocks, but 35 tracks
    // and 512 bytes over.
    case Problem::kNotWholeTracks:
      out.print(
          "  Error : '%s' holds %llu bytes of DOS-order disk data, not whole tracks of 4096 "
          "bytes%s.\n",
          subject, static_cast<unsigned long long>(status.count()), unchanged);
      return;
    // Two problems share this line; the problem is looked at again only to name the sector order,
    // or both orders, in which no volume was found.
    case Problem::kNoVolumeInDosOrder:
    case Problem::kNoVolumeInEitherOrder:
      out.print(
          "  Error : '%s' holds no ProDOS volume in %s sector order (a DOS 3.3 disk?)%s.\n",
          subject,
          status.problem() == Problem::kNoVolumeInEitherOrder ? "DOS 3.3 or ProDOS" : "DOS 3.3",
          unchanged);
      return;
    // The detail is the predicate of the sentence, so it has to be worded as a verb phrase without
    // a final period: "is too short" would give "'x' is too short."
    case Problem::kContainerRefused:
      out.print("  Error : '%s' %s%s.\n", subject, status.detail().c_str(), unchanged);
      return;
    case Problem::kWriteProtected:
      out.print("  Error : '%s' is write-protected (2MG header)%s.\n", subject, unchanged);
      return;
    case Problem::kChunkInData:
      out.print(
          "  Error : The comment or creator data of '%s' lies inside its disk data (2MG "
          "header)%s.\n",
          subject, unchanged);
      return;
    // The count is the blocks present and other_count() the blocks the volume claims, as in "200
    // of its 280 blocks".
    case Problem::kPartialVolume:
      out.print("  Error : '%s' holds only part of a ProDOS volume (%d of its %d blocks)%s.\n",
                subject, count, static_cast<int>(status.other_count()), unchanged);
      return;
    case Problem::kNoVolume:
      out.print("  Error : '%s' holds no ProDOS volume%s.\n", subject, unchanged);
      return;
    case Problem::kBitmapNotAfterDirectory:
      out.print("  Error : Invalid volume bitmap block %d.\n", count);
      return;
    // This line and the next three, to kSharedBlock, promise an unchanged image in fixed words
    // without asking image_left_unchanged(). They are therefore only for operations that stopped
    // before writing any block.
    case Problem::kNotReadWhole:
      out.print("  Error : The volume was not read whole, the image is left unchanged.\n");
      return;
    // The directory is named by the detail, not the subject. Thirteen is the ProDOS figure: 4
    // bytes of links and 13 entries of 39 bytes fill 511 of a block's 512 bytes.
    case Problem::kForeignDirectory:
      out.print(
          "  Error : Directory %s holds %d entries a block, not 13 (an Apple III SOS volume?): "
          "it is only read, the image is left unchanged.\n",
          status.detail().c_str(), count);
      return;
    case Problem::kInvalidBitmapBlock:
      out.print("  Error : Invalid volume bitmap block %d, the image is left unchanged.\n", count);
      return;
    case Problem::kSharedBlock:
      out.print(
          "  Error : Block %d belongs to more than one structure, the image is left unchanged.\n",
          count);
      return;
    case Problem::kNotWritable:
      out.print("  Error : Impossible to open Prodos image '%s' for writing.\n", subject);
      return;
    case Problem::kReadFailed:
      out.print("  Error : Impossible to read Prodos image '%s' (%s)%s.\n", subject, detail,
                unchanged);
      return;
    // The first of three write failures, told apart by the state of the image. This one states
    // that the image is unchanged, so it must not be used once a changed block may have stayed in
    // place.
    case Problem::kWriteFailed:
      out.print(
          "  Error : Impossible to write Prodos image '%s' (%s), the image is left unchanged.\n",
          subject, detail);
      return;
    // Carries two reasons: detail() for the write that failed and second_detail() for the failed
    // attempt to put the old blocks back.
    case Problem::kWriteNotUndone:
      out.print(
          "  Error : Impossible to write Prodos image '%s' (%s), and its old blocks could not all "
          "be put back (%s): the image may be damaged.\n",
          subject, detail, status.second_detail().c_str());
      return;
    // Unlike kWriteFailed, a failure at closing gives no assurance about the old contents, so the
    // line warns of damage.
    case Problem::kCloseFailed:
      out.print("  Error : Impossible to write Prodos image '%s' (%s), the image may be damaged.\n",
                subject, detail);
      return;
    case Problem::kHostFileUnreadable:
      out.print("  Error : Cannot load file %s%s\n", subject, reason.c_str());
      return;
    case Problem::kInvalidFileName:
      out.print("  Error : Invalid Prodos File name '%s'.\n", subject);
      return;
    // The subject is the rejected text and location() the sidecar holding it. The escaped location
    // may be a temporary here, since it lives until print returns.
    case Problem::kInvalidSidecarLine:
      out.print("  Error : Invalid file information '%s' in '%s'.\n", subject,
                shown_text(status.location()).c_str());
      return;
    // The format supplies the '#', so the subject must come without it: "04ZZ00" is shown as
    // '#04ZZ00'.
    case Problem::kInvalidTypeSuffix:
      out.print(
          "  Error : Invalid Prodos File type suffix '#%s' (6 hexadecimal digits expected).\n",
          subject);
      return;
    // The storage type is shown in hexadecimal after a dollar sign: a count of 13 prints as $D.
    case Problem::kForksNotWritten:
      out.print("  Error : The file '%s' has a storage type ($%X) that holds no forks.\n", subject,
                count);
      return;
    // count() goes to %lld without a cast, so a change of its return type has to be matched here.
    case Problem::kFileTooLarge:
      out.print("  Error : Invalid Prodos File size '%lld' bytes (limit is 16 MB).\n",
                status.count());
      return;
    case Problem::kNoHostFileList:
      out.print("  Error : Impossible to get files list from location '%s'.\n", subject);
      return;
    case Problem::kFolderPathWrongVolume:
      out.print("  Error : Invalid Prodos Volume name : %s\n", subject);
      return;
    case Problem::kEmptyFolderName:
      out.print("  Error : Invalid Prodos Folder path '%s' : empty folder name.\n", subject);
      return;
    case Problem::kInvalidVolumeSize:
      out.print("  Error : Invalide volume size : '%dKB'.\n", count);
      return;
    case Problem::kVolumeFileNotCreated:
      out.print("  Error : Impossible to create file '%s' on disk%s.\n", subject, reason.c_str());
      return;
    case Problem::kContainerTooSmall:
      out.print("  Error : '%s' cannot hold a volume of %d blocks%s.\n", subject, count,
                reason.c_str());
      return;
    case Problem::kConvertedOntoItself:
      out.print("  Error : '%s' is the image being converted.\n", subject);
      return;
    case Problem::kMediumOnDevice:
      out.print("  Error : '%s' is a device: CREATEPARTITIONS makes image files.\n", subject);
      return;
    case Problem::kMediumRefused:
      out.print("  Error : '%s' is not made: %s.\n", subject, detail);
      return;
    case Problem::kVolumeFileNotWritten:
      out.print("  Error : Impossible to create file '%s' on disk (%s).\n", subject, detail);
      return;
    case Problem::kNoMemoryForFile:
      out.print("  Error : Can't get file from Image : Memory Allocation impossible.\n");
      return;
    case Problem::kHostFolderNotCreated:
      out.print("  Error : Can't create folder : '%s'%s.\n", subject, reason.c_str());
      return;
    case Problem::kOutputFolderNotCreated:
      out.print("  Error : Can't create output folder '%s'%s.\n", subject, reason.c_str());
      return;
    // Both forks share this line. "resource " brings its own trailing space, so the data fork's
    // line has no double blank.
    case Problem::kFileNotExtracted:
    case Problem::kResourceNotExtracted:
      out.print("  Error : Can't create %sfile '%s' on disk at location '%s' (%s).\n",
                status.problem() == Problem::kResourceNotExtracted ? "resource " : "", subject,
                shown_text(status.location()).c_str(), detail);
      return;
    case Problem::kSidecarNotWritten:
      out.print("  Error : Can't update file information '%s' (%s).\n", subject, detail);
      return;
  }
}

// Speaks only when a journal was rolled back or discarded; other values print nothing. The path
// must be that of the file the journal belongs to, because the journal's name is derived from it.
void explain_journal(Output& out, const std::string& path, JournalFound found) {
  if (found == JournalFound::kRolledBack) {
    out.explain("a change of '" + path + "' did not finish: its journal '" + journal_path(path) +
                "' put the image back as it was before it");
  } else if (found == JournalFound::kDiscarded) {
    // Here the image had changed since the unfinished change, so the line says only that the
    // journal was removed and does not claim that old contents were restored.
    out.explain("a change of '" + path + "' did not finish before the image changed: its " +
                "journal '" + journal_path(path) + "' was removed");
  }
}

// Takes the load by value so that the volume can be moved out of it. Success and failure follow
// the same path: a failure of kNone prints nothing, and a null volume is returned as it is.
std::unique_ptr<Volume> reported_load(Output& out, const std::string& path, VolumeLoad load) {
  // The load may name a file other than the path asked for. When it does, the journal's name has
  // to be built from that file; otherwise the path itself serves.
  explain_journal(out, load.file.empty() ? path : load.file, load.journal);
  for (const Status& note : load.notes) report(out, note);
  report(out, load.failure);
  // The explicit move is required: a unique_ptr cannot be copied, and a member of a local object
  // is not moved implicitly on return.
  return std::move(load.volume);
}

}  // namespace prodisk
