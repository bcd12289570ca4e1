// Test pictures of the conversion tests: component samples (rows alternating between a ramp and
// seeded random values), the packed layouts written from them by an encoder of our own, and
// planar frames whose every byte, stride padding included, is compared with what a model says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frames/VideoFrame.h"

// Three component planes of a picture before packing, at the layout's own depth: G, B, R for the
// RGB layouts, Y, Cb, Cr for the packed 4:2:2 ones (chroma at half width), and the planes of a
// planar picture.
struct ComponentPicture {
  int width = 0;
  int height = 0;
  int planeWidth[3] = {};
  int planeHeight[3] = {};
  std::vector<int> planes[3];

  int At(int plane, int x, int y) const { return planes[plane][size_t(y) * planeWidth[plane] + x]; }
  int& At(int plane, int x, int y) { return planes[plane][size_t(y) * planeWidth[plane] + x]; }
};

// Planes of the given sizes, samples below 2^bits.
ComponentPicture MakeComponents(const int (&widths)[3], const int (&heights)[3], int bits, uint32_t seed);
// The components of a picture of the format in the layout: a "PLAN" picture's planes at the
// format's sampling and depth, G, B, R in full for RGB, Y and half-width Cb, Cr for the packed
// 4:2:2 layouts (a last half pair included) and the semi-planar ones (half height for "NV12").
ComponentPicture LayoutComponents(VideoPack pack, const VideoFrameFormat& format, uint32_t seed);

// Component depth of the layout's samples: 8, 10, 12 or 16.
int PackedComponentBits(VideoPack pack);
// The picture (RGB: G, B, R; "V210", "UYVY", "YUY2": Y, Cb, Cr of 4:2:2) in the layout, rows at
// the given stride (bytes, at least a row).
std::vector<uint8_t> PackPicture(VideoPack pack, const ComponentPicture& picture, int stride);
// The bytes of one packed row of width pixels.
int PackedRowBytes(VideoPack pack, int width);

// A frame record over packed bytes (owned elsewhere).
CVideoFrame WrapPacked(VideoPack pack, const VideoFrameFormat& format, std::vector<uint8_t>& bytes, int stride);

// A semi-planar ("NV12", "NV16") picture of the components (Y, and Cb, Cr at half width and the
// layout's rows): the luma rows and the interleaved chroma rows at the given stride, in one block.
struct SemiPlanarPicture {
  std::vector<uint8_t> bytes;
  CVideoFrame frame;
};
void PackSemiPlanar(VideoPack pack, const VideoFrameFormat& format, const ComponentPicture& picture, int stride,
                    SemiPlanarPicture* out);

// A "PLAN" frame holding the components (each plane's samples as they are), allocated by the
// format.
bool MakePlanarFrame(CVideoFrame* frame, const VideoFrameFormat& format, const ComponentPicture& picture);

// A source picture of the components in any layout: a "PLAN" frame of its own (valid false when
// it could not be allocated), or a frame record over the semi-planar or packed rows held here,
// each row `padding` bytes longer than the layout needs.
struct LayoutPicture {
  LayoutPicture(VideoPack pack, const VideoFrameFormat& format, const ComponentPicture& components, int padding = 0);
  ~LayoutPicture() { frame.FreeBuffer(); }
  LayoutPicture(const LayoutPicture&) = delete;
  LayoutPicture& operator=(const LayoutPicture&) = delete;

  std::vector<uint8_t> bytes;
  SemiPlanarPicture semiPlanar;
  CVideoFrame frame;
  bool valid = true;
};

// The byte image of a planar frame: every plane from its first row to its last row's stride,
// filled with a pattern that no conversion writes, and written back into the frame.
struct PlaneImage {
  std::vector<uint8_t> bytes[3];
  uint64_t stride[3] = {};
  int sampleBytes = 1;

  // A sample of plane p (0 Y, 1 U, 2 V) at column x of row y.
  void Put(int p, int x, int y, int value);
};
PlaneImage PoisonPlanes(CVideoFrame* frame);
// The frame's planes, read back.
PlaneImage ReadPlanes(const CVideoFrame& frame);
// A sample of a planar frame's plane p (0 Y, 1 U, 2 V) at column x of row y.
int PlaneSample(const CVideoFrame& frame, int p, int x, int y);
// The first difference, "" when the images are equal ("plane 1 row 3 column 5: 17 != 18").
std::string FirstDifference(const PlaneImage& expected, const PlaneImage& actual);

// Target formats of the tests.
VideoFrameFormat PlanarFormat(uint32_t width, uint32_t height, int sampling, uint32_t bits, int model = 0);
