// The edge filters of motion-compensated prediction: they smooth the samples on both sides of
// the edge between a predicted block and its left or upper neighbour.
//
// Each replaces a sample s, whose neighbours across the edge direction are p (before) and n
// (after), by (s + ((p + n + 1) >> 1) + 1) >> 1, all from the values before the call. The
// pointer is the first sample after the edge (below it, or right of it); stride in samples.
// The filters rewrite samples of the neighbour predicted earlier as well.
#pragma once

#include <cstdint>

namespace portable {

// Horizontal edge above line 0, 4 columns: reads lines -4..3, replaces lines -3..2.
void FilterTopEdge4(uint16_t* samples, int stride);
// Vertical edge left of column 0, 8 lines: reads columns -5..4, replaces columns -4..3.
void FilterLeftEdge8(uint16_t* samples, int stride);
// Vertical edge left of column 0, 4 lines: reads columns -4..3, replaces columns -3..2.
void FilterLeftEdge4(uint16_t* samples, int stride);

}  // namespace portable
