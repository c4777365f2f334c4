// Whole host files written so that nothing is ever left half-written: a new file appears only
// complete, and an old one is replaced by a complete new file renamed over it, never truncated
// first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/host_faults.h"
#include "host/host_file.h"
#include "host/host_status.h"

namespace prodisk {

// A file written in the folder of `target` under a name of its own, which commit() puts in
// place of `target` once it is complete and closed without error. Until then `target` stays as
// it was; a file that is never committed is removed when the object goes.
class NewHostFile {
 public:
  NewHostFile() = default;
  ~NewHostFile();
  NewHostFile(NewHostFile&& other) noexcept;
  NewHostFile& operator=(NewHostFile&& other) noexcept;
  NewHostFile(const NewHostFile&) = delete;
  NewHostFile& operator=(const NewHostFile&) = delete;

  // Creates the new, empty file. It takes the permission bits (and, where the host allows, the
  // owner) of `model` when given, else of the ordinary file that `target` names, if any.
  static HostStatus create(const std::string& target, HostFaults* faults, NewHostFile& file,
                           const HostFile* model = nullptr);

  HostFile& file() { return file_; }
  // Flushes the file to stable storage, closes it and renames it over `target`, then flushes
  // the folder's names. The caller may hold the old file open (and locked) meanwhile: it stays
  // locked until the caller lets it go.
  // Without `flush`, nothing is asked of stable storage (an extracted file, as cp writes one).
  HostStatus commit(bool flush = true);

 private:
  void discard();

  std::string target_;
  std::string temporary_;
  bool unnamed_ = false;  // made without a name (O_TMPFILE): temporary_ is given at commit()
  HostFile file_;
  HostFaults* faults_ = nullptr;
};

// The path of the file that `path` names once symbolic links are followed, so that a file
// reached through a link is replaced where it lies and the link stays: `path` itself when it is
// no link, or a link that leads nowhere or to anything but an ordinary file (a device or a
// folder is never replaced by a file).
std::string file_behind_links(const std::string& path);

// Writes `length` bytes as the whole file at `path`; with `text`, line feeds become the host's
// line ends. A path that names nothing gets a new file, anything else is replaced by a complete
// new file renamed over it (links are replaced, not followed, and an old file's permission bits
// are kept). On any failure the new bytes are gone and whatever `path` named is as it was.
HostStatus store_host_file(const std::string& path, const uint8_t* data, size_t length, bool text,
                           HostFaults* faults);

// The bytes a host file holds for `length` bytes of data: the data as they are, or with `text`
// the text with the host's line ends ("\n" becomes "\r\n" on Windows, made in `storage`). Other
// hosts keep text as it is.
std::span<const uint8_t> bytes_for_host_file(const uint8_t* data, size_t length, bool text,
                                             std::vector<uint8_t>& storage);

// Removes from `folder` the files that NewHostFile named there for a process that is no longer
// running (killed before it could rename or remove them). Called by NewHostFile::create the
// first time a run makes a file in a folder.
void remove_stale_new_files(const std::string& folder);

// Removes the file at `path`; false when it could not be removed (a missing file included).
bool remove_host_file(const std::string& path);
// The same, through the fault seam and into the log of changes.
HostStatus remove_host_file(const std::string& path, HostFaults* faults);

}  // namespace prodisk
