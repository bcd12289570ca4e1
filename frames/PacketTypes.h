// Names of the transport packet types, the slice layout that a video packet type stands for,
// and the platform names of the stream's peers. Pure functions over constant tables.
#pragma once

#include <cstdint>

// The name of an 8-bit packet type ("v-422", "a-aac48", "fec-p"), "unknown" for unnamed types;
// the argument's low 8 bits count.
const char* PacketTypeName(uint32_t type);

// For the video packet types: the chroma sampling (0 4:2:0, 1 4:2:2, 2 4:4:4), the slice count
// and the slice's index; any output may be null. Other types give false and zeros.
bool VideoPacketTypeLayout(uint32_t type, int* sampling, int* slices, int* index);

// 1 "WIN32" to 8 "LINUX"; "UNKNOWN" for 0, 4 and codes above 8 (low 8 bits count).
const char* PlatformName(uint32_t code);
