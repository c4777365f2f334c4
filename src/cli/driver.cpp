#include "cli/driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_table.h"
#include "cli/help.h"
#include "cli/messages.h"
#include "cli/param.h"
#include "commands/partitions.h"
#include "host/host.h"
#include "host/host_faults.h"
#include "prodos/volume.h"
#include "source/source_lines.h"

namespace prodisk {

namespace {

constexpr const char* kNotice = "(c) 2026 prodisk developers";

// The exit code of a command that ran but reported an error or a problem, under --strict.
constexpr int kReportedErrors = 5;

// The options written before the command word.
struct Options {
  bool strict = false;
  bool quiet = false;
  bool json = false;
  bool no_sync = false;
  bool help = false;
  bool version = false;
  std::optional<std::string_view> columns;  // the word after --columns
  std::string boot_from;                    // --boot-from IMAGE
  bool boot_from_missing = false;           // --boot-from as the last word
};

// Reads the options from position 1 on; returns the position of the first other argument.
int read_options(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--strict") {
      options.strict = true;
    } else if (word == "--quiet" || word == "-q") {
      options.quiet = true;
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--no-sync") {
      options.no_sync = true;
    } else if (word == "--help" || word == "-h") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--columns") {
      options.columns = i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
    } else if (word == "--boot-from") {
      if (i + 1 == argc) {
        options.boot_from_missing = true;
      } else {
        options.boot_from = argv[++i];
      }
    } else {
      break;
    }
  }
  return i;
}

// What a switch in the environment (PRODISK_STRICT, PRODISK_NO_SYNC) asks for: on for 1, true,
// yes, on; off for 0, false, no, off, the empty text or no variable (any letter case); none for
// anything else.
std::optional<bool> switch_setting(const char* value) {
  if (value == nullptr) return false;
  for (const char* on : {"1", "true", "yes", "on"}) {
    if (equals_ignoring_case(value, on)) return true;
  }
  for (const char* off : {"", "0", "false", "no", "off"}) {
    if (equals_ignoring_case(value, off)) return false;
  }
  return std::nullopt;
}

void print_progress(Output& out, const CommandRow& row, const Param& param, const Volume* image,
                    int apple_single) {
  const ProgressLine& line = row.progress;
  // The operation prints its own lines here, so the AppleSingle notice is skipped as well.
  if (line.first == Shown::kEachHostFile) return;
  std::string first = shown_value(line.first, param, image);
  if (line.second == Shown::kNothing) {
    out.print(line.format, first.c_str());
  } else {
    out.print(line.format, first.c_str(), shown_value(line.second, param, image).c_str());
  }
  if (apple_single && line.apple_single_notice != nullptr) out.write(line.apple_single_notice);
}

bool loads_image(ImageUse use) {
  return use == ImageUse::kLists || use == ImageUse::kReads || use == ImageUse::kChanges;
}

}  // namespace

