// A transport frame on the test's own heap bytes, for packers run outside the link; the
// program's OpenCL settings.
#pragma once

#include <cstdint>
#include <vector>

#include "common/TempDir.h"
#include "plugin/Quorvel.h"

// A frame of the pack and size over storage (filled with 0xEE), its row bytes the pack's own.
quorplug::QuorvelFrame PluginHeapFrame(std::vector<uint8_t>& storage, VideoPack pack, int width, int height);

// PoCL's compiler cache and the packers' log in a folder of the test program's own, set before
// the first OpenCL call (PoCL reads its settings once).
const TempDir& PluginOpenClFolder();
