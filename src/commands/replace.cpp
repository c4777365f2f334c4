#include "commands/replace.h"

#include "commands/add.h"
#include "commands/delete.h"

namespace prodisk {

Status replace_file(Context& ctx, Volume& image, const std::string& joined_path,
                    const std::string& host_file_path, const std::string& prodos_folder_path) {
  // A file not on the volume yet is simply added: build scripts use REPLACEFILE to put a file.
  ctx.report(remove_named_file(ctx, image, joined_path, false));
  if (Status added = add_file(ctx, image, host_file_path, prodos_folder_path); !added.ok()) {
    return added;
  }
  return image.write_back(ctx.faults);
}

}  // namespace prodisk