int run_driver(int argc, char** argv, Output& out, bool strict_from_environment) {
  const char* program = argc > 0 ? argv[0] : "prodisk";
  Options options;
  options.strict = strict_from_environment;
  const int first = argc > 0 ? read_options(argc, argv, options) : 1;
  if (options.strict || options.json) out.mirror_problems(true);
  if (options.version) {
    out.print("prodisk %s\n", kVersion);
    return 0;
  }

  // The command line as the commands know it: the program, then the command word on.
  std::vector<char*> args;
  args.push_back(argc > 0 ? argv[0] : nullptr);
  for (int i = first; i < argc; ++i) args.push_back(argv[i]);
  const int count = static_cast<int>(args.size());

  if (!options.quiet && !options.json) out.print("%s v %s %s\n", program, kVersion, kNotice);
  if (options.help) return print_help(out, program, count > 1 ? args[1] : nullptr);
  if (options.boot_from_missing) {
    out.explain("--boot-from names the image whose boot blocks a new volume takes");
    print_usage(out, program);
    return 2;
  }
  if (count == 3 && equals_ignoring_case(args[1], "help")) return print_help(out, program, args[2]);
  if (count < 3) {
    explain_command_line(out, count, args.data());
    print_usage(out, program);
    return 1;
  }
  // Host failures on purpose, for tests: PRODISK_FAULT (host/host_faults.h).
  HostFaults faults;
  if (const char* wanted = std::getenv(HostFaults::kVariable)) {
    std::optional<HostFaults> parsed = HostFaults::parse(wanted);
    if (!parsed) {
      out.print("  Error : %s is not understood : '%s'.\n", HostFaults::kVariable, wanted);
      return 2;
    }
    faults = std::move(*parsed);
  }
  // Scratch builds on a RAM disk may give up the flushes that make a change survive a power cut
  // (a killed run is still undone from the journal).
  const char* no_sync = std::getenv("PRODISK_NO_SYNC");
  const std::optional<bool> no_sync_from_environment = switch_setting(no_sync);
  if (!no_sync_from_environment) {
    out.explain("PRODISK_NO_SYNC is \"" + std::string(no_sync) +
                "\": it takes 1, true, yes or on, or 0, false, no, off or nothing");
    return 2;
  }
  if (options.no_sync || *no_sync_from_environment) faults.set_syncs(false);
  if (const char* log = std::getenv(HostFaults::kRecordVariable); log != nullptr && *log != '\0') {
    faults.record_to(log);
  }
  Context ctx{out, reporter(out), &faults};

  const char* last = args[count - 1];
  int verbose = equals_ignoring_case(last, "-V") ? 1 : 0;
  int apple_single = equals_ignoring_case(last, "-A") ? 1 : 0;

  std::unique_ptr<Param> param = parse_param(out, count - verbose, args.data(), first - 1);
  if (!param) return 2;
  param->verbose = verbose;
  param->boot_image_path = options.boot_from;
  const CommandRow& row = *find_command(args[1]);
  if (!options.boot_from.empty() && row.code != command::kCreateVolume) {
    out.explain(std::string("--boot-from works with CREATEVOLUME, not with ") + row.word);
    print_usage(out, program);
    return 2;
  }
  if (options.json && row.use != ImageUse::kLists) {
    out.explain(std::string("--json works with CATALOG and CHECKVOLUME, not with ") + row.word);
    print_usage(out, program);
    return 2;
  }

  std::optional<FixedColumns> columns;
  if (options.columns) {
    if (row.code != command::kIndentFile) {
      out.explain(std::string("--columns works with INDENTFILE, not with ") + row.word);
      print_usage(out, program);
      return 2;
    }
    columns = parse_fixed_columns(*options.columns);
    if (!columns) {
      out.explain(
          "--columns takes the columns where the opcode, the operand and the comment start, "
          "increasing from 1 to " +
          std::to_string(kLastFixedColumn) + ": --columns 9,15,26");
      print_usage(out, program);
      return 2;
    }
  }

  if (options.json) {
    out.show(Output::Show::kNothing);
  } else if (options.quiet) {
    out.show(Output::Show::kProblemsOnly);
  }
  auto finish = [&](int code) {
    return code == 0 && options.strict && out.problem_count() > 0 ? kReportedErrors : code;
  };

  auto run_on = [&](Param& named) {
    Invocation run{ctx, named, apple_single, options.json, nullptr, columns};
    if (!row.progress.after_load) print_progress(out, row, named, nullptr, apple_single);
    if (loads_image(row.use)) {
      run.image =
          load_reported(ctx, named.image_path,
                        row.use == ImageUse::kChanges ? LoadPurpose::kChange : LoadPurpose::kRead);
      if (!run.image) return 3;
    }
    if (row.progress.after_load) print_progress(out, row, named, run.image.get(), apple_single);
    if (row.use == ImageUse::kLists) out.listing(true);
    int code = row.run(run, row);
    out.listing(false);
    if (run.image && row.use == ImageUse::kChanges) report(out, run.image->close_file());
    return code;
  };
  // CATALOG and CHECKVOLUME of a partitioned medium named without a partition list every ProDOS
  // volume it holds, one after the other, each as card.hdv@N; the other commands want one named.
  if (row.use == ImageUse::kLists) {
    const MediumVolumes medium = medium_volumes(param->image_path);
    if (!medium.paths.empty()) print_partitions(out, param->image_path, medium.map);
    int worst = 0;
    for (const std::string& volume : medium.paths) {
      param->image_path = volume;
      worst = std::max(worst, run_on(*param));
    }
    if (!medium.paths.empty()) return finish(worst);
  }
  return finish(run_on(*param));
}

int run_driver(int argc, char** argv, std::FILE* stream, std::FILE* side) {
  const char* strict = std::getenv("PRODISK_STRICT");
  Output out(stream, side);
  const std::optional<bool> strict_from_environment = switch_setting(strict);
  if (!strict_from_environment) {
    // A setting that says neither: running with the wrong one would be worse than not running.
    out.explain("PRODISK_STRICT is \"" + std::string(strict) +
                "\": it takes 1, true, yes or on, or 0, false, no, off or nothing");
    out.flush();
    return 2;
  }
  int code = run_driver(argc, argv, out, *strict_from_environment);
  out.flush();
  // Output that never arrived (a full disk behind a redirection) is said where it can be seen.
  if (std::ferror(stream) != 0) {
    int reason = out.main_failure();
    out.explain("the output could not be written (" +
                std::string(reason != 0 ? std::strerror(reason) : "write error") + ")");
    out.flush();
    if (code == 0) code = kOutputNotWritten;
  }
  return code;
}

}  // namespace prodisk
