// The two CRC-32 forms of the Dolby Vision metadata carriers, both over the IEEE 802.3
// polynomial: the reflected one of the tunnelled packets (as zlib's crc32: all ones in, final
// complement) and the straight one of the HDMI packets (CRC-32/MPEG-2: all ones in, none out).
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a reflected CRC: crc is 0 for the first block, the previous result for the next.
uint32_t DolbyCrc32(uint32_t crc, const uint8_t* data, size_t count);
uint32_t DolbyCrc32Mpeg2(const uint8_t* data, size_t count);
