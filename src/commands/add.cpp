#include "commands/add.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "commands/folders.h"
#include "commands/host_file.h"
#include "formats/sidecar.h"
#include "host/host.h"
#include "host/wildcard.h"
#include "prodos/add_entry.h"
#include "prodos/lookup.h"
#include "prodos/names.h"
#include "prodos/tree.h"

namespace prodisk {

namespace {

inline constexpr std::string_view kFileInformationSuffix = "_FileInformation.txt";

using Block = std::array<uint8_t, kBlockSize>;

// Ends with "/" or, on hosts that use another separator, with that separator.
bool ends_with_folder_separator(std::string_view path) {
  return !path.empty() && (path.back() == '/' || is_host_separator(path.back()));
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() &&
         compare_nocase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

// Whether the host file can become a file of the volume: a ProDOS name, forks within the size
// limit, enough free blocks for them.
Status ready_to_add(const Volume& image, FileData& record) {
  if (!check_prodos_name(record.file_name)) {
    return Status(Problem::kInvalidFileName, record.file_name);
  }
  long long data_size = record.data_size();
  long long resource_size = static_cast<long long>(record.resource.size());
  if (data_size >= kMaxFileSize || resource_size >= kMaxFileSize ||
      data_size + resource_size > kMaxFileSize) {
    return Status(Problem::kFileTooLarge, {}, data_size + resource_size);
  }
  return room_for(image, record);
}

}  // namespace

Status add_file(Context& ctx, Volume& image, const std::string& host_file_path,
                const std::string& prodos_folder_path, SidecarReaders* sidecars) {
  auto fail = [&ctx](Status failure) {
    ctx.tallies.nb_add_error++;
    return failure;
  };
  // A suffix meant to give the type but not readable as one refuses the file, rather than leave
  // it a type nobody asked for.
  if (HostFileName name = split_host_file_name(host_file_path);
      name.has_suffix && !name.suffix_converts) {
    return fail(Status(Problem::kInvalidTypeSuffix, name.suffix));
  }
  Outcome<FileData> record = load_host_file(ctx, host_file_path, sidecars);
  if (!record.ok()) return record.failure();

  if (Status ready = ready_to_add(image, record.value()); !ready.ok()) return fail(ready);

  Outcome<FileEntry*> folder = create_folder_path(ctx, image, prodos_folder_path, true);
  if (!folder.ok()) return fail(folder.failure());
  if (Outcome<FileEntry*> added = image.add_file(*folder.value(), record.value()); !added.ok()) {
    return fail(added.failure());
  }
  ctx.tallies.nb_add_file++;
  return Status();
}

Status add_one_file(Context& ctx, Volume& image, const std::string& host_file_path,
                    const std::string& prodos_folder_path) {
  if (Status added = add_file(ctx, image, host_file_path, prodos_folder_path); !added.ok()) {
    return added;
  }
  return image.write_back(ctx.faults);
}

Status add_folder(Context& ctx, Volume& image, const std::string& host_folder_path,
                  const std::string& prodos_folder_path) {
  std::string pattern = host_folder_path;
  if (!pattern.empty() && !ends_with_folder_separator(pattern)) pattern += kHostSeparator;
  pattern += '*';
  // Each file goes below the target where it lies below the walked folder: the host folder
  // itself, or with a "*" in it the folder before that "*".
  const std::string prefix = wildcard_folder(pattern);

  // The host files are listed first, so that a run that stops before writing neither
  // announces nor counts the target folders it made in memory.
  std::vector<UnreadFolder> unread;
  std::optional<std::vector<std::string>> paths = get_host_file_list(pattern, &unread);
  // Their files are missing from the volume: a problem for --strict, though no line of the
  // command's own report.
  for (const UnreadFolder& folder : unread) ctx.out.problem_aside(describe(folder));
  const bool listed = paths && !paths->empty();
  const int folders_before = ctx.tallies.nb_add_folder;
  if (Outcome<FileEntry*> target = create_folder_path(ctx, image, prodos_folder_path, listed);
      !target.ok()) {
    ctx.tallies.nb_add_folder = folders_before;
    ctx.tallies.nb_add_error++;
    return target.failure();
  }
  if (!listed) {
    ctx.tallies.nb_add_folder = folders_before;
    ctx.tallies.nb_add_error++;
    return Status(Problem::kNoHostFileList, host_folder_path);
  }

  SidecarReaders sidecars;
  for (const std::string& path : *paths) {
    if (ends_with_nocase(path, kResourceForkSuffix)) continue;
    if (ends_with_nocase(path, kFileInformationSuffix)) continue;

    std::string target = prodos_folder_path;
    if (target.empty() || target.back() != '/') target += '/';
    target += path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    std::replace(target.begin(), target.end(), kHostSeparator, '/');
    ctx.out.print("      o Add File   : %s\n", shown_text(target).c_str());

    target.resize(target.rfind('/') + 1);
    ctx.report(add_file(ctx, image, path, target, &sidecars));
  }
  paths.reset();
  Status written = image.write_back(ctx.faults);
  if (!written.ok()) {
    // Nothing reached the image: no file or folder was added after all.
    ctx.tallies.nb_add_file = 0;
    ctx.tallies.nb_add_folder = 0;
    ctx.tallies.nb_add_error++;
  }
  return written;
}

}  // namespace prodisk
