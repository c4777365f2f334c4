// The one place that words what an operation failed on (prodos/status.h): the model and the
// commands return statuses, and only the command line turns them into lines.
#pragma once

#include <optional>
#include <utility>

#include "commands/context.h"
#include "output/output.h"
#include "prodos/status.h"

namespace prodisk {

// Prints the error line of `status`; nothing for a status that is ok.
void report(Output& out, const Status& status);

// The reporter of a command's context that prints to `out`.
inline Reporter reporter(Output& out) {
  return [&out](const Status& status) { report(out, status); };
}

// The result of `outcome`, or none after the message of its failure.
template <typename T>
std::optional<T> reported(Output& out, Outcome<T> outcome) {
  if (!outcome.ok()) report(out, outcome.failure());
  return std::move(outcome).take();
}

}  // namespace prodisk
