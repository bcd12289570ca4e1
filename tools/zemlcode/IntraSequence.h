// The pictures zemlcode and the intra benchmark code: 1920x1080 4:2:2 12-bit, held as the video
// encoder holds them, 1088 rows with the 8 rows below the picture repeating its last row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zemlcode {

constexpr int kWidth = 1920;
constexpr int kVisibleRows = 1080;
constexpr int kCodedRows = 1088;
constexpr int kSlices = 4;
constexpr int kSliceRows = kCodedRows / kSlices;  // 272
constexpr int kPlaneCount = 3;

class SequencePicture {
 public:
  SequencePicture();
  static int PlaneWidth(int plane) { return plane == 0 ? kWidth : kWidth / 2; }
  uint16_t* Plane(int plane) { return planes_[plane].data(); }
  const uint16_t* Plane(int plane) const { return planes_[plane].data(); }
  uint16_t* Row(int plane, int row) { return Plane(plane) + ptrdiff_t(row) * PlaneWidth(plane); }
  const uint16_t* Row(int plane, int row) const { return Plane(plane) + ptrdiff_t(row) * PlaneWidth(plane); }
  // Repeats row 1079 into the 8 coded rows below the picture.
  void PadBelow();

 private:
  std::vector<uint16_t> planes_[kPlaneCount];
};

// Frame n of the synthetic sequence: a texture moving a few pixels per frame, with fixed-seed
// noise of a few 12-bit steps; the same for the same n in every run.
void FillSyntheticPicture(SequencePicture& picture, int frame);
// One sample of that frame worked out alone, before the clamp to 0..4095: the picture's formula.
int SyntheticSample(int plane, int x, int y, int frame);
// Frame n of a still picture of the same texture panned by (dx, dy) half samples per frame:
// frame n shows frame 0's content moved n dx / 2 samples right and n dy / 2 down.
void FillPannedPicture(SequencePicture& picture, int frame, int dx, int dy);
// One sample of such a frame worked out alone, before the clamp to 0..4095: the picture's formula.
int PannedSample(int plane, int x, int y, int frame, int dx, int dy);

// Raw yuv422p12le, 1080 rows: Y, U, V planes of little-endian 16-bit samples. Reading pads the
// picture below; false at the end of the file or on a short frame.
bool ReadRawPicture(std::FILE* file, SequencePicture& picture);
bool WriteRawPicture(std::FILE* file, const SequencePicture& picture);

}  // namespace zemlcode
