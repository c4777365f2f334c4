// ShrinkIt archives and the two LZW thread forms, from any bytes. The first byte picks what the
// rest is: 0 an archive, read, then (when it holds a small disk) written back with one block
// changed and read again, which must give that disk; 1 or 2 an LZW/1 or LZW/2 thread whose
// expanded size in blocks is in the next two bytes, expanded and, when sound, compressed again,
// which must expand to the same bytes. None of it may crash, hang or read outside a buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "container/archives/lzw.h"
#include "container/archives/nufx.h"

namespace {

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

constexpr size_t kRoundTripLimit = 1 << 20;  // larger disks are only read: each input stays fast

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace prodisk::archives;
  if (size < 1) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] % 3 == 0) {
    Result<DiskArchive> read = read_disk_archive(rest);
    if (!read || read.value().volume.size() > kRoundTripLimit) return 0;
    std::vector<uint8_t> volume = read.value().volume;
    volume[volume.size() / 2] ^= 0xA5;
    Result<std::vector<uint8_t>> rewritten = rewrite_disk_archive(rest, volume);
    require(rewritten.ok(), "an archive that reads can be written back");
    Result<DiskArchive> again = read_disk_archive(rewritten.value());
    require(again.ok(), "a written archive reads");
    require(again.value().volume == volume, "a written archive holds the disk written");
    require(again.value().description.format == read.value().description.format,
            "a written archive keeps the disk's compression");
    return 0;
  }
  if (rest.size() < 2) return 0;
  const Lzw kind = data[0] % 3 == 1 ? Lzw::k1 : Lzw::k2;
  const size_t blocks = ((size_t{rest[0]} << 8 | rest[1]) % 2048) + 1;
  Result<std::vector<uint8_t>> expanded = expand_lzw(kind, rest.subspan(2), blocks * 512);
  if (!expanded) return 0;
  require(expanded.value().size() == blocks * 512, "a thread expands to its size");
  const std::vector<uint8_t> again = compress_lzw(kind, expanded.value());
  Result<std::vector<uint8_t>> back = expand_lzw(kind, again, blocks * 512);
  require(back.ok() && back.value() == expanded.value(), "a compressed thread expands back");
  return 0;
}
