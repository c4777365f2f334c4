// What every operation of a run reaches: the output sink and the registry.
#pragma once

#include "prodos/output.h"
#include "prodos/registry.h"

namespace prodisk {

struct Context {
  Output& out;
  Registry& registry;
};

}  // namespace prodisk
