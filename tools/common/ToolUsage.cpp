/*
 * Finds help requests in the command line and prints usage text with the matching exit status.
 */
#include "tools/common/ToolUsage.h"

#include <cstdio>
#include <cstring>

bool ToolAsksForUsage(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0)) return true;
  }
  return false;
}

void ToolSpellHelpLong(int argc, char** argv) {
  // Static and writable, because argv keeps pointing at it after the return and parsers may take
  // char*.
  static char longSpelling[] = "--help";
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && strcmp(argv[i], "-h") == 0) argv[i] = longSpelling;
  }
}

int ToolPrintUsage(const char* usage) {
  fputs(usage, stdout);
  // A failed flush turns the status into 1.
  return fflush(stdout) == 0 ? 0 : 1;
}

int ToolUsageError(const char* usage, const char* program, const char* reason) {
  if (program && reason) fprintf(stderr, "%s: %s\n", program, reason);
  fputs(usage, stderr);
  return 2;
}
