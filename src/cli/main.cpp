#include <csignal>
#include <cstdio>

#include "cli/driver.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file that would pass the host's size limit makes the write fail with an error that the
  // command reports and undoes, instead of ending the process half-way through it.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  return prodisk::run_driver(argc, argv, stdout, stderr);
}
