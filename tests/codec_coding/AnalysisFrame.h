// An encoder slice with a source picture of its own and the prediction in its target picture,
// for the tests of the block analysis and the residual quantisation.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "codec/coding/slices/BlockRecord.h"
#include "codec/coding/slices/Slice.h"
#include "codec_coding/EncoderContext.h"

class AnalysisFrame {
 public:
  // Sample at column x, line y of a plane.
  using Pattern = std::function<uint16_t(int plane, int x, int y)>;

  AnalysisFrame(int width, int height, int32_t sampling, int32_t frameType);

  zeml5::CSlice& Slice() { return context_.Slice(); }
  void FillSource(const Pattern& pattern);
  void FillPrediction(const Pattern& pattern);
  // Source and prediction random, the prediction near the source in most places.
  void FillRandom(std::mt19937& random);
  uint16_t* Source(int plane) { return source_[plane].data(); }
  uint16_t SourceAt(int plane, int x, int y) {
    return source_[plane][size_t(y) * size_t(Slice().PlaneWidth(plane)) + size_t(x)];
  }
  uint16_t* Prediction(int plane) { return Slice().target.planes[plane]; }
  BlockRecord& Record(int plane, int blockRow, int blockColumn);
  const int16_t* Transform(int plane, int blockRow, int blockColumn);
  // Marks the macroblock in the recycle map (3: refreshed in this frame).
  void SetRecycle(int macroblockRow, int macroblockColumn, uint8_t value);

 private:
  EncoderContext context_;
  std::vector<uint16_t> source_[zeml5::kPlanes];
};
