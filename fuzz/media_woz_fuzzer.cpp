// Any bytes as a WOZ file: its header, chunks, maps, track entries and flux timings are read
// without a crash, a hang or a read outside the file; see media_fuzz.h for what must hold.
#include "media_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  prodisk::fuzz::check_medium(file, prodisk::media::Format::kWoz, size > 20 ? data[size / 2] : 0);
  return 0;
}
