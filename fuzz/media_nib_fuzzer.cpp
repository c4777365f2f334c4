// A NIB (first byte even) or NB2 file whose first tracks are the bytes after the first, the
// rest zeros; see media_fuzz.h for what must hold.
#include "media_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool nib = (data[0] & 1) == 0;
  const size_t track = nib ? 6656 : 6384;
  const size_t tracks = (data[0] & 2) ? 40 : 35;
  std::vector<uint8_t> file(data + 1, data + size);
  file.resize(track * tracks, 0);
  prodisk::fuzz::check_medium(
      file, nib ? prodisk::media::Format::kNib : prodisk::media::Format::kNb2, data[size - 1]);
  return 0;
}
