// A transport frame on the test's own heap bytes, for packers run outside the link.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/Quorvel.h"

// A frame of the pack and size over storage (filled with 0xEE), its row bytes the pack's own.
quorplug::QuorvelFrame PluginHeapFrame(std::vector<uint8_t>& storage, VideoPack pack, int width, int height);
