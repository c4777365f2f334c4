// What every command of a run reaches: the output sink (for its listings and progress lines),
// the host failures that tests ask for (none in normal runs), the tallies of the run, and where
// it says a failure it goes on after.
#pragma once

#include <functional>
#include <utility>

#include "host/host_faults.h"
#include "output/output.h"
#include "prodos/status.h"

namespace prodisk {

// What the commands of a run did, for the summary line of ADDFOLDER and of the extractions.
struct Tallies {
  int nb_extract_file = 0;
  int nb_extract_folder = 0;
  int nb_extract_error = 0;
  int nb_add_file = 0;
  int nb_add_folder = 0;
  int nb_add_error = 0;
};

// Takes a failure to its line: the command line's words of it (cli/messages.h).
using Reporter = std::function<void(const Status&)>;

struct Context {
  Context(Output& output, Reporter reporter, HostFaults* host_faults = nullptr)
      : out(output), faults(host_faults), report_(std::move(reporter)) {}

  // A failure the command goes on after (one file of many), or one met on the way to the one it
  // ends with; nothing for ok.
  void report(const Status& status) const {
    if (!status.ok()) report_(status);
  }

  Output& out;
  HostFaults* faults = nullptr;
  Tallies tallies{};

 private:
  Reporter report_;
};

}  // namespace prodisk
