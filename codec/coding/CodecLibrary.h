// The codec library in use, as the rest of the program sees it: its version, level and limits.
#pragma once

#include <cstdint>

// Version of the selected codec library times 1000 (5102 for 5.102).
uint32_t CodecLibVersion();
// The library's level number (its generation, 5).
uint32_t CodecLibLevel();
// Highest chroma sampling (2, 4:4:4) and bit depth (12) the library codes.
int CodecLibMaxSampling();
int CodecLibMaxBitDepth();
// The picture width the codec codes for a width: the largest size of the codec's size table that
// is a multiple of 16 and not above it; 0 when none is. The second argument has no effect.
int CodecLibQuery(int width, int unused);

// Picks the codec library by the key "ZemlVer" (default: the built-in generation, 5) and runs its
// one-time initialisation; returns that initialisation's result. Called once by main, after the
// modules and before the pixel-kernel probe.
int SelectCodecLibrary();
