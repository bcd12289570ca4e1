/*
 * Removes interlace combing from one 8-bit plane. The caller sets up a context with Init or
 * InitAligned and puts the picture in ctx->input; each routine then splits it into fields, marks
 * combed samples, repairs groups of the odd lines in place and writes a smoothed copy to dst.
 * DeinterlaceField repairs by clamping to the neighbouring even lines, while DeinterlaceMotion
 * first searches the odd field along a spiral of offsets and so needs the table that Init alone
 * builds. Repairs overwrite ctx->input, so it must be filled again before the next call, and the
 * shared scratch planes allow one call at a time per context.
 */
#include "kernels/Deinterlacer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kPlanes = 7;
constexpr uintptr_t kBlockAlignment = 1024;
constexpr int kGroup = kDeintGroup;

// Appends offsets while the table has room.
class SpiralWriter {
 public:
  explicit SpiralWriter(SpiralTable& table) : table_(table) {}
  void Add(int dy, int dx) {
    if (table_.written < table_.capacity) table_.offsets[table_.written++] = {dy, dx};
  }

 private:
  SpiralTable& table_;
};

// The two fields share the fourth plane, half each, which is how eight areas fit in kPlanes
// planes. The input is plane 0 itself, not a copy.
void LayOutPlanes(DeintContext* ctx, uint8_t* block, size_t n) {
  ctx->block = block;
  ctx->plane1 = block + n;
  ctx->plane2 = block + 2 * n;
  ctx->input = block;
  ctx->evenField = block + 3 * n;
  ctx->oddField = block + 3 * n + n / 2;
  ctx->combMask = block + 4 * n;
  ctx->maskView = block + 5 * n;
  ctx->maskCopy = block + 6 * n;
  ctx->planeBytes = n;
}

bool PlaneSizeOf(int width, int height, size_t* bytes) {
  if (width <= 0 || height <= 0) return false;
  const size_t n = size_t(width) * size_t(height);
  // Keeps 7 x n + 2048, the largest size allocated below, from wrapping around size_t.
  if (n > SIZE_MAX / kPlanes - 2 * kBlockAlignment) return false;
  *bytes = n;
  return true;
}

// The work both routines share before the repair: fields, comb mask, isolated marks dropped.
void FindCombing(DeintContext* ctx, int width, int height, int threshold) {
  DeintSplitFields(ctx, width, height);
  const uint8_t* in = ctx->input;
  const size_t w = size_t(width);
  uint8_t* mask = ctx->combMask;
  for (int y = 2; y < height; ++y) {
    const uint8_t* above = in + (y - 2) * w;
    const uint8_t* middle = in + (y - 1) * w;
    const uint8_t* below = in + y * w;
    for (size_t x = 0; x < w; ++x) {
      const int a = above[x], m = middle[x], b = below[x];
      // The mark for middle line y - 1 is stored on line y, one line below the sample it judges.
      // With neighbours 100 and 110 and a threshold of 10, a sample of 121 is marked and 120 is
      // not.
      mask[y * w + x] = uint8_t(m > std::max(a, b) + threshold || m < std::min(a, b) - threshold);
    }
  }
  std::memcpy(ctx->maskCopy, mask, w * size_t(height));
  const uint8_t* copy = ctx->maskCopy;
  for (int y = 1; y < height - 1; ++y) {
    for (size_t x = 0; x < w; ++x) {
      // Neighbours are read from the copy, so that dropping one mark cannot make the next one look
      // isolated. The first and last lines keep their marks.
      if (mask[y * w + x] != 0 && copy[(y - 1) * w + x] == 0 && copy[(y + 1) * w + x] == 0) mask[y * w + x] = 0;
    }
  }
}

// Whether any mask byte of the group at column x is set on lines first .. first + count - 1.
bool GroupMarked(const uint8_t* mask, size_t w, int first, int count, int x) {
  for (int line = first; line < first + count; ++line) {
    for (int c = 0; c < kGroup; ++c) {
      if (mask[line * w + size_t(x + c)] != 0) return true;
    }
  }
  return false;
}

