// Pixel-layout codes: a 32-bit four-character code whose bytes, lowest first, are the letters of
// its name ("R210" is 0x30313252), and the fixed classification of the known codes.
//
// This unit stands alone (it includes nothing of the project): the plug-in compiles it to
// describe the frames it posts, the encoder to read them. Every function is pure.
#pragma once

#include <cstdint>

using VideoPack = uint32_t;

constexpr VideoPack MakeVideoPack(char a, char b, char c, char d) {
  return VideoPack(uint8_t(a)) | VideoPack(uint8_t(b)) << 8 | VideoPack(uint8_t(c)) << 16 |
         VideoPack(uint8_t(d)) << 24;
}

// Packed RGB, 10 bits.
constexpr VideoPack kVideoPackR210 = MakeVideoPack('R', '2', '1', '0');
constexpr VideoPack kVideoPackR10B = MakeVideoPack('R', '1', '0', 'B');
constexpr VideoPack kVideoPackR10L = MakeVideoPack('R', '1', '0', 'L');
constexpr VideoPack kVideoPackAB30 = MakeVideoPack('A', 'B', '3', '0');
constexpr VideoPack kVideoPackAR30 = MakeVideoPack('A', 'R', '3', '0');
// Packed YCbCr, 10 bits.
constexpr VideoPack kVideoPackV210 = MakeVideoPack('V', '2', '1', '0');
constexpr VideoPack kVideoPackV410 = MakeVideoPack('V', '4', '1', '0');
// Packed 8 bits.
constexpr VideoPack kVideoPackRGBA = MakeVideoPack('R', 'G', 'B', 'A');
constexpr VideoPack kVideoPackBGRA = MakeVideoPack('B', 'G', 'R', 'A');
constexpr VideoPack kVideoPackARGB = MakeVideoPack('A', 'R', 'G', 'B');
constexpr VideoPack kVideoPackVUYA = MakeVideoPack('V', 'U', 'Y', 'A');
constexpr VideoPack kVideoPackYUY2 = MakeVideoPack('Y', 'U', 'Y', '2');
constexpr VideoPack kVideoPackYVYU = MakeVideoPack('Y', 'V', 'Y', 'U');
constexpr VideoPack kVideoPackUYVY = MakeVideoPack('U', 'Y', 'V', 'Y');
// 16-bit pixels of 5, 6 and 5 bits.
constexpr VideoPack kVideoPackB565 = MakeVideoPack('B', '5', '6', '5');
constexpr VideoPack kVideoPackL565 = MakeVideoPack('L', '5', '6', '5');
// Packed RGB, 16 bits per component, and 12-bit RGB.
constexpr VideoPack kVideoPackB64A = MakeVideoPack('B', '6', '4', 'A');
constexpr VideoPack kVideoPackL64A = MakeVideoPack('L', '6', '4', 'A');
constexpr VideoPack kVideoPackA46L = MakeVideoPack('A', '4', '6', 'L');
constexpr VideoPack kVideoPackB48R = MakeVideoPack('B', '4', '8', 'R');
constexpr VideoPack kVideoPackL48R = MakeVideoPack('L', '4', '8', 'R');
constexpr VideoPack kVideoPackR12L = MakeVideoPack('R', '1', '2', 'L');
// Semi-planar: a luma plane and one plane of interleaved chroma pairs.
constexpr VideoPack kVideoPackNV12 = MakeVideoPack('N', 'V', '1', '2');
constexpr VideoPack kVideoPackNV21 = MakeVideoPack('N', 'V', '2', '1');
constexpr VideoPack kVideoPackNV16 = MakeVideoPack('N', 'V', '1', '6');
constexpr VideoPack kVideoPackNV61 = MakeVideoPack('N', 'V', '6', '1');
constexpr VideoPack kVideoPackNV24 = MakeVideoPack('N', 'V', '2', '4');
constexpr VideoPack kVideoPackNV42 = MakeVideoPack('N', 'V', '4', '2');
// Planar: "PLAN" is the layout of the program's own frames; the frame's format tells the rest.
constexpr VideoPack kVideoPackPLAN = MakeVideoPack('P', 'L', 'A', 'N');
constexpr VideoPack kVideoPackBLAN = MakeVideoPack('B', 'L', 'A', 'N');
// Raw and compressed pictures: no packed row.
constexpr VideoPack kVideoPackRAW0 = MakeVideoPack('R', 'A', 'W', '0');
constexpr VideoPack kVideoPackMJPG = MakeVideoPack('M', 'J', 'P', 'G');
constexpr VideoPack kVideoPackQTFR = MakeVideoPack('Q', 'T', 'F', 'R');
constexpr VideoPack kVideoPackDVFR = MakeVideoPack('D', 'V', 'F', 'R');

// The code itself when it is one of the 34 known codes, else 0.
VideoPack VideoPackKnown(VideoPack code);
// The code's name: its four letters, "RAW", "JPEG", "QT" or "DV" for the raw and compressed
// codes, "EMPTY" for an unknown code. Constant text.
const char* TextVideoPack(VideoPack code);
// Bytes of one packed row of width pixels, in unsigned 32-bit arithmetic; 0 for planar,
// semi-planar, compressed and unknown codes (no single packed row).
uint32_t VideoPackBytes(VideoPack code, uint32_t width);

// The fixed classification of a code (not the frame's own format, which holds for "PLAN" and
// "BLAN"): chroma sampling 0 4:2:0, 1 4:2:2, 2 4:4:4; RGB or not; bits per component 6, 8, 10,
// 12 or 16. Unknown codes are 4:4:4, not RGB, 8 bits.
int VideoPackSampling(VideoPack code);
bool VideoPackIsRgb(VideoPack code);
int VideoPackBits(VideoPack code);

// The semi-planar codes: the first two letters are "NV".
bool VideoPackIsSemiPlanar(VideoPack code);
