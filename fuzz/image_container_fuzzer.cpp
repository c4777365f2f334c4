// Any bytes as a 2MG, .do or .dsk file (the first byte says which; the file is the rest), all in
// memory: the container is settled (the 2MG header, the sector order of a .dsk, the refusals),
// the blocks gathered, and the volume loaded, listed with -V and checked. None of it may crash,
// hang or read outside a buffer.
#include <array>

#include "commands/catalog.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace prodisk;
  if (size == 0) return 0;
  static constexpr std::array<container::Kind, 3> kKinds = {
      container::Kind::k2mg, container::Kind::kDo, container::Kind::kDsk};
  static constexpr std::array<const char*, 3> kPaths = {"fuzz.2mg", "fuzz.do", "fuzz.dsk"};
  const size_t which = data[0] % kKinds.size();
  const std::vector<uint8_t> bytes(data + 1, data + size);
  Output out;
  Context ctx{out, reporter(out)};
  std::unique_ptr<Volume> image =
      reported_load(out, kPaths[which], load_volume_from_bytes(kPaths[which], kKinds[which], bytes));
  if (!image) return 0;
  catalog_volume(ctx, *image, 1);
  out.clear();
  check_volume(ctx, *image, 0);
  return 0;
}