// Clamps the group of odd line 2i + 1 at column x to the range of even lines 2i and 2i + 2.
void ClampGroup(DeintContext* ctx, size_t w, int i, int x, int threshold) {
  uint8_t* odd = ctx->input + (2 * i + 1) * w;
  const uint8_t* up = ctx->evenField + i * w;
  const uint8_t* down = ctx->evenField + (i + 1) * w;
  for (int c = x; c < x + kGroup; ++c) {
    // With even samples 100 and 110 and a threshold of 10, an odd sample of 121 becomes 110, while
    // 120 stays. The threshold decides whether to clamp, but the value written is the plain end of
    // the range.
    const int hi = std::max(up[c], down[c]);
    const int lo = std::min(up[c], down[c]);
    if (odd[c] > hi + threshold) {
      odd[c] = uint8_t(hi);
    } else if (odd[c] < lo - threshold) {
      odd[c] = uint8_t(lo);
    }
  }
}

void CopyOddGroup(DeintContext* ctx, size_t w, int i, int x, int fieldLine, int fieldColumn) {
  // Reads from the split field, not from ctx->input, so groups already repaired never serve as the
  // source of later ones.
  std::memcpy(ctx->input + (2 * i + 1) * w + x, ctx->oddField + fieldLine * w + fieldColumn, kGroup);
}

// Looks for a run of 4 odd-field samples matching the even samples above the group.
void SearchGroup(DeintContext* ctx, int width, int height, int i, int j, long long match, long long accept,
                 int threshold, int steps) {
  const size_t w = size_t(width);
  const uint8_t* even = ctx->evenField + i * w + size_t(j);
  const DeintSearchOutcome outcome = DeintSearchGroup(
      ctx, width, height, i, j, match, accept, steps,
      [&](int e, int x) { return GroupMarked(ctx->combMask, w, 2 * e, 1, x); },
      [&](int e, int x) {
        const uint8_t* odd = ctx->oddField + e * w + size_t(x);
        long long sad = 0;
        for (int c = 0; c < kGroup; ++c) sad += std::abs(even[c] - odd[c]);
        return sad;
      });
  if (outcome.clamp) {
    ClampGroup(ctx, w, i, j, threshold);
  } else {
    CopyOddGroup(ctx, w, i, j, outcome.line, outcome.column);
  }
}

// Widens the mask, copies the picture into dst and smooths the marked area there.
void SmoothRepaired(DeintContext* ctx, uint8_t* dst, int width, int height) {
  const size_t w = size_t(width);
  const uint8_t* mask = ctx->combMask;
  uint8_t* view = ctx->maskView;
  std::memcpy(view, mask, w * size_t(height));
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      // Tests the original mask while writing to the view; testing the view would let each widened
      // mark spread further across the picture.
      if (mask[y * w + size_t(x)] == 0) continue;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dy != 0 || dx != 0) view[(y + dy) * w + size_t(x + dx)] = 255;
        }
      }
    }
  }
  const uint8_t* in = ctx->input;
  std::memcpy(dst, in, w * size_t(height));
  auto at = [&](int y, int x) -> int { return in[y * w + size_t(x)]; };
  // The filter reaches two samples each way, so a border two samples wide keeps the values copied
  // above.
  for (int y = 2; y <= height - 3; ++y) {
    for (int x = 2; x <= width - 3; ++x) {
      if (view[y * w + size_t(x)] == 0) continue;
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += at(y + dy, x + dx);
      }
      const int mean = (sum + 8) / 9;
      int deviation = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) deviation += std::abs(at(y + dy, x + dx) - mean);
      }
      // Skips flat areas: the nine absolute deviations must add up to more than 90, about 10 per
      // sample, before the sample is smoothed.
      if (deviation + 8 <= 98) continue;
      const int corners = at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) + at(y + 1, x + 1);
      const int edges = at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1);
      const int far = at(y - 2, x) + at(y + 2, x) + at(y, x - 2) + at(y, x + 2);
      // The weights 4 x 1 + 4 x 2 + 3 - 4 x 1 add up to 11, so a uniform area keeps its value: at
      // 100, (1100 + 10) / 11 = 100. The subtracted far samples can push the result below 0 or
      // above 255, hence the clamp. Reading from in and writing to dst keeps smoothed samples out
      // of their neighbours' sums.
      const int value = (corners + 2 * edges + 3 * at(y, x) - far + 10) / 11;
      dst[y * w + size_t(x)] = uint8_t(std::clamp(value, 0, 255));
    }
  }
}

}  // namespace

