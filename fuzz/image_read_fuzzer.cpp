// Any bytes as a volume: load, CATALOG -V, CHECKVOLUME -V, both as JSON too, and extraction of
// the whole volume. None of them may crash, hang, read outside a buffer or write outside the
// output folder, and each JSON document must parse whatever bytes the names hold.
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "commands/catalog.h"
#include "commands/extract.h"
#include "commands/json_report.h"
#include "fuzz_support.h"

namespace {

// Extraction writes every file at its full size; a damaged volume can name thousands of files
// of 16 MB each. Past this many bytes in all, only the reading side is exercised.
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
  Registry registry;
  Context ctx{out, registry};
  std::unique_ptr<ProdosImage> image = load_image_from_bytes(ctx, "fuzz.po", kFormatPo, bytes);
  if (!image) return 0;

  auto expect_json = [&out](const char* what) {
    if (!nlohmann::json::accept(out.text())) {
      std::fprintf(stderr, "%s printed no valid JSON document\n", what);
      std::abort();
    }
    out.clear();
  };
  catalog_volume(ctx, *image, 1);
  out.clear();
  print_catalog_json(ctx, *image, 1);
  expect_json("--json CATALOG");
  std::vector<CheckFinding> findings = check_volume(ctx, *image, 1);
  out.clear();
  print_check_json(ctx, *image, findings, 1);
  expect_json("--json CHECKVOLUME");

  if (claimed_bytes(registry) <= kExtractLimit) {
    fuzz::ScratchDir scratch;
    std::string target = scratch / "out";
    std::filesystem::create_directory(target);
    int apple_single = size > 0 ? data[0] & 1 : 0;
    extract_volume(ctx, *image, target, apple_single);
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
