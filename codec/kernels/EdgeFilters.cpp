#include "codec/kernels/EdgeFilters.h"

namespace {

// Smooths `lines` runs across an edge: run k starts at samples + k * across, its samples lie
// `along` apart and the edge lies before its sample 0; samples -reach..reach-1 are replaced.
void SmoothAcrossEdge(uint16_t* samples, int lines, int across, int along, int reach) {
  constexpr int kMaxRun = 10;
  for (int line = 0; line < lines; ++line) {
    uint16_t* run = samples + line * across;
    int before[kMaxRun];
    for (int i = -reach - 1; i <= reach; ++i) before[i + reach + 1] = run[i * along];
    for (int i = -reach; i < reach; ++i) {
      const int p = before[i + reach];
      const int s = before[i + reach + 1];
      const int n = before[i + reach + 2];
      run[i * along] = uint16_t((s + ((p + n + 1) >> 1) + 1) >> 1);
    }
  }
}

}  // namespace

namespace portable {

void FilterTopEdge4(uint16_t* samples, int stride) { SmoothAcrossEdge(samples, 4, 1, stride, 3); }

void FilterLeftEdge8(uint16_t* samples, int stride) { SmoothAcrossEdge(samples, 8, stride, 1, 4); }

void FilterLeftEdge4(uint16_t* samples, int stride) { SmoothAcrossEdge(samples, 4, stride, 1, 3); }

}  // namespace portable
