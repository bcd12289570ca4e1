// The fuzz programs' assertion: a property that fails ends the run as a crash, which libFuzzer
// reports with the input that caused it.
#pragma once

#include <cstdlib>

inline void Check(bool condition) {
  if (!condition) std::abort();
}
