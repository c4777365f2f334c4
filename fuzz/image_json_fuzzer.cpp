// Any bytes as a volume, all in memory: CATALOG and CHECKVOLUME as JSON, plain and with -V.
// Each document must parse, whatever bytes the names hold. Kept apart from image_read, whose
// inputs run several times faster without writing and parsing the documents.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "commands/catalog.h"
#include "commands/json_report.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace prodisk;
  const std::vector<uint8_t> bytes(data, data + size);
  Output out;
  Context ctx{out, reporter(out)};
  std::unique_ptr<Volume> image =
      reported_load(out, "fuzz.po", load_volume_from_bytes("fuzz.po", container::Kind::kPo, bytes));
  if (!image) return 0;

  auto expect_json = [&out](const char* what) {
    if (!nlohmann::json::accept(out.text())) {
      std::fprintf(stderr, "%s printed no valid JSON document\n", what);
      std::abort();
    }
    out.clear();
  };
  const int verbose = size > 0 ? data[size - 1] & 1 : 0;
  out.clear();
  print_catalog_json(ctx, *image, verbose);
  expect_json("--json CATALOG");
  const VolumeReport report = check_volume(ctx, *image, verbose);
  out.clear();
  print_check_json(ctx, *image, report, verbose);
  expect_json("--json CHECKVOLUME");
  return 0;
}
