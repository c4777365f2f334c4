#include "cli/driver.h"

#include <string>

#include "cli/param.h"
#include "commands/add.h"
#include "commands/catalog.h"
#include "commands/check.h"
#include "commands/delete.h"
#include "commands/extract.h"
#include "commands/folders.h"
#include "commands/move.h"
#include "commands/rename.h"
#include "commands/replace.h"
#include "commands/volume.h"
#include "host/host.h"
#include "host/wildcard.h"
#include "prodos/image.h"
#include "prodos/lookup.h"
#include "source/text_tools.h"

namespace prodisk {

namespace {

constexpr const char* kNotice = "(c) 2026 prodisk developers";

bool equals_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

void print_summary(Output& out, int files, int folders, int errors) {
  out.print("    => File(s) : %d,  Folder(s) : %d,  Error(s) : %d\n", files, folders, errors);
}

// The folder path and the host file's name (after its last separator), joined with one "/".
std::string join_replace_path(const std::string& folder, const std::string& host_file) {
  size_t cut = host_file.rfind(kHostSeparator);
  std::string name = cut == std::string::npos ? host_file : host_file.substr(cut + 1);
  std::string joined = folder;
  if (joined.empty() || joined.back() != '/') joined += '/';
  return joined + name;
}

void run_text_tool(Output& out, int code, const std::string& argument) {
  auto files = get_host_file_list(argument);
  if (!files) return;
  for (const std::string& path : *files) {
    switch (code) {
      case command::kClearHighBit:
        out.print("  - Clear High bit for file '%s'\n", path.c_str());
        clear_high_bit(out, path);
        break;
      case command::kSetHighBit:
        out.print("  - Set High bit for file '%s'\n", path.c_str());
        set_high_bit(out, path);
        break;
      case command::kIndentFile:
        out.print("  - Indent file '%s'\n", path.c_str());
        indent_file(out, path);
        break;
      case command::kOutdentFile:
        out.print("  - Outdent file '%s'\n", path.c_str());
        outdent_file(out, path);
        break;
      default:
        break;
    }
  }
}

}  // namespace

int run_driver(int argc, char** argv, Output& out) {
  const char* program = argc > 0 ? argv[0] : "prodisk";
  out.print("%s v " PRODISK_VERSION " %s\n", program, kNotice);
  if (argc < 3) {
    print_usage(out, program);
    return 1;
  }
  Registry registry;
  Context ctx{out, registry};

  const char* last = argv[argc - 1];
  int verbose = equals_nocase(last, "-V") ? 1 : 0;
  int apple_single = equals_nocase(last, "-A") ? 1 : 0;

  std::unique_ptr<Param> param = parse_param(out, argc - verbose, argv);
  if (!param) return 2;
  param->verbose = verbose;
  const Param& p = *param;

  auto load = [&]() { return load_image(ctx, p.image_path); };
  std::unique_ptr<ProdosImage> image;

  switch (p.command) {
    case command::kCatalog:
      out.print("  - Catalog volume '%s'\n", p.image_path.c_str());
      if (!(image = load())) return 3;
      catalog_volume(ctx, *image, p.verbose);
      break;
    case command::kCheckVolume:
      out.print("  - Check volume '%s'\n", p.image_path.c_str());
      if (!(image = load())) return 3;
      check_volume(ctx, *image, p.verbose);
      break;
    case command::kExtractFile:
      out.print("  - Extract file '%s'\n", p.prodos_file_path.c_str());
      if (apple_single) out.print("    - Creating AppleSingle file!\n");
      if (!(image = load())) return 3;
      extract_file(ctx, *image, p.prodos_file_path, p.output_directory, apple_single);
      break;
    case command::kExtractFolder: {
      out.print("  - Extract folder '%s' :\n", p.prodos_folder_path.c_str());
      if (apple_single) out.print("    - Creating AppleSingle files!\n");
      if (!(image = load())) return 3;
      FileEntry* folder = find_folder_by_path(ctx, *image, p.prodos_folder_path.c_str(), 1);
      if (folder == nullptr) return 4;
      extract_folder(ctx, *image, *folder, p.output_directory, apple_single);
      print_summary(out, image->nb_extract_file, image->nb_extract_folder, image->nb_extract_error);
      break;
    }
    case command::kExtractVolume:
      if (!(image = load())) return 3;
      out.print("  - Extract volume '%s' :\n", image->volume_header.volume_name_case.c_str());
      if (apple_single) out.print("    - Creating AppleSingle files!\n");
      extract_volume(ctx, *image, p.output_directory, apple_single);
      print_summary(out, image->nb_extract_file, image->nb_extract_folder, image->nb_extract_error);
      break;
    case command::kRenameFile:
      if (!(image = load())) return 3;
      out.print("  - Rename file '%s' as '%s' :\n", p.prodos_file_path.c_str(),
                p.new_file_name.c_str());
      rename_file(ctx, *image, p.prodos_file_path, p.new_file_name);
      break;
    case command::kRenameFolder:
      if (!(image = load())) return 3;
      out.print("  - Rename folder '%s' as '%s' :\n", p.prodos_folder_path.c_str(),
                p.new_folder_name.c_str());
      rename_folder(ctx, *image, p.prodos_folder_path, p.new_folder_name);
      break;
    case command::kRenameVolume:
      if (!(image = load())) return 3;
      out.print("  - Rename volume '%s' as '%s' :\n", image->volume_header.volume_name_case.c_str(),
                p.new_volume_name.c_str());
      rename_volume(ctx, *image, p.new_volume_name);
      break;
    case command::kMoveFile:
      if (!(image = load())) return 3;
      out.print("  - Move file '%s' to folder '%s' :\n", p.prodos_file_path.c_str(),
                p.file_target_folder_path.c_str());
      move_file(ctx, *image, p.prodos_file_path, p.file_target_folder_path);
      break;
    case command::kMoveFolder:
      if (!(image = load())) return 3;
      out.print("  - Move folder '%s' to '%s' :\n", p.prodos_folder_path.c_str(),
                p.folder_target_folder_path.c_str());
      move_folder(ctx, *image, p.prodos_folder_path, p.folder_target_folder_path);
      break;
    case command::kDeleteFile:
      if (!(image = load())) return 3;
      out.print("  - Delete file '%s' :\n", p.prodos_file_path.c_str());
      delete_file(ctx, *image, p.prodos_file_path);
      break;
    case command::kDeleteFolder:
      if (!(image = load())) return 3;
      out.print("  - Delete folder '%s' :\n", p.prodos_folder_path.c_str());
      delete_folder(ctx, *image, p.prodos_folder_path);
      break;
    case command::kDeleteVolume:
      if (!(image = load())) return 3;
      out.print("  - Delete volume '%s' :\n", image->volume_header.volume_name_case.c_str());
      delete_volume(ctx, *image);
      break;
    case command::kAddFile:
      if (!(image = load())) return 3;
      out.print("  - Add file '%s' :\n", p.host_file_path.c_str());
      add_file(ctx, *image, p.host_file_path, p.prodos_folder_path, 1);
      break;
    case command::kAddFolder:
      if (!(image = load())) return 3;
      out.print("  - Add folder '%s' :\n", p.host_folder_path.c_str());
      add_folder(ctx, *image, p.host_folder_path, p.prodos_folder_path);
      print_summary(out, image->nb_add_file, image->nb_add_folder, image->nb_add_error);
      break;
    case command::kReplaceFile: {
      if (!(image = load())) return 3;
      std::string joined = join_replace_path(p.prodos_folder_path, p.host_file_path);
      out.print("  - Replacing file '%s' :\n", joined.c_str());
      replace_file(ctx, *image, joined, p.host_file_path, p.prodos_folder_path);
      break;
    }
    case command::kCreateFolder:
      if (!(image = load())) return 3;
      out.print("  - Create folder '%s' :\n", p.prodos_folder_path.c_str());
      create_folder(ctx, *image, p.prodos_folder_path);
      break;
    case command::kCreateVolume:
      out.print("  - Create volume '%s' :\n", p.image_path.c_str());
      image = create_volume(ctx, p.image_path, p.new_volume_name, p.volume_size);
      if (!image) return 3;
      break;
    case command::kClearHighBit:
    case command::kSetHighBit:
    case command::kIndentFile:
    case command::kOutdentFile:
      run_text_tool(out, p.command, p.host_file_path);
      break;
    default:
      break;
  }
  return 0;
}

int run_driver(int argc, char** argv, std::FILE* stream) {
  Output out(stream);
  int code = run_driver(argc, argv, out);
  std::fflush(stream);
  return code;
}

}  // namespace prodisk
