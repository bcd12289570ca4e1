// The orderly stop of a kernel probe on a processor without usable AVX, as seen from the child
// process that ran it.
#pragma once

#include <functional>
#include <string>

#include "common/ChildProcess.h"

class CpuIdSource;

// Expects exit status 128 and, in this order, the feature line under the tag, the stop text
// under the tag and the emergency exit's line with the reason "No AVX extention".
void ExpectOrderlyAvxStop(const ChildResult& result, const std::string& tag, const std::string& featureLine);

// Runs the probe in a child on a processor without AVX and expects the orderly stop under the
// tag. The kinds of processor without usable AVX are the CPU-feature test's cases.
void ExpectProbeStopsWithoutAvx(const std::string& tag, const std::function<void(const CpuIdSource&)>& probe);
