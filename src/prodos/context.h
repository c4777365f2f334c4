// What every operation of a run reaches: the output sink, the registry, and the host failures
// that tests ask for (none in normal runs).
#pragma once

#include "host/host_faults.h"
#include "prodos/output.h"
#include "prodos/registry.h"

namespace prodisk {

struct Context {
  Output& out;
  Registry& registry;
  HostFaults* faults = nullptr;
};

}  // namespace prodisk
