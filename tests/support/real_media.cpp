// The real media, unpacked from gzip into a sparse test-side medium.
#include <algorithm>

#include "support/partition_media.h"
#include "support/run.h"

#ifdef PRODISK_TEST_ZLIB
#include <zlib.h>
#endif

namespace prodisk::test::media {
namespace fs = std::filesystem;

// Unpacks a named gzip image into a Medium holding only the pieces with a nonzero byte, or gives
// nullopt without zlib or when the file is absent, cannot be opened or fails to unpack.
fs::path real_media_folder() {
  return shared_images_folder() / "media";
}

std::optional<Medium> real_medium(const std::string& gz_name) {
#ifdef PRODISK_TEST_ZLIB
  const fs::path path = real_media_folder() / gz_name;
  if (!fs::exists(path)) return std::nullopt;
  gzFile in = gzopen(path.string().c_str(), "rb");
  if (in == nullptr) return std::nullopt;
  // The Medium is built with its full size, known only after the last read, so nonzero pieces wait
  // here with their offsets.
  std::vector<std::pair<uint64_t, Bytes>> kept;
  uint64_t size = 0;
  Bytes chunk(1 << 16);
  int got = 0;
  while ((got = gzread(in, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
    for (int k = 0; k < got; k += static_cast<int>(kBlock)) {
      const int n = std::min<int>(static_cast<int>(kBlock), got - k);
      if (std::any_of(chunk.data() + k, chunk.data() + k + n, [](uint8_t c) { return c != 0; }))
        kept.emplace_back(size + k, Bytes(chunk.data() + k, chunk.data() + k + n));
    }
    // Added only after the chunk is split, since offsets above count from the chunk's start: 0,
    // then 65536 after a full first chunk.
    size += static_cast<uint64_t>(got);
  }
  gzclose(in);
  // gzread ends the loop with 0 at the end of the data but -1 on an error, and then the pieces
  // gathered so far are dropped.
  if (got < 0) return std::nullopt;
  Medium medium(size);
  for (const auto& [offset, bytes] : kept) medium.put(offset, bytes);
  return medium;
#else
  (void)gz_name;
  return std::nullopt;
#endif
}

}  // namespace prodisk::test::media
