#include "prodos/image.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "prodos/tree.h"

namespace prodisk {

namespace {

bool equals_nocase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    return false;
  }
  return size == 0 || std::fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

}  // namespace

int image_format_from_path(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return 0;
  std::string extension = path.substr(dot);
  if (equals_nocase(extension, ".2MG")) return kFormat2mg;
  if (equals_nocase(extension, ".HDV")) return kFormatHdv;
  if (equals_nocase(extension, ".PO")) return kFormatPo;
  return 0;
}

std::unique_ptr<ProdosImage> load_image(Context& ctx, const std::string& path) {
  int format = image_format_from_path(path);
  if (format == 0) {
    ctx.out.print("  Error, Unknown image file format : '%s'.\n", path.c_str());
    return nullptr;
  }
  std::vector<uint8_t> file;
  if (!read_whole_file(path, file)) {
    ctx.out.print("  Error, Impossible to load Image file : '%s'\n", path.c_str());
    return nullptr;
  }
  return load_image_from_bytes(ctx, path, format, file);
}

std::unique_ptr<ProdosImage> load_image_from_bytes(Context& ctx, const std::string& path,
                                                   int image_format,
                                                   const std::vector<uint8_t>& file) {
  auto image = std::make_unique<ProdosImage>();
  image->image_path = path;
  image->image_format = image_format;
  image->header_size = image_format == kFormat2mg ? 64 : 0;

  size_t payload = file.size() > static_cast<size_t>(image->header_size)
                       ? file.size() - static_cast<size_t>(image->header_size)
                       : 0;
  size_t blocks = payload / kBlockSize;
  // Block numbers in a ProDOS volume are 16-bit; anything far beyond that is not a volume we
  // can address, but keep the whole store addressable by int arithmetic.
  if (blocks > static_cast<size_t>(std::numeric_limits<int>::max() / kBlockSize - 16)) {
    ctx.out.print("  Error, Impossible to allocate memory to process image file.\n");
    return nullptr;
  }
  image->nb_block = static_cast<int>(blocks);
  image->image_data_size = image->nb_block * kBlockSize;
  if (image->image_data_size > 0) {
    image->block_data.assign(file.begin() + image->header_size,
                             file.begin() + image->header_size + image->image_data_size);
  }
  image->tab_bitmap.assign(static_cast<size_t>(image->nb_block) + 8, 0);
  image->tab_modified_block.assign(static_cast<size_t>(image->nb_block), 0);
  image->tab_block_owner.assign(static_cast<size_t>(image->nb_block), 0);
  image->tab_block_entry.assign(static_cast<size_t>(image->nb_block), nullptr);

  uint8_t block[kBlockSize];
  read_block(*image, 2, block);
  image->volume_header = decode_volume_header(block);

  load_volume_tree(ctx, *image);
  load_bitmap(*image);
  return image;
}

int update_image(Context& ctx, ProdosImage& image) {
  FilePtr file(std::fopen(image.image_path.c_str(), "r+b"));
  if (!file) {
    ctx.out.print("  Error : Impossible to open Prodos image '%s' for writing.\n",
                  image.image_path.c_str());
    return 1;
  }
  // Consecutive changed blocks go out in one write.
  int n = 0;
  while (n < image.nb_block) {
    if (!image.tab_modified_block[static_cast<size_t>(n)]) {
      ++n;
      continue;
    }
    int first = n;
    while (n < image.nb_block && image.tab_modified_block[static_cast<size_t>(n)]) {
      image.tab_modified_block[static_cast<size_t>(n)] = 0;
      ++n;
    }
    long offset = static_cast<long>(image.header_size) + static_cast<long>(first) * kBlockSize;
    std::fseek(file.get(), offset, SEEK_SET);
    std::fwrite(image.block_data.data() + static_cast<size_t>(first) * kBlockSize, 1,
                static_cast<size_t>(n - first) * kBlockSize, file.get());
  }
  return 0;
}

void read_block(const ProdosImage& image, int number, uint8_t* buffer) {
  if (const uint8_t* source = image.block(number)) {
    std::memcpy(buffer, source, kBlockSize);
  } else {
    std::memset(buffer, 0, kBlockSize);
  }
}

void write_block(ProdosImage& image, int number, const uint8_t* buffer) {
  if (!image.valid_block(number)) return;
  std::memcpy(image.block_data.data() + static_cast<size_t>(number) * kBlockSize, buffer,
              kBlockSize);
  image.tab_modified_block[static_cast<size_t>(number)] = 1;
}

}  // namespace prodisk
