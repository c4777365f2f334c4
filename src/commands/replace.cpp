#include "commands/replace.h"

#include "commands/add.h"
#include "commands/delete.h"

namespace prodisk {

void replace_file(Context& ctx, Volume& image, const std::string& joined_path,
                  const std::string& host_file_path, const std::string& prodos_folder_path) {
  // A file not on the volume yet is simply added: build scripts use REPLACEFILE to put a file.
  delete_file_in_memory(ctx, image, joined_path, false);
  if (add_file(ctx, image, host_file_path, prodos_folder_path, 0) == 0) update_image(ctx, image);
}

}  // namespace prodisk
