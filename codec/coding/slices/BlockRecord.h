// The coding record of one 8x8 block, 8 bytes. A slice keeps one per block of each plane, in
// raster order: the analysis and the quantisation of the encoder write it, the side sections
// carry its fields, and plane reconstruction reads it (and clears Quant of uncoded blocks).
#pragma once

#include <cstdint>

// Block classes (Bsize): which part of the quantised block can be non-zero, and so which
// inverse transform rebuilds it. Reconstruction reads the class by range: up to 1 the DC-only
// inverse, 2 to 4 the low-corner inverse, 5 and above the full one.
constexpr unsigned kBlockClassEmpty = 0;
constexpr unsigned kBlockClassDc = 1;
constexpr unsigned kBlockClassLowCorner = 4;
constexpr unsigned kBlockClassFull = 8;

// Byte 0 holds the flags from bit 0 up, byte 1 Quant (bits 0-3) and Bsize (bits 4-7); the
// layout is part of the record (tests pin it).
struct BlockRecord {
  uint8_t Active : 1;       // the block is coded
  uint8_t intra : 1;        // coded without prediction
  uint8_t Progressive : 1;  // 1 frame transform, 0 field transform (luma pairs); 1 on chroma records
  uint8_t Chroma : 1;       // a chroma record
  uint8_t Recycle : 2;      // refresh class of the block's 16x16 area (3: refreshed in this frame)
  uint8_t : 2;
  uint8_t Quant : 4;  // quant level 0..15 of the macroblock: the table within its group
  uint8_t Bsize : 4;  // block class, kBlockClass*
  uint8_t unused[2];
  int16_t stored_dc;  // quantised DC level
  int16_t activity;   // block activity from the analysis
};
static_assert(sizeof(BlockRecord) == 8, "the block record is 8 bytes");
