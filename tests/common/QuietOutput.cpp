/*
 * Swaps the descriptor itself and flushes stdio before each swap, so buffered text lands on its
 * own side.
 */
#include "common/QuietOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

QuietOutput::QuietOutput() : saved_(dup(STDOUT_FILENO)) {
  fflush(stdout);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
}

QuietOutput::~QuietOutput() {
  fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
}
