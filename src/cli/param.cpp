#include "cli/param.h"

#include <cstring>

namespace prodisk {

namespace {

constexpr size_t kMaxArgument = 256;

enum class Count { kExactly, kAtLeast };

struct Row {
  const char* word;
  int code;
  Count rule;
  int count;
  // Fields that positions 2, 3 and 4 go into (nullptr: not used).
  std::string Param::*fields[3];
};

const Row kRows[] = {
    {"CATALOG", command::kCatalog, Count::kExactly, 3, {&Param::image_path, nullptr, nullptr}},
    {"CHECKVOLUME",
     command::kCheckVolume,
     Count::kExactly,
     3,
     {&Param::image_path, nullptr, nullptr}},
    {"EXTRACTFILE",
     command::kExtractFile,
     Count::kAtLeast,
     5,
     {&Param::image_path, &Param::prodos_file_path, &Param::output_directory}},
    {"EXTRACTFOLDER",
     command::kExtractFolder,
     Count::kAtLeast,
     5,
     {&Param::image_path, &Param::prodos_folder_path, &Param::output_directory}},
    {"EXTRACTVOLUME",
     command::kExtractVolume,
     Count::kAtLeast,
     4,
     {&Param::image_path, &Param::output_directory, nullptr}},
    {"RENAMEFILE",
     command::kRenameFile,
     Count::kExactly,
     5,
     {&Param::image_path, &Param::prodos_file_path, &Param::new_file_name}},
    {"RENAMEFOLDER",
     command::kRenameFolder,
     Count::kExactly,
     5,
     {&Param::image_path, &Param::prodos_folder_path, &Param::new_folder_name}},
    {"RENAMEVOLUME",
     command::kRenameVolume,
     Count::kExactly,
     4,
     {&Param::image_path, &Param::new_volume_name, nullptr}},
    {"MOVEFILE",
     command::kMoveFile,
     Count::kExactly,
     5,
     {&Param::image_path, &Param::prodos_file_path, &Param::file_target_folder_path}},
    {"MOVEFOLDER",
     command::kMoveFolder,
     Count::kExactly,
     5,
     {&Param::image_path, &Param::prodos_folder_path, &Param::folder_target_folder_path}},
    {"DELETEFILE",
     command::kDeleteFile,
     Count::kExactly,
     4,
     {&Param::image_path, &Param::prodos_file_path, nullptr}},
    {"DELETEFOLDER",
     command::kDeleteFolder,
     Count::kExactly,
     4,
     {&Param::image_path, &Param::prodos_folder_path, nullptr}},
    {"DELETEVOLUME",
     command::kDeleteVolume,
     Count::kExactly,
     3,
     {&Param::image_path, nullptr, nullptr}},
    {"ADDFILE",
     command::kAddFile,
     Count::kExactly,
     5,
     {&Param::image_path, &Param::prodos_folder_path, &Param::host_file_path}},
    {"ADDFOLDER",
     command::kAddFolder,
     Count::kExactly,
     5,
     {&Param::image_path, &Param::prodos_folder_path, &Param::host_folder_path}},
    {"REPLACEFILE",
     command::kReplaceFile,
     Count::kExactly,
     5,
     {&Param::image_path, &Param::prodos_folder_path, &Param::host_file_path}},
    {"CREATEFOLDER",
     command::kCreateFolder,
     Count::kExactly,
     4,
     {&Param::image_path, &Param::prodos_folder_path, nullptr}},
    {"CREATEVOLUME",
     command::kCreateVolume,
     Count::kExactly,
     5,
     {&Param::image_path, &Param::new_volume_name, nullptr}},
    {"CLEARHIGHBIT",
     command::kClearHighBit,
     Count::kExactly,
     3,
     {&Param::host_file_path, nullptr, nullptr}},
    {"SETHIGHBIT",
     command::kSetHighBit,
     Count::kExactly,
     3,
     {&Param::host_file_path, nullptr, nullptr}},
    {"INDENTFILE",
     command::kIndentFile,
     Count::kExactly,
     3,
     {&Param::host_file_path, nullptr, nullptr}},
    {"OUTDENTFILE",
     command::kOutdentFile,
     Count::kExactly,
     3,
     {&Param::host_file_path, nullptr, nullptr}},
};

bool equals_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// Leading blanks, an optional sign, then digits up to the first non-digit; 0 without digits.
long leading_number(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 100000000L) value = 100000000L;  // far above any valid size; stops overflow
  }
  return negative ? -value : value;
}

}  // namespace

int parse_volume_size(const std::string& text) {
  if (text.size() <= 3) return 0;
  long size = leading_number(text.substr(0, text.size() - 2));
  std::string unit = text.substr(text.size() - 2);
  if (equals_nocase(unit.c_str(), "MB")) size *= 1024;
  if (size < 144 || size > 32768) return 0;
  return static_cast<int>(size);
}

