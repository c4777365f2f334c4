// Any bytes as an AppleSingle file: reading stays inside the buffer, and what was read survives
// a rebuild and a second read unchanged. The same bytes as a host file to add go through the
// host file loader (AppleSingle detection, type suffix, sidecar lookup).
#include <cstdlib>
#include <span>

#include "commands/host_file.h"
#include "formats/applesingle.h"
#include "fuzz_support.h"

namespace {

using namespace prodisk;

void fail(const char* what) {
  std::fprintf(stderr, "AppleSingle round trip: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  Output out;
  FileData record;
  if (read_applesingle(record, input, out)) {
    std::vector<uint8_t> rebuilt = build_applesingle(record);
    FileData again;
    Output quiet;
    if (!read_applesingle(again, rebuilt, quiet)) fail("rebuilt file not read back");
    if (quiet.text() != "") fail("rebuilt file read with a warning");
    if (again.data != record.data) fail("data fork changed");
    if (again.has_resource != record.has_resource || again.resource != record.resource) {
      fail("resource fork changed");
    }
    if (again.file_name_case != record.file_name_case) fail("name changed");
    if (again.access != record.access || again.file_type != record.file_type ||
        again.file_aux_type != record.file_aux_type) {
      fail("file info changed");
    }
  } else if (is_applesingle(input) && size >= static_cast<size_t>(applesingle::kHeaderLength) &&
             size >=
                 applesingle::kHeaderLength + applesingle::kDescriptorLength *
                                                  static_cast<size_t>((data[24] << 8) | data[25])) {
    fail("a well-formed descriptor table was refused");
  }

  fuzz::ScratchDir scratch;
  std::string host = scratch / "Input.Bin#B3C000";
  fuzz::write_bytes(host, data, size);
  Context ctx{out, reporter(out)};
  Outcome<FileData> loaded = load_host_file(ctx, host);
  if (!loaded.ok()) fail("host file not loaded");
  if (loaded.value().file_type != 0xB3 || loaded.value().file_aux_type != 0xC000)
    fail("type suffix lost");
  if (!is_applesingle(input) && loaded.value().data != std::vector<uint8_t>(data, data + size)) {
    fail("plain host file contents changed");
  }
  return 0;
}
