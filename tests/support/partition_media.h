// Test-side partitioned media: a sparse medium of any size, writers of each layout's map and a
// reader of them, all laid out from the layouts' own tables here and sharing no code with the
// product's partition layer, so that its reader is tested on media its writer did not make and
// its writer is checked by a reader of its own.
//
// A medium keeps only the blocks written into it; everything else reads as zeros. Saved to a
// file it stays sparse, so a 4 GB card takes the room of its volumes' used blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace prodisk::test::media {

using Bytes = std::vector<uint8_t>;
inline constexpr uint64_t kBlock = 512;
inline constexpr uint64_t kCffaSlot = 65536;         // blocks of a 32 MB slot
inline constexpr uint64_t kCffaLargeSlot = 2097152;  // blocks of a 1 GB slot

class Medium {
 public:
  explicit Medium(uint64_t size) : size_(size) {}
  uint64_t size() const { return size_; }
  uint64_t blocks() const { return size_ / kBlock; }
  // `bytes` at `offset` (inside the medium), over whatever was there.
  void put(uint64_t offset, const Bytes& bytes);
  // The non-zero blocks of a volume's bytes, from `block` on.
  void put_volume(uint64_t block, const Bytes& volume);
  // Zeros where nothing was put; false for a range outside the medium.
  bool read(uint64_t offset, std::span<uint8_t> into) const;
  Bytes block(uint64_t n) const;
  Bytes bytes() const;  // the whole medium: small media only
  // Written sparse: only the pieces, then the file's size set.
  void save(const std::filesystem::path& path) const;

 private:
  uint64_t size_;
  std::map<uint64_t, Bytes> blocks_;  // the blocks written, by number
};

// The bytes of an empty ProDOS volume made by the test-side volume builder, with `files`
// one-block text files in its volume directory.
Bytes prodos_volume(const std::string& name, int total_blocks, int files = 0);
// Just block 2 of an HFS volume: its master directory block's signature.
Bytes hfs_volume();

// ---- Apple Partition Map
struct ApmEntry {
  ApmEntry(uint64_t start_block, uint64_t count, std::string entry_name = "",
           std::string entry_type = "")
      : start(start_block),
        blocks(count),
        name(std::move(entry_name)),
        type(std::move(entry_type)) {}
  uint64_t start = 0;
  uint64_t blocks = 0;
  std::string name;
  std::string type;
  std::optional<uint32_t> entries;  // written instead of the count of entries
  std::string signature = "PM";
};
// Block 0 (unless `descriptor` is false) and the entries in blocks 1..n.
void write_apm(Medium& medium, const std::vector<ApmEntry>& entries, bool descriptor = true);

// ---- MicroDrive
struct Extent {
  Extent(uint64_t start_block, uint32_t count, std::string partition_name = "")
      : start(start_block), blocks(count), name(std::move(partition_name)) {}
  uint64_t start = 0;
  uint32_t blocks = 0;  // the whole size field: the top byte is for two-drive setups
  std::string name;     // FocusDrive only
};
void write_microdrive(Medium& medium, const std::vector<Extent>& first_group,
                      const std::vector<Extent>& second_group);
// ---- FocusDrive
void write_focusdrive(Medium& medium, const std::vector<Extent>& partitions,
                      std::optional<unsigned> count = std::nullopt);

// ---- The reader: the partitions a map gives, as the test side decodes it.
struct FoundPartition {
  uint64_t start = 0;  // blocks
  uint64_t blocks = 0;
  std::string name;
  std::string type;
  std::string volume;  // the ProDOS volume at the partition's block 2, if any (stored name)
  uint64_t volume_blocks = 0;
};
enum class Layout { kApm, kMicroDrive, kFocusDrive, kCffa4, kCffa6, kCffa8 };
// The partitions of a medium in the given layout; CFFA slots are those that start inside it.
std::vector<FoundPartition> read_layout(const Medium& medium, Layout layout);

// A real medium from ../shared/images/media, unpacked from gzip keeping only its non-zero
// blocks; nullopt when it is absent (or this build has no gzip reader).
std::optional<Medium> real_medium(const std::string& gz_name);
std::filesystem::path real_media_folder();

}  // namespace prodisk::test::media
