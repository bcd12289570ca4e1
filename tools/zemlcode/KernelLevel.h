// The codec kernels of one instruction-set level, for comparing the levels: the codec's
// one-time initialisation with no kernel variant above the level installed.
#pragma once

#include <optional>
#include <string>

#include "framework/CpuId.h"

namespace zemlcode {

// The level of a name as SimdLevelName writes it ("portable", "SSE2", "SSE4.1", ...), in any
// case; nothing for another name.
std::optional<SimdLevel> ParseKernelLevel(const std::string& name);

// The codec's one-time initialisation (ZemlInit), after which every codec kernel pointer holds
// its portable kernel or the variant of the highest level at or below `highest` that this
// processor offers, as the probe would choose on a processor without the levels above. False,
// with nothing done, when the processor lacks the level itself.
bool InitCodecUpToLevel(SimdLevel highest);

// How many codec kernel pointers hold a SIMD variant now, not their portable kernel.
int CodecKernelsOnVariants();

}  // namespace zemlcode
