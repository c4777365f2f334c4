// The one place that words what an operation on a volume failed on (status.h).
#pragma once

#include <optional>
#include <utility>

#include "prodos/output.h"
#include "prodos/status.h"

namespace prodisk {

// Prints the error line of `status`; nothing for a status that is ok.
void report(Output& out, const Status& status);

// The result of `outcome`, or none after the message of its failure.
template <typename T>
std::optional<T> reported(Output& out, Outcome<T> outcome) {
  if (!outcome.ok()) report(out, outcome.failure());
  return std::move(outcome).take();
}

}  // namespace prodisk
