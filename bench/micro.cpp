// Micro-benchmarks: tree loading, block allocation, directory slot search, sidecar update and
// catalog lines, on volumes that prodisk itself builds (CREATEVOLUME, then ADDFOLDER of small
// generated files) in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "cli/messages.h"
#include "commands/catalog.h"
#include "formats/sidecar.h"
#include "host/host.h"
#include "prodos/allocation.h"
#include "prodos/lookup.h"
#include "prodos/volume.h"
#include "source/source_lines.h"

namespace prodisk {
namespace {

namespace fs = std::filesystem;

// "<prefix><number><suffix>" (built in steps: GCC 12 warns falsely about "text" + std::string).
std::string numbered(const char* prefix, long number, const char* suffix = "") {
  std::string text = prefix;
  text += std::to_string(number);
  text += suffix;
  return text;
}

fs::path work_folder() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / numbered("prodisk-micro-", ::getpid());
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

int run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "prodisk");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  Output out;
  return run_driver(static_cast<int>(argv.size()), argv.data(), out);
}

// A 32 MB volume whose folder /BENCH/FILES holds `count` files of 1 to 3 KB.
std::string volume_with_files(int count) {
  static std::map<int, std::string> made;
  auto found = made.find(count);
  if (found != made.end()) return found->second;
  fs::path host = work_folder() / numbered("files", count);
  fs::create_directories(host);
  uint32_t seed = 12345;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::vector<uint8_t> bytes(1024 + seed % 2048);
    for (uint8_t& byte : bytes) {
      seed = seed * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(seed >> 24);
    }
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.BIN", i + 1);
    write_host_file((host / name).string(), bytes.data(), bytes.size());
  }
  std::string image = (work_folder() / numbered("v", count, ".po")).string();
  run({"CREATEVOLUME", image, "Bench", "32MB"});
  run({"ADDFOLDER", image, "/BENCH/FILES", host.string()});
  fs::remove_all(host);
  return made[count] = image;
}

struct Loaded {
  Output out;
  Context ctx{out, reporter(out)};
  std::unique_ptr<Volume> image;
  explicit Loaded(const std::string& path)
      : image(std::move(load_volume(path, LoadPurpose::kRead).volume)) {}
};

// Loading a volume: the private view of the file, the tree of every entry with its block list,
// the bitmap copy.
void BM_LoadImage(benchmark::State& state) {
  std::string path = volume_with_files(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Loaded loaded(path);
    benchmark::DoNotOptimize(loaded.image.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadImage)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Taking `count` blocks (one run) and giving them back, on a volume of 1,000 files.
void BM_AllocateAndRelease(benchmark::State& state) {
  Loaded loaded(volume_with_files(1000));
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::optional<std::vector<int>> blocks =
        reported(loaded.out, take_free_blocks(*loaded.image, count));
    release_blocks(*loaded.image, *blocks);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AllocateAndRelease)->Arg(1)->Arg(6)->Arg(16384);

// Finding the free slot of a folder of N files, walking its chain from the key block.
void BM_FindSlot(benchmark::State& state) {
  Loaded loaded(volume_with_files(static_cast<int>(state.range(0))));
  FileEntry* folder = lookup_folder(*loaded.image, "/BENCH/FILES").value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(reported(loaded.out, free_entry_slot(*loaded.image, *folder)));
  }
}
BENCHMARK(BM_FindSlot)->Arg(1000)->Arg(10000);

// A folder's sidecar: N lines gathered, then written once.
void BM_SidecarUpdate(benchmark::State& state) {
  Loaded loaded(volume_with_files(1000));
  FileEntry* folder = lookup_folder(*loaded.image, "/BENCH/FILES").value();
  std::string path = (work_folder() / "_FileInformation.txt").string();
  for (auto _ : state) {
    delete_host_file(path);
    SidecarWriter writer(path);
    for (const FileEntry* entry : folder->files()) {
      FileData record;
      record.file_name_case = entry->file_name_case;
      record.file_type = entry->file_type;
      record.file_aux_type = entry->file_aux_type;
      record.access = entry->access;
      writer.update(record);
    }
    writer.flush();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(folder->files().size()));
}
BENCHMARK(BM_SidecarUpdate)->Unit(benchmark::kMillisecond);

// One CATALOG line.
void BM_CatalogLine(benchmark::State& state) {
  Loaded loaded(volume_with_files(1000));
  FileEntry* folder = lookup_folder(*loaded.image, "/BENCH/FILES").value();
  const FileEntry& entry = *folder->files().front();
  for (auto _ : state) {
    loaded.out.clear();
    print_catalog_line(loaded.ctx, entry, 2);
  }
}
BENCHMARK(BM_CatalogLine);

// An assembler source of about `size` bytes with the mix of lines of W9's (which
// bench/make_host_files.py writes; this one is made alike here): comments, empty lines, directives,
// quoted strings, and instructions with or without a label, an operand and a comment.
std::string assembler_source(size_t size) {
  static constexpr const char* kOpcodes[] = {"LDA", "STA", "JSR", "JSL", "BNE", "BRA", "LDY",
                                             "SEP", "PLA", "TAX", "INC", "CMP", "ADC", "RTS"};
  static constexpr const char* kDirectives[] = {"HEX", "DA", "ADRL", "ASC", "DS", "MX", "DW"};
  static constexpr const char* kOperands[] = {"#$0F",    "L00011",    "(DP),Y",
                                              "[PTR],Y", "$00028B,X", ""};
  uint32_t seed = 9;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  std::string text;
  for (long n = 1; text.size() < size; ++n) {
    switch (next(20)) {
      case 0:
        text += '*';
        text.append(10 + next(50), '-');
        break;
      case 1:
        text += numbered("; routine ", n, ": comment text ");
        break;
      case 2:
        break;
      case 3:
        text += numbered("T", n, "\t");
        text += kDirectives[next(7)];
        text += "\t$0010,$10";
        break;
      case 4:
        text += numbered("\tASC\t'text with blanks ", n, "'\t; quoted");
        break;
      default:
        if (next(4) == 0) text += numbered("L", n);
        text += "  ";
        text += kOpcodes[next(14)];
        text += ' ';
        text += kOperands[next(6)];
        if (next(3) == 0) text += numbered(" ; step ", n);
        break;
    }
    text += '\n';
  }
  return text;
}

// INDENTFILE's formatter alone over a 1 MB source held in memory: both passes, the new text made
// in memory but not written.
void BM_IndentSource(benchmark::State& state) {
  const std::string text = assembler_source(size_t{1} << 20);
  for (auto _ : state) {
    Output out;
    const std::optional<std::string> indented = format_indented_lines(out, text);
    if (!indented) state.SkipWithError("the source did not parse");
    benchmark::DoNotOptimize(indented);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IndentSource)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace prodisk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(prodisk::work_folder(), ignored);
  return 0;
}