void DeintSplitFields(DeintContext* ctx, int width, int height) {
  const uint8_t* in = ctx->input;
  const size_t w = size_t(width);
  for (int k = 0; k < height / 2; ++k) {
    std::memcpy(ctx->evenField + k * w, in + 2 * k * w, w);
    std::memcpy(ctx->oddField + k * w, in + (2 * k + 1) * w, w);
  }
  std::memset(ctx->combMask, 0, std::min<size_t>(2, size_t(height)) * w);
}

bool DeintPictureFits(const DeintContext* ctx, int width, int height) {
  if (ctx == nullptr || ctx->block == nullptr) return false;
  // Whole groups let the column loops run without a remainder, and an even height gives both
  // fields the same number of lines.
  if (width <= 0 || width % kGroup != 0 || height <= 0 || height % 2 != 0) return false;
  return size_t(width) * size_t(height) <= ctx->planeBytes;
}

int DeintSearchSteps(const DeintContext* ctx, int searchWidth, int searchHeight) {
  // This is the capacity BuildSpiralTable computes for a 4 x 1 window: 9 x 3 gives 6 x 3 = 18. The
  // clamp keeps the search within the entries written, and a width below 3 gives no steps.
  const long long limit = (long long)searchHeight * (searchWidth - 3);
  return int(std::clamp<long long>(limit, 0, ctx->searchEntries));
}

// Offsets in rings around (0, 0): fx = a/2 - c/2 samples and fy = b/2 - d/2 field lines each
// way, a window of c x d leaving pc = c mod 2 and pd = d mod 2 on one side; past the square
// rings the longer range goes on alone.
SpiralTable BuildSpiralTable(int a, int b, int c, int d) {
  SpiralTable table;
  if (a - c + 1 <= 0 || b - d + 1 <= 0 || c <= 0 || d <= 0) return table;
  // An upper bound, not the final count: (8, 3, 4, 1) has room for 5 x 3 = 15 offsets but writes
  // 10. Readers must go by written.
  table.capacity = (a - c + 1) * (b - d + 1);
  table.offsets = new (std::nothrow) SpiralOffset[size_t(table.capacity)];
  if (table.offsets == nullptr) {
    table.capacity = 0;
    return table;
  }
  SpiralWriter out(table);
  const int fx = a / 2 - c / 2;
  const int fy = b / 2 - d / 2;
  const int pc = c % 2;
  const int pd = d % 2;
  out.Add(0, 0);
  const int rings = std::min(fx + 1, fy + 1);
  for (int w = 0; w < rings; ++w) {
    if (pc - w < w) {
      for (int dx = w; dx >= pc - w + 1; --dx) out.Add(w, dx);
    }
    if (pd - w < w) {
      for (int dy = w; dy >= pd - w + 1; --dy) out.Add(dy, -w);
    }
    if (pc - w < w) {
      for (int dx = pc - w; dx <= w - 1; ++dx) out.Add(-w, dx);
    }
    if (pd - w < 0) {
      for (int dy = pd - w; dy <= -1; ++dy) out.Add(dy, w);
    }
    // Starts the right side of the next ring, so the last ring leaves it out.
    if (w != rings - 1) {
      for (int dy = 0; dy <= w; ++dy) out.Add(dy, w + 1);
    }
  }
  if (fy > fx) {
    for (int y = rings; y <= fy; ++y) {
      for (int dx = fx; dx >= pc - fx; --dx) out.Add(y, dx);
      for (int dx = pc - fx; dx <= fx - 1; ++dx) out.Add(-y, dx);
    }
  } else if (fx > fy) {
    for (int x = rings; x <= fx; ++x) {
      for (int dy = 0; dy <= fy - 1; ++dy) out.Add(dy, x);
      for (int dy = fy; dy >= pd - fy; --dy) out.Add(dy, -x);
      for (int dy = pd - fy; dy <= -1; ++dy) out.Add(dy, x);
    }
  }
  return table;
}

