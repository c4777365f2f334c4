// The one place that words what an operation failed on (prodos/status.h): the model and the
// commands return statuses, and only the command line turns them into lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/context.h"
#include "output/output.h"
#include "prodos/status.h"
#include "prodos/volume.h"

namespace prodisk {

// Prints the error line of `status`; nothing for a status that is ok.
void report(Output& out, const Status& status);

// Says on the side stream what a load found beside the image: the journal of a change that did
// not finish, rolled back or removed; nothing when there was none.
void explain_journal(Output& out, const std::string& path, JournalFound found);

// What a load gives, said: the journal found, its notes, its failure. The volume; none after a
// failure.
std::unique_ptr<Volume> reported_load(Output& out, const std::string& path, VolumeLoad load);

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
