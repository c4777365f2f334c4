#include "prodos/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "host/mapped_file.h"
#include "prodos/directory_chain.h"
#include "prodos/tree.h"

namespace prodisk {

namespace {

// Far beyond any ProDOS volume (16-bit block numbers), but keeps every offset an int.
constexpr int kMaxImageBlocks = 1 << 21;

std::unique_ptr<ProdosImage> build_image(Context& ctx, const std::string& path, int image_format,
                                         BlockStore&& blocks, LoadPurpose purpose);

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

// Reads the blocks that follow `header_size` bytes of the file: whole blocks only, a trailing
// partial block is left out. The blocks are a private view of the file where the host allows
// it, so that only the blocks a command touches are ever read. False when the file cannot be
// read.
bool read_image_blocks(const std::string& path, int header_size, BlockStore& blocks) {
  if (std::optional<uint64_t> size = host_file_size(path)) {
    uint64_t payload = *size > static_cast<uint64_t>(header_size) ? *size - header_size : 0;
    uint64_t whole = payload - payload % kBlockSize;
    if (whole > 0 && whole <= static_cast<uint64_t>(kMaxImageBlocks) * kBlockSize) {
      size_t length = static_cast<size_t>(header_size + whole);
      if (std::optional<MappedFile> view = MappedFile::map(path, length)) {
        blocks = BlockStore::mapped(std::move(*view), static_cast<size_t>(header_size));
        return true;
      }
    }
  }

  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  long size = std::ftell(file.get());
  if (size < 0) return false;
  long payload = size > header_size ? size - header_size : 0;
  long whole = payload - payload % kBlockSize;
  if (whole > static_cast<long>(kMaxImageBlocks) * kBlockSize) return false;
  if (std::fseek(file.get(), size > header_size ? header_size : size, SEEK_SET) != 0) return false;
  try {
    blocks = BlockStore::uninitialized(static_cast<size_t>(whole));
  } catch (const std::exception&) {
    return false;
  }
  if (whole > 0 && std::fread(blocks.data(), 1, blocks.size(), file.get()) != blocks.size()) {
    return false;
  }
  // The file must be readable to its end, as a whole-file read would find.
  if (payload > whole) {
    uint8_t tail[kBlockSize];
    size_t rest = static_cast<size_t>(payload - whole);
    if (std::fread(tail, 1, rest, file.get()) != rest) return false;
  }
  return true;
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

VolumeShape recognise_volume(const ProdosImage& image) {
  const uint8_t* key = image.block(2);
  if (key == nullptr || read_le16(key, kDirPrevious) != 0 ||
      (key[volume_field::kStorageAndLength] >> 4) != storage::kVolumeHeader ||
      key[volume_field::kEntryLength] != kEntryLength ||
      key[volume_field::kEntriesPerBlock] != kEntriesPerBlock) {
    return VolumeShape::kNone;
  }
  return static_cast<int>(read_le16(key, volume_field::kTotalBlocks)) <= image.nb_block
             ? VolumeShape::kWhole
             : VolumeShape::kPartial;
}

std::unique_ptr<ProdosImage> load_image(Context& ctx, const std::string& path,
                                        LoadPurpose purpose) {
  int format = image_format_from_path(path);
  if (format == 0) {
    ctx.out.print("  Error, Unknown image file format : '%s'.\n", path.c_str());
    return nullptr;
  }
  BlockStore blocks;
  if (!read_image_blocks(path, format == kFormat2mg ? 64 : 0, blocks)) {
    ctx.out.print("  Error, Impossible to load Image file : '%s'\n", path.c_str());
    return nullptr;
  }
  return build_image(ctx, path, format, std::move(blocks), purpose);
}

std::unique_ptr<ProdosImage> load_image_from_bytes(Context& ctx, const std::string& path,
                                                   int image_format,
                                                   const std::vector<uint8_t>& file) {
  size_t header = image_format == kFormat2mg ? 64 : 0;
  size_t payload = file.size() > header ? file.size() - header : 0;
  size_t whole = payload - payload % kBlockSize;
  if (whole > static_cast<size_t>(kMaxImageBlocks) * kBlockSize) {
    ctx.out.print("  Error, Impossible to allocate memory to process image file.\n");
    return nullptr;
  }
  BlockStore blocks(file.data() + std::min(header, file.size()), whole);
  return build_image(ctx, path, image_format, std::move(blocks), LoadPurpose::kRead);
}

namespace {

// Says what the file holds when it is not a whole volume; false when that refuses the load.
bool accept_shape(Context& ctx, const ProdosImage& image, LoadPurpose purpose) {
  const char* path = image.image_path.c_str();
  const bool change = purpose == LoadPurpose::kChange;
  const char* unchanged = change ? ", the image is left unchanged" : "";
  switch (image.shape) {
    case VolumeShape::kWhole:
      return true;
    case VolumeShape::kPartial:
      ctx.out.print("  Error : '%s' holds only part of a ProDOS volume (%d of its %d blocks)%s.\n",
                    path, image.nb_block, image.volume_header.total_blocks, unchanged);
      break;
    case VolumeShape::kNone:
      ctx.out.print("  Error : '%s' holds no ProDOS volume%s.\n", path, unchanged);
      break;
  }
  return !change;
}

std::unique_ptr<ProdosImage> build_image(Context& ctx, const std::string& path, int image_format,
                                         BlockStore&& blocks, LoadPurpose purpose) {
  auto image = std::make_unique<ProdosImage>();
  image->image_path = path;
  image->image_format = image_format;
  image->header_size = image_format == kFormat2mg ? 64 : 0;
  image->nb_block = static_cast<int>(blocks.size() / kBlockSize);
  image->image_data_size = image->nb_block * kBlockSize;
  image->block_data = std::move(blocks);
  image->tab_bitmap.assign(static_cast<size_t>(image->nb_block) + 8, 0);
  image->tab_modified_block.assign(static_cast<size_t>(image->nb_block), 0);
  // tab_block_owner and tab_block_entry stay empty: only the volume check fills them.

  uint8_t block[kBlockSize];
  read_block(*image, 2, block);
  image->volume_header = decode_volume_header(block);
  image->shape = recognise_volume(*image);
  image->volume_blocks = image->shape == VolumeShape::kWhole
                             ? std::min(image->volume_header.total_blocks, image->nb_block)
                             : image->nb_block;
  if (!accept_shape(ctx, *image, purpose)) return nullptr;

  load_volume_tree(ctx, *image);
  load_bitmap(*image);
  return image;
}

}  // namespace

namespace {

// The blocks whose contents give an entry its shape: a folder's directory blocks, a file's index
// blocks (key block and a tree's index blocks) and an extended file's key block. Data blocks are
// left out: changing their bytes changes no structure.
template <typename Visit>
void visit_structure_blocks(const ProdosImage& image, const FileEntry& entry, Visit visit) {
  auto fork = [&](int storage_type, int key, int size) {
    if (storage_type != storage::kSapling && storage_type != storage::kTree) return;
    visit(key);
    const uint8_t* master = image.block(key);
    if (storage_type != storage::kTree || master == nullptr) return;
    int nb_index = std::min(div_round_up(div_round_up(size, kBlockSize), 256), 256);
    for (int k = 0; k < nb_index; ++k) visit(master[k] | (master[256 + k] << 8));
  };
  if (entry.is_folder()) {
    for (int block : entry.tab_used_block) visit(block);
  } else if (entry.storage_type == storage::kExtended) {
    visit(entry.key_pointer_block);
    if (const uint8_t* key = image.block(entry.key_pointer_block)) {
      namespace f = extended_field;
      fork(key[f::kDataStorage] & 0x0F, static_cast<int>(read_le16(key, f::kDataKey)),
           static_cast<int>(read_le24(key, f::kDataEof)));
      fork(key[f::kResourceStorage] & 0x0F, static_cast<int>(read_le16(key, f::kResourceKey)),
           static_cast<int>(read_le24(key, f::kResourceEof)));
    }
  } else {
    fork(entry.storage_type, entry.key_pointer_block, entry.eof_location);
  }
}

// Whether the volume bitmap lies where changing it harms nothing else: from block 6 on (where
// every ProDOS volume keeps it and where the volume check audits it), inside the image, on no
// directory, index or extended key block of an entry. On a damaged volume whose bitmap pointer
// names another block, every bit that a command sets or clears could change another structure
// (the volume directory, a folder, a file's block list), and every change of that structure,
// bits of the bitmap.
bool bitmap_stands_alone(const Context& ctx, const ProdosImage& image) {
  constexpr long kBitmapBlock = 6;
  const long first = image.volume_header.bitmap_pointer_block;
  const long last = first + div_round_up(image.nb_block, 4096) - 1;
  if (first != kBitmapBlock || last >= image.nb_block) return false;
  bool alone = true;
  auto visit = [&](int block) { alone = alone && (block < first || block > last); };
  for (int k = 1; k <= ctx.registry.nb_file_entry() && alone; ++k) {
    visit_structure_blocks(image, *ctx.registry.file_at(k), visit);
  }
  for (int k = 1; k <= ctx.registry.nb_folder_entry() && alone; ++k) {
    visit_structure_blocks(image, *ctx.registry.folder_at(k), visit);
  }
  return alone;
}

// The first block about to be written that two structures claim (the volume directory, the
// bitmap, and each entry's directory, index or extended key blocks), or -1. On a damaged volume
// where, say, a file's index block is also the volume directory, writing the directory for a
// change (a new name, a new entry) would change that file's block list as well.
int shared_block_to_write(const Context& ctx, const ProdosImage& image) {
  struct Claim {
    const void* owner = nullptr;
    int count = 0;
  };
  std::unordered_map<int, Claim> claims;
  for (int b = 0; b < image.nb_block; ++b) {
    if (image.tab_modified_block[static_cast<size_t>(b)]) claims.emplace(b, Claim{});
  }
  if (claims.empty()) return -1;
  auto claim = [&](const void* owner) {
    return [&claims, owner](int block) {
      auto found = claims.find(block);
      if (found == claims.end() || found->second.owner == owner) return;
      found->second.owner = owner;
      found->second.count += 1;
    };
  };
  // The volume directory: the blocks of its chain.
  {
    auto visit = claim(&image.volume_header);
    for (int block : DirectoryChain::blocks(image, 2)) visit(block);
  }
  {
    auto visit = claim(&image.tab_bitmap);
    const int first = image.volume_header.bitmap_pointer_block;
    for (int k = 0; k < div_round_up(image.nb_block, 4096); ++k) visit(first + k);
  }
  for (int k = 1; k <= ctx.registry.nb_file_entry(); ++k) {
    const FileEntry* entry = ctx.registry.file_at(k);
    visit_structure_blocks(image, *entry, claim(entry));
  }
  for (int k = 1; k <= ctx.registry.nb_folder_entry(); ++k) {
    const FileEntry* entry = ctx.registry.folder_at(k);
    visit_structure_blocks(image, *entry, claim(entry));
  }
  int shared = -1;
  for (const auto& [block, c] : claims) {
    if (c.count > 1 && (shared < 0 || block < shared)) shared = block;
  }
  return shared;
}

}  // namespace

int update_image(Context& ctx, ProdosImage& image) {
  if (image.partly_read) {
    ctx.out.print("  Error : The volume was not read whole, the image is left unchanged.\n");
    return 1;
  }
  if (image.nb_block > 0 && !bitmap_stands_alone(ctx, image)) {
    ctx.out.print("  Error : Invalid volume bitmap block %d, the image is left unchanged.\n",
                  image.volume_header.bitmap_pointer_block);
    return 1;
  }
  if (int shared = shared_block_to_write(ctx, image); shared >= 0) {
    ctx.out.print(
        "  Error : Block %d belongs to more than one structure, the image is left unchanged.\n",
        shared);
    return 1;
  }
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
  size_t offset = static_cast<size_t>(number) * kBlockSize;
  image.block_data.note_write(offset, kBlockSize);
  std::memcpy(image.block_data.data() + offset, buffer, kBlockSize);
  image.tab_modified_block[static_cast<size_t>(number)] = 1;
}

}  // namespace prodisk
