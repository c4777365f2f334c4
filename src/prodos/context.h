// What every operation of a run reaches: the output sink, the host failures that tests ask for
// (none in normal runs), the tallies of the run, and the run's hint for a large heap. The entries
// belong to the loaded volume.
#pragma once

#include "host/host_faults.h"
#include "host/memory.h"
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
  // Armed by a load that finds a large tree, so that the rest of the run's heap comes from large
  // pages.
  LargePageHeap large_heap{};
};

}  // namespace prodisk
