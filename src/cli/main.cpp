#include <cstdio>

#include "cli/driver.h"

int main(int argc, char** argv) {
  return prodisk::run_driver(argc, argv, stdout, stderr);
}