void print_usage(Output& out, const char* p) {
  out.print("Usage : %s COMMAND <param_1> <param_2> <param_3>... [-V] : \n", p);
  out.print("        ----\n");
  out.print("        %s CATALOG       <[2mg|hdv|po]_image_path>   [-V]\n", p);
  out.print("        %s CHECKVOLUME   <[2mg|hdv|po]_image_path>   [-V]\n", p);
  out.print("        ----\n");
  out.print(
      "        %s EXTRACTFILE   <[2mg|hdv|po]_image_path>   <prodos_file_path>    "
      "<output_directory>\n",
      p);
  out.print(
      "        %s EXTRACTFOLDER <[2mg|hdv|po]_image_path>   <prodos_folder_path>  "
      "<output_directory>\n",
      p);
  out.print("        %s EXTRACTVOLUME <[2mg|hdv|po]_image_path>   <output_directory>\n\n", p);
  out.print("        [-A] Extract as AppleSingle\n");
  out.print("        ----\n");
  out.print(
      "        %s RENAMEFILE    <[2mg|hdv|po]_image_path>   <prodos_file_path>    "
      "<new_file_name>\n",
      p);
  out.print(
      "        %s RENAMEFOLDER  <[2mg|hdv|po]_image_path>   <prodos_folder_path>  "
      "<new_folder_name>\n",
      p);
  out.print("        %s RENAMEVOLUME  <[2mg|hdv|po]_image_path>   <new_volume_name>\n", p);
  out.print("        ----\n");
  out.print(
      "        %s MOVEFILE      <[2mg|hdv|po]_image_path>   <prodos_file_path>    "
      "<target_folder_path>\n",
      p);
  out.print(
      "        %s MOVEFOLDER    <[2mg|hdv|po]_image_path>   <prodos_folder_path>  "
      "<target_folder_path>\n",
      p);
  out.print("        ----\n");
  out.print("        %s DELETEFILE    <[2mg|hdv|po]_image_path>   <prodos_file_path>\n", p);
  out.print("        %s DELETEFOLDER  <[2mg|hdv|po]_image_path>   <prodos_folder_path>\n", p);
  out.print("        %s DELETEVOLUME  <[2mg|hdv|po]_image_path>\n", p);
  out.print("        ----\n");
  out.print(
      "        %s ADDFILE       <[2mg|hdv|po]_image_path>   <prodos_folder_path>  <file_path>\n",
      p);
  out.print(
      "        Specify a file's type and auxtype by formatting the file name: THING.S16#B30000\n");
  out.print("        Delimiter must be '#'. Also works with REPLACEFILE, DELETEFILE, etc.\n");
  out.print("        ----\n");
  out.print(
      "        %s REPLACEFILE   <[2mg|hdv|po]_image_path>   <prodos_folder_path>  <file_path>\n",
      p);
  out.print(
      "        You may also specify a different type/auxtype for the file you intend to replace\n");
  out.print("        (i.e. by changing the suffix) \n");
  out.print("        ----\n");
  out.print(
      "        %s ADDFOLDER     <[2mg|hdv|po]_image_path>   <prodos_folder_path>  <folder_path>\n",
      p);
  out.print("        ----\n");
  out.print("        %s CREATEFOLDER  <[2mg|hdv|po]_image_path>   <prodos_folder_path>\n", p);
  out.print(
      "        %s CREATEVOLUME  <[2mg|hdv|po]_image_path>   <volume_name>         <volume_size>\n",
      p);
  out.print("        ----\n");
  out.print("        %s CLEARHIGHBIT  <source_file_path>\n", p);
  out.print("        %s SETHIGHBIT    <source_file_path>\n", p);
  out.print("        %s INDENTFILE    <source_file_path>\n", p);
  out.print("        %s OUTDENTFILE   <source_file_path>\n", p);
  out.print("        ----\n");
}

std::unique_ptr<Param> parse_param(Output& out, int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::strlen(argv[i]) > kMaxArgument) {
      out.print("  Error: Argument too long!\n");
      return nullptr;
    }
  }
  if (argc < 3) {
    print_usage(out, argc > 0 ? argv[0] : "");
    return nullptr;
  }
  auto param = std::make_unique<Param>();
  const Row* taken = nullptr;
  for (const Row& row : kRows) {
    if (!equals_nocase(argv[1], row.word)) continue;
    bool count_ok = row.rule == Count::kExactly ? argc == row.count : argc >= row.count;
    if (count_ok) {
      taken = &row;
      break;
    }
  }
  if (taken == nullptr) {
    print_usage(out, argv[0]);
    return nullptr;
  }
  param->command = taken->code;
  for (int k = 0; k < 3; ++k) {
    if (taken->fields[k] != nullptr) (*param).*(taken->fields[k]) = argv[2 + k];
  }
  if (taken->code == command::kCreateVolume) {
    param->volume_size = parse_volume_size(argv[4]);
    if (param->volume_size == 0) {
      out.print("  Error : Invalide volume size : '%s'.\n", argv[4]);
      return nullptr;
    }
  }
  return param;
}

}  // namespace prodisk
