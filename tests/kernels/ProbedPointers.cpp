#include "ProbedPointers.h"

#include <set>

namespace {

std::set<const void*>& Probed() {
  static std::set<const void*> probed;
  return probed;
}

}  // namespace

bool RegisterProbedPointers(std::span<const void* const> pointers) {
  Probed().insert(pointers.begin(), pointers.end());
  return true;
}

bool IsProbedPointer(const void* pointer) { return Probed().count(pointer) != 0; }
