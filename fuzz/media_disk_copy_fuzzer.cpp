// Any bytes as a DiskCopy 4.2 file; see media_fuzz.h for what must hold. A file whose header
// the medium takes is also one its signature names.
#include "media_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  const bool opens =
      prodisk::media::open_medium(file, prodisk::media::Format::kDiskCopy).medium.has_value();
  if (opens != (prodisk::media::format_of_signature(file) == prodisk::media::Format::kDiskCopy)) {
    prodisk::fuzz::medium_fails("the signature and the reader disagree");
  }
  prodisk::fuzz::check_medium(file, prodisk::media::Format::kDiskCopy, size > 90 ? data[88] : 0);
  return 0;
}
