// The test clip's frames in packed pixel layouts, for the programs that stand in for capture
// sources (the fake DeckLink cards, the Quorvel link's writer) and the tests that read them back.
//
// YCbCr layouts carry the clip's 4:2:2 samples: "UYVY" as bytes, "V210" shifted to 10 bits (six
// pixels in four little-endian words; a last partial group repeats the row's last pixel). RGB
// layouts carry the clip's luma as grey (R = G = B), which every matrix turns back into that luma
// (and a receiver measures the luma). At full range black is 0 and white the top
// code; at narrow range each component is the luma code shifted to the layout's depth, so a
// narrow-range matrix gives the luma back exactly.
//
// Layouts (little-endian words):
//   "BGRA", "RGBA"  bytes in that order, alpha 255
//   "R10L"          a 32-bit word: R bits 22-31, G 12-21, B 2-11
//   "AB30"          a 32-bit word: R bits 0-9, G 10-19, B 20-29, alpha bits 30-31 set
//   "R12L"          R, G, B of 12 bits each, pixel after pixel, one little-endian bit stream;
//                   whole bytes only (36 x width / 8, rounded down)
//   "L48R"          R, G, B as 16-bit words
//   "A46L"          B, G, R, A as 16-bit words, alpha 0xFFFF
#pragma once

#include <cstddef>
#include <cstdint>

#include "TestClipPattern.h"
#include "frames/VideoPack.h"

enum class ClipRgbRange { kFull, kNarrow };

// True for the layouts above.
bool ClipPackDrawable(VideoPack pack);

// Frame n of the clip in the shape's width and height (4:2:2, even width), rows rowBytes apart,
// each row's pixels written and the rest of the row set to 0. False, nothing written, for another
// layout, an odd or zero width or a zero height.
bool DrawClipPicture(VideoPack pack, ClipRgbRange range, const ClipShape& shape, uint32_t n, size_t rowBytes,
                     uint8_t* bytes);
