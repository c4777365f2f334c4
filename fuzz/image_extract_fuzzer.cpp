// Any bytes as a volume, extracted whole to a scratch folder, as plain files or AppleSingle:
// extraction never crashes, hangs, reads outside a buffer or writes outside the output folder.
// Host writes make this target slow; image_read covers the reading side in memory, fast.
#include <algorithm>
#include <cstdlib>

#include "commands/extract.h"
#include "fuzz_support.h"

namespace {

// Extraction writes every file at its full size; a damaged volume can name thousands of files
// of 16 MB each. Past this many bytes in all, the volume is only loaded.
constexpr long long kExtractLimit = 8LL << 20;

long long claimed_bytes(const prodisk::Registry& registry) {
  long long total = 0;
  for (int k = 1; k <= registry.nb_file_entry(); ++k) {
    const prodisk::FileEntry* entry = registry.file_at(k);
    total += std::max(entry->data_size, 0) + std::max(entry->resource_size, 0);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace prodisk;
  std::vector<uint8_t> bytes(data, data + size);
  Output out;
  Context ctx{out, reporter(out)};
  std::unique_ptr<Volume> image =
      reported_load(out, "fuzz.po", load_volume_from_bytes("fuzz.po", container::Kind::kPo, bytes));
  if (!image) return 0;

  if (claimed_bytes(image->entries()) <= kExtractLimit) {
    fuzz::ScratchDir scratch;
    std::string target = scratch / "out";
    std::filesystem::create_directory(target);
    int apple_single = size > 0 ? data[0] & 1 : 0;
    report(out, extract_volume(ctx, *image, target, apple_single));
    // Nothing may land beside the output folder (a name such as ".." or "a/../../b").
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
      (void)entry;
      ++entries;
    }
    if (entries != 1) {
      std::fprintf(stderr, "extraction wrote outside its output folder\n");
      std::abort();
    }
  }
  return 0;
}
