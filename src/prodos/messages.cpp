/*
 * Turns the Status of a failed operation into one line on the given Output, the wording picked by
 * problem code and filled in with the subject or count where it has room for them. It returns
 * nothing, so a caller such as reported() passes the failure on itself.
 */
#include "prodos/messages.h"

namespace prodisk {

void report(Output& out, const Status& status) {
  const char* subject = status.subject().c_str();
  switch (status.problem()) {
    case Problem::kNone:
      return;
    case Problem::kNoMemory:
      out.print("  Error : Impossible to allocate memory.\n");
      return;
    case Problem::kNoSpace:
      out.print("  Error : Impossible to allocate %d blocks. No space left on image.\n",
                status.count());
      return;
    case Problem::kVolumeDirectoryFull:
      out.print("  Error : Volume Directory is full.\n");
      return;
    case Problem::kInvalidFolder:
      out.print("  Error : Invalid directory for folder '%s'.\n", subject);
      return;
    // From name_clash the subject is the stored name of the entry in the way, so its letter case
    // may differ from the name asked for. Files are looked up before folders, so a name held by
    // both is reported here.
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
    case Problem::kInvalidPath:
      out.print("  Error : Invalid Prodos File path '%s'.\n", subject);
      return;
    case Problem::kFileWrongVolume:
      out.print("  Error : Can't get file from Image, Wrong volume name.\n");
      return;
    // Only the first name below the volume decides this: in "/VOL/A/B" it is A that is missing.
    // With A present and B missing, the lookup gives kFileNotReached.
    case Problem::kFileNotFound:
      out.print("  Error : Can't get file from Image, File not found.\n");
      return;
    case Problem::kFileNotReached:
      out.print("  Error : Can't get file from Image.\n");
      return;
    // Takes a trailing slash: "/VOL/A/" finds folder A and ends here, while "/VOL/A" searches only
    // the files and gives kFileNotFound.
    case Problem::kFileIsFolder:
      out.print("  Error : Can't get file from Image : Directory name.\n");
      return;
    case Problem::kFolderWrongVolume:
      out.print("  Error : Can't get folder from Image, Wrong volume name.\n");
      return;
    case Problem::kFolderNotFound:
      out.print("  Error : Can't get folder from Image, Folder not found.\n");
      return;
    // Also the answer for a null or empty path and for "/VOL" alone, since the volume directory is
    // not an entry the walk can return.
    case Problem::kFolderNotReached:
      out.print("  Error : Can't get folder from Image.\n");
      return;
    case Problem::kFolderIsFile:
      out.print("  Error : Can't get folder from Image : File name.\n");
      return;
  }
}

}  // namespace prodisk
