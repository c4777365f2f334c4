// Threads for work that the processors of the host can share.
#pragma once

#include <functional>
#include <thread>

namespace prodisk {

// How many processors this process may run on: 1 when the host does not say.
unsigned usable_processors();

// `work` on a thread of its own, kept off the processor of the thread that starts it where the
// host lets a thread be placed: a new thread is otherwise queued behind the one that made it, and
// waits for it to give way (on a virtual machine, milliseconds), which is longer than the work
// it was to share.
std::jthread thread_beside(std::function<void()> work);

}  // namespace prodisk
