// Any bytes as a volume, all in memory: load, CATALOG -V, CHECKVOLUME -V, and the bytes of every
// fork of every file. None of them may crash, hang or read outside a buffer. Nothing touches the
// host's files, so this target tries inputs by the thousand a second; the JSON documents
// (image_json) and extraction (image_extract) have targets of their own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "commands/catalog.h"
#include "fuzz_support.h"
#include "prodos/file_data.h"

namespace {

// A damaged volume can claim thousands of files of 16 MB each. Forks are read into memory while
// the input's total stays under this (reading more bytes finds nothing new: the block lists
// behind them were walked when the volume loaded).
constexpr long long kReadLimit = 64LL << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace prodisk;
  const std::vector<uint8_t> bytes(data, data + size);
  Output out;
  Context ctx{out, reporter(out)};
  std::unique_ptr<Volume> image =
      reported_load(out, "fuzz.po", load_volume_from_bytes("fuzz.po", container::Kind::kPo, bytes));
  if (!image) return 0;

  catalog_volume(ctx, *image, 1);
  out.clear();
  check_volume(ctx, *image, 1);
  out.clear();

  long long read = 0;
  for (int k = 1; k <= image->entries().nb_file_entry(); ++k) {
    const FileEntry& entry = *image->entries().file_at(k);
    long long claimed = std::max(entry.data_size, 0) + std::max(entry.resource_size, 0);
    if (read + claimed > kReadLimit) continue;
    read += claimed;
    FileData record;
    (void)read_file_data(*image, entry, record);  // a fork not read is no fault here
    long long length = static_cast<long long>(record.data.size() + record.resource.size());
    if (length > claimed) {
      std::fprintf(stderr, "the forks of a file gave more bytes than its sizes claim\n");
      std::abort();
    }
  }
  return 0;
}