int DeintContext::Init(DeintContext* ctx, int width, int height, int searchWidth, int searchHeight) {
  size_t n = 0;
  // A search width of at least 4 and height of at least 1 guarantee a non-empty table, so a null
  // one below means that allocation failed.
  if (ctx == nullptr || !PlaneSizeOf(width, height, &n) || searchWidth < 4 || searchHeight < 1) return 0;
  auto* block = new (std::nothrow) uint8_t[kPlanes * n];
  if (block == nullptr) return 0;
  const SpiralTable table = BuildSpiralTable(searchWidth, searchHeight, 4, 1);
  if (table.offsets == nullptr) {
    delete[] block;
    return 0;
  }
  *ctx = DeintContext{};
  // The context is replaced only after both allocations succeed, so a failure leaves it untouched.
  // Whatever it held is not freed here; call Release before reusing a context.
  LayOutPlanes(ctx, block, n);
  ctx->searchTable = table.offsets;
  ctx->searchEntries = table.written;
  return 1;
}

int DeintContext::InitAligned(DeintContext* ctx, int width, int height) {
  size_t n = 0;
  if (ctx == nullptr || !PlaneSizeOf(width, height, &n)) return 0;
  auto* raw = new (std::nothrow) uint8_t[kPlanes * n + 2 * kBlockAlignment];
  if (raw == nullptr) return 0;
  // Moves to the next multiple of 1024 strictly above raw, 1 to 1024 bytes in, which the extra
  // 2048 bytes cover: 4096 becomes 5120.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + kBlockAlignment) & ~(kBlockAlignment - 1);
  *ctx = DeintContext{};
  LayOutPlanes(ctx, raw + (start - reinterpret_cast<uintptr_t>(raw)), n);
  // A non-null rawBlock tells Release that block points inside this allocation. No search table is
  // built, so DeinterlaceMotion returns 0 for such a context.
  ctx->rawBlock = raw;
  return 1;
}

void DeintContext::Release(DeintContext* ctx) {
  if (ctx == nullptr) return;
  delete[] ctx->searchTable;
  // Only a block from Init is an allocation of its own; an aligned one is freed through rawBlock.
  // The reset afterwards makes a second Release harmless.
  if (ctx->rawBlock == nullptr) delete[] ctx->block;
  delete[] ctx->rawBlock;
  *ctx = DeintContext{};
}

void DeintContext::ReleaseAligned(DeintContext* ctx) { Release(ctx); }

int DeinterlaceField(uint8_t* dst, int width, int height, int threshold, DeintContext* ctx) {
  if (dst == nullptr || !DeintPictureFits(ctx, width, height)) return 0;
  FindCombing(ctx, width, height, threshold);
  const size_t w = size_t(width);
  // Stops one pair early because ClampGroup reads even line i + 1; the last odd line is therefore
  // never clamped.
  for (int i = 0; i <= height / 2 - 2; ++i) {
    for (int x = 0; x < width; x += kGroup) {
      if (GroupMarked(ctx->combMask, w, 2 * i, 3, x)) ClampGroup(ctx, w, i, x, threshold);
    }
  }
  SmoothRepaired(ctx, dst, width, height);
  return width - 2;
}

int DeinterlaceMotion(uint8_t* dst, int width, int height, int matchThreshold, int acceptThreshold,
                      int combThreshold, DeintContext* ctx, int searchWidth, int searchHeight) {
  if (dst == nullptr || !DeintPictureFits(ctx, width, height) || ctx->searchTable == nullptr) return 0;
  FindCombing(ctx, width, height, combThreshold);
  const size_t w = size_t(width);
  const int steps = DeintSearchSteps(ctx, searchWidth, searchHeight);
  for (int i = 1; i <= height / 2 - 2; ++i) {
    for (int j = 0; j < width; j += kGroup) {
      // The three mask lines start one line higher than in DeinterlaceField, which is why i starts
      // at 1.
      if (!GroupMarked(ctx->combMask, w, 2 * i - 1, 3, j)) continue;
      // The match and accept thresholds are given per sample and scaled by 4 to compare with a sum
      // over a group; the comb threshold stays per sample for the clamp.
      SearchGroup(ctx, width, height, i, j, 4LL * matchThreshold, 4LL * acceptThreshold, combThreshold, steps);
    }
  }
  SmoothRepaired(ctx, dst, width, height);
  // Success is reported as width - 2, and 0 means that nothing was written to dst.
  return width - 2;
}

DeinterlaceClampKernel DeinterlaceClamp8 = DeinterlaceField;
DeinterlaceSearchKernel DeinterlaceSearch8 = DeinterlaceMotion;
