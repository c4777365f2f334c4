// What every operation of a run reaches: the output sink, the host failures that tests ask for
// (none in normal runs) and the tallies of the run. The entries belong to the loaded volume.
#pragma once

#include "host/host_faults.h"
#include "prodos/output.h"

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

struct Context {
  Output& out;
  HostFaults* faults = nullptr;
  Tallies tallies{};
};

}  // namespace prodisk
