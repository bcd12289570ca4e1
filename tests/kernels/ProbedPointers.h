// The pixel kernel pointers that some probe test of their family checks, processor by processor.
// Each family's probe test registers its pointers before main; the install-table test asks that
// every pointer a row writes is among them.
#pragma once

#include <span>
#include <type_traits>

// Registers pointers (addresses of kernel pointers); returns true, for use in an initialiser.
bool RegisterProbedPointers(std::span<const void* const> pointers);
bool IsProbedPointer(const void* pointer);

// A kernel or a kernel pointer's value as an address, for comparing holdings.
template <typename Function>
const void* KernelAddress(Function function) {
  return reinterpret_cast<const void*>(function);
}

// Reads and writes a kernel pointer by address, whatever its signature.
template <auto& Pointer>
const void* PointerValue() {
  return KernelAddress(Pointer);
}

template <auto& Pointer>
void SetPointer(const void* kernel) {
  Pointer = reinterpret_cast<std::remove_reference_t<decltype(Pointer)>>(const_cast<void*>(kernel));
}
