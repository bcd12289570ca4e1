// The pixel kernel pointers that some probe test of their family checks, processor by processor.
// Each family's probe test registers its pointers before main; the install-table test asks that
// every pointer a row writes is among them.
#pragma once

#include <span>

// Registers pointers (addresses of kernel pointers); returns true, for use in an initialiser.
bool RegisterProbedPointers(std::span<const void* const> pointers);
bool IsProbedPointer(const void* pointer);
