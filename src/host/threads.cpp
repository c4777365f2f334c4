#include "host/threads.h"

#include <utility>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace prodisk {

unsigned usable_processors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  // The processors this process may use (a container or taskset may allow fewer than the host
  // has), in one call rather than a read of the system's files.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

std::jthread thread_beside(std::function<void()> work) {
  std::jthread thread(std::move(work));
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  const int here = sched_getcpu();
  if (here >= 0 && sched_getaffinity(0, sizeof set, &set) == 0 && CPU_ISSET(here, &set) &&
      CPU_COUNT(&set) > 1) {
    CPU_CLR(here, &set);
    // A hint: a thread that stays where it is does the same work, later.
    (void)pthread_setaffinity_np(thread.native_handle(), sizeof set, &set);
  }
#endif
  return thread;
}

}  // namespace prodisk
