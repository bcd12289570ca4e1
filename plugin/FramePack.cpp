/*
 * Copies a band of float RGBA pixels from source to output and, where the frame accepts them,
 * packs the same pixels into it in one pass. The two float entry points pick the pack, the pixel
 * size and the row kernel; PackBand then checks the frame and walks the rows. The kernels sit
 * behind plain pointers that start at the portable versions, so InstallPackKernels must run before
 * another thread packs.
 */
#include "plugin/FramePack.h"

#include <cpuid.h>

#include <algorithm>
#include <cstring>

#include "plugin/Quorvel.h"

namespace quorplug {

namespace portable {

void PackRowRgba(uint8_t* packed, float* copy, const float* source, int count) {
  for (int i = 0; i < count; ++i) {
    const float* p = source + 4 * i;
    float* q = copy + 4 * i;
    for (int c = 0; c < 4; ++c) {
      q[c] = p[c];
      packed[4 * i + c] = uint8_t(PackComponent(p[c], 255.0f));
    }
  }
}

// A pixel takes 8 bytes, four 16-bit values with the low byte first, so 0x1234 is stored as 0x34,
// 0x12.
void PackRowA46l(uint8_t* packed, float* copy, const float* source, int count) {
  static constexpr int kOrder[4] = {2, 1, 0, 3};  // B, G, R, A
  for (int i = 0; i < count; ++i) {
    const float* p = source + 4 * i;
    float* q = copy + 4 * i;
    for (int c = 0; c < 4; ++c) q[c] = p[c];
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = PackComponent(p[kOrder[c]], 65535.0f);
      packed[8 * i + 2 * c] = uint8_t(v);
      packed[8 * i + 2 * c + 1] = uint8_t(v >> 8);
    }
  }
}

}  // namespace portable

constinit PackRowKernel g_packRowRgba = portable::PackRowRgba;
constinit PackRowKernel g_packRowA46l = portable::PackRowA46l;

namespace {

// AVX with the operating system saving the YMM state (OSXSAVE and XCR0 bits 1 and 2).
bool AvxUsable() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  // OSXSAVE has to be tested before xgetbv runs, because that instruction faults where the
  // operating system has not enabled it.
  if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return false;
  uint32_t xcr0Low = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  return (xcr0Low & 6) == 6;
}

bool PackBand(QuorvelFrame* frame, const PackImage& output, const PackImage& source, PackRect band, VideoPack pack,
              int bytesPerPixel, PackRowKernel kernel) {
  const PackRect& s = source.bounds;
  const PackRect& o = output.bounds;
  // A failed test turns off packing only: the copy still runs and the result is false. The null
  // test comes first because the later ones dereference the frame, and the size products are
  // 64-bit so that they cannot overflow an int.
  const bool packs = frame && frame->Data() && frame->Pack() == pack && frame->width == s.Width() &&
                     frame->height == s.Height() && band.x1 >= s.x1 && band.y1 >= s.y1 && band.x2 <= s.x2 &&
                     band.y2 <= s.y2 && band.x1 < band.x2 && band.y1 < band.y2 &&
                     int64_t(frame->RowBytes()) >= int64_t(s.Width()) * bytesPerPixel &&
                     int64_t(frame->RowBytes()) * frame->height <= frame->Size();
  // The copy covers the band where both images hold it.
  const int cx1 = std::max({band.x1, s.x1, o.x1});
  const int cx2 = std::min({band.x2, s.x2, o.x2});
  const int cy1 = std::max({band.y1, s.y1, o.y1});
  const int cy2 = std::min({band.y2, s.y2, o.y2});
  for (int y = band.y1; y < band.y2; ++y) {
    const bool copyRow = y >= cy1 && y < cy2 && cx1 < cx2;
    if (packs) {
      // Rows are flipped, the highest y going first in the frame: with bounds y from 0 to 1080, y
      // 1079 lands in row 0 and y 0 in row 1079.
      uint8_t* row = frame->Data() + int64_t(s.y2 - 1 - y) * frame->RowBytes() + int64_t(band.x1 - s.x1) * bytesPerPixel;
      if (copyRow && cx1 == band.x1 && cx2 == band.x2) {
        kernel(row, output.Pixel(band.x1, y), source.Pixel(band.x1, y), band.Width());
        continue;
      }
      // Output does not hold the whole band row: pack into a scratch copy row by row.
      float scratch[4 * 64];
      // Scratch holds 64 pixels, so a 150-pixel band goes in runs of 64, 64 and 22. The kernel's
      // float copy is discarded here; the memcpy below writes whatever part of the row Output does
      // hold.
      for (int x = band.x1; x < band.x2; x += 64) {
        const int n = std::min(64, band.x2 - x);
        kernel(row + int64_t(x - band.x1) * bytesPerPixel, scratch, source.Pixel(x, y), n);
      }
    }
    if (copyRow) memcpy(output.Pixel(cx1, y), source.Pixel(cx1, y), size_t(cx2 - cx1) * 16);
  }
  return packs;
}

}  // namespace

void InstallPackKernels() {
  if (!AvxUsable()) return;
  g_packRowRgba = avx::PackRowRgba;
  g_packRowA46l = avx::PackRowA46l;
}

bool FloatCopyPackTo8b(QuorvelFrame* frame, const PackImage& output, const PackImage& source, PackRect band) {
  return PackBand(frame, output, source, band, kVideoPackRGBA, 4, g_packRowRgba);
}

bool FloatCopyPackTo16(QuorvelFrame* frame, const PackImage& output, const PackImage& source, PackRect band) {
  return PackBand(frame, output, source, band, kVideoPackA46L, 8, g_packRowA46l);
}

bool HalfCopyPackTo8b(QuorvelFrame*, const PackImage&, const PackImage&, PackRect) { return false; }
bool HalfCopyPackTo16(QuorvelFrame*, const PackImage&, const PackImage&, PackRect) { return false; }

bool PackWindowCovers(PackRect window, PackRect bounds) {
  return bounds.x1 < bounds.x2 && bounds.y1 < bounds.y2 && window.x1 <= bounds.x1 && window.y1 <= bounds.y1 &&
         window.x2 >= bounds.x2 && window.y2 >= bounds.y2;
}

VideoPack CpuBestPackFor(int bits) { return bits < 9 ? kVideoPackRGBA : kVideoPackA46L; }

VideoPack CudaBestPackFor(int bits, bool preferA46L) {
  if (bits < 9) return kVideoPackRGBA;
  if (bits <= 10) return kVideoPackAB30;
  return preferA46L ? kVideoPackA46L : kVideoPackL48R;
}

// There is no AB30 step here: 10 bits give A46L or L48R, while the CUDA choice gives AB30.
VideoPack OclBestPackFor(int bits, bool preferA46L) {
  if (bits <= 8) return kVideoPackRGBA;
  return preferA46L ? kVideoPackA46L : kVideoPackL48R;
}

}  // namespace quorplug
