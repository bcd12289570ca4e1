// The motion record of a block, 16 bytes. The slice keeps two maps of them: the block map (one
// per 8x8 block) and the cluster map (one per 16x16 block), both row-major. The motion searches
// fill them, the motion part codes them and motion compensation reads them.
#pragma once

#include <cstddef>
#include <cstdint>

// Vector components are half-pel values biased by this: kMvZero means no motion.
constexpr uint16_t kMvZero = 16384;

struct MvRecord {
  uint16_t x1;      // first vector, horizontal (smaller values point left)
  uint16_t y1;      // first vector, vertical (smaller values point up)
  uint16_t x2;      // second vector, horizontal
  uint16_t y2;      // second vector, vertical
  uint8_t dual;     // 0 one vector, 1 two
  uint8_t ref;      // 0 first reference picture, 1 second
  uint8_t refresh;  // refresh state of the record's 16x16 block, from the recycle map
  uint8_t level;    // merge level: 0 own 8x8 block; 1, 2, 3 top-left of a group of 2, 4, 8 blocks a side
  int32_t cost;     // match cost left by the search; never coded
};
static_assert(sizeof(MvRecord) == 16, "the motion record is 16 bytes");
// The motion-record kernels copy the first 10 bytes (vectors, dual and ref) and set level.
static_assert(offsetof(MvRecord, dual) == 8 && offsetof(MvRecord, ref) == 9 && offsetof(MvRecord, level) == 11);
