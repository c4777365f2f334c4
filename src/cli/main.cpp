#include <csignal>
#include <cstdio>

#include "cli/driver.h"
#include "host/host.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file that would pass the host's size limit makes the write fail with an error that the
  // command reports and undoes, instead of ending the process half-way through it.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // A stream closed by the caller (">&-") would otherwise lend its number to the image or
  // another file the command opens, and the output would be written into that file.
  if (!prodisk::open_closed_standard_streams()) return prodisk::kOutputNotWritten;
  return prodisk::run_driver(argc, argv, stdout, stderr);
}
