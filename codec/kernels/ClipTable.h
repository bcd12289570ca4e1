// A byte clamp table kept for the codec's start-up sequence; nothing in the program reads it.
#pragma once

#include <cstdint>

constexpr int kClipTableOffset = 512;
constexpr int kClipTableSize = 1152;

// Entry i + 512 = i limited to 0..255, for i = -512..639.
extern uint8_t ClipTable[kClipTableSize];

// Fills ClipTable; run once by the codec's one-time initialisation.
void InitClipTable();
